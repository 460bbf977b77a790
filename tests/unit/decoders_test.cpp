// The transfer decoders: base64 (text flag, '-' and '=' rules, dropped
// groups), quoted-printable (soft breaks, escapes, invalid escapes written
// unchanged) and the unencoded copy. Each case runs at the top level and as
// the part of a multipart, with whole, 1-byte and 3-byte reads; the decoder
// must stop exactly at the end of the part.
#include "core/outfile.h"
#include "lone_output.h"
#include "decode/save.h"
#include "message/reader.h"
#include "test_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using dovra_test::MemStream;
using dovra_test::read_file;
using dovra_test::TempDir;

namespace {

// Picks the decoder that decode() calls. The two base64 values reach the same function and differ
// only in the flag passed to it: with true the decoded CR bytes are left out of the file.
enum Decoder { BASE64_BINARY, BASE64_TEXT, QUOTED_PRINTABLE, UNENCODED };

// Decodes one body into out.bin in a fresh temporary directory and returns the file's bytes. The
// reads come from a MemStream with the given chunk, where 0 stands for whole reads. If cut is
// given, it receives the result of decode_base64; the other two decoders leave it false.
std::string decode(const std::string &body, Decoder decoder, bool in_multipart, int32_t chunk, bool *cut = nullptr)
{
    // The line feed put before "--b--" belongs to the boundary line, not to the body, so one
    // expected output serves both placements. The epilogue has no line feed at its end, which lets
    // the check below compare it exactly.
    std::string input = in_multipart ? "--b\n" + body + "\n--b--\nepilogue" : body;
    MemStream stream(input, chunk);
    PartReader *r = reader_open(stream.host());
    if (in_multipart) {
        reader_push_boundary(r, "b");
        // Reads past the line "--b" so that the next byte is the first of the body. Without this
        // step the decoder would stop before the body, at the end of the preamble.
        reader_skip_rest(r);
        EXPECT_EQ(reader_end_boundary(r), BoundaryEnd::next_part);
    }
    TempDir dir;
    std::vector<char> path(DOVRA_OUTPUT_PATH_CAPACITY);
    std::snprintf(path.data(), path.size(), "%s/", dir.path.c_str());
    OutFile *f = dovra_test::open_in_buffer("out.bin", path.data());
    EXPECT_NE(f, nullptr);
    bool data_cut = false;
    switch (decoder) {
    case BASE64_BINARY: data_cut = decode_base64(r, f, false); break;
    case BASE64_TEXT: data_cut = decode_base64(r, f, true); break;
    case QUOTED_PRINTABLE: decode_quoted_printable(r, f); break;
    case UNENCODED: copy_unencoded(r, f); break;
    }
    // The file is closed before read_file looks at it, so the comparison is made on a finished
    // file.
    outfile_close(f);
    if (cut)
        *cut = data_cut;
    // The decoder has read the part to its end, and no further.
    EXPECT_EQ(reader_getc(r), READER_END);
    // READER_END above means only the end of the part. Once reader_end_boundary reports that the
    // level has ended, reading goes on behind the closing line. A complete "epilogue" then shows
    // that neither the decoder nor the boundary handling took a byte too many or left one over.
    if (in_multipart) {
        EXPECT_EQ(reader_end_boundary(r), BoundaryEnd::level_ended);
        std::string rest;
        for (int c; (c = reader_getc(r)) != READER_END;)
            rest += static_cast<char>(c);
        EXPECT_EQ(rest, "epilogue");
    }
    reader_close(r);
    return read_file(dir.file("out.bin"));
}

// body and out are std::string because some rows hold NUL bytes. Such a row must give its length,
// as in std::string("a\0b", 3); a plain literal would end at the NUL.
struct Case {
    const char *what;
    Decoder decoder;
    std::string body;
    std::string out;
};

// Two rows traced: QU=DQUJD gives "A", because the first two characters complete one byte and the
// pad in third place ends the data, so the rest is ignored. In ==41=3D the first "=" takes "=4" as
// its two digits, which is invalid, so "==4" is written; "1" follows as it is and =3D gives "=",
// together "==41=".
const Case cases[] = {
    {"three bytes", BASE64_BINARY, "QUJD", "ABC"},
    {"one pad", BASE64_BINARY, "QUI=", "AB"},
    {"two pads", BASE64_BINARY, "QQ==", "A"},
    {"line feed inside a group", BASE64_BINARY, "QU\nJD", "ABC"},
    {"bytes outside the alphabet are skipped", BASE64_BINARY, "QU?J*D", "ABC"},
    {"groups across lines", BASE64_BINARY, "QUJDQU\nJDQUJD\r\n", "ABCABCABC"},
    {"CRLF lines", BASE64_BINARY, "QUJD\r\nREVG\r\n", "ABCDEF"},
    {"incomplete group gives nothing", BASE64_BINARY, "QUJ", ""},
    {"QQ= meets the end in c4", BASE64_BINARY, "QQ=", ""},
    {"incomplete last group drops its complete bytes too", BASE64_BINARY, "QUJDQUI", "ABC"},
    {"pad ends the data", BASE64_BINARY, "QQ==QUJD", "A"},
    {"pad ends the data across lines", BASE64_BINARY, "QUI=\nQUJD\n", "AB"},
    {"pad as third character", BASE64_BINARY, "QU=DQUJD", "A"},
    {"pad first ends the data", BASE64_BINARY, "=QUJ", ""},
    {"pad second ends the data", BASE64_BINARY, "Q=UJQUJD", ""},
    {"dash at a group start ends the data", BASE64_BINARY, "QUJD\n-- \nsignature QUJD\n", "ABC"},
    {"dash inside a group is skipped", BASE64_BINARY, "QU-JD", "ABC"},
    {"dash after a whole group", BASE64_BINARY, "QUJD-QUJD", "ABC"},
    {"YQ0KYg== binary keeps CR", BASE64_BINARY, "YQ0KYg==", "a\r\nb"},
    {"YQ0KYg== text drops CR", BASE64_TEXT, "YQ0KYg==", "a\nb"},
    {"text drops a lone CR too", BASE64_TEXT, "QQ1C", "AB"},
    {"text drops CR in every position", BASE64_TEXT, "DQ0N", ""},
    {"binary keeps CR in every position", BASE64_BINARY, "DQ0N", "\r\r\r"},
    {"all byte values", BASE64_BINARY, "AAEC/f7/", std::string("\x00\x01\x02\xfd\xfe\xff", 6)},
    {"empty body", BASE64_BINARY, "", ""},

    {"escape of =", QUOTED_PRINTABLE, "a=3Db", "a=b"},
    {"soft line break", QUOTED_PRINTABLE, "abc=\ndef", "abcdef"},
    // "=" before CR LF is a soft line break too (RFC 2045): CR LF texts wrap.
    {"soft line break before CR LF", QUOTED_PRINTABLE, "abc=\r\ndef\r\n", "abcdef\r\n"},
    {"encoded CR LF gives one LF", QUOTED_PRINTABLE, "x=0D=0Ay", "x\ny"},
    {"lower-case hex digits", QUOTED_PRINTABLE, "x=0d=0ay", "x\ny"},
    {"mixed-case hex digits", QUOTED_PRINTABLE, "=c3=A9=Fe", "\xc3\xa9\xfe"},
    {"encoded NUL", QUOTED_PRINTABLE, "a=00b", std::string("a\0b", 3)},
    {"literal CR is written", QUOTED_PRINTABLE, "a\rb\r\n", "a\rb\r\n"},
    {"trailing blanks are written", QUOTED_PRINTABLE, "trail  \t\nx", "trail  \t\nx"},
    {"invalid escape written unchanged", QUOTED_PRINTABLE, "a=ZZb", "a=ZZb"},
    {"one hex digit then not", QUOTED_PRINTABLE, "=4g=g4", "=4g=g4"},
    {"escape consumes two bytes, then goes on", QUOTED_PRINTABLE, "==41=3D", "==41="},
    {"blank after =", QUOTED_PRINTABLE, "a= \nb", "a= \nb"},
    {"CR then not LF after =", QUOTED_PRINTABLE, "a=\rb", "a=\rb"},
    {"= at the end of the part is a soft break", QUOTED_PRINTABLE, "abc=", "abc"},
    {"= and one byte at the end of the part", QUOTED_PRINTABLE, "abc=4", "abc=4"},
    {"soft break at the end of the part", QUOTED_PRINTABLE, "abc=\n", "abc"},
    {"= and CR at the end of the part is a soft break", QUOTED_PRINTABLE, "abc=\r", "abc"},
    {"long line of escapes", QUOTED_PRINTABLE, std::string(3000, 'q') + "=3D" + std::string(3000, 'r'),
     std::string(3000, 'q') + "=" + std::string(3000, 'r')},

    {"unencoded bytes pass unchanged", UNENCODED, std::string("a\rb\0c\n\xff\r\n", 9), std::string("a\rb\0c\n\xff\r\n", 9)},
    {"unencoded lines", UNENCODED, "one\ntwo\n\nthree", "one\ntwo\n\nthree"},
    {"unencoded empty", UNENCODED, "", ""},
};

// Runs each row six times, at two placements and three read sizes, against the same expected
// output. Reads of 1 and 3 bytes split groups of four, escapes and boundary lines between reads,
// so state that a decoder lost at a refill would show here.
TEST(Decoders, Table)
{
    for (const auto &c : cases) {
        for (bool in_multipart : {false, true}) {
            for (int32_t chunk : {0, 1, 3}) {
                SCOPED_TRACE(std::string(c.what) + (in_multipart ? ", in a multipart" : ", top level") + ", chunk "
                             + std::to_string(chunk));
                EXPECT_EQ(decode(c.body, c.decoder, in_multipart, chunk), c.out);
            }
        }
    }
}

TEST(Decoders, Base64RoundTripOfRandomBytes)
{
    // The seed is fixed and mt19937 is fully specified, so a failure repeats with the same bytes.
    std::mt19937 rng(12345);
    // The sizes give each ending: 3 and 57 bytes need no pad, 2 and 70001 need one, 1 and 1000
    // need two. 57 bytes also fill exactly one line of 76 characters.
    for (size_t size : {1u, 2u, 3u, 57u, 1000u, 70001u}) {
        std::string data;
        for (size_t i = 0; i < size; i++)
            data += static_cast<char>(rng() & 0xFF);
        // The text flag drops each CR, whether or not a line feed follows, so the expected text is
        // the data with CR removed and nothing else changed.
        std::string text_expected;
        for (char ch : data)
            if (ch != '\r')
                text_expected += ch;
        // A line length of 4 puts a break after each group. 1000000 is more than the 93336
        // characters of the largest encoding, which therefore stays on one line.
        for (size_t line : {4u, 76u, 1000000u}) {
            std::string encoded = dovra_test::base64_encode(data, line);
            for (int32_t chunk : {0, 1, 7}) {
                // Only 70001 is above 1000, so one-byte reads are left out for that size alone.
                if (size > 1000 && chunk == 1)
                    continue;
                SCOPED_TRACE("size " + std::to_string(size) + " line " + std::to_string(line) + " chunk "
                             + std::to_string(chunk));
                EXPECT_EQ(decode(encoded, BASE64_BINARY, true, chunk), data);
                EXPECT_EQ(decode(encoded, BASE64_TEXT, false, chunk), text_expected);
            }
        }
    }
}

TEST(Decoders, QuotedPrintableRoundTripOfAllBytes)
{
    // Every byte value escaped, in both letter cases, lines of 72 with soft
    // breaks; CR left out (an encoded CR is always dropped).
    std::string data, encoded;
    // Counts the characters of the current encoded line and carries on across rounds. 24 escapes
    // of 3 characters reach 72, then the soft break starts a new line. 40 rounds of 255 bytes make
    // 10200 escapes, exactly 425 lines, so the body also ends in a soft break, which must add
    // nothing to the output.
    int col = 0;
    for (int round = 0; round < 40; round++) {
        for (int b = 0; b < 256; b++) {
            if (b == '\r')
                continue;
            data += static_cast<char>(b);
            char esc[4];
            // Even rounds write upper-case digits, odd ones lower-case. Three characters and the
            // terminating NUL fill esc exactly.
            std::snprintf(esc, sizeof esc, round % 2 ? "=%02x" : "=%02X", b);
            encoded += esc;
            if ((col += 3) >= 72) {
                encoded += "=\n";
                col = 0;
            }
        }
    }
    for (int32_t chunk : {0, 1, 3})
        EXPECT_EQ(decode(encoded, QUOTED_PRINTABLE, true, chunk), data) << chunk;
}

} // namespace

// base64 data that ends inside a group of four was cut off; data that ends
// on a group, at a pad or at '-' was not.
TEST(Decoders, Base64TellsDataCutInsideAGroup)
{
    // In "Q\n" the line feed is skipped, which leaves one character of an unfinished group: cut.
    // In "QQ==QUJ" the pad has already ended the data, so the unfinished QUJ behind it does not
    // count. "QQ=" ends before its fourth character and is cut in spite of the pad.
    const struct {
        const char *body;
        bool cut;
    } cases[] = {
        {"QUJD", false}, {"QUI=", false}, {"QQ==", false}, {"", false}, {"QUJD\n-- \nsig", false},
        {"QQ==QUJ", false}, {"QUJ", true}, {"QQ=", true}, {"QUJDQUI", true}, {"Q\n", true},
    };
    for (const auto &c : cases) {
        for (bool in_multipart : {false, true}) {
            for (int32_t chunk : {0, 1, 3}) {
                SCOPED_TRACE(std::string(c.body) + (in_multipart ? ", in a multipart" : "") + ", chunk "
                             + std::to_string(chunk));
                // Starts as the opposite of the expected value, so the check passes only if
                // decode() really stores a result.
                bool cut = !c.cut;
                decode(c.body, BASE64_BINARY, in_multipart, chunk, &cut);
                EXPECT_EQ(cut, c.cut);
            }
        }
    }
}
