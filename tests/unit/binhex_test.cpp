// BinHex 4.0 decoding: streams made by the encoder below (header, forks,
// CRCs, run-length code, the 64 characters) fed in one piece and in small
// ones; the run-length code's edge cases; damaged, cut and foreign data;
// names and listings; the line tests.
#include "decode/binhex.h"
#include "core/context.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using scratch::Files;

namespace {

// The index of a character is the 6-bit value it stands for, so `!` is 0 and `r` is 63. Both the
// encoder below and the 64-character test line at the end of the file rely on this order.
const char ALPHABET[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
const std::string ANNOUNCEMENT = "(This file must be converted with BinHex 4.0)\n\n";
// A plain `char`, so that it compares equal to the bytes of a `std::string` even where `char` is
// signed. Compared with the integer 0x90 it would not match there.
const char ESC = '\x90';

// CRC-16/XMODEM, bit by bit.
uint16_t crc16(const std::string &bytes)
{
    // Starting from zero makes the CRC of an empty fork 0, so an empty fork is followed by two
    // zero bytes.
    uint16_t crc = 0;
    for (unsigned char b : bytes) {
        // The shift binds tighter than the XOR, so the byte enters at the top of the register. The
        // casts drop the bits that promotion to `int` lets grow past 16.
        crc = static_cast<uint16_t>(crc ^ b << 8);
        for (int k = 0; k < 8; k++)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

std::string be16(uint32_t v)
{
    // The braces build a string of exactly two characters, so zero bytes are kept. Anything above
    // 16 bits is dropped, so a CRC of 0xFFFF with 1 added is stored as 0, which is still wrong as
    // intended.
    return {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)};
}

std::string be32(uint32_t v)
{
    return be16(v >> 16) + be16(v & 0xFFFF);
}

// A BinHex file before coding. The defaults give a valid file with an empty data fork and resource
// fork, and a test changes just the fields its case is about. The offsets damage what is stored
// while the contents stay right, so the expected files can still be written in terms of `data` and
// `rsrc`.
struct Hqx {
    std::string name = "a.txt";
    std::string data;
    std::string rsrc;
    // Added to a stored CRC (0: it is right).
    uint16_t header_crc_off = 0, data_crc_off = 0, rsrc_crc_off = 0;
    // The header CRC is computed after this is added, so the header still checks out. Only the
    // split between the forks goes wrong.
    uint32_t data_length_off = 0; // added to the data length the header gives

    std::string header() const
    {
        // For the default name this comes to 25 bytes: 1 for the length, 5 for the name, 1 zero, 8
        // for the two codes, 2 and then two lengths of 4. The length is a single byte and is not
        // limited to 63 here, which the test of an overlong name needs.
        return std::string(1, static_cast<char>(name.size())) + name + '\0' + "TEXTttxt" + be16(0x0100)
               + be32(static_cast<uint32_t>(data.size()) + data_length_off) + be32(static_cast<uint32_t>(rsrc.size()));
    }
    // The decoded stream: header, data fork, resource fork, each with its CRC.
    std::string bytes() const
    {
        // Kept in a variable because the same bytes are both written and summed.
        std::string h = header();
        return h + be16(crc16(h) + header_crc_off) + data + be16(crc16(data) + data_crc_off) + rsrc
               + be16(crc16(rsrc) + rsrc_crc_off);
    }
};

// The run-length code: runs of 3 to 255 as BYTE 0x90 N, 0x90 as 0x90 0.
std::string rle(const std::string &raw)
{
    std::string out;
    // `i` moves by whole runs. The limit of 255 keeps the count in one byte, so 600 equal bytes
    // become runs of 255, 255 and 90, each with its byte written anew.
    for (size_t i = 0; i < raw.size();) {
        size_t n = 1;
        while (i + n < raw.size() && raw[i + n] == raw[i] && n < 255)
            n++;
        // A 0x90 byte must be escaped before a count can follow it: three of them become 90 00 90
        // 03. Written bare, the first would be taken for the start of a count.
        std::string one = raw[i] == ESC ? std::string{ESC, '\0'} : std::string(1, raw[i]);
        // A coded run takes three bytes, so a run of two is written out instead. The count
        // includes the byte already written: `aaaa` becomes `a` 90 04.
        if (n >= 3)
            out += one + ESC + static_cast<char>(n);
        else
            for (size_t k = 0; k < n; k++)
                out += one;
        i += n;
    }
    return out;
}

// Every byte as itself (0x90 escaped), no runs.
std::string literal(const std::string &raw)
{
    // Used where a test supplies its own run-length coding and the bytes around it must not add
    // runs of their own.
    std::string out;
    for (char c : raw)
        out += c == ESC ? std::string{ESC, '\0'} : std::string(1, c);
    return out;
}

// Coded bytes as the characters between the colons, `line` to a line; the
// last character's spare bits are zeros.
std::string chars(const std::string &coded, size_t line = 64, const char *eol = "\n")
{
    // The opening colon is written here but the closing one is left to the caller, so that tests
    // can leave it out or put something else in its place.
    std::string out = ":";
    // The opening colon takes a column, so the first line holds one data character fewer than the
    // others.
    size_t col = 1;
    // At most 4 bits are left over when a byte comes in, so no more than 12 count at a time. Older
    // bits stay above them and are masked off when a character is chosen.
    uint32_t bits = 0;
    int nbits = 0;
    auto put = [&](unsigned v) {
        // The line is broken before the next character and not after a full line, so the text does
        // not end in a line end and a closing colon can follow directly.
        if (col == line) {
            out += eol;
            col = 0;
        }
        out += ALPHABET[v & 63];
        col++;
    };
    for (unsigned char b : coded) {
        bits = bits << 8 | b;
        nbits += 8;
        while (nbits >= 6) {
            nbits -= 6;
            put(bits >> nbits);
        }
    }
    // The leftover bits go to the top of the last character. A lone 0xFF leaves 11, which is
    // written as 110000, or 48.
    if (nbits > 0)
        put(bits << (6 - nbits));
    return out;
}

std::string encode(const Hqx &h)
{
    return ANNOUNCEMENT + chars(rle(h.bytes())) + ":\n";
}

struct Decoded {
    Files files;
    std::vector<std::string> reports;
    // Stays true when the input simply runs out, and turns false when the decoder itself finds the
    // end, at a closing colon or a foreign character.
    bool open; // binhex_feed never returned false
};

// One decoding of `text` into a scratch directory, fed `chunk` bytes at a
// time (0: at once). Generated names become "<generated>", "<generated>2"...
// in the order of their contents.
Decoded decode(const std::string &text, size_t chunk = 0, Settings settings = Settings{},
               void (*listed)(void *, const char *, const char *, uint64_t, const char *) = nullptr)
{
    scratch::Dir out;
    std::vector<char> path(DOVRA_OUTPUT_PATH_CAPACITY, '\0');
    std::string dir = out.as_output();
    // No terminator is copied; the buffer was filled with zeros, and those end the string.
    std::memcpy(path.data(), dir.data(), dir.size());
    scratch::Reports reports(dir);
    Output output = reports.output(path.data());
    if (listed) {
        reports.hooks.listed = listed;
        output.mode = OutputMode::list;
    }
    output_begin_call(&output, nullptr);
    CallContext ctx{&output, 1, &settings, nullptr, false};
    Decoded d;
    d.open = true;
    BinHex *b = binhex_start(&ctx);
    // With `chunk` 0 the step is the whole text. An empty text makes the step 0 too, but then the
    // loop does not run.
    size_t step = chunk ? chunk : text.size();
    for (size_t at = 0; at < text.size() && d.open; at += step)
        d.open = binhex_feed(b, text.data() + at, std::min(step, text.size() - at));
    // Called whether or not the feeding stopped early. The reports are taken after this and after
    // the end of the call, since a cut stream shows as cut only once no more input comes.
    binhex_finish(b);
    output_end_call(&output);
    d.reports = reports.take();
    std::vector<std::string> generated;
    for (const auto &f : scratch::files_in(out.path)) {
        // A test must not use a name beginning with `vq`, or its file would be counted among the
        // generated ones.
        if (f.first.compare(0, 2, "vq") == 0) // "vq" and six characters; on Windows "vqXXXX.tmp"
            generated.push_back(f.second);
        else
            d.files[f.first] = f.second;
    }
    // Generated names cannot be predicted, so the contents give the order: forks holding `D` and
    // `R` become `<generated>` and `<generated>2`.
    std::sort(generated.begin(), generated.end());
    for (size_t i = 0; i < generated.size(); i++)
        d.files["<generated>" + (i ? std::to_string(i + 1) : "")] = generated[i];
    return d;
}

// Repeatable filler. The `i / 5` term shifts the pattern every five bytes: with seed 7 it runs 0,
// 7, 14, 21, 28 and then 36 instead of 35.
std::string some_bytes(size_t n, unsigned seed)
{
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += static_cast<char>((i * seed + i / 5) & 0xFF);
    return s;
}

// The cases the encoder's check values anchor: the XMODEM check value, and
// one known character group per 6-bit value.
TEST(BinHexEncoder, Anchors)
{
    // The encoder and the decoder could share a mistake and still agree, so the encoder is first
    // held to values known apart from both.
    EXPECT_EQ(crc16("123456789"), 0x31C3);
    // 00 10 83 splits into the 6-bit values 0, 1, 2 and 3, the first four characters of the
    // alphabet. The length is given because the string begins with a NUL.
    EXPECT_EQ(chars(std::string("\x00\x10\x83", 3), 64), ":!\"#$");
    EXPECT_EQ(chars(std::string(3, '\xFF'), 64), ":rrrr");
    EXPECT_EQ(rle("aaaa\x90\x90\x90zz"), std::string("a\x90\x04\x90\x00\x90\x03zz", 9));
}

TEST(BinHexDecode, Streams)
{
    Hqx plain;
    plain.data = "hello, world\n";
    Hqx both;
    both.name = "Read Me";
    both.data = some_bytes(700, 7);
    both.rsrc = some_bytes(300, 13);
    Hqx empty;
    empty.name = "e";
    // The two forks are not treated alike: an empty data fork still makes a file, while an empty
    // resource fork makes no `.rsrc` file.
    Hqx rsrc_only;
    rsrc_only.name = "r";
    rsrc_only.rsrc = "RSRC";
    Hqx nameless;
    nameless.name = "";
    nameless.data = "D";
    nameless.rsrc = "R";
    Hqx runs;
    runs.name = "runs.bin";
    // 600 and 1000 need several coded runs each, while the single 0x90 and the pair of them are
    // escaped without a count.
    runs.data = std::string(600, 'a') + std::string(300, ESC) + "b" + ESC + "c" + std::string(2, ESC) + std::string(1000, '\0');
    Hqx escapes;
    escapes.name = "esc";
    // The length of 144 is itself 0x90, so the header needs an escape. The data is coded as 90 00
    // 90 90, where the last byte is a count and not an escape.
    escapes.data = std::string(0x90, ESC); // its length a 0x90 byte of the header
    const Hqx long_name = [] {
        Hqx h;
        h.name = std::string(63, 'n');
        h.data = "x";
        return h;
    }();
    // Blanks and line ends fall after every tenth character, so a decoder must skip them wherever
    // they come between two characters.
    std::string crlf_blanks = "(This file must be converted with BinHex 4.0)\r\n\r\n"
                              + chars(rle(plain.bytes()), 10, " \r\n\t") + ":\r\n";

    const struct {
        const char *what;
        std::string text;
        Files files;
    } cases[] = {
        {"a data fork", encode(plain), {{"a.txt", plain.data}}},
        {"both forks", encode(both), {{"Read Me", both.data}, {"Read Me.rsrc", both.rsrc}}},
        {"empty forks", encode(empty), {{"e", ""}}},
        {"a resource fork alone", encode(rsrc_only), {{"r", ""}, {"r.rsrc", "RSRC"}}},
        {"no name: both forks generated", encode(nameless), {{"<generated>", "D"}, {"<generated>2", "R"}}},
        {"runs longer than 255, of 0x90, and single 0x90 bytes", encode(runs), {{"runs.bin", runs.data}}},
        {"0x90 in the header and a run of it in the data", encode(escapes), {{escapes.name, escapes.data}}},
        {"a name of 63 bytes", encode(long_name), {{long_name.name, "x"}}},
        {"short lines, blanks and CR LF", crlf_blanks, {{"a.txt", plain.data}}},
        {"lines of 64 without the announcement", chars(rle(plain.bytes())) + ":", {{"a.txt", plain.data}}},
        {"coded bytes past the resource fork's CRC", ANNOUNCEMENT + chars(rle(plain.bytes() + "trailing")) + ":",
         {{"a.txt", plain.data}}},
        {"a run before any byte is ignored", ANNOUNCEMENT + chars(std::string{ESC, '\x05'} + rle(plain.bytes())) + ":",
         {{"a.txt", plain.data}}},
        {"a run past the resource fork's CRC",
         ANNOUNCEMENT + chars(rle(plain.bytes()) + ESC + '\xFF') + ":", {{"a.txt", plain.data}}},
    };
    for (const auto &c : cases) {
        // One byte at a time puts a call boundary between any two characters, inside a 6-bit
        // group, an escape or a header field, so the decoder's state has to survive from call to
        // call.
        for (size_t chunk : {0, 1, 5, 64}) {
            SCOPED_TRACE(std::string(c.what) + ", chunk " + std::to_string(chunk));
            Decoded d = decode(c.text, chunk);
            EXPECT_EQ(scratch::shown(d.files), scratch::shown(c.files));
            EXPECT_EQ(d.reports, std::vector<std::string>{});
            EXPECT_FALSE(d.open) << "the closing colon ends the data";
        }
    }
}

// Hand-made run-length codings of a data fork: what each expands to.
TEST(BinHexDecode, RunLengthCode)
{
    // A `std::string` and not a `char`, so that `A + ESC` joins text instead of adding numbers.
    const std::string A = "A";
    const struct {
        const char *what;
        std::string coded, expanded;
    } cases[] = {
        {"a run of 3", A + ESC + '\x03', "AAA"},
        {"a run of 2", A + ESC + '\x02', "AA"},
        {"a run of 1 is the byte alone", A + ESC + '\x01' + "B", "AB"},
        {"a run of 255", A + ESC + '\xFF', std::string(255, 'A')},
        {"a count of 0x90", A + ESC + ESC, std::string(0x90, 'A')},
        {"a second run continues the byte", A + ESC + '\x03' + ESC + '\x03', "AAAAA"},
        {"0x90 0 is 0x90 itself", std::string{ESC, '\0'}, std::string(1, ESC)},
        {"after a byte", A + ESC + '\0' + "B", A + ESC + "B"},
        {"a run of 0x90", std::string{ESC, '\0', ESC, '\x04'}, std::string(4, ESC)},
        {"0x90 0 twice", std::string{ESC, '\0', ESC, '\0'}, std::string(2, ESC)},
        {"a run of a byte after 0x90", A + ESC + '\0' + "B" + ESC + '\x03', A + ESC + "BBB"},
        {"a run of zeros", std::string(1, '\0') + ESC + '\x05', std::string(5, '\0')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Hqx h;
        // Set for the sake of the header's length, which counts expanded bytes. `bytes()` is not
        // used, since the fork is coded by hand.
        h.data = c.expanded;
        std::string header = h.header();
        // The CRC is that of the expanded data, so a wrong expansion shows up as a report as well
        // as in the file.
        std::string coded = literal(header + be16(crc16(header))) + c.coded
                            + literal(be16(crc16(c.expanded)) + be16(crc16("")));
        for (size_t chunk : {0, 1, 3}) {
            Decoded d = decode(chars(coded) + ":", chunk);
            EXPECT_EQ(d.files, (Files{{"a.txt", c.expanded}})) << "chunk " << chunk;
            EXPECT_EQ(d.reports, std::vector<std::string>{}) << "chunk " << chunk;
        }
    }
}

// Damaged and cut streams: what is kept and what is reported.
TEST(BinHexDecode, DamageAndCuts)
{
    Hqx h;
    h.data = "0123456789abcdef";
    h.rsrc = "resource";
    // Cuts are counted in these bytes, before the run-length code and the characters. With a
    // 25-byte header the data begins at 27, and the whole is 55 bytes long.
    const std::string bytes = h.bytes();
    const size_t header = h.header().size(); // the data starts 2 bytes after it
    // Cutting comes before coding, so a cut cannot split an escape or a run. No closing colon is
    // added, so the decoder is left open.
    auto cut_at = [&](size_t n) { return ANNOUNCEMENT + chars(rle(bytes.substr(0, n))); };
    // Takes a pointer to one of the three CRC offsets, and works on a copy so that `h` stays right
    // for the other cases.
    auto damaged = [&](uint16_t Hqx::*field) {
        Hqx d = h;
        d.*field = 1;
        return encode(d);
    };
    Hqx longer = h;
    // The data fork then takes 21 bytes: its own 16, its 2 CRC bytes and `res`. The next two,
    // `ou`, are read as its CRC, and the resource fork gets `rce` and its own CRC, 5 bytes of the
    // 8 it should have.
    longer.data_length_off = 5; // the header claims 5 bytes more than the data has
    const std::string ENDS = ": BinHex data ends before the lengths its header gives";
    const std::string rsrc = "a.txt.rsrc";

    // What was decoded before the damage is kept in all cases. A cut within the header leaves
    // neither file nor report, since no name is settled yet; from the header's CRC on, the data
    // file exists and the report names the fork that was being read.
    const struct {
        const char *what;
        std::string text;
        Files files;
        std::vector<std::string> reports;
        bool ended;
    } cases[] = {
        {"a bad header CRC", damaged(&Hqx::header_crc_off), {{"a.txt", h.data}, {rsrc, h.rsrc}},
         {"a.txt: BinHex header CRC does not match"}, true},
        {"a bad data fork CRC", damaged(&Hqx::data_crc_off), {{"a.txt", h.data}, {rsrc, h.rsrc}},
         {"a.txt: BinHex data fork CRC does not match"}, true},
        {"a bad resource fork CRC", damaged(&Hqx::rsrc_crc_off), {{"a.txt", h.data}, {rsrc, h.rsrc}},
         {"a.txt.rsrc: BinHex resource fork CRC does not match"}, true},
        {"a data fork longer than its data", encode(longer),
         {{"a.txt", (h.data + bytes.substr(header + 2 + h.data.size())).substr(0, h.data.size() + 5)},
          {rsrc, "rce" + be16(crc16(h.rsrc))}},
         {"a.txt: BinHex data fork CRC does not match", rsrc + ENDS}, true},
        {"cut in the name length", cut_at(0), {}, {}, false},
        {"cut in the header", cut_at(header - 3), {}, {}, false},
        {"cut in the header's CRC", cut_at(header + 1), {{"a.txt", ""}}, {"a.txt" + ENDS}, false},
        {"cut in the data fork", cut_at(header + 2 + 7), {{"a.txt", "0123456"}}, {"a.txt" + ENDS}, false},
        {"cut in the data fork's CRC", cut_at(header + 2 + h.data.size() + 1), {{"a.txt", h.data}},
         {"a.txt" + ENDS}, false},
        {"cut in the resource fork", cut_at(bytes.size() - 2 - 3), {{"a.txt", h.data}, {rsrc, "resou"}},
         {rsrc + ENDS}, false},
        {"cut in the resource fork's CRC", cut_at(bytes.size() - 1), {{"a.txt", h.data}, {rsrc, h.rsrc}},
         {rsrc + ENDS}, false},
        {"whole without the closing colon", cut_at(bytes.size()), {{"a.txt", h.data}, {rsrc, h.rsrc}}, {}, false},
        {"a foreign character in the data fork", cut_at(header + 2 + 12) + ".more:", {{"a.txt", "0123456789ab"}},
         {"a.txt" + ENDS}, true},
        {"no colon at all", "(This file must be converted with BinHex 4.0)\nno data\n", {}, {}, false},
    };
    for (const auto &c : cases) {
        for (size_t chunk : {0, 1, 7}) {
            SCOPED_TRACE(std::string(c.what) + ", chunk " + std::to_string(chunk));
            Decoded d = decode(c.text, chunk);
            EXPECT_EQ(scratch::shown(d.files), scratch::shown(c.files));
            EXPECT_EQ(d.reports, c.reports);
            // `ended` is true for the closing colon and also for the foreign character, which
            // stops the decoding before the colon behind it.
            EXPECT_EQ(!d.open, c.ended);
        }
    }
}

// A name length byte past 63: the header is read as 63 name bytes, and the
// misread header is reported, not trusted further than its lengths.
TEST(BinHexDecode, ANameLengthPast63IsReported)
{
    Hqx h;
    // The seven name bytes past the 63rd are read as the fields that follow, so the CRC is looked
    // for in the wrong place.
    h.name = std::string(70, 'n');
    h.data = "x";
    Decoded d = decode(encode(h));
    // An assertion that ends the test, because the next line reads the first element. Later
    // reports are not checked, as they depend on the misread lengths.
    ASSERT_FALSE(d.reports.empty());
    EXPECT_NE(d.reports[0].find("BinHex header CRC does not match"), std::string::npos) << d.reports[0];
}

// Global because the callback is a plain function and `decode` gives it no context of its own. It
// has to be cleared before each decoding.
std::vector<std::string> listed;

void list_file(void *, const char *name, const char *type, uint64_t size, const char *)
{
    // The name is null when the header gives none, and a string cannot be built from a null
    // pointer.
    listed.push_back(std::string(name ? name : "(generated)") + " " + type + " " + std::to_string(size));
}

// Listing: the forks told by name, type and size, nothing written; a Mac
// OS Roman name as UTF-8 when names are decoded.
TEST(BinHexDecode, Listing)
{
    // 0x8E is é in Mac OS Roman and C3 A9 in UTF-8. The blank after it in the name also ends the
    // hex escape, which would otherwise take in a following hex digit.
    const struct {
        const char *what;
        std::string name;
        bool decode_names;
        std::string rsrc;
        std::vector<std::string> listed;
    } cases[] = {
        {"data fork", "a.txt", false, "", {"a.txt application/mac-binhex40 3"}},
        {"both forks", "a.txt", false, "RR",
         {"a.txt application/mac-binhex40 3", "a.txt.rsrc application/mac-binhex40 2"}},
        {"no name", "", false, "", {"(generated) application/mac-binhex40 3"}},
        {"Mac OS Roman decoded", "Caf\x8E menu", true, "", {"Caf\xC3\xA9 menu application/mac-binhex40 3"}},
        {"ASCII with decoding", "plain", true, "", {"plain application/mac-binhex40 3"}},
#ifndef _WIN32
        {"Mac OS Roman as it is", "Caf\x8E menu", false, "", {"Caf\x8E menu application/mac-binhex40 3"}},
#endif
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Hqx h;
        h.name = c.name;
        h.data = "abc";
        h.rsrc = c.rsrc;
        Settings s{};
        s.decode_names = c.decode_names;
        listed.clear();
        Decoded d = decode(encode(h), 0, s, &list_file);
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(d.files, Files{});
        EXPECT_EQ(d.reports, std::vector<std::string>{});
    }
}

// Through a reader: the lines up to the closing colon's are read, the rest
// left for the caller.
TEST(BinHexDecode, AReaderIsReadToTheClosingColon)
{
    Hqx h;
    h.data = some_bytes(2000, 3);
    for (int chunk : {0, 1, 100}) {
        SCOPED_TRACE(chunk);
        scratch::Dir out;
        std::vector<char> path(DOVRA_OUTPUT_PATH_CAPACITY, '\0');
        std::string dir = out.as_output();
        std::memcpy(path.data(), dir.data(), dir.size());
        Settings settings{};
        scratch::Reports reports(dir);
        Output output = reports.output(path.data());
        output_begin_call(&output, nullptr);
        CallContext ctx{&output, 1, &settings, nullptr, false};
        // The encoded text ends in a colon and a newline. The signature must come back whole,
        // which shows that the colon's line is consumed with its line end and nothing after it.
        scratch::StringReader r(encode(h) + "-- \nsignature\n", chunk);
        binhex_decode(r.reader, &ctx);
        output_end_call(&output);
        EXPECT_EQ(r.rest(), "-- \nsignature\n");
        EXPECT_EQ(scratch::files_in(out.path), (Files{{"a.txt", h.data}}));
        EXPECT_EQ(reports.take(), std::vector<std::string>{});
    }
}

TEST(BinHexLines, DataAndTextLines)
{
    // Holds each character of the alphabet once, so a character wrongly refused by the line tests
    // would show here.
    const std::string line64 = std::string(ALPHABET, 64);
    // `data` is the strict test: exactly 64 characters of the alphabet, not all the same. `text`
    // also takes other lengths and colons, as first and last lines need, but still refuses blanks,
    // foreign characters and empty lines. CRs and the LF at the end do not count towards the
    // length.
    const struct {
        std::string line;
        bool data, text;
    } cases[] = {
        {line64 + "\n", true, true},
        {line64 + "\r\n", true, true},
        {line64, true, true},
        {line64 + "\r\r\n", true, true},
        {std::string(64, '-') + "\n", false, true}, // a rule
        {std::string(63, '-') + "!\n", true, true},
        {line64.substr(1) + "\n", false, true},     // 63 characters
        {line64 + "!\n", false, true},              // 65
        {":" + line64.substr(1) + "\n", false, true},
        {line64.substr(0, 63) + "7\n", false, false}, // '7' is not in the alphabet
        {line64.substr(0, 63) + " \n", false, false},
        {"::\n", false, true},
        {":\n", false, true},
        {"\n", false, false},
        {"", false, false},
        {"hello world\n", false, false},
        {"(This file must be converted with BinHex 4.0)\n", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.line));
        EXPECT_EQ(binhex_data_line(c.line.data(), c.line.size()), c.data);
        EXPECT_EQ(binhex_text_line(c.line.data(), c.line.size()), c.text);
    }
}

} // namespace
