// The yEnc run kernels against the scalar one: for every kernel this
// processor runs, the same count and the same bytes on runs of every length
// and with '=', CR, LF and every other byte value in every place; nothing
// stored past the count (reads past the run are AddressSanitizer's to
// catch: each run lies in a block of its own size).
#include "decode/yenc_kernels.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

const unsigned char UNTOUCHED = 0xA5;

struct Result {
    size_t count;
    std::vector<unsigned char> out; // all of the output block
};

Result run(YencKernel kernel, const std::vector<unsigned char> &text)
{
    std::unique_ptr<unsigned char[]> in(new unsigned char[text.size() + 1]);
    std::copy(text.begin(), text.end(), in.get());
    std::vector<unsigned char> out(text.size() + 8, UNTOUCHED);
    Result r = {kernel(in.get(), text.size(), out.data()), out};
    for (size_t i = r.count; i < out.size(); i++)
        EXPECT_EQ(out[i], UNTOUCHED) << "a store past the count at " << i;
    return r;
}

void expect_same(const std::vector<unsigned char> &text)
{
    const YencKernelEntry *kernels;
    size_t count = yenc_kernels(&kernels);
    Result scalar = run(yenc_run_scalar, text);
    for (size_t k = 1; k < count; k++) {
        SCOPED_TRACE(kernels[k].name);
        Result r = run(kernels[k].decode, text);
        ASSERT_EQ(r.count, scalar.count);
        ASSERT_EQ(r.out, scalar.out);
    }
}

// Bytes that are none of '=', CR and LF.
std::vector<unsigned char> plain_bytes(std::mt19937 &rng, size_t length)
{
    std::vector<unsigned char> text;
    while (text.size() < length) {
        unsigned char c = static_cast<unsigned char>(rng());
        if (c != '=' && c != '\r' && c != '\n')
            text.push_back(c);
    }
    return text;
}

TEST(YencKernels, TheScalarKernelIsFirstAndDecodesLiterals)
{
    const YencKernelEntry *kernels;
    size_t count = yenc_kernels(&kernels);
    ASSERT_GE(count, 1u);
    EXPECT_EQ(kernels[0].decode, yenc_run_scalar);
    EXPECT_EQ(kernels[count - 1].decode, yenc_kernel());
    std::string names;
    for (size_t k = 0; k < count; k++) {
        names += std::string(" ") + kernels[k].name;
        SCOPED_TRACE(kernels[k].name);
        Result r = run(kernels[k].decode, {'k', 'l', '*', ')', 0x29 + 42, '=', 'x'});
        ASSERT_EQ(r.count, 5u);
        EXPECT_EQ(std::string(r.out.begin(), r.out.begin() + 5), std::string("AB\0\xff)", 5));
    }
    RecordProperty("kernels", names);
}

TEST(YencKernels, RunsOfEveryLengthAreDecodedAlike)
{
    std::mt19937 rng(5);
    for (size_t length = 0; length <= 200; length++) {
        SCOPED_TRACE("length " + std::to_string(length));
        expect_same(plain_bytes(rng, length));
    }
}

TEST(YencKernels, EveryByteValueInEveryPlaceStopsThemAlike)
{
    std::mt19937 rng(9);
    std::vector<unsigned char> plain = plain_bytes(rng, 140);
    for (size_t at = 0; at < plain.size(); at++) {
        for (int byte = 0; byte < 256; byte++) {
            SCOPED_TRACE("byte " + std::to_string(byte) + " at " + std::to_string(at));
            std::vector<unsigned char> text = plain;
            text[at] = static_cast<unsigned char>(byte);
            expect_same(text);
        }
    }
}

} // namespace
