// The base64 kernels against the scalar one: for every kernel this
// processor runs, the same bytes read and the same bytes written on runs of
// every length, on lines with every byte value in every place, under every
// limit of groups, and no store past the slack (reads past the run are
// AddressSanitizer's to catch: each run lies in a block of its own size).
#include "decode/base64_kernels.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct Result {
    size_t read;
    std::vector<unsigned char> out; // the decoded bytes
};

const unsigned char UNTOUCHED = 0xA5;

Result run(Base64Kernel kernel, const std::string &text, size_t groups)
{
    std::unique_ptr<unsigned char[]> in(new unsigned char[text.size() + 1]);
    std::copy(text.begin(), text.end(), in.get());
    std::vector<unsigned char> out(3 * groups + BASE64_KERNEL_SLACK + 16, UNTOUCHED);
    Base64Run r = kernel(in.get(), text.size(), out.data(), groups);
    EXPECT_LE(r.written, 3 * groups);
    EXPECT_LE(r.read, text.size());
    for (size_t i = 3 * groups + BASE64_KERNEL_SLACK; i < out.size(); i++)
        EXPECT_EQ(out[i], UNTOUCHED) << "a store past the slack at " << i;
    out.resize(r.written);
    return {r.read, out};
}

std::string random_text(std::mt19937 &rng, size_t length)
{
    std::string text;
    for (size_t i = 0; i < length; i++)
        text += ALPHABET[rng() % 64];
    return text;
}

// Every kernel but the scalar one agrees with it on `text`, with room for
// all its groups and for fewer.
void expect_same(const std::string &text)
{
    const Base64KernelEntry *kernels;
    size_t count = base64_kernels(&kernels);
    for (size_t groups : {text.size(), text.size() / 8, size_t{1}, size_t{0}}) {
        Result scalar = run(base64_lines_scalar, text, groups);
        for (size_t k = 1; k < count; k++) {
            SCOPED_TRACE(std::string(kernels[k].name) + ", room for " + std::to_string(groups) + " groups");
            Result r = run(kernels[k].decode, text, groups);
            ASSERT_EQ(r.read, scalar.read);
            ASSERT_EQ(r.out, scalar.out);
        }
    }
}

TEST(Base64Kernels, TheScalarKernelIsFirstAndTheChosenOneIsListed)
{
    const Base64KernelEntry *kernels;
    size_t count = base64_kernels(&kernels);
    ASSERT_GE(count, 1u);
    EXPECT_EQ(kernels[0].decode, base64_lines_scalar);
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

TEST(Base64Kernels, EveryByteValueInEveryPlaceOfLinesStopsThemAlike)
{
    // Three lines of 40 characters, LF then CR LF; each byte in each place.
    std::mt19937 rng(11);
    std::string valid = random_text(rng, 40) + "\n" + random_text(rng, 40) + "\r\n" + random_text(rng, 40);
    for (size_t at = 0; at < valid.size(); at++) {
        for (int byte = 0; byte < 256; byte++) {
            SCOPED_TRACE("byte " + std::to_string(byte) + " at " + std::to_string(at));
            std::string text = valid;
            text[at] = static_cast<char>(byte);
            expect_same(text);
        }
    }
}

TEST(Base64Kernels, LinesAreTakenUpToWhereABoundaryLineCouldBegin)
{
    // 76-column lines: each kernel takes them whole, line ends included, up
    // to a line end before "-" or "=", at the end of the input, or after a
    // group cut short; what it decodes is what they encode.
    std::mt19937 rng(3);
    std::string line = random_text(rng, 76);
    for (const char *end : {"\n", "\r\n"}) {
        std::string three = line + end + line + end + line;
        expect_same(three + end + "-" + line);
        expect_same(three + end + "=" + line);
        expect_same(three + end);
        expect_same(three + "AB" + end + line);
    }
    const Base64KernelEntry *kernels;
    size_t count = base64_kernels(&kernels);
    std::string text = std::string(ALPHABET) + "\n" + ALPHABET + "\r\nQUJD\n--b\n";
    for (size_t k = 0; k < count; k++) {
        SCOPED_TRACE(kernels[k].name);
        Result r = run(kernels[k].decode, text, 100);
        ASSERT_EQ(r.read, 64u + 1 + 64 + 2 + 4);
        ASSERT_EQ(r.out.size(), 99u);
        EXPECT_EQ(r.out[0], 0x00);
        EXPECT_EQ(r.out[1], 0x10);
        EXPECT_EQ(r.out[2], 0x83);
        EXPECT_EQ(std::string(r.out.begin() + 96, r.out.end()), "ABC");
        EXPECT_EQ(std::vector<unsigned char>(r.out.begin(), r.out.begin() + 48),
                  std::vector<unsigned char>(r.out.begin() + 48, r.out.begin() + 96));
    }
}

} // namespace
