// ci_strcmp and ci_strncmp: only ASCII a-z fold; results are differences of
// the folded bytes taken as unsigned values. decimal_read: one saturation
// rule. grow_block: one growth rule and a cap.
#include "util/decimal.h"
#include "util/grow.h"
#include "util/util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Checks the two case-insensitive compares against hand-written tables, then against a fold worked
// out separately in the test for pairs of one-byte strings. The table for the unbounded compare
// demands exact differences. The table for the bounded one goes through a sign helper, so only the
// order counts there, and two further checks pin exact values.
int sign(int v)
{
    return (v > 0) - (v < 0);
}

TEST(CaseFold, CiStrcmpTable)
{
    // The end of a string counts as byte 0: "a" against "" gives 'A' - 0 = 65, and the swapped
    // pair gives -65.
    struct Case {
        const char *a, *b;
        int result;
    } cases[] = {
        {"", "", 0},
        {"abc", "ABC", 0},
        {"MiXeD-Case/1", "mixed-CASE/1", 0},
        {"abc", "abd", 'C' - 'D'},
        {"a", "", 'A'},
        {"", "a", -'A'},
        {"abc", "ab", 'C'},
        // Only a-z fold: these pairs differ by 32 but are not letters.
        {"[", "{", '[' - '{'},
        {"@", "`", '@' - '`'},
        {"^", "~", '^' - '~'},
        // Bytes above 127 are compared unchanged, as unsigned values.
        {"\xe4", "\xc4", 0xe4 - 0xc4},
        {"\xff", "a", 0xff - 'A'},
        {"a\x80", "A\x7f", 0x80 - 0x7f},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ci_strcmp(c.a, c.b), c.result)
            << testing::PrintToString(std::string(c.a)) << " vs " << testing::PrintToString(std::string(c.b));
}

TEST(CaseFold, CiStrncmpTable)
{
    // The arrays differ only at index 2, behind the NUL at index 1, so a result of 0 with n = 3
    // proves that the compare ends at the NUL both share.
    static const char nul_x[] = "a\0x", nul_y[] = "a\0y";
    struct Case {
        const char *a, *b;
        size_t n;
        int result;
    } cases[] = {
        {"abc", "xyz", 0, 0},
        {"", "", 0, 0},
        {"abcX", "ABCy", 3, 0},
        {"abcX", "ABCy", 4, 'X' - 'Y'},
        {"ab", "abc", 3, -'C'},
        {"abc", "ab", 3, 'C'},
        {"abc", "abd", 2, 0},
        {"ab", "AB", 100, 0}, // stops at the end of the strings
        {nul_x, nul_y, 3, 0},
        {"text/HTML", "TEXT/", 5, 0},
        {"\xe9t\xe9", "\xc9T\xc9", 3, 0xe9 - 0xc9},
        {"Multipart", "multipart/", 10, -'/'},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sign(ci_strncmp(c.a, c.b, c.n)), sign(c.result)) << c.a << " vs " << c.b << " n=" << c.n;
    EXPECT_EQ(ci_strncmp("abcX", "ABCy", 4), 'X' - 'Y');
    EXPECT_EQ(ci_strncmp("\xe9t\xe9", "\xc9T\xc9", 3), 0xe9 - 0xc9);
}

TEST(CaseFold, EveryByteFoldsOnlyWhenItIsALowerCaseLetter)
{
    for (int i = 1; i < 256; i++) {
        char a[2] = {static_cast<char>(i), 0};
        int folded = i >= 'a' && i <= 'z' ? i - 32 : i;
        // The step of 17 keeps the loop short yet still reaches both cases of letters: 69 'E', 86
        // 'V', 103 'g' and 120 'x'.
        for (int j = 1; j < 256; j += 17) {
            char b[2] = {static_cast<char>(j), 0};
            int folded_b = j >= 'a' && j <= 'z' ? j - 32 : j;
            ASSERT_EQ(ci_strcmp(a, b), folded - folded_b) << i << " " << j;
            ASSERT_EQ(ci_strncmp(a, b, 1), folded - folded_b) << i << " " << j;
        }
    }
}

// The run is read to its end whatever its length; past `max` the value is
// `max` and `over` is set; `end` bounds the run.
TEST(Decimal, OneSaturationRule)
{
    const struct {
        std::string text;
        size_t end; // 0: no bound
        uint64_t max, value;
        size_t digits;
        bool over;
    } cases[] = {
        {"", 0, 100, 0, 0, false},
        {"x1", 0, 100, 0, 0, false},
        {"0", 0, 100, 0, 1, false},
        {"007;", 0, 100, 7, 3, false},
        {"100", 0, 100, 100, 3, false},
        {"101", 0, 100, 100, 3, true},
        {"99999999999999999999999999", 0, 100, 100, 26, true},
        {"18446744073709551615", 0, UINT64_MAX, UINT64_MAX, 20, false},
        {"18446744073709551616", 0, UINT64_MAX, UINT64_MAX, 20, true},
        {"2147483648", 0, 2147483647, 2147483647, 10, true},
        {"12345", 3, 1000, 123, 3, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Decimal d = decimal_read(c.text.c_str(), c.end ? c.text.c_str() + c.end : nullptr, c.max);
        EXPECT_EQ(d.value, c.value);
        EXPECT_EQ(d.digits, c.digits);
        EXPECT_EQ(d.over, c.over);
    }
}

// By the first size, then by half; at least what is needed; the cap holds,
// and a need past it leaves the block as it was.
TEST(Grow, OneRuleAndACap)
{
    const struct {
        size_t capacity, needed, first, max, after;
        bool ok;
    } cases[] = {
        {0, 1, 16, 1000, 16, true},  {16, 17, 16, 1000, 32, true},  {100, 101, 16, 1000, 150, true},
        {100, 400, 16, 1000, 400, true}, {900, 901, 16, 1000, 1000, true}, {10, 10, 16, 1000, 10, true},
        {1000, 1001, 16, 1000, 1000, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.capacity << " for " << c.needed);
        void *block = c.capacity ? std::malloc(c.capacity) : nullptr;
        size_t capacity = c.capacity;
        EXPECT_EQ(grow_block(&block, &capacity, c.needed, 1, c.first, c.max), c.ok);
        EXPECT_EQ(capacity, c.after);
        std::free(block);
    }
}

} // namespace
