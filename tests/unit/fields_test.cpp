// Header field parsers: encoding_parse, content_type_parse, param_get,
// disposition_filename.
#include "message/fields.h"
#include "message/headers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Entries = std::optional<std::vector<std::string>>;

// The table fixes how strict the match is. Letter case, blanks, comments and a fold before the
// word are tolerated, but a word with something else stuck to it, such as "base64x" or "base64;",
// gives none. The line end belongs to the input: " base64" without a newline gives none. So does
// "\nbase64\n", where no white space follows the first newline, so the field ends there with no
// value.
TEST(EncodingParse, Table)
{
    struct Case {
        const char *text;
        TransferEncoding encoding;
    } cases[] = {
        {" base64\n", TransferEncoding::base64},
        {" BASE64\n", TransferEncoding::base64},
        {"bAsE64 \n", TransferEncoding::base64},
        {" Quoted-Printable\n", TransferEncoding::quoted_printable},
        {" quoted-printable\r\n", TransferEncoding::quoted_printable},
        {" (comment) base64\n", TransferEncoding::base64},
        {" base64(comment)\n", TransferEncoding::base64},
        {"\n base64\n", TransferEncoding::base64},
        {" x-uuencode\n", TransferEncoding::none},
        {" 7bit\n", TransferEncoding::none},
        {" 8bit\n", TransferEncoding::none},
        {" binary\n", TransferEncoding::none},
        {" base64;\n", TransferEncoding::none},
        {" base64", TransferEncoding::none},
        {" base64x\n", TransferEncoding::none},
        {" base6\n", TransferEncoding::none},
        {" quoted\n", TransferEncoding::none},
        {"\nbase64\n", TransferEncoding::none},
        {"", TransferEncoding::none},
        {"   \n", TransferEncoding::none},
    };
    // PrintToString shows line ends as escapes, so a failure message tells "\n base64\n" from
    // "\nbase64\n". EXPECT_EQ lets the loop go on to the remaining rows.
    for (const auto &c : cases)
        EXPECT_EQ(encoding_parse(c.text), c.encoding) << testing::PrintToString(std::string(c.text));
}

// These values go to a second function because encoding_parse answers none for them: "
// x-uuencode\n" is none in the table above and true here. The word must match whole, so
// "uuencoded" and a word followed by a semicolon are refused, while case, comments and a fold do
// not matter.
TEST(Fields, UuencodeValues)
{
    const struct {
        const char *text;
        bool uu;
    } cases[] = {
        {" x-uuencode\n", true}, {" X-UUE\n", true},       {" uuencode (old)\n", true},
        {" uue\r\n", true},       {"\n x-uue\n", true},     {" x-uu\n", false},
        {" uuencoded\n", false},  {" x-uuencode;\n", false}, {" y-uue\n", false},
        {" base64\n", false},     {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(encoding_is_uuencode(c.text), c.uu) << testing::PrintToString(std::string(c.text));
    // Null stands outside the table because the loop's failure message builds a std::string from
    // the text, which needs a real string.
    EXPECT_FALSE(encoding_is_uuencode(nullptr));
}

// One input of content_type_parse with both of its results: the type, handed back through the
// pointer argument, and the returned list.
struct TypeCase {
    const char *what;
    const char *value;
    const char *type;
    // An empty vector is not the same as nullopt: "text/plain;" must give a list of no entries,
    // "text/plain" a null pointer.
    Entries entries; // nullopt: no parameter list
};

// Copies the entries up to the null pointer that ends the list. The list itself must not be null,
// so the callers assert that first.
std::vector<std::string> to_vector(char **list)
{
    std::vector<std::string> v;
    for (; *list; list++)
        v.emplace_back(*list);
    return v;
}

// Entries lose the white space in front of them but keep what stands before the next semicolon. A
// comment is replaced by as many blanks as it had characters: in "x=1 (c) ; y=2" the three
// characters of "(c)" and the blank on either side leave "x=1" with five blanks. An unclosed
// comment instead cuts the entry where it opens, and semicolons inside quotes do not split.
const TypeCase type_cases[] = {
    {"bare type", "text/plain\n", "text/plain", std::nullopt},
    {"trailing blanks", "text/plain   \n", "text/plain", std::nullopt},
    {"carriage return line end", "text/plain\r\nSubject: x\r\n", "text/plain", std::nullopt},
    {"blanks and a comment in the type", "text / plain (the usual)\n", "text/plain", std::nullopt},
    {"comment inside the type", "text/(c)plain\n", "text/plain", std::nullopt},
    {"end of field stops the copy", "text/plain\nX-Other: a; b=c\n", "text/plain", std::nullopt},
    {"unclosed comment: no list", "text/plain (open; a=b\n", "text/plain", std::nullopt},
    {"ending in a semicolon: empty list", "text/plain;\n", "text/plain", std::vector<std::string>{}},
    {"one parameter", "text/plain; charset=us-ascii\n", "text/plain", std::vector<std::string>{"charset=us-ascii"}},
    {"folded parameter", "multipart/mixed;\n\tboundary=\"xyz\"\n", "multipart/mixed",
     std::vector<std::string>{"boundary=\"xyz\""}},
    {"quoted semicolon stays in the entry", "multipart/mixed; boundary = \"a;b c\"; x=1\n", "multipart/mixed",
     std::vector<std::string>{"boundary = \"a;b c\"", "x=1"}},
    {"escaped quote inside a quoted value", "a/b; n=\"x\\\";y\"; m=2\n", "a/b",
     std::vector<std::string>{"n=\"x\\\";y\"", "m=2"}},
    {"white space before a semicolon is kept", "a/b; x=1 ; y=2\n", "a/b", std::vector<std::string>{"x=1 ", "y=2"}},
    {"comment inside an entry is blanked", "a/b; x=1 (c) ; y=2\n", "a/b", std::vector<std::string>{"x=1     ", "y=2"}},
    {"trailing comment never becomes a parameter", "a/b; x=1; (runs to the end\n", "a/b",
     std::vector<std::string>{"x=1"}},
    {"entry cut at an unclosed comment", "a/b; x=1 (runs on\n", "a/b", std::vector<std::string>{"x=1 "}},
    {"empty entries", "a/b;;y=2\n", "a/b", std::vector<std::string>{"", "y=2"}},
    {"unterminated quote ends the list", "a/b; x=\"open; y=1\n", "a/b", std::vector<std::string>{"x=\"open; y=1"}},
    {"no type before the semicolon", "; x=1\n", "", std::vector<std::string>{"x=1"}},
    {"a quoted string runs over a newline that ends no field here", "a/b; x=\"a\n\r; y=b\"; z=1\n", "a/b",
     std::vector<std::string>{"x=\"a\n\r; y=b\"", "z=1"}},
};

TEST(ContentTypeParse, CompactsTheTypeAndCutsTheParameters)
{
    for (const auto &c : type_cases) {
        SCOPED_TRACE(c.what);
        // A second copy of the header text, so that the comparison with c.value below shows
        // whether the parser wrote into its input.
        std::string original = c.value;
        // The pointer serves both ways: it goes in pointing at the header value and comes back
        // pointing at the compacted type.
        const char *value = original.c_str();
        char **list = content_type_parse(&value);
        EXPECT_STREQ(value, c.type);
        EXPECT_NE(value, original.c_str()); // a copy; the header text is untouched
        EXPECT_EQ(original, c.value);
        if (!c.entries)
            EXPECT_EQ(list, nullptr);
        else {
            // An ASSERT, because to_vector would read through a null list. It leaves the whole
            // test, so the rows after a failing one are not run.
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(to_vector(list), *c.entries);
        }
    }
}

// Grows the number of entries and their length together, so that storage sized for a few short
// parameters would show up as lost or damaged entries.
TEST(ContentTypeParse, ManyParametersAndLongValues)
{
    std::string value = "a/b";
    std::vector<std::string> expected;
    for (int i = 0; i < 57; i++) {
        // The value of entry i is 7 * i bytes long: "p0=" has an empty value, and the last one,
        // p56, has 56 * 7 = 392 bytes, the length looked up at the end.
        std::string entry = "p" + std::to_string(i) + "=" + std::string(static_cast<size_t>(i * 7), 'v');
        value += "; " + entry;
        expected.push_back(entry);
    }
    value += "\n";
    const char *v = value.c_str();
    char **list = content_type_parse(&v);
    ASSERT_NE(list, nullptr);
    // The "; " put between entries must not appear in them: the semicolon splits and the blank
    // after it is dropped.
    EXPECT_EQ(to_vector(list), expected);
    // The search has to pass "p5", a prefix of the wanted name, and still find the last entry.
    EXPECT_STREQ(param_get(list, "p56"), std::string(392, 'v').c_str());
}

// A header of megabytes holds a million parameters; the list of them grows
// by half each time, so no allocator copies it over and over.
TEST(ContentTypeParse, MillionParameters)
{
    std::string value = "a/b";
    for (int i = 0; i < 1000000; i++)
        value += "; a=b";
    value += "; name=last.txt\n";
    const char *v = value.c_str();
    char **list = content_type_parse(&v);
    // Must hold before the counting loop, which reads list[0] at once.
    ASSERT_NE(list, nullptr);
    size_t count = 0;
    while (list[count])
        count++;
    // The million "a=b" entries and the one "name=last.txt".
    EXPECT_EQ(count, 1000001u);
    // With a million entries of the same name the first one answers; the next lookup has to walk
    // past all of them to the last entry.
    EXPECT_STREQ(param_get(list, "a"), "b");
    EXPECT_STREQ(param_get(list, "name"), "last.txt");
    fields_trim();
}

// In the result, nullopt stands for a null pointer from param_get and "" for a parameter that is
// there with an empty value.
struct ParamCase {
    const char *what;
    // A std::string rather than a plain pointer, because some rows build their text at run time,
    // such as the values of 300 bytes.
    std::string value; // a Content-Type value
    const char *name;
    std::optional<std::string> result;
};

// Quoted and unquoted values end by different rules. An unquoted one runs to white space and keeps
// quotes as they are, so "a b" gives "a". A quoted one runs to its closing quote with backslashes
// undone, or, if that is missing, to the line end or the end of the entry. Nothing after the
// equals sign gives null, while two quotes with nothing between them give "".
const ParamCase param_cases[] = {
    {"plain value", "a/b; name=x.txt\n", "name", "x.txt"},
    {"name in any case", "a/b; NaMe=x.txt\n", "name", "x.txt"},
    {"filename does not match name", "a/b; filename=f.txt\n", "name", std::nullopt},
    {"filename skipped, NAME found", "a/b; filename=f.txt; NAME=n.txt\n", "name", "n.txt"},
    {"longer parameter name does not match", "a/b; names=x\n", "name", std::nullopt},
    {"no equals sign", "a/b; name\n", "name", std::nullopt},
    {"name then something else", "a/b; name x=1\n", "name", std::nullopt},
    {"blanks around the equals sign", "multipart/mixed; boundary = \"a;b c\"\n", "boundary", "a;b c"},
    {"nothing after the equals sign", "a/b; name= \n", "name", std::nullopt},
    {"unquoted value stops at white space", "a/b; name=a b\n", "name", "a"},
    {"unquoted value keeps quotes inside", "a/b; name=a\"b\n", "name", "a\"b"},
    {"escaped bytes in a quoted value", "a/b; name=\"q\\\"x\\\\y\"\n", "name", "q\"x\\y"},
    {"backslash at the very end of the entry", "a/b; name=\"abc\\\n", "name", std::nullopt},
    {"unclosed quote runs to the end of the entry", "a/b; name=\"a b c\n", "name", "a b c"},
    {"unclosed quote stops at the line end", "a/b; name=\"ab c\n d\"\n", "name", "ab c"},
    {"unclosed quote stops at a carriage return", "a/b; name=\"ab\r\n", "name", "ab"},
    {"empty quoted value", "a/b; name=\"\"\n", "name", ""},
    {"first matching entry wins", "a/b; name=1; name=2\n", "name", "1"},
    {"value of 300 bytes", "a/b; name=\"" + std::string(300, 'L') + "\"\n", "name", std::string(300, 'L')},
    {"unquoted value of 300 bytes", "a/b; name=" + std::string(300, 'U') + "\n", "name", std::string(300, 'U')},
    {"empty list", "a/b;\n", "name", std::nullopt},
    // Where the entries are read otherwise than the RFC 2231 names read them.
    {"a malformed first entry of the name answers", "a/b; name ; name=x\n", "name", std::nullopt},
    {"a quoted value ends at a fold", "a/b; name=\"ab\r\n c\"\n", "name", "ab"},
    {"an unquoted value keeps a quoted semicolon", "a/b; name=a\"b;c\"\n", "name", "a\"b;c\""},
    {"any white space before the equals sign", "a/b; name\n\r=x\n", "name", "x"},
    {"extended name is another name", "a/b; name*=x\n", "name", std::nullopt},
};

TEST(ParamGet, Table)
{
    for (const auto &c : param_cases) {
        SCOPED_TRACE(c.what);
        const char *value = c.value.c_str();
        // The entries come from content_type_parse and not from hand-made lists, so a row checks
        // the two functions together, including how the first one splits at semicolons.
        char **list = content_type_parse(&value);
        const char *got = param_get(list, c.name);
        // The message may stream got as a string, since it is used just when the check fails, and
        // then got is not null.
        if (!c.result)
            EXPECT_EQ(got, nullptr) << got;
        else {
            ASSERT_NE(got, nullptr);
            // Wrapped in a std::string to compare the text and not the addresses.
            EXPECT_EQ(std::string(got), *c.result);
        }
    }
    // content_type_parse returns null for a value without parameters, and param_get has to accept
    // that list as it is.
    EXPECT_EQ(param_get(nullptr, "name"), nullptr);
}

// The name is nullopt where disposition_filename must return null, which is distinct from an empty
// quoted name.
struct DispositionCase {
    const char *what;
    std::string value;
    std::optional<std::string> name;
};

// This parser reads the raw header value, not a list of entries, and its rules differ from
// param_get's. An unquoted name runs over semicolons, so "filename=a.txt;size=3" gives
// "a.txt;size=3", and a missing closing quote gives null, where param_get returns the text up to
// the line end. Semicolons inside quotes or comments start no parameter.
const DispositionCase disposition_cases[] = {
    {"unquoted", "attachment; filename=a.txt\n", "a.txt"},
    {"quoted with blanks", "attachment; filename=\"a b.txt\"\n", "a b.txt"},
    {"any case, blanks around the equals sign", "attachment; FileName = \"x\"\n", "x"},
    {"comment between name and equals sign", "attachment; filename (c) = x\n", "x"},
    {"other parameters first", "attachment; size=3; filename=z\n", "z"},
    {"no file name", "attachment\n", std::nullopt},
    {"search ends with the field", "attachment\nX-Later: a; filename=x\n", std::nullopt},
    {"folded value", "attachment;\n filename=f.bin\n", "f.bin"},
    {"unquoted name keeps semicolons", "attachment; filename=a.txt;size=3\n", "a.txt;size=3"},
    {"unquoted name stops at a blank", "attachment; filename=a.txt size=3\n", "a.txt"},
    {"unquoted name stops at a comment", "attachment; filename=a.txt(comment)\n", "a.txt"},
    {"unquoted name ends with the field", "attachment; filename=a.txt\nX: y\n", "a.txt"},
    {"quoted name with an escaped quote", "attachment; filename=\"a\\\"b\"\n", "a\"b"},
    {"quoted name whose closing quote is missing", "attachment; filename=\"unclosed\n", std::nullopt},
    {"quoted semicolon does not start a parameter", "attachment; x=\"a;filename=b\"; filename=c\n", "c"},
    {"semicolon inside a comment does not start a parameter", "attachment (c; filename=b); filename=c\n", "c"},
    {"extended parameter name does not match", "attachment; filename*=utf-8''x.txt\n", std::nullopt},
    {"filename without equals sign", "attachment; filename x\n", std::nullopt},
    {"nothing after the equals sign", "attachment; filename=\n", std::nullopt},
    {"unclosed quote earlier in the value", "attachment; x=\"open; filename=a\n", std::nullopt},
    {"unclosed comment earlier in the value", "attachment (open; filename=a\n", std::nullopt},
    {"quoted name of 300 bytes", "attachment; filename=\"" + std::string(300, 'F') + "\"\n", std::string(300, 'F')},
    {"directory parts are the caller's business", "attachment; filename=\"../x/evil.txt\"\n", "../x/evil.txt"},
    {"empty quoted name", "attachment; filename=\"\"\n", ""},
};

TEST(DispositionFilename, Table)
{
    for (const auto &c : disposition_cases) {
        SCOPED_TRACE(c.what);
        // The value is passed with whatever follows its line end, so the rows with a second header
        // line check that the search stops at the field's end.
        const char *got = disposition_filename(c.value.c_str());
        if (!c.name)
            EXPECT_EQ(got, nullptr) << got;
        else {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(std::string(got), *c.name);
        }
    }
    EXPECT_EQ(disposition_filename(nullptr), nullptr);
}

} // namespace
