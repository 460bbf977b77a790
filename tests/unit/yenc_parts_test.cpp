// yEnc files through yenc_take, as the scanner hands them over: single-part
// files, and the parts of multi-part ones waiting in a scratch collection
// directory until they are joined by their ranges, in any order, repeated,
// overlapping, with a gap, damaged or unusable.
#include "collect/waiting.h"
#include "collect/yenc_parts.h"
#include "core/context.h"
#include "formats/formats.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using scratch::Files;
using Lines = std::vector<std::string>;

namespace {

// Bit by bit, as the polynomial defines it.
uint32_t crc32(const std::string &bytes)
{
    // The register starts at all ones and is inverted at the end, so the CRC of no bytes comes out
    // as 0, which the "empty" case of YencSingle announces as crc32=00000000.
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        // Eight rounds take the byte's bits lowest first, which is why the polynomial stands here
        // in its bit-reversed form and the shift goes right.
        for (int k = 0; k < 8; k++)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// Eight lower-case digits with leading zeros. The expected reports are compared as text, so the
// padding and the case of the digits matter there; the trailers are built with it too.
std::string hex(uint32_t v)
{
    char s[16];
    std::snprintf(s, sizeof s, "%08x", static_cast<unsigned>(v));
    return s;
}

// Lines of 128 characters: each byte plus 42, NUL, LF, CR and '=' escaped.
std::string yencode(const std::string &data)
{
    std::string out;
    size_t col = 0;
    for (unsigned char b : data) {
        // The sum wraps at 256. Byte 0x13 gives 0x3D, which is '=', so it goes out as '=' followed
        // by 0x3D + 64 = 0x7D, a '}'.
        unsigned char e = static_cast<unsigned char>(b + 42);
        if (e == 0 || e == '\n' || e == '\r' || e == '=') {
            out += '=';
            e = static_cast<unsigned char>(e + 64);
            // An escape takes two columns and is not split between lines. One that starts after
            // 127 characters makes a line of 129, so the test below has to be >= and not ==.
            col++;
        }
        out += static_cast<char>(e);
        if (++col >= 128) {
            out += '\n';
            col = 0;
        }
    }
    // Ends a last line that is not full. Empty data gives an empty string, and a full last line
    // gets no blank line after it.
    if (col)
        out += '\n';
    return out;
}

// Every byte value, the ones that yEnc escapes among them.
std::string content(size_t n, unsigned seed = 1)
{
    std::string s;
    // The same length and seed give the same bytes in each run, so a failure can be repeated; the
    // unsigned arithmetic may wrap freely.
    uint32_t x = seed;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        // 97 leaves 1 when divided by 4, so places 0, 97, 194 and 291 take the four chosen bytes
        // in turn, and a file of 292 bytes or more holds them all. The other places get bits 16 to
        // 23 of the generator's state.
        s += static_cast<char>(i % 97 == 0 ? "\xd6\xe0\xe3\x13"[i % 4] : x >> 16 & 0xFF);
    }
    return s;
}

// One yEnc part as a poster writes it, of the bytes `file` has from `begin`
// to `end` (from 1, inclusive); the fields below change it.
struct Part {
    // Lets the tables write a sound part as {number, from, to}, with the fields below at their
    // defaults; a damaged one is a copy with a field changed.
    Part(int n, uint64_t from, uint64_t to) : part(n), begin(from), end(to) {}
    int part;
    uint64_t begin, end;
    // The first two take a word out of the =ybegin line, the last two take out the whole =ypart or
    // =yend line.
    bool total = true, size = true, ypart = true, yend = true;
    int64_t bad_pcrc = 0, bad_crc = 0; // added to the CRCs its trailer gives
    // Applied after the trailer's range is settled but before its size and CRC are worked out, so
    // those describe the bytes really sent and only the =ypart range disagrees with them.
    int64_t data_off = 0;              // bytes more (or fewer) than the range holds
    // Has to bring its own line end, and has no effect when ypart is false.
    std::string range_line;            // set: the =ypart line in place of the range's
};

// The two halves travel apart: yenc_take gets the begin line as an argument and reads the body
// through the reader.
struct Delivery {
    std::string begin_line, body;
};

// Builds the text of one part. `file` is the whole file, needed for the announced size and for the
// file CRC that each trailer repeats; `parts` is the total that the =ybegin line gives.
Delivery delivery(const std::string &name, const std::string &file, int parts, const Part &p)
{
    std::string begin = "=ybegin part=" + std::to_string(p.part);
    if (p.total)
        begin += " total=" + std::to_string(parts);
    begin += " line=128";
    if (p.size)
        begin += " size=" + std::to_string(file.size());
    begin += " name=" + name + "\n";
    std::string data;
    // Offsets count from 1 and the end is included: 501 to 1000 becomes substr(500, 500). A range
    // that starts outside the file gives no data, and one that ends past it gives what there is.
    if (p.begin >= 1 && p.end >= p.begin && p.begin <= file.size())
        data = file.substr(p.begin - 1, p.end - p.begin + 1);
    // A shortfall comes off the end: -100 on the range 501 to 1000 leaves 400 bytes. It must not
    // be larger than the data itself.
    if (p.data_off < 0)
        data.resize(data.size() - static_cast<size_t>(-p.data_off));
    else
        data += std::string(static_cast<size_t>(p.data_off), 'x');
    std::string body;
    if (p.ypart)
        body += p.range_line.empty()
                    ? "=ypart begin=" + std::to_string(p.begin) + " end=" + std::to_string(p.end) + "\n"
                    : p.range_line;
    body += yencode(data);
    // The size and pcrc32 are those of this part's data, the crc32 that of the whole file. The CRC
    // changes are added modulo 2^32, so adding 1 is sure to give a wrong value.
    if (p.yend)
        body += "=yend size=" + std::to_string(data.size()) + " part=" + std::to_string(p.part)
                + " pcrc32=" + hex(crc32(data) + static_cast<uint32_t>(p.bad_pcrc))
                + " crc32=" + hex(crc32(file) + static_cast<uint32_t>(p.bad_crc)) + "\n";
    return {begin, body};
}

// What follows a yEnc file in its body, when it has an =yend line: the
// reader must leave it unread.
const std::string AFTER = "-- \nsignature\n";

// Without an =yend line nothing marks the end of the data, so text put after it would be taken for
// more of the file. The search cannot hit encoded data: there a '=' is followed by an escaped
// byte, and none of those is 'y'.
std::string left_after(const Delivery &d)
{
    return d.body.find("=yend") != std::string::npos ? AFTER : "";
}

// Each run: a TMPDIR, a user and an output directory of its own; the
// library's reports gathered, with the output directory cut from them.
struct Scene {
    // Members are built in the order they are declared, and the order counts: tmpdir needs the
    // path of tmp, and reports needs that of out.
    scratch::Dir tmp;
    scratch::Env tmpdir{"TMPDIR", tmp.path.c_str()};
    // This name is the end of the collection directory's, "m-prts-tester", which collection() and
    // waiting() look in.
    scratch::Env user{"USER", "tester"};
    scratch::Env logname{"LOGNAME", nullptr};
    scratch::Dir out;
    scratch::Reports reports{out.as_output()};
    Settings settings = with_formats();

    static Settings with_formats()
    {
        // The braces set the other settings to zero or null.
        Settings s{};
        s.formats = formats_table(); // what finishes an interrupted yEnc completion
        return s;
    }

    // One yEnc file or part, the begin line apart as the scanner gives it.
    // What it leaves unread of the text after it. `folder` in place of the
    // output directory.
    std::string take(const Delivery &d, int32_t chunk = 0, const std::string &folder = "")
    {
        // The block has the full capacity of an output path, not just the length of this one, and
        // is filled with NULs, so the bytes copied below are terminated. The directory has to be
        // shorter than the capacity.
        std::vector<char> path(DOVRA_OUTPUT_PATH_CAPACITY, '\0');
        std::string dir = folder.empty() ? out.as_output() : folder;
        std::memcpy(path.data(), dir.data(), dir.size());
        Output output = reports.output(path.data());
        // Each delivery is a library call of its own, opened here and closed by output_end_call,
        // so what a multi-part file needs to remember between parts has to come from the
        // collection on disk.
        output_begin_call(&output, nullptr);
        CallContext ctx{&output, 1, &settings, nullptr, false};
        // The text after the =yend line is added here, and take() returns what is left of it;
        // callers compare that with left_after().
        scratch::StringReader r(d.body + left_after(d), chunk);
        yenc_take(r.reader, d.begin_line.data(), d.begin_line.size(), &ctx);
        output_end_call(&output);
        return r.rest();
    }

    Files outputs() const { return scratch::files_in(out.path); }

    std::string collection(const std::string &name) const { return tmp.path + "/m-prts-tester/" + name; }

    // The names in each waiting collection and the parts it is told to
    // hold ("name: ydata yindex; parts 1 3"), bookkeeping ("!...") aside.
    Lines waiting() const
    {
        // Each line puts two views side by side: the files found on disk and the parts that
        // collect_describe counts. A damaged index shows up as files that are there with parts
        // missing from the list.
        Lines lines;
        for (const auto &c : scratch::files_in(tmp.path + "/m-prts-tester")) {
            if (c.first[0] == '!')
                continue;
            std::string line = c.first + ":";
            for (const auto &f : scratch::files_in(collection(c.first)))
                if (f.first[0] != '!')
                    line += " " + f.first;
            WaitingInfo info;
            // If the collection cannot be described, the line holds the file names alone, without
            // "; parts", and so differs from one described as holding no parts.
            if (collect_describe(c.first.c_str(), &info, nullptr)) {
                line += "; parts";
                for (int32_t i = 0; i < info.piece_count; i++)
                    line += " " + std::to_string(info.pieces[i]);
                if (info.interrupted)
                    line += ", interrupted";
                // The array of part numbers is the caller's to release once it has been described.
                std::free(info.pieces);
            }
            lines.push_back(line);
        }
        return lines;
    }
};

// Has to match the library's wording to the letter, as the reports are compared whole.
std::string size_report(const std::string &name, size_t got, size_t announced)
{
    return name + ": yEnc size " + std::to_string(got) + " where " + std::to_string(announced) + " was announced";
}

// Takes the contents, not their CRCs: `got` is the file as it was joined, `announced` the file
// that the trailers were made from.
std::string crc_report(const std::string &name, const std::string &got, const std::string &announced)
{
    return name + ": yEnc CRC-32 " + hex(crc32(got)) + " where " + hex(crc32(announced)) + " was announced";
}

TEST(YencJoin, Joins)
{
    const std::string F = content(1000);
    // Bytes 401 to 600 are missing, so 800 of the 1000 remain: what parts 1 to 400 and 601 to 1000
    // give when they are put end to end.
    const std::string gap = F.substr(0, 400) + F.substr(600);
    const std::string big = content(200000, 7);
    // Its data is right and only the CRC in its trailer is off, so the first copy earns the report
    // and the sound copy after it adds none.
    Part repeated_bad = {1, 1, 500};
    repeated_bad.bad_pcrc = 1;
    // Changes a copy. Without a total the parts have to cover the announced size: 1 to 400 and 601
    // to 1000 leave 200 bytes open, so they wait, while the same two parts with total=2 are joined
    // with the gap and reported.
    auto no_total = [](Part p) {
        p.total = false;
        return p;
    };
    const struct {
        const char *what;
        std::string file;
        int parts;
        std::vector<Part> deliveries;
        Files files;
        Lines reports;
        // Empty means that the collection is gone once the file is joined; a line here means that
        // no file was made yet.
        Lines waiting;
    } cases[] = {
        {"two parts in order", F, 2, {{1, 1, 500}, {2, 501, 1000}}, {{"f.bin", F}}, {}, {}},
        {"two parts, the last first", F, 2, {{2, 501, 1000}, {1, 1, 500}}, {{"f.bin", F}}, {}, {}},
        {"three parts out of order", F, 3, {{3, 701, 1000}, {1, 1, 300}, {2, 301, 700}}, {{"f.bin", F}}, {}, {}},
        {"parts of one byte", F.substr(0, 3), 3, {{2, 2, 2}, {3, 3, 3}, {1, 1, 1}}, {{"f.bin", F.substr(0, 3)}}, {}, {}},
        {"parts numbered against their offsets", F, 3, {{1, 601, 1000}, {2, 1, 300}, {3, 301, 600}}, {{"f.bin", F}},
         {}, {}},
        {"a part delivered twice", F, 2, {{1, 1, 500}, {1, 1, 500}, {2, 501, 1000}}, {{"f.bin", F}}, {}, {}},
        {"a damaged part delivered again", F, 2, {repeated_bad, {1, 1, 500}, {2, 501, 1000}}, {{"f.bin", F}},
         {"f.bin part 1: yEnc part CRC-32 does not match"}, {}},
        {"overlapping parts", F, 2, {{1, 1, 600}, {2, 401, 1000}}, {{"f.bin", F}}, {}, {}},
        {"a part inside another", F, 3, {{1, 1, 700}, {2, 301, 500}, {3, 701, 1000}}, {{"f.bin", F}}, {}, {}},
        {"the same range twice under two numbers", F, 3, {{1, 1, 500}, {2, 1, 500}, {3, 501, 1000}},
         {{"f.bin", F}}, {}, {}},
        {"a part ending before one that starts earlier", F, 3, {{1, 1, 900}, {2, 101, 200}, {3, 901, 1000}},
         {{"f.bin", F}}, {}, {}},
        {"overlaps longer than the join's block", big, 3, {{1, 1, 100000}, {2, 20000, 180000}, {3, 99000, 200000}},
         {{"f.bin", big}}, {}, {}},
        {"a gap: the file shortened and reported", F, 2, {{1, 1, 400}, {2, 601, 1000}}, {{"f.bin", gap}},
         {size_report("f.bin", 800, 1000), crc_report("f.bin", gap, F)}, {}},
        {"no total: joined once the parts cover the size", F, 2,
         {no_total({1, 1, 500}), no_total({2, 501, 1000})}, {{"f.bin", F}}, {}, {}},
        {"no total, the last part first", F, 3,
         {no_total({3, 801, 1000}), no_total({2, 401, 800}), no_total({1, 1, 400})}, {{"f.bin", F}}, {}, {}},
        {"no total and a gap: it waits", F, 2, {no_total({1, 1, 400}), no_total({2, 601, 1000})}, {}, {},
         {"f.bin: ydata yindex; parts 1 2"}},
        {"a missing part: it waits", F, 3, {{1, 1, 300}, {3, 701, 1000}}, {}, {}, {"f.bin: ydata yindex; parts 1 3"}},
    };
    for (const auto &c : cases) {
        // The result must not depend on how the reader hands over the text, so each case runs with
        // both settings, and each run gets a Scene of its own so that no parts are left over from
        // the one before.
        for (int32_t chunk : {0, 5}) {
            SCOPED_TRACE(std::string(c.what) + ", chunk " + std::to_string(chunk));
            Scene run;
            for (const Part &p : c.deliveries) {
                Delivery d = delivery("f.bin", c.file, c.parts, p);
                EXPECT_EQ(run.take(d, chunk), left_after(d)) << "part " << p.part;
            }
            EXPECT_EQ(scratch::shown(run.outputs()), scratch::shown(c.files));
            EXPECT_EQ(run.reports.take(), c.reports);
            EXPECT_EQ(run.waiting(), c.waiting);
        }
    }
}

TEST(YencJoin, DamageAndUnusableRanges)
{
    const std::string F = content(1000, 3);
    // The change is made to a copy, so p1 and p2 stay sound for the other cases. The lambdas
    // passed in capture nothing, as they have to convert to a plain function pointer.
    auto with = [](Part p, void (*change)(Part &)) {
        change(p);
        return p;
    };
    const Part p1 = {1, 1, 500}, p2 = {2, 501, 1000};
    // Part 2 with data_off = -100: the 500 bytes of part 1 and the first 400 of part 2, 900 in
    // all.
    const std::string cut = F.substr(0, 500) + F.substr(500, 400);
    const std::string DROPPED = ": yEnc part without a usable =ypart range; dropped";
    // A dropped part's body is skipped to its end (the scan of a body ends
    // at a yEnc file), so what follows it is not checked.
    const struct {
        const char *what;
        // All are sent as parts of a 1000-byte file with a total of 2, which makes an end of 1001
        // and a part 3 unusable. Part 1000001 goes without its total, so that it is not the total
        // that rules it out.
        std::vector<Part> deliveries;
        Files files;
        Lines reports;
        // A dropped part leaves nothing behind: beside it only part 2 is listed, and where it came
        // alone there is no collection at all.
        Lines waiting;
    } cases[] = {
        {"a wrong part CRC: the data is kept", {p1, with(p2, [](Part &p) { p.bad_pcrc = 1; })}, {{"f.bin", F}},
         {"f.bin part 2: yEnc part CRC-32 does not match"}, {}},
        {"a wrong file CRC", {with(p1, [](Part &p) { p.bad_crc = 1; }), with(p2, [](Part &p) { p.bad_crc = 1; })},
         {{"f.bin", F}},
         {"f.bin: yEnc CRC-32 " + hex(crc32(F)) + " where " + hex(crc32(F) + 1) + " was announced"}, {}},
        {"a part without =yend", {with(p1, [](Part &p) { p.yend = false; }), p2}, {{"f.bin", F}},
         {"f.bin part 1: yEnc data cut short (no =yend line)"}, {}},
        {"a part shorter than its range", {p1, with(p2, [](Part &p) { p.data_off = -100; })}, {{"f.bin", cut}},
         {"f.bin part 2: yEnc part size does not match its =ypart range", size_report("f.bin", 900, 1000),
          crc_report("f.bin", cut, F)},
         {}},
        {"a part longer than its range: cut to it", {with(p1, [](Part &p) { p.data_off = 20; }), p2}, {{"f.bin", F}},
         {"f.bin part 1: yEnc part size does not match its =ypart range"}, {}},
        {"no =ypart line", {with(p1, [](Part &p) { p.ypart = false; }), p2}, {}, {"f.bin part 1" + DROPPED},
         {"f.bin: ydata yindex; parts 2"}},
        {"a range from 0", {with(p1, [](Part &p) { p.range_line = "=ypart begin=0 end=500\n"; })}, {},
         {"f.bin part 1" + DROPPED}, {}},
        {"a range ending before it begins", {with(p1, [](Part &p) { p.range_line = "=ypart begin=9 end=8\n"; })}, {},
         {"f.bin part 1" + DROPPED}, {}},
        {"a range past the size", {with(p1, [](Part &p) { p.range_line = "=ypart begin=1 end=1001\n"; })}, {},
         {"f.bin part 1" + DROPPED}, {}},
        {"a range without its end", {with(p1, [](Part &p) { p.range_line = "=ypart begin=1\n"; })}, {},
         {"f.bin part 1" + DROPPED}, {}},
        {"a part past the total", {with(p1, [](Part &p) { p.part = 3; })}, {}, {"f.bin part 3" + DROPPED}, {}},
        {"part 0", {with(p1, [](Part &p) { p.part = 0; })}, {}, {"f.bin part 0" + DROPPED}, {}},
        {"a part number past the collection's", {with(p1, [](Part &p) { p.part = 1000001, p.total = false; })}, {},
         {"f.bin part 1000001" + DROPPED}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Scene run;
        for (const Part &p : c.deliveries) {
            Delivery d = delivery("f.bin", F, 2, p);
            std::string rest = run.take(d);
            // lines() looks at the reports without clearing them, so that the comparison after the
            // loop still sees them all. The test for empty comes first because back() needs at
            // least one line.
            bool dropped = !run.reports.lines().empty() && run.reports.lines().back().find("dropped") != std::string::npos;
            if (!dropped) {
                EXPECT_EQ(rest, left_after(d)) << "part " << p.part;
            }
        }
        EXPECT_EQ(scratch::shown(run.outputs()), scratch::shown(c.files));
        EXPECT_EQ(run.reports.take(), c.reports);
        EXPECT_EQ(run.waiting(), c.waiting);
    }
}

// A file whose =ybegin lines give no size: its parts by their total alone,
// with no size to hold the joined file to.
TEST(YencJoin, NoSizeAnnounced)
{
    const std::string F = content(1000, 5);
    Part p1 = {1, 1, 500}, p2 = {2, 501, 1000};
    // The =yend lines still say size=500, the size of each part, and that must not be held against
    // the 1000 bytes of the joined file.
    p1.size = p2.size = false;
    Scene run;
    run.take(delivery("f.bin", F, 2, p1));
    run.take(delivery("f.bin", F, 2, p2));
    EXPECT_EQ(run.outputs(), (Files{{"f.bin", F}}));
    EXPECT_EQ(run.reports.take(), Lines{});
    EXPECT_EQ(run.waiting(), Lines{});
}

TEST(YencJoin, Names)
{
    const std::string F = content(300, 9);
    const struct {
        const char *what;
        std::string name;
        Files files;
        // The collection's name is a reduced form of the file's: "My Photo (1).jpg" loses its
        // blanks and brackets and becomes "MyPhoto1.jpg", while the output keeps them and loses
        // only the blanks at its end.
        Lines waiting; // after the first part
    } cases[] = {
        {"a name with blanks", "My Photo (1).jpg  ", {{"My Photo (1).jpg", F}}, {"MyPhoto1.jpg: ydata yindex; parts 1"}},
        {"no name: \"unknown\"", "", {{"unknown", F}}, {"unknown: ydata yindex; parts 1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Scene run;
        run.take(delivery(c.name, F, 2, {1, 1, 100}));
        // Checked between the parts, since the second one completes the file and removes the
        // collection.
        EXPECT_EQ(run.waiting(), c.waiting);
        run.take(delivery(c.name, F, 2, {2, 101, 300}));
        EXPECT_EQ(scratch::shown(run.outputs()), scratch::shown(c.files));
        EXPECT_EQ(run.reports.take(), Lines{});
        EXPECT_EQ(run.waiting(), Lines{});
    }
}

// Collections as earlier versions left them ("yN", the part's bytes, and
// "yN.range"): moved into the data file and index when a part arrives, and
// described as they are until then.
TEST(YencJoin, EarlierLayout)
{
    const std::string F = content(1000, 13);
    const struct {
        const char *what;
        // In the last case part 2 is planted and then delivered too. Counted twice, it would make
        // three parts as soon as part 1 came, and the file would be joined without bytes 701 to
        // 1000.
        std::vector<int> planted; // parts of 3 (1-300, 301-700, 701-1000) as an earlier version kept them
        std::vector<int> delivered;
        Files files;
        Lines waiting;
    } cases[] = {
        {"described as they are", {1, 3}, {}, {}, {"f.bin: y1 y1.range y3 y3.range; parts 1 3"}},
        {"moved when a part arrives", {1}, {3}, {}, {"f.bin: ydata yindex; parts 1 3"}},
        {"completed by the last part", {1, 3}, {2}, {{"f.bin", F}}, {}},
        {"a part kept both ways counts once", {2}, {2, 1, 3}, {{"f.bin", F}}, {}},
    };
    const Part ranges[] = {{1, 1, 300}, {2, 301, 700}, {3, 701, 1000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Scene run;
        std::string dir = run.collection("f.bin");
        scratch::fs::create_directories(dir);
        // Both levels are set to the owner's access alone, whatever the umask made of them when
        // they were created.
        for (const std::string &d : {run.tmp.path + "/m-prts-tester", dir})
            scratch::fs::permissions(d, scratch::fs::perms::owner_all);
        for (int n : c.planted) {
            const Part &p = ranges[n - 1];
            std::string bytes = F.substr(p.begin - 1, p.end - p.begin + 1);
            scratch::write_file(dir + "/y" + std::to_string(n), bytes);
            // One line of decimal numbers: the part's first byte, its length, the file's size, the
            // number of parts, the file's CRC and the part's. Part 2 starts with "301 400 1000 3".
            scratch::write_file(dir + "/y" + std::to_string(n) + ".range",
                                std::to_string(p.begin) + " " + std::to_string(bytes.size()) + " 1000 3 "
                                    + std::to_string(crc32(F)) + " " + std::to_string(crc32(bytes)) + "\n");
        }
        for (int n : c.delivered)
            run.take(delivery("f.bin", F, 3, ranges[n - 1]));
        EXPECT_EQ(scratch::shown(run.outputs()), scratch::shown(c.files));
        EXPECT_EQ(run.reports.take(), Lines{});
        EXPECT_EQ(run.waiting(), c.waiting);
    }
}

// A slot torn by a crash (its check fails) holds no part; the part counts
// again once it is delivered again.
TEST(YencJoin, TornSlot)
{
    const std::string F = content(1000, 17);
    Scene run;
    run.take(delivery("f.bin", F, 2, {1, 1, 500}));
    std::string index = run.collection("f.bin") + "/yindex";
    std::string slots = scratch::read_file(index);
    // Slots are 128 bytes long, and with only part 1 delivered the index ends after the second of
    // them.
    ASSERT_EQ(slots.size(), 2u * 128);
    // Part 1's slot is the second one, from byte 128. A single changed bit in it is enough to fail
    // its check, and the listing below then shows the files but no part.
    slots[128 + 3] ^= 1;
    scratch::write_file(index, slots);
    EXPECT_EQ(run.waiting(), Lines{"f.bin: ydata yindex; parts"});
    run.take(delivery("f.bin", F, 2, {2, 501, 1000}));
    // Part 2 is the only one that counts now, so nothing may be joined, although the bytes of both
    // parts have been delivered.
    EXPECT_EQ(run.outputs(), Files{});
    run.take(delivery("f.bin", F, 2, {1, 1, 500}));
    EXPECT_EQ(scratch::shown(run.outputs()), scratch::shown(Files{{"f.bin", F}}));
    EXPECT_EQ(run.reports.take(), Lines{});
    EXPECT_EQ(run.waiting(), Lines{});
}

// A completion whose output could not be made keeps its claim; the next
// part of the collection, or collect_finish, finishes it, and a copy of a
// part delivered after that is dropped instead of waiting for ever.
TEST(YencJoin, InterruptedCompletion)
{
    const std::string F = content(1000, 19);
    for (bool by_finish : {false, true}) {
        SCOPED_TRACE(by_finish ? "collect_finish" : "the next part");
        Scene run;
        // A directory that is not there, so making the output file fails after the parts are
        // complete.
        std::string missing = run.out.path + "/missing" + DOVRA_PATH_SEPARATOR;
        run.take(delivery("f.bin", F, 2, {1, 1, 500}));
        run.take(delivery("f.bin", F, 2, {2, 501, 1000}), 0, missing);
        // take() also empties the list, so the check at the end sees only reports made after this
        // point.
        EXPECT_EQ(run.reports.take().size(), 1u); // the output directory
        // The claim stands beside the data and index, and both parts are still there to finish
        // from.
        EXPECT_EQ(run.waiting(), Lines{"f.bin: yclaim ydata yindex; parts 1 2, interrupted"});
        if (by_finish) {
            // The same set-up as in Scene::take, now with the directory that exists and with no
            // part to deliver.
            std::vector<char> path(DOVRA_OUTPUT_PATH_CAPACITY, '\0');
            std::string dir = run.out.as_output();
            std::memcpy(path.data(), dir.data(), dir.size());
            Output output = run.reports.output(path.data());
            output_begin_call(&output, nullptr);
            CallContext ctx{&output, 1, &run.settings, nullptr, false};
            EXPECT_TRUE(collect_finish("f.bin", &ctx));
            output_end_call(&output);
        }
        // In the first round this copy sets off the completion that was left; in the second the
        // file is already finished. Either way there must be one file and no new collection
        // waiting for a part 1 that will not come again.
        run.take(delivery("f.bin", F, 2, {2, 501, 1000}));
        EXPECT_EQ(scratch::shown(run.outputs()), scratch::shown(Files{{"f.bin", F}}));
        EXPECT_EQ(run.reports.take(), Lines{}); // the copy dropped is a note, not a report
        EXPECT_EQ(run.waiting(), Lines{});
    }
}

TEST(YencSingle, Files)
{
    const std::string F = content(5000, 11);
    // `begin_extra` brings its own leading blank, and `trailer` is put after the data as it
    // stands, so a case can leave it out or add other lines.
    auto single = [&](const std::string &begin_extra, const std::string &data, const std::string &trailer) {
        return Delivery{"=ybegin line=128" + begin_extra + " name=s.bin\n", yencode(data) + trailer};
    };
    const std::string good_end = "=yend size=5000 crc32=" + hex(crc32(F)) + "\n";
    const struct {
        const char *what;
        Delivery d;
        Files files;
        // The CRC reports are spelled out because crc_report() takes contents, and no contents are
        // at hand for a made-up CRC. Inverting or flipping a bit of the real CRC is sure to give
        // another value.
        Lines reports;
    } cases[] = {
        {"whole", single(" size=5000", F, good_end), {{"s.bin", F}}, {}},
        {"no size, no CRC", single("", F, "=yend\n"), {{"s.bin", F}}, {}},
        {"empty", single(" size=0", "", "=yend size=0 crc32=00000000\n"), {{"s.bin", ""}}, {}},
        {"a size unlike the =ybegin line's", single(" size=4999", F, good_end), {{"s.bin", F}},
         {size_report("s.bin", 5000, 4999)}},
        {"a size unlike the =yend line's", single("", F, "=yend size=5001\n"), {{"s.bin", F}},
         {size_report("s.bin", 5000, 5001)}},
        {"a wrong CRC", single(" size=5000", F, "=yend size=5000 crc32=" + hex(crc32(F) ^ 1) + "\n"), {{"s.bin", F}},
         {"s.bin: yEnc CRC-32 " + hex(crc32(F)) + " where " + hex(crc32(F) ^ 1) + " was announced"}},
        {"a part CRC alone is the file's", single(" size=5000", F, "=yend size=5000 pcrc32=" + hex(~crc32(F)) + "\n"),
         {{"s.bin", F}}, {"s.bin: yEnc CRC-32 " + hex(crc32(F)) + " where " + hex(~crc32(F)) + " was announced"}},
        {"no =yend line", single(" size=5000", F, ""), {{"s.bin", F}}, {"s.bin: yEnc data cut short (no =yend line)"}},
        {"cut short", single(" size=5000", F.substr(0, 4000), ""), {{"s.bin", F.substr(0, 4000)}},
         {"s.bin: yEnc data cut short (no =yend line)", size_report("s.bin", 4000, 5000)}},
        {"other =y lines skipped", single(" size=5000", F, "=yother words\n" + good_end), {{"s.bin", F}}, {}},
    };
    for (const auto &c : cases) {
        for (int32_t chunk : {0, 3}) {
            SCOPED_TRACE(std::string(c.what) + ", chunk " + std::to_string(chunk));
            Scene run;
            EXPECT_EQ(run.take(c.d, chunk), left_after(c.d));
            EXPECT_EQ(scratch::shown(run.outputs()), scratch::shown(c.files));
            EXPECT_EQ(run.reports.take(), c.reports);
            // A file without part numbers is written at once and must never start a collection,
            // even when it is cut short.
            EXPECT_EQ(run.waiting(), Lines{});
        }
    }
}

} // namespace
