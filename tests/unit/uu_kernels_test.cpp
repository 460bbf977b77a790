// The uuencode group kernels against the scalar one: for every kernel this
// processor runs, the same bytes for every count of groups a line can hold
// and more, with every byte value in every place, and no store past the
// slack (reads past the groups are AddressSanitizer's to catch: each run
// lies in a block of its own size).
#include "decode/uu_kernels.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

const unsigned char UNTOUCHED = 0xA5;

std::vector<unsigned char> run(UuKernel kernel, const std::vector<unsigned char> &text)
{
    size_t groups = text.size() / 4;
    std::unique_ptr<unsigned char[]> in(new unsigned char[text.size() + 1]);
    std::copy(text.begin(), text.end(), in.get());
    std::vector<unsigned char> out(3 * groups + UU_KERNEL_SLACK + 16, UNTOUCHED);
    kernel(in.get(), groups, out.data());
    for (size_t i = 3 * groups + UU_KERNEL_SLACK; i < out.size(); i++)
        EXPECT_EQ(out[i], UNTOUCHED) << "a store past the slack at " << i;
    out.resize(3 * groups);
    return out;
}

void expect_same(const std::vector<unsigned char> &text)
{
    const UuKernelEntry *kernels;
    size_t count = uu_kernels(&kernels);
    std::vector<unsigned char> scalar = run(uu_groups_scalar, text);
    for (size_t k = 1; k < count; k++) {
        SCOPED_TRACE(kernels[k].name);
        ASSERT_EQ(run(kernels[k].decode, text), scalar);
    }
}

std::vector<unsigned char> random_text(std::mt19937 &rng, size_t length)
{
    std::vector<unsigned char> text;
    for (size_t i = 0; i < length; i++)
        text.push_back(static_cast<unsigned char>(0x20 + rng() % 64));
    return text;
}

TEST(UuKernels, TheScalarKernelIsFirstAndDecodesAGroup)
{
    const UuKernelEntry *kernels;
    size_t count = uu_kernels(&kernels);
    ASSERT_GE(count, 1u);
    EXPECT_EQ(kernels[0].decode, uu_groups_scalar);
    EXPECT_EQ(kernels[count - 1].decode, uu_kernel());
    std::string names;
    for (size_t k = 0; k < count; k++) {
        names += std::string(" ") + kernels[k].name;
        SCOPED_TRACE(kernels[k].name);
        // "0V%T" is "Cat"; a backquote counts as a blank.
        std::vector<unsigned char> text;
        for (int i = 0; i < 10; i++)
            text.insert(text.end(), {'0', 'V', '%', 'T'});
        text.insert(text.end(), {'`', '`', '`', '`'});
        std::vector<unsigned char> out = run(kernels[k].decode, text);
        EXPECT_EQ(std::string(out.begin(), out.begin() + 3), "Cat");
        EXPECT_EQ(std::string(out.begin() + 27, out.end()), std::string("Cat\0\0\0", 6));
    }
    RecordProperty("kernels", names);
}

TEST(UuKernels, EveryCountOfGroupsIsDecodedAlike)
{
    std::mt19937 rng(13);
    for (size_t groups = 0; groups <= 40; groups++) {
        SCOPED_TRACE("groups " + std::to_string(groups));
        expect_same(random_text(rng, 4 * groups));
    }
}

TEST(UuKernels, EveryByteValueInEveryPlaceIsDecodedAlike)
{
    std::mt19937 rng(17);
    std::vector<unsigned char> line = random_text(rng, 60); // a full line's 15 groups
    for (size_t at = 0; at < line.size(); at++) {
        for (int byte = 0; byte < 256; byte++) {
            SCOPED_TRACE("byte " + std::to_string(byte) + " at " + std::to_string(at));
            std::vector<unsigned char> text = line;
            text[at] = static_cast<unsigned char>(byte);
            expect_same(text);
        }
    }
}

} // namespace
