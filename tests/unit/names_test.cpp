// Decoded file names: RFC 2231 values and RFC 2047 encoded words in the
// shapes mail programs write, and malformed or hostile ones.
#include "message/fields.h"
#include "message/names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

// The decoded name of a part with these header values (null: no header).
std::optional<std::string> part_name(const char *disposition, const char *content_type)
{
    // Stays null when the part has no Content-Type, so the name can then come from the disposition
    // only.
    char **params = nullptr;
    std::string type;
    if (content_type) {
        // The parser takes the address of a cursor, so it gets a local pointer into this copy,
        // which lives until the function returns. The table's own string is never handed to it.
        type = content_type;
        const char *value = type.c_str();
        params = content_type_parse(&value);
    }
    // The two headers go in unalike: the disposition as raw field text still to be split up, the
    // Content-Type as parameters already parsed. The same parameter text can therefore take a
    // different path depending on which header carries it.
    char *name = names_part_filename(disposition, params);
    // Null becomes an empty optional, which is distinct from an optional holding an empty string.
    // A decoder that returned "" where it owes null would fail the rows that expect no name.
    if (!name)
        return std::nullopt;
    // The name is a malloc'd string that belongs to the caller, so its text is copied out before
    // the free.
    std::string result = name;
    std::free(name);
    return result;
}

struct NameCase {
    // Printed when the row fails. It has to tell the row apart by itself, since the message
    // carries neither header.
    const char *what;
    // Header values are written as they follow the colon: the leading space and the closing
    // newline belong to the text, and folded lines keep their line breaks. Null stands for a
    // header the part lacks, unlike " attachment\n", which is there but names nothing.
    const char *disposition;
    // Consulted when the disposition yields no name. With filename=a.txt there and
    // name*=utf-8''b.txt here the result is a.txt; a bare attachment, or filename="", lets the
    // name given here through.
    const char *content_type;
    const char *name; // null: no name
};

const NameCase name_cases[] = {
    // Shapes real programs write.
    {"Gmail, RFC 2047 base64", " attachment; filename=\"=?UTF-8?B?w75qw7NuaW5uLmpzeA==?=\"\n", nullptr,
     "\xC3\xBEj\xC3\xB3ninn.jsx"},
    {"Python email, RFC 2231", " attachment; filename*=utf-8''%C3%BEj%C3%B3ninn.jsx\n", nullptr,
     "\xC3\xBEj\xC3\xB3ninn.jsx"},
    {"Python email, a long ASCII name in sections",
     " attachment;\n filename*0*=us-ascii''aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;\n"
     " filename*1*=aaaaaaaaaaaaaaaaaaaaa.txt\n",
     nullptr, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.txt"},
    {"Thunderbird, sections and a name= fallback",
     " attachment;\n filename*0*=UTF-8''%D0%9E%D1%82%D1%87%D1%91%D1%82%20%D0%B7%D0%B0%20;\n"
     " filename*1*=%D0%B3%D0%BE%D0%B4.docx\n",
     " application/octet-stream;\n name=\"=?UTF-8?B?0J7RgtGH0ZHRgiDQt9CwINCz0L7QtC5kb2N4?=\"\n",
     "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xD0\xB7\xD0\xB0 \xD0\xB3\xD0\xBE\xD0\xB4.docx"},
    {"Outlook, words folded across lines",
     nullptr, " application/pdf;\r\n\tname=\"=?utf-8?B?0J7RgtE=?=\r\n =?utf-8?B?h9GR0YIucGRm?=\"\r\n",
     "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.pdf"},
    {"Apple Mail, Q words", " inline;\n\tfilename=\"=?utf-8?Q?caf=C3=A9_menu.txt?=\"\n", nullptr,
     "caf\xC3\xA9 menu.txt"},
    {"Russian mail, KOI8-R", " attachment; filename=\"=?koi8-r?B?z9Teo9QuZG9j?=\"\n", nullptr,
     "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.doc"},
    {"Russian mail, Windows-1251", nullptr, " text/plain; name=\"=?windows-1251?B?z/Do4uXyLnR4dA==?=\"\n",
     "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt"},
    {"Japanese mail, ISO-2022-JP", " attachment; filename=\"=?ISO-2022-JP?B?GyRCJUYlOSVIGyhCLnR4dA==?=\"\n",
     nullptr, "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.txt"},
    {"Japanese mail, Shift_JIS", " attachment; filename=\"=?shift_jis?B?jpGXvy54bHM=?=\"\n", nullptr,
     "\xE8\xB3\x87\xE6\x96\x99.xls"},
    {"Japanese mail, EUC-JP", " attachment; filename=\"=?euc-jp?B?xvzL3C50eHQ=?=\"\n", nullptr,
     "\xE6\x97\xA5\xE6\x9C\xAC.txt"},
    {"GBK text labelled GB2312", " attachment; filename=\"=?gb2312?B?sai45i5wZGY=?=\"\n", nullptr,
     "\xE6\x8A\xA5\xE5\x91\x8A.pdf"},
    {"GB18030, four-byte sequence", " attachment; filename=\"=?gb18030?B?sai45pUygjYudHh0?=\"\n", nullptr,
     "\xE6\x8A\xA5\xE5\x91\x8A\xF0\xA0\x80\x80.txt"},
    {"Big5", " attachment; filename=\"=?big5?B?s/inaS5wZGY=?=\"\n", nullptr, "\xE5\xA0\xB1\xE5\x91\x8A.pdf"},
    {"EUC-KR", " attachment; filename=\"=?euc-kr?B?uriw7bytLmh3cA==?=\"\n", nullptr,
     "\xEB\xB3\xB4\xEA\xB3\xA0\xEC\x84\x9C.hwp"},
    {"ISO-8859-1 in RFC 2231 with a language", " attachment; filename*=iso-8859-1'fr'r%E9sum%E9.pdf\n", nullptr,
     "r\xC3\xA9sum\xC3\xA9.pdf"},
    {"RFC 2231 wins over the plain value",
     " attachment; filename=\"fallback.pdf\"; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf\n", nullptr,
     "r\xC3\xA9sum\xC3\xA9.pdf"},
    {"sections in any order, a character split between them",
     " attachment; filename*2=\".txt\"; filename*1*=%91%D1%82; filename*0*=UTF-8''%D0%9E%D1%82%D1%87%D1\n", nullptr,
     "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt"},
    {"disposition before Content-Type", " attachment; filename=a.txt\n", " text/plain; name*=utf-8''b.txt\n",
     "a.txt"},
    {"Content-Type name* when the disposition has none", " attachment\n", " text/plain; name*=utf-8''b.txt\n",
     "b.txt"},
    {"plain ASCII name", " attachment; filename=\"report.pdf\"\n", nullptr, "report.pdf"},
    {"a UTF-8 character split between two words", nullptr, " text/plain; name=\"=?UTF-8?B?0J7RgtE=?= =?UTF-8?B?h9GR0YIucGRm?=\"\n",
     "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.pdf"},
    {"text between words is kept", " a; filename=\"=?UTF-8?Q?a?= x =?UTF-8?Q?b?=\"\n", nullptr, "a x b"},
    {"words of two charsets", " a; filename=\"=?iso-8859-1?Q?=E9?= =?koi8-r?Q?=C1?=\"\n", nullptr,
     "\xC3\xA9\xD0\xB0"},
    {"no name", " attachment\n", " text/plain; charset=utf-8\n", nullptr},

    // Bad input: the raw text, or a name the output rules can make safe.
    {"unknown charset stays as written", " a; filename=\"=?x-unknown?Q?a?=.txt\"\n", nullptr, "=?x-unknown?Q?a?=.txt"},
    {"invalid UTF-8 stays as written", " a; filename=\"=?UTF-8?Q?=FF?=.txt\"\n", nullptr, "=?UTF-8?Q?=FF?=.txt"},
    {"truncated word", " a; filename=\"=?UTF-8?B?w75q\"\n", nullptr, "=?UTF-8?B?w75q"},
    {"unknown encoding letter", " a; filename=\"=?UTF-8?X?abc?=\"\n", nullptr, "=?UTF-8?X?abc?="},
    {"empty charset", " a; filename=\"=?\?B?YQ==?=\"\n", nullptr, "=?\?B?YQ==?="},
    {"base64 with a stray byte", " a; filename=\"=?UTF-8?B?Y*Q==?=\"\n", nullptr, "=?UTF-8?B?Y*Q==?="},
    {"a path inside the word", " a; filename=\"=?UTF-8?Q?..=2F..=2Fetc=2Fpasswd?=\"\n", nullptr, "../../etc/passwd"},
    {"a backslash path inside the word", " a; filename=\"=?UTF-8?B?Li5cd2luLmluaQ==?=\"\n", nullptr, "..\\win.ini"},
    {"control bytes and an encoded NUL", " a; filename=\"=?UTF-8?Q?a=0Ab=00c=7F.txt?=\"\n", nullptr, "a_b_c_.txt"},
    {"NUL in RFC 2231", " a; filename*=utf-8''a%00b%0D.txt\n", nullptr, "a_b_.txt"},
    {"invalid percent escapes kept", " a; filename*=utf-8''100%25%zz%4.txt%\n", nullptr, "100%%zz%4.txt%"},
    {"missing section ends the value", " a; filename*0=a; filename*2=c\n", nullptr, "a"},
    {"repeated section: the first counts", " a; filename*0=a; filename*0=b; filename*1=c\n", nullptr, "ac"},
    {"no section 0: the plain value", " a; filename*1=b; filename=plain.txt\n", nullptr, "plain.txt"},
    {"no section 0 and no plain value", " a; filename*1=b\n", nullptr, nullptr},
    {"RFC 2231 in an unknown charset gives way to the plain value",
     " a; filename*=x-unknown''%E9t%E9.txt; filename=ete.txt\n", nullptr, "ete.txt"},
    {"RFC 2231 in an unknown charset, no plain value", " a; filename*=x-unknown''%E9t%E9.txt\n", nullptr,
     "%E9t%E9.txt"},
    {"RFC 2231 without the charset quotes", " a; filename*=abc%20d.txt\n", nullptr, "abc d.txt"},
    {"huge section number", " a; filename*99999999999999999999=x; filename=y\n", nullptr, "y"},
    {"ISO8859- respelt at the longest label (40 characters)",
     " a; filename=\"=?ISO8859-SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS?Q?a?=\"\n", nullptr,
     "=?ISO8859-SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS?Q?a?="},
    {"ISO8859-1 respelt", " a; filename=\"=?iso8859-1?Q?=E9t=E9.txt?=\"\n", nullptr, "\xC3\xA9t\xC3\xA9.txt"},
    {"charset name with a slash", " a; filename=\"=?UTF-8//TRANSLIT?Q?a?=\"\n", nullptr, "=?UTF-8//TRANSLIT?Q?a?="},
    {"unterminated quote", " a; filename=\"=?UTF-8?Q?ab?=\n", nullptr, "ab"},
    {"value cut at the field's end", " a; filename=\n", nullptr, nullptr},
    {"an empty name is none", " a; filename=\"=?UTF-8?Q?\?=\"\n", " text/plain; name=\"\"\n", nullptr},
    {"an empty name gives way to the other header", " a; filename=\"\"\n", " text/plain; name=b.txt\n", "b.txt"},

    // Where parameters are read otherwise than param_get reads Content-Type entries.
    {"a malformed parameter is passed over", nullptr, " a/b; name ; name=x\n", "x"},
    {"a quoted value is unfolded", nullptr, " a/b; name=\"ab\r\n c\"\n", "ab c"},
    {"a backslash at the end of a quoted value ends it", nullptr, " a/b; name=\"abc\\\n", "abc"},
    {"an unquoted value ends at a semicolon", nullptr, " a/b; name=a\"b;c\"\n", "a\"b"},
    {"a newline before a CR ends the field", nullptr, " a/b; name\n\r=x\n", nullptr},
    {"a quoted string ends with the field", nullptr, " a/b; x=\"a\n\r; name=b\"\n", nullptr},
    {"comments between the parts", " a; filename (c) * (d) = (e) x.txt\n", nullptr, nullptr},
    {"a comment after the extended mark", " a; filename*(c)=utf-8''x.txt\n", nullptr, "x.txt"},
    {"an empty unquoted value is a plain one", " a; filename*=x-unknown''%E9.txt; filename=;\n",
     " a/b; name=t.txt\n", "t.txt"},
    {"the marks after the name in another shape", " a; filename*0x=a; filename*0**=b; filename=c\n", nullptr, "c"},
    {"a disposition with no parameters", " attachment (c; filename=a)\n", " a/b; name=t.txt\n", "t.txt"},
};

// Malformed input has two outcomes here. An encoded word that cannot be decoded stays as written,
// while control bytes that do decode become underscores: a=0Ab=00c=7F.txt gives a_b_c_.txt. A path
// such as ../../etc/passwd comes through whole, because cutting a name to its final component is
// left to the output files.
TEST(Names, PartFilenameTable)
{
    // The checks are expectations, not assertions, so one wrong row does not hide the rows after
    // it.
    for (const NameCase &c : name_cases) {
        std::optional<std::string> got = part_name(c.disposition, c.content_type);
        // A null name needs its own branch, since building a std::string from a null pointer is
        // undefined.
        if (c.name)
            EXPECT_EQ(got, std::optional<std::string>(c.name)) << c.what;
        else
            EXPECT_EQ(got, std::nullopt) << c.what;
    }
}

// Calls the word decoder directly, with no header or parameter around the text. An empty encoded
// word gives an empty string here, whereas the same word as a filename in the table above counts
// as no name.
TEST(Names, DecodeWordsLeavesOtherTextAlone)
{
    // White space between two adjacent words is dropped, even a folded line break, so a and b give
    // ab; other text touching a word is kept, as in xay. An opening =? without a complete word,
    // and raw bytes that are not UTF-8, pass through unchanged.
    struct {
        // Both are std::string: text supplies the length the decoder is given, and decoded makes
        // EXPECT_EQ compare characters instead of addresses.
        std::string text, decoded;
    } cases[] = {
        {"", ""},
        {"plain name.txt", "plain name.txt"},
        {"=?", "=?"},
        {"=?UTF-8?Q?", "=?UTF-8?Q?"},
        {"=?UTF-8?Q?\?=", ""},
        {"=?UTF-8*en?Q?a?=", "a"},
        {"x=?UTF-8?Q?a?=y", "xay"},
        {"=?UTF-8?Q?a?=\r\n =?UTF-8?Q?b?=", "ab"},
        {"\xFF\xFE raw", "\xFF\xFE raw"},
    };
    for (const auto &c : cases) {
        char *got = names_decode_words(c.text.data(), c.text.size());
        EXPECT_EQ(got, c.decoded) << c.text;
        // The result is a separate allocation even when nothing was decoded, so it is freed for
        // each row.
        std::free(got);
    }
}

} // namespace
