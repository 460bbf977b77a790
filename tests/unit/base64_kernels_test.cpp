// The base64 group kernels against the scalar one: for every kernel this
// processor runs, the same count of groups and the same bytes on runs of
// every length, with every byte value in every place of a run, and no store
// past the slack (reads past the run are AddressSanitizer's to catch: each
// run lies in a block of its own size).
#include "decode/base64_kernels.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct Result {
    size_t groups;
    std::vector<unsigned char> out; // the decoded bytes, then the slack as the kernel left it
};

const unsigned char UNTOUCHED = 0xA5;

Result run(Base64Kernel kernel, const std::string &text)
{
    size_t groups = text.size() / 4;
    std::unique_ptr<unsigned char[]> in(new unsigned char[text.size() + 1]);
    std::copy(text.begin(), text.end(), in.get());
    std::vector<unsigned char> out(3 * groups + BASE64_KERNEL_SLACK + 16, UNTOUCHED);
    Result r = {kernel(in.get(), groups, out.data()), {}};
    r.out.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(3 * r.groups));
    for (size_t i = 3 * groups + BASE64_KERNEL_SLACK; i < out.size(); i++)
        EXPECT_EQ(out[i], UNTOUCHED) << "a store past the slack at " << i;
    return r;
}

std::string random_text(std::mt19937 &rng, size_t length)
{
    std::string text;
    for (size_t i = 0; i < length; i++)
        text += ALPHABET[rng() % 64];
    return text;
}

// Every kernel but the scalar one agrees with it on `text`.
void expect_same(const std::string &text)
{
    const Base64KernelEntry *kernels;
    size_t count = base64_kernels(&kernels);
    Result scalar = run(base64_groups_scalar, text);
    for (size_t k = 1; k < count; k++) {
        SCOPED_TRACE(kernels[k].name);
        Result r = run(kernels[k].decode, text);
        ASSERT_EQ(r.groups, scalar.groups);
        ASSERT_EQ(r.out, scalar.out);
    }
}

TEST(Base64Kernels, TheScalarKernelIsFirstAndTheChosenOneIsListed)
{
    const Base64KernelEntry *kernels;
    size_t count = base64_kernels(&kernels);
    ASSERT_GE(count, 1u);
    EXPECT_EQ(kernels[0].decode, base64_groups_scalar);
    EXPECT_EQ(kernels[count - 1].decode, base64_kernel());
    std::string names;
    for (size_t k = 0; k < count; k++)
        names += std::string(" ") + kernels[k].name;
    RecordProperty("kernels", names);
}

TEST(Base64Kernels, RunsOfEveryLengthAreDecodedAlike)
{
    std::mt19937 rng(7);
    for (size_t length = 0; length <= 4 * 70; length++) {
        SCOPED_TRACE("length " + std::to_string(length));
        expect_same(random_text(rng, length));
    }
}

TEST(Base64Kernels, EveryByteValueInEveryPlaceStopsThemAlike)
{
    std::mt19937 rng(11);
    std::string valid = random_text(rng, 4 * 40);
    for (size_t at = 0; at < valid.size(); at++) {
        for (int byte = 0; byte < 256; byte++) {
            SCOPED_TRACE("byte " + std::to_string(byte) + " at " + std::to_string(at));
            std::string text = valid;
            text[at] = static_cast<char>(byte);
            expect_same(text);
        }
    }
}

TEST(Base64Kernels, DecodedLinesAndTheirStops)
{
    // 76-column lines, LF and CR LF: each kernel stops at the line end with
    // the line's groups decoded; and a decoded run is what it encodes.
    std::mt19937 rng(3);
    std::string line = random_text(rng, 76);
    for (const char *end : {"\n", "\r\n", "=\n", "-"})
        expect_same(line + end + line + end + line);
    const Base64KernelEntry *kernels;
    size_t count = base64_kernels(&kernels);
    for (size_t k = 0; k < count; k++) {
        SCOPED_TRACE(kernels[k].name);
        Result r = run(kernels[k].decode, std::string(ALPHABET) + ALPHABET + "QUJD\nQUJD");
        ASSERT_EQ(r.groups, 33u);
        EXPECT_EQ(r.out[96], 'A');
        EXPECT_EQ(r.out[98], 'C');
        EXPECT_EQ(r.out[0], 0x00);
        EXPECT_EQ(r.out[1], 0x10);
        EXPECT_EQ(r.out[2], 0x83);
    }
}

} // namespace
