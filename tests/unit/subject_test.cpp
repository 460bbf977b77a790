// subject_part_number: the name, part and total read from subject lines, and
// the NUL bytes the parser leaves in the text.
#include "scan/subject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
    std::string subject;
    const char *after; // the text afterwards, '|' for a NUL put in; null: unchanged
    int result;
    const char *name;
    int32_t part, total;
};

const Case cases[] = {
    {"foo.zip (1/3)", "foo.zip|(1/3)", 0, "foo.zip", 1, 3},
    {"Re: foo.zip (1/3)", nullptr, 1, nullptr, 0, 0},
    {"RE:foo.zip (1/3)", nullptr, 1, nullptr, 0, 0},
    {" - re: foo.zip (1/3)", nullptr, 1, nullptr, 0, 0},
    {"Repost: Re: foo.zip (1/3)", nullptr, 1, nullptr, 0, 0},
    {"Repost: foo.zip (2/3)", "Repost: foo.zip|(2/3)", 0, "foo.zip", 2, 3},
    {"REPOST - foo.zip [2/3]", "REPOST - foo.zip|[2/3]", 0, "foo.zip", 2, 3},
    {"[REPOST] foo.zip (2/3)", "[REPOST| foo.zip|(2/3)", 0, "foo.zip", 2, 3},
    {"v12i034: foo.tar.Z part 1 of 3", "v12i034: foo.tar.Z|part 1 of 3", 0, "foo.tar.Z", 1, 3},
    {"foo.zip - 03 of 10", "foo.zip|- 03 of 10", 0, "foo.zip", 3, 10},
    {"foo.zip 1-of-3", "foo.zip|1-of-3", 0, "foo.zip", 1, 3},
    {"foo.zip 1o3", "foo.zip|1o3", 0, "foo.zip", 1, 3},
    {"foo.zip 2 /5", "foo.zip|2 /5", 0, "foo.zip", 2, 5},
    {"foo.zip 1 OF 3", "foo.zip|1 OF 3", 1, nullptr, 0, 0},
    {"foo.zip part 12/20", "foo.zip|part 12/20", 0, "foo.zip", 12, 20},
    {"foo.zip part 2, 5 parts", "foo.zip|part 2, 5 parts", 0, "foo.zip", 2, 5},
    {"foo.zip (0/3)", "foo.zip|(0/3)", 0, "foo.zip", 0, 3},
    {"foo.zip (1/0)", "foo.zip|(1/0)", 1, nullptr, 0, 0},
    {"foo.zip (4/3)", "foo.zip|(4/3)", 1, nullptr, 0, 0},
    {"foo.zip (1/3", "foo.zip|(1/3", 0, "foo.zip", 1, 3},
    {"foo.zip 1/", "foo.zip|1/", 1, nullptr, 0, 0},
    {"foo.zip part 3", "foo.zip|part 3", 1, nullptr, 0, 0},
    {"foo.zip", nullptr, 1, nullptr, 0, 0},
    {"(1/3) foo.zip", "(1|3) foo.zip", 1, nullptr, 0, 0},
    {"my notes 1.5 version.txt 2/4", "my|notes 1.5 version.txt|2/4", 0, "version.txt", 2, 4},
    {"1.5 release (1/2)", "1.5|release (1/2)", 0, "1.5", 1, 2},
    {"disk 12.zip (1/2)", "disk|12.zip|(1/2)", 0, "12.zip", 1, 2},
    {"v10i7.2: notes (1/2)", "v10i7.2: notes|(1/2)", 0, "notes", 1, 2},
    {"my file.zip\nDate: 1/2/2003\n", "my|file.zip|Date: 1/2/2003\n", 1, nullptr, 0, 0},
    {"[ \tfoo.zip ] (1/2)", "[ \tfoo.zip|] (1/2)", 0, "foo.zip", 1, 2},
    {"\xe9t\xe9 foo.zip (1/2)", "\xe9t| foo.zip|(1/2)", 0, "foo.zip", 1, 2},
    {"foo  \n bar.zip (1/2)\n", "foo| \n bar.zip (1/2)\n", 1, nullptr, 0, 0},
    {"&_x.zip (1/2)", "&_x.zip|(1/2)", 0, "_x.zip", 1, 2},
    {"foo.zip (1/3)\r\nX: 2/4\n", "foo.zip|(1/3)\r\nX: 2/4\n", 0, "foo.zip", 1, 3},
    // A version after the name is never a number.
    {"foo.zip v2/3 1 of 4", "foo.zip|v2/3 1 of 4", 0, "foo.zip", 1, 4},
    // The word parts looks back as far as the subject's first character.
    {"7 x.zip parts part 2", "7|x.zip|parts part 2", 0, "x.zip", 2, 7},
    // Digit runs of any length; a result beyond int32_t is not found.
    {"foo.zip (1/2147483647)", "foo.zip|(1/2147483647)", 0, "foo.zip", 1, 2147483647},
    {"foo.zip (2147483647/2147483647)", "foo.zip|(2147483647/2147483647)", 0, "foo.zip", 2147483647, 2147483647},
    {"foo.zip (1/2147483648)", "foo.zip|(1/2147483648)", 1, nullptr, 0, 0},
    {"foo.zip (2147483648/1)", "foo.zip|(2147483648/1)", 1, nullptr, 0, 0},
    {"foo.zip (1/99999999999999999999999)", "foo.zip|(1/99999999999999999999999)", 1, nullptr, 0, 0},
    {"foo.zip (4294967297/4294967299)", "foo.zip|(4294967297/4294967299)", 1, nullptr, 0, 0},
    {"foo.zip (00000000000000000001/3)", "foo.zip|(00000000000000000001/3)", 0, "foo.zip", 1, 3},
    // Only the values that end in the result count.
    {"foo.zip 99999999999 parts, part 1/2", "foo.zip|99999999999 parts, part 1/2", 0, "foo.zip", 1, 2},
};

TEST(SubjectPartNumber, Table)
{
    for (const auto &c : cases) {
        std::vector<char> text(c.subject.begin(), c.subject.end());
        text.push_back('\0');
        char *name = nullptr;
        int32_t part = -7, total = -7;
        int result = subject_part_number(text.data(), &name, &part, &total);
        std::string where = testing::PrintToString(c.subject);
        ASSERT_EQ(result, c.result) << where;
        if (result == 0) {
            ASSERT_NE(name, nullptr) << where;
            EXPECT_GE(name, text.data()) << where;
            EXPECT_LT(name, text.data() + c.subject.size()) << where;
            EXPECT_STREQ(name, c.name) << where;
            EXPECT_EQ(part, c.part) << where;
            EXPECT_EQ(total, c.total) << where;
        } else {
            EXPECT_EQ(part, -7) << where;
            EXPECT_EQ(total, -7) << where;
        }
        std::string after = c.after ? c.after : c.subject;
        for (auto &ch : after)
            if (ch == '|')
                ch = '\0';
        EXPECT_EQ(std::string(text.data(), c.subject.size()), after) << where;
    }
    char *name = nullptr;
    int32_t part = -7, total = -7;
    EXPECT_EQ(subject_part_number(nullptr, &name, &part, &total), 1);
}

// Each "parts" looks back for the nearest digit run. A subject of megabytes
// of them must still take the run found since the previous one, or keep the
// earlier one; looking back to the start for each would take hours here.
TEST(SubjectPartNumber, ManyPartsWords)
{
    std::string many;
    for (int i = 0; i < 300000; i++)
        many += " parts";
    const struct {
        std::string subject;
        int32_t part, total;
    } long_cases[] = {
        {"x.zip 12 parts" + many + " part 3", 3, 12},
        {"x.zip 12 parts" + many + " 20 parts" + many + " part 3", 3, 20},
        {"4 x.zip" + many + " part 3", 3, 4},
    };
    for (const auto &c : long_cases) {
        std::vector<char> text(c.subject.begin(), c.subject.end());
        text.push_back('\0');
        char *name = nullptr;
        int32_t part = -7, total = -7;
        ASSERT_EQ(subject_part_number(text.data(), &name, &part, &total), 0);
        EXPECT_STREQ(name, "x.zip");
        EXPECT_EQ(part, c.part);
        EXPECT_EQ(total, c.total);
    }
}

} // namespace
