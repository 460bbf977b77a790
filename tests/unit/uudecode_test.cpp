// uu_decode_line: counts, groups cut by the count, lines shorter than their
// count (missing characters are 0, nothing past the line end is read), and
// many lines into one file across its write buffer.
#include "core/outfile.h"
#include "lone_output.h"
#include "decode/uudecode.h"
#include "test_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dovra_test::read_file;
using dovra_test::TempDir;

namespace {

// The fox line: the 45 bytes below, as Python's binascii.b2a_uu writes them.
const char fox_data[] = "The quick brown fox jumps over the lazy dog!!";
const char fox_line[] = "M5&AE('%U:6-K(&)R;W=N(&9O>\"!J=6UP<R!O=F5R('1H92!L87IY(&1O9R$A\n";

std::string repeat(const std::string &s, int times)
{
    std::string out;
    for (int i = 0; i < times; i++)
        out += s;
    return out;
}

std::string decode_lines(const std::vector<std::string> &lines)
{
    TempDir dir;
    std::string path = dir.path + "/";
    path.resize(DOVRA_OUTPUT_PATH_CAPACITY);
    OutFile *f = dovra_test::open_in_buffer("out.bin", &path[0]);
    EXPECT_NE(f, nullptr);
    if (!f)
        return "";
    for (const auto &line : lines)
        uu_decode_line(line.c_str(), f);
    outfile_close(f);
    return read_file(dir.file("out.bin"));
}

TEST(UuDecodeLine, Table)
{
    struct Case {
        const char *what;
        std::string line; // may go on past its newline: that must not be read
        std::string out;
    } cases[] = {
        {"three bytes", "#8V%T\n", "cat"},
        {"one byte, blank padding", "!80  \n", "a"},
        {"one byte, backquote padding", "!80``\n", "a"},
        {"two bytes", "\"86(`\n", "ab"},
        {"full line", fox_line, fox_data},
        {"high bytes", "MR,G*R\\S-SL_0T=+3U-76U]C9VMO<W=[?X.'BX^3EYN?HZ>KK[.WN[_#Q\\O/T\n",
         "\xc8\xc9\xca\xcb\xcc\xcd\xce\xcf\xd0\xd1\xd2\xd3\xd4\xd5\xd6\xd7\xd8\xd9\xda\xdb\xdc\xdd\xde"
         "\xdf\xe0\xe1\xe2\xe3\xe4\xe5\xe6\xe7\xe8\xe9\xea\xeb\xec\xed\xee\xef\xf0\xf1\xf2\xf3\xf4"},
        {"count 0 (backquote)", "`\n", ""},
        {"count 0 (blank)", " \n", ""},
        {"no characters", "\n#8V%T\n", ""},
        {"empty", "", ""},
        {"carriage return after the data is not read", "#8V%T\r\n", "cat"},
        {"no newline", "#8V%T", "cat"},
        {"characters past the group are not read", "#8V%T8V%T\n", "cat"},
        {"trailing blanks stripped in transit", "M86)C\n", std::string("abc") + std::string(42, '\0')},
        {"short line stops at its newline", "#8V\nXYZW", std::string("c`\0", 3)},
        {"short line stops at its NUL", std::string("#8V\0XYZW", 8), std::string("c`\0", 3)},
        {"only the count", "#\nXYZW", std::string(3, '\0')},
        {"lower-case count wraps", "c8V%T\n", "cat"}, // 'c' - 0x20 = 0x43, and 0x43 & 0x3F = 3
        {"largest count: 21 groups", "_" + repeat("abcd", 21) + "\n", repeat("\x04 \xc4", 21)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decode_lines({c.line}), c.out) << c.what;
}

TEST(UuDecodeLine, ManyLinesCrossTheWriteBuffer)
{
    // 2000 lines hold 90000 bytes, more than the file's write buffer.
    std::vector<std::string> lines(2000, fox_line);
    lines.push_back("#8V%T\n");
    EXPECT_EQ(decode_lines(lines), repeat(fox_data, 2000) + "cat");
}

TEST(UuDecodeLine, NoFileWritesNothing)
{
    uu_decode_line(fox_line, nullptr); // must simply return
}

} // namespace
