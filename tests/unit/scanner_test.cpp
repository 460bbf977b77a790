// Plain-body scanning end to end through dovramain: uuencoded files found in
// plain text, pieces of split files numbered by the subject, by posting
// headers or by marker lines, the poster's description, BinHex, and MIME
// text that is dispatched again. Outcomes are the files written and what
// stays in the collection directories.
#include "dovra/dovra.h"
#include "core/context.h"
#include "core/output.h"
#include "scan/lines.h"
#include "scan/scanner.h"
#include "test_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using dovra_test::EnvVar;
using dovra_test::list_files;
using dovra_test::read_file;
using dovra_test::run_message;
using dovra_test::TempDir;
using dovra_test::uu_encode;
using Files = std::map<std::string, std::string>;
using Collections = std::map<std::string, Files>; // id -> the files inside

namespace {

// A three-byte file in full. "#" is the length character (35 - 32 = 3 bytes), "8V%T" carries the
// six-bit values 24, 54, 5 and 52, which make "cat", and the lone backquote is the zero-length
// line ahead of "end".
const std::string CAT = "begin 644 cat.txt\n#8V%T\n`\nend\n";
// The same file with CR LF line ends. It is kept apart from CAT because "end" CR LF does not
// complete a file whose total was not announced.
const std::string CAT_CRLF = "begin 644 cat.txt\r\n#8V%T\r\n`\r\nend\r\n";
// Recognised with a bare newline after it. The start-line tests also give it a carriage return,
// and then it is ordinary text.
const std::string BINHEX = "(This file must be converted with BinHex 4.0)\n";

// sharutils' uuencode of FOX as fox.txt: its first line is a full-length
// data line ("M" and 60 characters, 62 bytes with the newline).
const std::string FOX = "The quick brown fox jumps over the lazy dog, twice.";
// FOX is 51 bytes, so it takes two data lines: "M" (77 - 32) announces 45 bytes and "&" (38 - 32)
// the other 6.
const std::string FOX_UU = "begin 644 fox.txt\n"
                           "M5&AE('%U:6-K(&)R;W=N(&9O>\"!J=6UP<R!O=F5R('1H92!L87IY(&1O9RP@\n"
                           "&='=I8V4N\n"
                           "`\n"
                           "end\n";
// The full-length line of FOX_UU by itself. Numbered pieces after the first have no begin line, so
// a line of this exact shape is one of the things that can mark where their data starts.
const std::string M_LINE = "M5&AE('%U:6-K(&)R;W=N(&9O>\"!J=6UP<R!O=F5R('1H92!L87IY(&1O9RP@\n";

// `size` bytes of every value, NUL and 0xFF included.
std::string binary_data(size_t size)
{
    // 37 is odd, so 256 steps in a row give 256 different bytes before the pattern repeats. NUL
    // first comes at index 145 (145 * 37 + 11 = 21 * 256) and 0xFF at 228, so a size of 300 holds
    // both and a size of 100 neither.
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++)
        s[i] = static_cast<char>((i * 37 + 11) % 256);
    return s;
}

// The lines of `text`, each with its newline.
std::vector<std::string> lines_of(const std::string &text)
{
    // A last line without a newline is kept as it is and empty text gives no lines, so putting the
    // elements together again always gives back `text`.
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return lines;
}

// Lines `from` up to but not including `to`, so neighbouring pieces can share a cut: joined(l, 0,
// 3) and joined(l, 3, l.size()) neither repeat nor lose a line. A `to` past the end stops at the
// last line.
std::string joined(const std::vector<std::string> &lines, size_t from, size_t to)
{
    std::string s;
    for (size_t i = from; i < to && i < lines.size(); i++)
        s += lines[i];
    return s;
}

// `body` starts right after the blank line that ends the headers. The Message-ID is built from the
// body's length, so two bodies of equal length get the same one, and "Lines: 12" stays the same
// whatever the body holds.
std::string news_posting(const std::string &subject, const std::string &body)
{
    return "Path: news.example.net!not-for-mail\nFrom: Poster <poster@example.com>\nNewsgroups: alt.binaries.test\n"
           "Subject: "
           + subject + "\nMessage-ID: <" + std::to_string(body.size()) + "@example.com>\nLines: 12\n\n" + body;
}

// Trailing text put after the data of a piece. It must change neither the decoded file nor a
// stored description, and "-- " with nothing but a blank after the dashes must not pass for a
// boundary line.
const std::string SIGNATURE = "\n-- \nposter, who posts things\n";

// Everything one message left behind, compared as whole maps and strings, so an unexpected extra
// file fails a test just as a missing one does.
struct Outcome {
    Files files;          // written into the output directory
    Collections pending;  // collection directories left, by id
    std::string tempdesc; // "tempdesc.txt" in the working directory, removed
    std::string errors;   // what was reported
};

// Collections in `tmpdir`'s per-user directory for the user "tester".
Collections pending_in(const std::string &tmpdir)
{
    // A collection directory with nothing in it still gets an entry with an empty map, and so
    // compares unequal to having no collection. The "tester" in the path has to match the USER
    // value that Session sets.
    Collections c;
    std::string user_dir = tmpdir + "/m-prts-tester";
    for (const auto &entry : list_files(user_dir))
        if (entry.first[0] != '!') // the directory's bookkeeping, not a collection
            c[entry.first] = list_files(user_dir + "/" + entry.first);
    return c;
}

// Messages given one after the other to dovramain, with one collection
// directory, which is removed at the end.
struct Session {
    // Declared before `tmpdir`, whose initialiser reads tmp.path. Members are destroyed in reverse
    // order, so the directory also outlives the variable that points at it.
    TempDir tmp;
    EnvVar tmpdir{"TMPDIR", tmp.path.c_str()};
    EnvVar user{"USER", "tester"};
    EnvVar logname{"LOGNAME", nullptr};

    // The description file goes to the working directory, not to `tmp`, so one left by an earlier
    // test would otherwise be taken for this session's output.
    Session() { std::remove("tempdesc.txt"); }
    ~Session() { std::remove("tempdesc.txt"); }

    // A `chunk` of 0 means whole reads, other values the most bytes given per read. The collection
    // directory is kept between calls, so a later call can complete what an earlier one began; use
    // a new Session where messages must not meet.
    Outcome run(const std::string &message, int32_t chunk = 0)
    {
        // Only one stderr capture may be open at a time in googletest, so it is closed straight
        // after the message and before anything else is looked at.
        testing::internal::CaptureStderr();
        Outcome o;
        o.files = run_message(message, chunk).files;
        o.errors = testing::internal::GetCapturedStderr();
        o.pending = pending_in(tmp.path);
        o.tempdesc = read_file("tempdesc.txt");
        // Removed after every call, so that a description is credited to the message that wrote it
        // and not to the next one as well.
        std::remove("tempdesc.txt");
        return o;
    }
};

// One message with its exact result. There is no field for errors because run_cases expects none
// to be reported.
struct Case {
    const char *what;
    std::string message;
    Files files;
    Collections pending;
};

// Each message on its own, with whole reads and with 1- and 3-byte reads.
void run_cases(const std::vector<Case> &cases)
{
    for (const auto &c : cases) {
        // Small reads make begin lines, markers and line ends fall across read borders; the
        // outcome has to be the same as with whole reads.
        for (int32_t chunk : {0, 1, 3}) {
            SCOPED_TRACE(std::string(c.what) + ", chunk " + std::to_string(chunk));
            // Made anew for each chunk size as well as each case: a piece left waiting by the
            // first round would otherwise be found again by the second.
            Session s;
            Outcome o = s.run(c.message, chunk);
            EXPECT_EQ(o.files, c.files);
            EXPECT_EQ(o.pending, c.pending);
            EXPECT_EQ(o.errors, "");
        }
    }
}

// A plain prefix test, with letters in any case. "Beginning here" stops because no word end is
// asked for after "begin", while "part 1 of 2" does not because the prefix is "part=". Two dashes
// or a lone "#" are too short, and one leading blank is enough to prevent a match.
TEST(DescStopLine, PrefixesFromTheFirstCharacter)
{
    const std::pair<const char *, bool> cases[] = {
        {"---\n", true},       {"--- cut here ---\n", true}, {"--\n", false},       {"#!/bin/sh\n", true},
        {"#\n", false},        {"part=1\n", true},           {"PART=2\n", true},    {"part 1 of 2\n", false},
        {"begin 644 x\n", true}, {"Beginning here\n", true}, {"BEGIN\n", true},     {" begin\n", false},
        {"\n", false},         {"", false},                  {"text\n", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(desc_stop_line(c.first), c.second) << c.first;
}

TEST(ScanPlainBody, WholeUuencodedFilesOfEverySize)
{
    // The fixture maker writes what sharutils' uuencode writes.
    ASSERT_EQ(uu_encode(FOX, "fox.txt"), FOX_UU);

    std::vector<Case> cases = {
        {"the cat.txt example", "Subject: a file\n\n" + CAT, {{"cat.txt", "cat"}}, {}},
        {"sharutils output among text", news_posting("fox", "Hello,\nthe fox:\n\n" + FOX_UU + SIGNATURE),
         {{"fox.txt", FOX}}, {}},
    };
    // Empty, short, on and off multiples of 45 bytes (the data then ends on
    // a full line), and a file of many lines.
    for (size_t size : {0, 1, 2, 3, 44, 45, 46, 90, 134, 1000}) {
        // The sizes sit around the 45-byte line: 44 is one short line, 46 a full line and a single
        // byte, 90 two full lines, 134 is 45 + 45 + 44, and 0 has no data line at all.
        std::string data = binary_data(size);
        // The brackets in the subject hold no "n/m", so they must not be taken for a piece number;
        // the file has to come out whole under the name in its begin line.
        cases.push_back({"size", news_posting("data (no numbers)", "see below\n\n" + uu_encode(data, "data.bin") + SIGNATURE),
                         {{"data.bin", data}},
                         {}});
    }
    run_cases(cases);
}

TEST(ScanPlainBody, StartLinesAndWhatEndsTheScan)
{
    // Exactly as long as the piece in which a long line is tested, with no newline of its own. The
    // begin line put after it therefore opens the second piece; one "x" more or less and "begin"
    // would not stand at the start of a piece.
    const std::string long_text(1023, 'x');
    // The near misses (0644, "Begin", 644cat.txt) leave neither a file nor a collection, while a
    // proper begin line whose end never comes leaves a waiting piece. That piece is filed under
    // "unknown" since nothing but the begin line named it. Only the last component of "../../x" is
    // used, so the file stays in the output directory.
    run_cases({
        {"text only", "Subject: hello\n\nJust text.\n-- \nsig\n", {}, {}},
        {"empty body", "Subject: hello\n\n", {}, {}},
        {"only the first file of a body", "Subject: s\n\n" + CAT + "begin 644 dog.txt\n#9&]G\n`\nend\n", {{"cat.txt", "cat"}}, {}},
        {"four mode digits", "Subject: s\n\nbegin 0644 cat.txt\n#8V%T\n`\nend\n", {}, {}},
        {"capital B", "Subject: s\n\nBegin 644 cat.txt\n#8V%T\n`\nend\n", {}, {}},
        {"no blank after the mode", "Subject: s\n\nbegin 644cat.txt\n#8V%T\n`\nend\n", {}, {}},
        {"a name naming other directories", "Subject: s\n\nbegin 644 ../../x\n#8V%T\n`\nend\n", {{"x", "cat"}}, {}},
        {"numbered by the subject as its only piece", "Subject: cat.txt (1/1)\n\n" + CAT, {{"cat.txt", "cat"}}, {}},
        // A line of more than 1023 bytes is tested in pieces.
        {"begin line inside a long line", "Subject: s\n\n" + long_text + CAT, {{"cat.txt", "cat"}}, {}},
        // "end" CR LF ends no piece of unannounced total: the piece waits.
        {"carriage returns", "Subject: s\n\n" + CAT_CRLF + "after\n", {}, {{"unknown", {{"1", CAT_CRLF + "after\n"}}}}},
        {"a begin line without end", "Subject: s\n\nbegin 644 cat.txt\n#8V%T\n", {}, {{"unknown", {{"1", "begin 644 cat.txt\n#8V%T\n"}}}}},
        {"BinHex ends the scan", "Subject: s\n\nText.\n" + BINHEX + ":data\n" + CAT, {}, {}},
        {"BinHex announcement with a carriage return is text",
         "Subject: s\n\n(This file must be converted with BinHex 4.0)\r\n" + CAT, {{"cat.txt", "cat"}}, {}},
        {"a piece numbered 2 of 3 with no start line", "Subject: f.bin (2/3)\n\nno data here\n", {}, {}},
    });
}

TEST(ScanPlainBody, DataOfAPieceTheSubjectOrPostingHeadersNumber)
{
    // The closing lines of FOX_UU, so M_LINE + rest is that file without its begin line, as a
    // later piece would carry it.
    const std::string rest = "&='=I8V4N\n`\nend\n";
    const std::string long_name(100, 'n');
    // A numbered piece may start at a full data line, at "BEGIN" or at "--- BEGIN ---". Text
    // before that point is dropped, but the starting line itself is stored with the piece. Posting
    // headers override the subject value by value: "x-part: 3" beats (2/3), while 0, -1 and
    // 99999999999, which does not fit in 32 bits, leave the 2 in place. The collection is named by
    // the subject or x-file-name, not by the begin line.
    run_cases({
        {"a full-length data line", "Subject: f.bin (2/3)\n\ntext\n" + M_LINE + rest, {},
         {{"f.bin", {{"2", M_LINE + rest}}}}},
        {"BEGIN", "Subject: f.bin (2/3)\n\nBEGIN --- CUT HERE\n" + M_LINE, {}, {{"f.bin", {{"2", "BEGIN --- CUT HERE\n" + M_LINE}}}}},
        {"--- BEGIN ---", "Subject: f.bin (2/3)\n\n--- BEGIN --- here\n" + M_LINE, {},
         {{"f.bin", {{"2", "--- BEGIN --- here\n" + M_LINE}}}}},
        {"a data line one byte short is text", "Subject: f.bin (2/3)\n\nM" + M_LINE.substr(2), {}, {}},
        {"a data line with a carriage return is text", "Subject: f.bin (2/3)\n\n" + M_LINE.substr(0, 61) + "\r\n", {}, {}},
        {"no numbering: BEGIN and data lines are text", "Subject: f.bin\n\nBEGIN\n" + M_LINE, {}, {}},
        {"a part above the total: text", "Subject: f.bin\n\nx-file-name: f.bin\nx-part: 4\nx-part-total: 3\n" + M_LINE, {}, {}},
        {"posting headers alone", "Subject: none\n\nX-File-Name: f.bin extra\nX-Part: +2\nX-Part-Total: 3\n\n" + M_LINE, {},
         {{"f.bin", {{"2", M_LINE}}}}},
        {"x-part 3 wins over the subject", "Subject: f.bin (2/3)\n\nx-part: 3\n" + M_LINE, {}, {{"f.bin", {{"3", M_LINE}}}}},
        {"x-part 0, -1 and too large leave the part", "Subject: f.bin (2/3)\n\nx-part: 0\nx-part: -1\nx-part: 99999999999\n" + M_LINE,
         {}, {{"f.bin", {{"2", M_LINE}}}}},
        {"x-file-name names the file", "Subject: f.bin (2/3)\n\nx-file-name: g.bin\n" + M_LINE, {}, {{"g.bin", {{"2", M_LINE}}}}},
        {"a long x-file-name keeps 79 bytes", "Subject: x\n\nx-file-name: " + long_name + "\nx-part: 1\nx-part-total: 2\nBEGIN\n",
         {}, {{long_name.substr(0, 79), {{"1", "BEGIN\n"}}}}},
        // Without a part the begin line is handed over nameless.
        {"x-file-name without a part", "Subject: s\n\nx-file-name: g.bin\nbegin 644 cat.txt\n#8V%T\n", {},
         {{"unknown", {{"1", "begin 644 cat.txt\n#8V%T\n"}}}}},
        {"begin line of a numbered piece", "Subject: f.bin (1/3)\n\nbegin 644 cat.txt\n#8V%T\n", {},
         {{"f.bin", {{"1", "begin 644 cat.txt\n#8V%T\n"}}}}},
    });
}

// The marker line of piece `number` of `total` of pic.bin.
using MarkerLine = std::function<std::string(int number, int total)>;

TEST(ScanPlainBody, SixKindsOfMarkerLines)
{
    // The same name has to be found at a different place in each form. The first lambda ignores
    // the total because that form has no room for it, so there the end of the file must be learnt
    // from the data of piece 2.
    const std::pair<const char *, MarkerLine> kinds[] = {
        {"section of file",
         [](int n, int) { return "section " + std::to_string(n) + " of uuencode 5.25 of file pic.bin    by R.E.M.\n"; }},
        {"section/",
         [](int n, int m) { return "section " + std::to_string(n) + "/" + std::to_string(m) + "   file pic.bin  [ Wincode v2.3 ]\n"; }},
        {"POST V", [](int n, int m) { return "POST V2.0.1 pic.bin (Part " + std::to_string(n) + "/" + std::to_string(m) + ")\n"; }},
        {"File:",
         [](int n, int m) { return "File: pic.bin -- part " + std::to_string(n) + " of " + std::to_string(m) + " -- 3 lines\n"; }},
        {"[Section:",
         [](int n, int m) { return "[Section: " + std::to_string(n) + "/" + std::to_string(m) + " File: pic.bin  Encoder: x ]\n"; }},
        {"[name - part",
         [](int n, int m) { return "[pic.bin was-split - part " + std::to_string(n) + " of " + std::to_string(m) + "]\n"; }},
    };
    // 200 bytes make eight lines: begin, four full ones, one of 20 bytes, the backquote and "end".
    // Cutting at 3 puts the begin line and 90 bytes in piece 1.
    const std::string data = binary_data(200);
    const std::vector<std::string> lines = lines_of(uu_encode(data, "pic.bin"));
    for (const auto &kind : kinds) {
        for (int32_t chunk : {0, 3}) {
            SCOPED_TRACE(std::string(kind.first) + ", chunk " + std::to_string(chunk));
            Session s;
            // The subject is a bare file name without numbers, so the marker line is the only
            // source for the piece number. "Here is part 1." ahead of it is there to be ignored.
            Outcome o = s.run(news_posting("pic.bin", "Here is part 1.\n" + kind.second(1, 2) + joined(lines, 0, 3) + SIGNATURE), chunk);
            EXPECT_EQ(o.files, Files{});
            // An assertion and not an expectation, because begin() of an empty map must not be
            // dereferenced in the next line.
            ASSERT_EQ(o.pending.size(), 1u);
            EXPECT_EQ(o.pending.begin()->first, "pic.bin");
            o = s.run(news_posting("pic.bin", "Here is part 2.\n" + kind.second(2, 2) + joined(lines, 3, lines.size()) + SIGNATURE),
                      chunk);
            EXPECT_EQ(o.files, (Files{{"pic.bin", data}}));
            EXPECT_EQ(o.pending, Collections{});
            EXPECT_EQ(o.errors, "");
        }
    }
}

// uuenview's marking of its pieces, read only with its setting.
TEST(ScanLines, UuenviewMarkerLines)
{
    // The lines expected as no_fit all have "_=_ Part " and a digit, then fail further on: number
    // 0, number above the total, a name of blanks, a missing "of", a number too large. Those
    // without that start are not_marker. Leading zeros are dropped (001 gives 1), as are blanks
    // and the carriage return after a name, but a blank inside it stays.
    const struct {
        const char *line;
        MarkerRead read;
        const char *name;
        int32_t number, total;
    } cases[] = {
        {"_=_ Part 001 of 004 of file big.tar.gz\n", MarkerRead::found, "big.tar.gz", 1, 4},
        {"_=_ Part 4 of 4 of file a b.bin  \r\n", MarkerRead::found, "a b.bin", 4, 4},
        {"_=_ Part 5 of 4 of file x\n", MarkerRead::no_fit, nullptr, 0, 0},
        {"_=_ Part 0 of 4 of file x\n", MarkerRead::no_fit, nullptr, 0, 0},
        {"_=_ Part 1 of 2 of file   \n", MarkerRead::no_fit, nullptr, 0, 0},
        {"_=_ Part 1 of 2 file x\n", MarkerRead::no_fit, nullptr, 0, 0},
        {"_=_ Part 99999999999 of 99999999999 of file x\n", MarkerRead::no_fit, nullptr, 0, 0},
        {"_=_ \n", MarkerRead::not_marker, nullptr, 0, 0},
        {"_=_ Part x\n", MarkerRead::not_marker, nullptr, 0, 0},
        {"_=_  Part 1 of 2 of file x\n", MarkerRead::not_marker, nullptr, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // A copy, because the reader takes a writable buffer and the table holds string literals.
        std::string line = c.line;
        // Starting values no valid marker can have, so a field that is left unset shows up in the
        // comparisons below.
        Marker m = {nullptr, -1, -1};
        ASSERT_EQ(read_uuenview_marker(&line[0], &m), c.read);
        if (c.read == MarkerRead::found) {
            EXPECT_STREQ(m.name, c.name);
            EXPECT_EQ(m.number, c.number);
            EXPECT_EQ(m.total, c.total);
        } else if (c.read == MarkerRead::not_marker) {
            // A line that turns out to be no marker must come back unchanged, since it can still
            // be read as something else.
            EXPECT_EQ(line, c.line);
        }
    }
}

// dovramain reads uuenview's lines as text (its piece 1 waits nameless, the
// others give nothing); with the setting each posting is the piece its lines
// name, and with keep_announced_total the total waits in the count file.
TEST(ScanPlainBody, UuenviewPiecesWithTheSetting)
{
    const std::string data = binary_data(300);
    const std::vector<std::string> lines = lines_of(uu_encode(data, "pic.bin"));
    // The piece number appears in the "_=_" line and nowhere else, the subject being the same for
    // both. The "00" in front is right for numbers of one digit.
    auto posting = [&](int n, size_t from, size_t to) {
        return news_posting("the file, as promised", "\n_=_ \n_=_ Part 00" + std::to_string(n)
                            + " of 002 of file pic.bin\n_=_ \n\n" + joined(lines, from, to));
    };
    const std::string one = posting(1, 0, 3), two = posting(2, 3, lines.size());
    {
        // Piece 2 goes first and has neither a begin line nor a number that is understood, so it
        // leaves nothing. Piece 1 is noticed by its begin line alone, which is why it waits under
        // "unknown" and not "pic.bin".
        Session s;
        Outcome o = s.run(two);
        EXPECT_EQ(o.pending, Collections{});
        o = s.run(one);
        EXPECT_EQ(o.files, Files{});
        ASSERT_EQ(o.pending.size(), 1u);
        EXPECT_EQ(o.pending.begin()->first, "unknown");
    }
    // Opened after the first session's block has ended, so the nameless piece 1 stored there
    // cannot mix with the pieces delivered here.
    Session s;
    Settings settings{};
    settings.uuenview_parts = settings.keep_announced_total = true;
    // Calls extract_message directly, because Session::run goes through run_message and has no way
    // to hand over settings. The collection directory still comes from the environment set by `s`.
    auto deliver = [&](const std::string &message) {
        dovra_test::MemStream stream(message, 3);
        TempDir out;
        // Filled with NULs, so the directory copied in without its terminator is still a complete
        // string.
        std::vector<char> path(DOVRA_OUTPUT_PATH_CAPACITY, '\0');
        std::string dir = out.path + "/";
        std::memcpy(path.data(), dir.data(), dir.size());
        Output output = output_for_path(path.data());
        extract_message(stream.host(), &output, settings);
        return list_files(out.path);
    };
    EXPECT_EQ(deliver(two), Files{});
    Collections pending = pending_in(s.tmp.path);
    ASSERT_EQ(pending.count("pic.bin"), 1u);
    // at() throws if the count file is missing, which fails the test, where [] would quietly
    // compare an empty string. The announced "002" is stored as the plain number 2.
    EXPECT_EQ(pending["pic.bin"].at("count"), "2\n");
    EXPECT_EQ(deliver(one), (Files{{"pic.bin", data}}));
    EXPECT_EQ(pending_in(s.tmp.path), Collections{});
}

TEST(ScanPlainBody, LinesThatStartLikeMarkersButDoNotFitAreDropped)
{
    // Each line comes first in piece 1 of a numbered file, where a dropped
    // line is no description text and a kept one is.
    const char *dropped[] = {
        "section 0 of uuencode of file f.bin by x\n",
        "section 1 of file f.bin by x\n",
        "section 1 of uuencode of file f.bin\n",
        "section 99999999999 of uuencode of file f.bin by x\n",
        "section 2/1 file f.bin x\n",
        "section 1/2 f.bin x\n",
        "POST V2 f.bin (Part 0/2)\n",
        "POST V2 f.bin (Part 3/2)\n",
        "POST V2 f.bin [Part 1/2]\n",
        "POST V2\n",
        "File: f.bin -- part 1 of 2\n",
        "File: f.bin - part 1 of 2 -- x\n",
        "[Section: 1/2 f.bin ]\n",
        "[Section: 1\n",
        "[Section: 1/2 File: f.bin]\n",
        "[f.bin part 1 of 2]\n",
        "[f.bin - part 1 of 2)\n",
        "[nothing]\n",
    };
    // Begin line and one full data line: enough to be stored as piece 1, without an "end" that
    // could finish the file.
    const std::string piece = "begin 644 f.bin\n" + M_LINE;
    for (const char *line : dropped) {
        SCOPED_TRACE(line);
        Session s;
        Outcome o = s.run("Subject: f.bin (1/2)\n\n" + std::string(line) + "Real text.\n" + piece);
        // File "0" is the description. Had the odd line been kept as text it would stand ahead of
        // "Real text."; had it been accepted as a marker, the name or number of the piece could
        // differ.
        EXPECT_EQ(o.pending, (Collections{{"f.bin", {{"0", "Real text.\n"}, {"1", piece}}}}));
    }
    // A "section " line of neither form goes on as text.
    Session s;
    // Neither "/" nor "of" comes after the number here, unlike "section 1 of file f.bin by x"
    // above, which gets far enough to be dropped.
    Outcome o = s.run("Subject: f.bin (1/2)\n\nsection 1 follows\n" + piece);
    EXPECT_EQ(o.pending, (Collections{{"f.bin", {{"0", "section 1 follows\n"}, {"1", piece}}}}));
}

TEST(ScanPlainBody, DescriptionOfTheFirstPiece)
{
    const std::string piece = "begin 644 f.bin\n" + M_LINE;
    // The length is given because a string made from the bare literal would end at the NUL. The 14
    // bytes include that NUL and the newline.
    const std::string nul_line("with a \0 byte\n", 14);
    // Header-like lines and blank lines are skipped until the text starts; after that blank lines
    // are kept. A stop line ends the description for good, so text after it is lost even though
    // the scan goes on to find the piece. An x-file-desc line is taken as the whole description if
    // it comes before any text, and is itself text if it comes later.
    const std::pair<std::string, std::string> cases[] = { // body before the piece -> description ("" none)
        {"X-Poster: me\n\n  \t\nTwo lines\nof text.\n---\nafter the stop\n", "Two lines\nof text.\n"},
        {"A picture.\n\nMore.\n", "A picture.\n\nMore.\n"},
        {"#!/bin/sh\ntext\n", ""},
        {"Beginning of the text\ntext\n", ""},
        {"First.\npart=2\nafter the stop\n---\nnot again\n", "First.\n"},
        {"x-file-desc: A small picture\n", "A small picture\n"},
        {"X-File-Desc: one\nText after it.\n", "one\n"},
        {"Text.\nx-file-desc: not while writing\n", "Text.\nx-file-desc: not while writing\n"},
        {"[f.bin dropped]\n" + nul_line, nul_line},
        {"  indented begin\n", "  indented begin\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        Session s;
        Outcome o = s.run("Subject: f.bin (1/2)\n\n" + c.first + piece);
        // With no description there must be no file "0" at all, not an empty one, so the key is
        // added only when there is text.
        Files expected = {{"1", piece}};
        if (!c.second.empty())
            expected["0"] = c.second;
        EXPECT_EQ(o.pending, (Collections{{"f.bin", expected}}));
    }
    // Only piece 1 has a description.
    Session s;
    EXPECT_EQ(s.run("Subject: f.bin (2/2)\n\nText.\nx-file-desc: d\n" + M_LINE).pending,
              (Collections{{"f.bin", {{"2", M_LINE}}}}));
}

TEST(ScanPlainBody, DescriptionPostingThenThePieces)
{
    const std::string data = binary_data(100);
    const std::vector<std::string> lines = lines_of(uu_encode(data, "f.bin"));
    // Holds a begin line and a full data line on purpose: in a posting numbered 0 neither starts a
    // piece, and the whole body is stored as description.
    const std::string about = "About f.bin:\nbegin 644 is not looked at here\n" + M_LINE;
    Session s;
    Outcome o = s.run(news_posting("f.bin (0/2)", about));
    EXPECT_EQ(o.pending, (Collections{{"f.bin", {{"0", about}}}}));

    // The description stored first stays.
    const std::string piece1 = joined(lines, 0, 2);
    // 100 bytes encode to six lines, of which piece 1 takes the begin line and the first full one.
    // Its own text would become file "0" if the description posting had not already filled that
    // place.
    o = s.run(news_posting("f.bin (1/2)", "Another description.\n" + piece1));
    EXPECT_EQ(o.pending, (Collections{{"f.bin", {{"0", about}, {"1", piece1}}}}));

    // The last piece completes the set: the file is written, the collection goes, and the stored
    // description comes out as tempdesc.txt.
    o = s.run(news_posting("f.bin (2/2)", "\n" + joined(lines, 2, lines.size()) + SIGNATURE));
    EXPECT_EQ(o.files, (Files{{"f.bin", data}}));
    EXPECT_EQ(o.pending, Collections{});
    EXPECT_EQ(o.tempdesc, about);
}

// Text ahead of the data of piece 1 is its description, stored with the
// piece; a posting numbered 1 that brings no piece (its data in a form not
// decoded, or none) stores no description, which would wait for ever.
TEST(ScanPlainBody, ADescriptionIsStoredOnlyWithItsPiece)
{
    const std::vector<std::string> lines = lines_of(uu_encode(binary_data(100), "f.bin"));
    const std::string piece1 = joined(lines, 0, 2);
    // The rows differ in whether data follows the text. A stop line ends the description but not
    // the scan, so in the second row the piece after "---" is still found and the text before it
    // is stored too.
    const struct {
        const char *what;
        std::string body;
        Collections pending;
    } cases[] = {
        {"with the piece", "A few words.\n" + piece1, {{"f.bin", {{"0", "A few words.\n"}, {"1", piece1}}}}},
        {"ended by a stop line, then the piece", "A few words.\n---\n" + piece1,
         {{"f.bin", {{"0", "A few words.\n"}, {"1", piece1}}}}},
        {"no piece", "A few words.\n=ybegin line=128 size=3 name=f.bin\nabc\n=yend size=3\n", {}},
        {"no piece, a stop line", "A few words.\n---\nmore words\n", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        Outcome o = s.run(news_posting("f.bin (1/2)", c.body));
        EXPECT_EQ(o.pending, c.pending);
    }
}

// A 3-piece file in postings numbered by their subjects or by marker lines
// that give no total (then the "end" line in piece 3 tells it).
TEST(ScanPlainBody, ThreePostingsInAnyOrder)
{
    const std::string data = binary_data(300);
    const std::vector<std::string> lines = lines_of(uu_encode(data, "pic.bin"));
    ASSERT_EQ(lines.size(), 10u); // begin, 6 full lines, a short one, "`", "end"
    // Piece n runs from cuts[n - 1] up to cuts[n]: the begin line and two full lines, then three
    // full lines, then the last full line, the short one, the backquote and "end".
    const size_t cuts[] = {0, 3, 6, lines.size()};
    auto posting = [&](int n, bool by_subject) {
        // In the marker variant this text stands before the line that numbers the piece, so it is
        // not yet known to belong to a piece 1 and no description is expected from it.
        std::string body = n == 1 ? "A test picture.\n\n" : "Here is the next part.\n";
        if (!by_subject)
            body += "section " + std::to_string(n) + " of uuencode 5.25 of file pic.bin  by R.E.M.\n";
        body += joined(lines, cuts[n - 1], cuts[n]) + SIGNATURE;
        std::string subject = by_subject ? "pic.bin - a picture (" + std::to_string(n) + "/3)" : "pic.bin - a picture";
        return news_posting(subject, body);
    };
    for (bool by_subject : {true, false}) {
        // Neither order is the natural one: the first completes with piece 1, the second with
        // piece 2, so the final piece is not always the one with the "end" line.
        for (const std::vector<int> &order : {std::vector<int>{2, 3, 1}, std::vector<int>{1, 3, 2}}) {
            SCOPED_TRACE(std::string(by_subject ? "subject" : "markers") + ", order " + std::to_string(order[0])
                         + std::to_string(order[1]) + std::to_string(order[2]));
            Session s;
            std::set<std::string> stored;
            for (size_t i = 0; i < order.size(); i++) {
                Outcome o = s.run(posting(order[i], by_subject));
                EXPECT_EQ(o.errors, "");
                stored.insert(std::to_string(order[i]));
                if (i + 1 < order.size()) {
                    EXPECT_EQ(o.files, Files{});
                    std::set<std::string> names;
                    // [] makes an empty entry if the collection is missing, so that case shows as
                    // a difference in the names below and not as a crash.
                    for (const auto &f : o.pending["pic.bin"])
                        names.insert(f.first);
                    // By subject in order 1, 3, 2 the names are {0, 1} and then {0, 1, 3}. By
                    // markers in order 2, 3, 1 they are {2} and then {2, 3, count}.
                    std::set<std::string> want = stored;
                    if (!by_subject && stored.count("3"))
                        want.insert("count"); // the total was learnt from piece 3
                    if (by_subject && stored.count("1"))
                        want.insert("0"); // piece 1's description
                    EXPECT_EQ(names, want);
                } else {
                    EXPECT_EQ(o.files, (Files{{"pic.bin", data}}));
                    EXPECT_EQ(o.pending, Collections{});
                    EXPECT_EQ(o.tempdesc, by_subject ? "A test picture.\n\n" : "");
                }
            }
        }
    }
}

TEST(ScanPlainBody, MimeTextInAPlainBody)
{
    // Twelve bytes with the NUL and newline counted; the explicit length keeps what follows the
    // NUL.
    const std::string nul_header("X-Junk: a\0b\n", 12);
    std::string repeated;
    // Each pair looks like the start of another MIME part. A thousand of them is far beyond the
    // 200 levels allowed, and the uuencoded file put after them is not expected to come out.
    for (int i = 0; i < 1000; i++)
        repeated += "--b\nX-Repeated: " + std::to_string(i) + "\n";
    // The file names show which header lines were read as headers. A line of the form
    // "Content-...:" starts a message by itself, whereas a boundary line counts only if a header
    // line follows. To find that out the next line is read ahead, and when it is not a header it
    // must be scanned as usual, or the begin line right after "--b" would be lost.
    run_cases({
        {"a Content- header line", "Subject: s\n\nForwarded:\nContent-Type: application/octet-stream; name=a.bin\n\nDATA\n",
         {{"a.bin", "DATA\n"}}, {}},
        {"any case, any header name", "Subject: s\n\nCONTENT-WHATEVER: x\nContent-Disposition: attachment; filename=d.bin\n\nD\n",
         {{"d.bin", "D\n"}}, {}},
        {"a blank before the colon is text", "Subject: s\n\nContent-Type : a/b; name=n.bin\n\nD\n", {}, {}},
        {"MIME text whose body is plain is scanned again",
         "Subject: s\n\nContent-Type: text/plain\n\nhello\n" + CAT, {{"cat.txt", "cat"}}, {}},
        {"a header line with a NUL byte is put back whole",
         "Subject: s\n\n" + std::string("Content-Type: a/b; x=\0y\n", 24) + "Content-Disposition: attachment; filename=n.bin\n\nD\n",
         {{"n.bin", "D\n"}}, {}},
        // The rest of the body is one message: no boundary is known.
        {"a boundary line and a header line",
         "Subject: s\n\nintro\n--b\nContent-Type: application/octet-stream; name=b.bin\n\nB\n--b--\n",
         {{"b.bin", "B\n--b--\n"}}, {}},
        {"the look-ahead line is put back whole",
         "Subject: s\n\n--b\n" + nul_header + "Content-Type: a/b; name=n.bin\n\nD\n", {{"n.bin", "D\n"}}, {}},
        // The first part is plain text without a name: it is scanned again
        // and meets the next boundary line, one level deeper.
        {"first part plain text",
         "Subject: s\n\n--b\nContent-Type: text/plain\n\nintro\n--b\nContent-Type: text/plain\n\nmore\n--b\n"
         "Content-Type: application/octet-stream; name=b.bin\n\nB\n--b--\n",
         {{"b.bin", "B\n--b--\n"}}, {}},
        {"first part plain text with a uuencoded file",
         "Subject: s\n\n--b\nContent-Type: text/plain\n\n" + CAT + "--b--\n", {{"cat.txt", "cat"}}, {}},
        {"boundary and header lines over and over", "Subject: s\n\n" + repeated + CAT, {}, {}},
        {"a boundary line followed by text: the text is read again", "Subject: s\n\n--b\n" + CAT, {{"cat.txt", "cat"}}, {}},
        {"a boundary line at the end", "Subject: s\n\n--b\n", {}, {}},
    });
}

// What a boundary line is: the part after it carries a subject that numbers
// its data, so a recognised boundary line leaves piece 2 of g.bin.
TEST(ScanPlainBody, BoundaryLines)
{
    // M_LINE alone starts no piece, and the outer subject has no numbers. Piece 2 can therefore
    // come only from this inner Subject line having been read as a header.
    const std::string after = "Subject: g.bin (2/2)\n\n" + M_LINE;
    const Collections found = {{"g.bin", {{"2", M_LINE}}}};
    // Trailing blanks do not count towards the length: 70 characters and two blanks are accepted,
    // 71 characters are not. A blank inside the boundary is fine, but "-- " has nothing left once
    // its blank is taken off.
    run_cases({
        {"--b", "Subject: s\n\n--b\n" + after, {}, found},
        {"every boundary character", "Subject: s\n\n--a#'()+,-./:=?_Zz09 x\n" + after, {}, found},
        {"trailing blanks", "Subject: s\n\n--b  \n" + after, {}, found},
        {"70 characters", "Subject: s\n\n--" + std::string(70, 'b') + "  \n" + after, {}, found},
        {"71 characters", "Subject: s\n\n--" + std::string(71, 'b') + "\n" + after, {}, {}},
        {"the signature separator", "Subject: s\n\n-- \n" + after, {}, {}},
        {"a lone --", "Subject: s\n\n--\n" + after, {}, {}},
        {"a carriage return", "Subject: s\n\n--b\r\n" + after, {}, {}},
        {"a tab", "Subject: s\n\n--a\tb\n" + after, {}, {}},
        {"a byte above 127", "Subject: s\n\n--\xe9t\xe9\n" + after, {}, {}},
        {"a header name needs a character", "Subject: s\n\n--b\n: x\n" + after, {}, {}},
    });
}

// Each MIME text found in a plain body is one level deeper; the bound of
// 200 levels holds (the top-level message is level 1).
TEST(ScanPlainBody, MimeTextNestsDownToTheBound)
{
    // The two sides of the bound. With 199 wrappers the file lies at level 1 + 199 = 200 and is
    // extracted; one more puts it at 201 and nothing is written.
    for (int wrappers : {199, 200}) {
        std::string m = "Subject: s\n\n";
        // The body of each wrapper is plain text starting with the next wrapper's header, so every
        // repetition adds exactly one level.
        for (int i = 0; i < wrappers; i++)
            m += "Content-Type: text/plain\n\n";
        Session s;
        Outcome o = s.run(m + CAT);
        EXPECT_EQ(o.files, wrappers == 199 ? (Files{{"cat.txt", "cat"}}) : Files{}) << wrappers;
    }
}

} // namespace
