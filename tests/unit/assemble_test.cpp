// Split uuencoded files: pieces stored in their collection directory in any
// order, the count file of an unannounced total, descriptions, and assembly
// through the line-length rule that tells data from the text around it.
#include "collect/store.h"
#include "core/context.h"
#include "core/output.h"
#include "message/reader.h"
#include "test_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using dovra_test::list_files;
using dovra_test::MemStream;
using dovra_test::read_file;
using dovra_test::TempDir;
using dovra_test::write_file;
using Files = std::map<std::string, std::string>;

namespace {

std::string uuencode(const std::string &name, const std::string &data)
{
    return dovra_test::uu_encode(data, name);
}

// The lines after the begin line.
std::string uu_lines(const std::string &data)
{
    std::string text = uuencode("x", data);
    return text.substr(text.find('\n') + 1);
}

std::string bytes(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += static_cast<char>((i * 7 + 3) & 0xFF);
    return s;
}

// Each test gets its own TMPDIR and user, an output directory and a working
// directory (for "tempdesc.txt").
class Assemble : public testing::Test {
protected:
    TempDir tmp, out, cwd;
    std::string old_tmpdir, old_user;
    char start[4096] = "";
    std::vector<char> path = std::vector<char>(DOVRA_OUTPUT_PATH_CAPACITY, '\0');
    Output output = output_for_path(path.data());
    CallContext ctx{};

    void SetUp() override
    {
        if (const char *t = std::getenv("TMPDIR"))
            old_tmpdir = t;
        if (const char *u = std::getenv("USER"))
            old_user = u;
        setenv("TMPDIR", tmp.path.c_str(), 1);
        setenv("USER", "tester", 1);
        ASSERT_NE(getcwd(start, sizeof start), nullptr);
        ASSERT_EQ(chdir(cwd.path.c_str()), 0);
        ctx = {&output, 1, &default_settings(), nullptr, false};
    }
    void TearDown() override
    {
        EXPECT_EQ(chdir(start), 0);
        setenv("TMPDIR", old_tmpdir.c_str(), 1);
        if (old_user.empty())
            unsetenv("USER");
        else
            setenv("USER", old_user.c_str(), 1);
    }

    std::string dir_of(const std::string &id) const { return tmp.path + "/m-prts-tester/" + id; }

    // One uu_store_piece call over `body`; the first line is given apart, as
    // the scanner gives it. Returns what the reader left unread.
    std::string store(const char *name, int32_t number, int32_t total, const std::string &first,
                      const std::string &body)
    {
        std::string dir = out.path + "/";
        std::memcpy(path.data(), dir.c_str(), dir.size() + 1);
        MemStream stream(body);
        PartReader *r = reader_open(stream.host());
        output_begin_call(&output, nullptr);
        uu_store_piece(r, name, number, total, first.empty() ? nullptr : first.data(), first.size(), &ctx);
        output_end_call(&output);
        std::string rest;
        for (int c; (c = reader_getc(r)) != READER_END;)
            rest += static_cast<char>(c);
        reader_close(r);
        return rest;
    }

    // A whole uuencoded text as one piece: its begin line first, as found.
    std::string store_whole(const char *name, int32_t number, int32_t total, const std::string &text)
    {
        size_t nl = text.find('\n') + 1;
        return store(name, number, total, text.substr(0, nl), text.substr(nl));
    }

    Files outputs() const { return list_files(out.path); }
    // What waits in the per-user directory: its bookkeeping ("!done") aside.
    Files waiting() const
    {
        Files all = list_files(tmp.path + "/m-prts-tester");
        all.erase("!done");
        return all;
    }
};

TEST_F(Assemble, AWholeFileInOnePiece)
{
    // Sizes on and off a 45-byte line, empty, and ending on a full line.
    for (size_t n : {0, 1, 44, 45, 46, 90, 1000}) {
        SCOPED_TRACE(n);
        std::string data = bytes(n);
        std::string rest = store_whole(nullptr, 1, 0, uuencode("f" + std::to_string(n) + ".bin", data)
                                                          + "after the end\n");
        EXPECT_EQ(rest, "after the end\n"); // reading stops at "end"
        EXPECT_EQ(read_file(out.path + "/f" + std::to_string(n) + ".bin"), data);
        EXPECT_EQ(waiting(), Files{}); // "unknown" is gone
    }
    EXPECT_EQ(outputs().size(), 7u);
}

TEST_F(Assemble, TheCatExample)
{
    store_whole(nullptr, 1, 0, "begin 644 cat.txt\n#8V%T\n`\nend\n");
    EXPECT_EQ(outputs(), (Files{{"cat.txt", "cat"}}));
}

TEST_F(Assemble, AnnouncedPiecesInAnyOrder)
{
    std::string data = bytes(300);
    std::string text = uuencode("three.bin", data);
    // Cut between data lines, with posting text around each piece's data.
    std::vector<std::string> lines;
    for (size_t p = 0; p < text.size();) {
        size_t nl = text.find('\n', p) + 1;
        lines.push_back(text.substr(p, nl - p));
        p = nl;
    }
    // begin, six "M" lines, the short line, "`", "end": each piece holds an
    // "M" line, as splitters cut them, so each resumes the decoder.
    ASSERT_EQ(lines.size(), 10u);
    std::string pieces[3];
    for (size_t i = 0; i < lines.size(); i++)
        pieces[i < 4 ? 0 : i < 6 ? 1 : 2] += lines[i];
    pieces[0] = "Some words before the data\n" + pieces[0] + "-- \nsignature\n";
    pieces[1] = "From: poster@example.org\nSubject: three.bin (2/3)\n\n" + pieces[1] + "cut here\n";
    pieces[2] = "Path: news\n\n" + pieces[2];
    for (const auto &order : std::vector<std::vector<int>>{{2, 3, 1}, {1, 3, 2}}) {
        SCOPED_TRACE(testing::PrintToString(order));
        for (size_t i = 0; i < order.size(); i++) {
            store("three.bin", order[i], 3, "", pieces[order[i] - 1]);
            if (i + 1 < order.size()) {
                EXPECT_TRUE(outputs().empty());
            }
        }
        EXPECT_EQ(outputs(), (Files{{"three.bin", data}}));
        EXPECT_EQ(waiting(), Files{});
        dovra_test::remove_tree(out.path + "/three.bin");
        dovra_test::remove_tree(tmp.path + "/m-prts-tester/!done"); // the same pieces count again
    }
}

TEST_F(Assemble, AnUnannouncedTotalComesFromThePieceThatEnds)
{
    std::string text = uuencode("u.bin", bytes(200));
    size_t a = text.find('\n', text.size() / 3) + 1, b = text.find('\n', 2 * text.size() / 3) + 1;
    store("u.bin", 1, 0, "", text.substr(0, a));
    EXPECT_EQ(list_files(dir_of("u.bin")), (Files{{"1", text.substr(0, a)}}));
    store("u.bin", 3, 0, "", text.substr(b) + "trailer\n");
    EXPECT_EQ(read_file(dir_of("u.bin") + "/count"), "3\n");
    EXPECT_TRUE(outputs().empty());
    store("u.bin", 2, 0, "", text.substr(a, b - a));
    EXPECT_EQ(outputs(), (Files{{"u.bin", bytes(200)}}));
}

TEST_F(Assemble, OnlyAnExactEndLineEndsAPieceOfUnknownTotal)
{
    for (const char *end : {"end \n", "end\r\n", "END\n"}) {
        SCOPED_TRACE(end);
        std::string rest = store("e.txt", 1, 0, "", std::string("begin 644 e.txt\n#8V%T\n`\n") + end + "more\n");
        EXPECT_EQ(rest, "");
        EXPECT_EQ(read_file(dir_of("e.txt") + "/1"), std::string("begin 644 e.txt\n#8V%T\n`\n") + end + "more\n");
        EXPECT_TRUE(outputs().empty());
    }
    // With an announced total "end" is copied like any other line.
    std::string rest = store("k.txt", 2, 3, "", "`\nend\nafter\n");
    EXPECT_EQ(rest, "");
    EXPECT_EQ(read_file(dir_of("k.txt") + "/2"), "`\nend\nafter\n");
}

TEST_F(Assemble, DescriptionsGoToTempdescInTheWorkingDirectory)
{
    DescFile *d = desc_file_open("d.bin", &ctx);
    ASSERT_NE(d, nullptr);
    desc_file_write(d, "first description\n", 18);
    desc_file_close(d, false);
    EXPECT_EQ(desc_file_open("d.bin", &ctx), nullptr); // the first one stays
    // A part-0 posting overwrites it.
    store("d.bin", 0, 1, "", "the poster's words\r\nline two\n");
    EXPECT_EQ(read_file(dir_of("d.bin") + "/0"), "the poster's words\r\nline two\n");
    store_whole("d.bin", 1, 1, uuencode("d.bin", "data"));
    EXPECT_EQ(outputs(), (Files{{"d.bin", "data"}}));
    EXPECT_EQ(read_file(cwd.path + "/tempdesc.txt"), "the poster's words\r\nline two\n");
    EXPECT_EQ(waiting(), Files{});

    // Pieces without a begin line write nothing, and are removed all the same.
    store("none", 1, 1, "", "just text\n");
    EXPECT_EQ(outputs().size(), 1u);
    EXPECT_EQ(waiting(), Files{});
}

// The command's output: the description beside the file it describes,
// never a tempdesc.txt; and listings that store nothing.
TEST_F(Assemble, TheCommandKeepsDescriptionsBesideTheirFiles)
{
    output.descriptions = DescriptionPlace::beside;
    store("d.bin", 0, 1, "", "the poster's words\n");
    store_whole("d.bin", 1, 1, uuencode("d.bin", std::string(100, 'x')));
    EXPECT_EQ(outputs(), (Files{{"d.bin", std::string(100, 'x')}, {"d.bin.desc.txt", "the poster's words\n"}}));
    EXPECT_EQ(std::string(path.data()), out.path + "/d.bin"); // the file described is the last path
    EXPECT_EQ(list_files(cwd.path), Files{});
    EXPECT_EQ(waiting(), Files{});

    // Without a begin line the description goes with the pieces.
    store("none", 0, 1, "", "words\n");
    store("none", 1, 1, "", "just text\n");
    EXPECT_EQ(outputs().size(), 2u);
    EXPECT_EQ(waiting(), Files{});

    // dovramain's: tempdesc.txt in the current directory.
    output.descriptions = DescriptionPlace::tempdesc;
    store("t.bin", 0, 1, "", "words\n");
    store_whole("t.bin", 1, 1, uuencode("t.bin", "t"));
    EXPECT_EQ(list_files(cwd.path), (Files{{"tempdesc.txt", "words\n"}}));
    EXPECT_EQ(outputs().count("tempdesc.txt"), 0u);
}

void remember_piece(void *context, const char *type, const char *id, int32_t number, int32_t total, uint64_t size)
{
    static_cast<std::vector<std::string> *>(context)->push_back(std::string(type) + " " + id + " "
                                                                + std::to_string(number) + "/"
                                                                + std::to_string(total) + " " + std::to_string(size));
}

void remember_file(void *context, const char *name, const char *type, uint64_t size, const char *)
{
    static_cast<std::vector<std::string> *>(context)->push_back(std::string(name) + " " + type + " "
                                                                + std::to_string(size));
}

TEST_F(Assemble, AListingStoresNoPiece)
{
    std::vector<std::string> seen;
    const OutputHooks hooks = {nullptr, remember_file, remember_piece, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    output.mode = OutputMode::list;
    output.hooks = &hooks;
    output.host = &seen;
    EXPECT_EQ(store("l.bin", 2, 0, "M\n", "line\nend\nafter\n"), "after\n");
    store("l.bin", 1, 3, "", "abc\n");
    // A file that begins and ends in its one piece is told as a file.
    std::string whole = uuencode("../w.bin", std::string(100, 'w'));
    EXPECT_EQ(store_whole("w", 1, 0, whole + "after\n"), "after\n");
    store_whole("w", 1, 1, whole);
    EXPECT_EQ(seen, (std::vector<std::string>{"application/x-uuencode l.bin 2/0 11",
                                              "application/x-uuencode l.bin 1/3 4",
                                              "w.bin application/octet-stream 100",
                                              "w.bin application/octet-stream 100"}));
    EXPECT_EQ(list_files(tmp.path), Files{});
}

TEST_F(Assemble, OddBeginLines)
{
    const struct {
        std::string begin;
        Files files;
    } cases[] = {
        {"begin  644 x", {{"644", "cat"}}},        // two blanks: the mode run is empty
        {"begin 644 my file.txt", {{"my", "cat"}}}, // a name holds no blanks
        {"begin 644 ../../x", {{"x", "cat"}}},     // only the last component counts
        {"begin 644 dir\\sub\\y", {{"y", "cat"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.begin);
        store_whole(nullptr, 1, 0, c.begin + "\n#8V%T\n`\nend\n");
        EXPECT_EQ(outputs(), c.files);
        for (const auto &f : outputs())
            unlink((out.path + "/" + f.first).c_str());
    }
    EXPECT_TRUE(list_files(cwd.path).empty());
    EXPECT_TRUE(list_files(tmp.path).size() == 1);

    // No name after the mode: nothing is decoded, and the pieces, which
    // never can be, go.
    store_whole("noname", 1, 1, "begin 644 \n#8V%T\n`\nend\n");
    EXPECT_TRUE(outputs().empty());
    EXPECT_EQ(waiting(), Files{});
}

TEST_F(Assemble, WhatTheLineLengthRuleMakesOfDamagedData)
{
    // "end" as the very last bytes, without a newline: not recognised, the
    // held last line is lost, the rest is kept.
    std::string data = bytes(50);
    std::string text = uuencode("cut.bin", data);
    text.pop_back();
    store_whole("cut.bin", 1, 1, text);
    EXPECT_EQ(outputs(), (Files{{"cut.bin", data.substr(0, 45)}}));
    unlink((out.path + "/cut.bin").c_str());

    // An empty line right after "begin" fixes the data line length at 1:
    // every "M" line is longer and nothing is decoded.
    store_whole("empty.bin", 1, 1, "begin 644 empty.bin\n\n" + uu_lines(bytes(90)));
    EXPECT_EQ(outputs(), (Files{{"empty.bin", ""}}));
}

TEST_F(Assemble, TheBinHexAnnouncementIsRecognisedAndSkipped)
{
    store("hqx", 1, 2, "", "(This file must be converted with BinHex 4.0)\n:data\n");
    store("hqx", 2, 2, "", "more:\n");
    EXPECT_TRUE(outputs().empty());
    EXPECT_EQ(waiting(), Files{});
}

TEST_F(Assemble, PieceFilesKeepEveryByte)
{
    std::string odd = std::string("line with \0 a NUL\r\n", 19) + std::string(3000, 'x') + "\n\x1a\n";
    store("keep", 1, 2, "", odd);
    EXPECT_EQ(read_file(dir_of("keep") + "/1"), odd);
}

} // namespace
