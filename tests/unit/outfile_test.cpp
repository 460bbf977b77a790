// Output files: naming in the caller's directory, numeric suffixes from the
// process-wide counter, exclusive creation, long names, failures.
#include "core/context.h"
#include "core/outfile.h"
#include "core/output.h"
#include "lone_output.h"
#include "test_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

using dovra_test::list_files;
using dovra_test::read_file;
using dovra_test::TempDir;
using dovra_test::write_file;
using Files = std::map<std::string, std::string>;

namespace {

// Counts the terminating NUL, so the longest path that fits is CAP - 1 bytes. The length tests
// below derive their numbers from that.
const size_t CAP = DOVRA_OUTPUT_PATH_CAPACITY;

// The host's path buffer, with guard bytes after its capacity.
struct PathBuffer {
    // The first CAP bytes are what the output may use; the 64 after them are guards that must keep
    // their '#'.
    std::vector<char> bytes;
    explicit PathBuffer(const std::string &text) : bytes(CAP + 64, '#')
    {
        // The text and its NUL must both fit in the capacity, or the copy would itself overwrite
        // guard bytes.
        EXPECT_LT(text.size(), CAP);
        std::memcpy(bytes.data(), text.c_str(), text.size() + 1);
    }
    char *data() { return bytes.data(); }
    std::string text() const { return bytes.data(); }
    // Checks both ways a path could overrun: a changed byte after the capacity, and a path left
    // without its NUL inside it. The second matters to text(), which reads up to the first NUL.
    bool guard_intact() const
    {
        for (size_t i = CAP; i < bytes.size(); i++)
            if (bytes[i] != '#')
                return false;
        return std::memchr(bytes.data(), '\0', CAP) != nullptr;
    }
};

// A snapshot taken when the open returns, so it stays valid after the file is closed and the
// buffer is used again.
struct Opened {
    bool ok = false;
    std::string path; // the buffer afterwards
    std::string err;  // what was reported on stderr
};

// Opens `name` (null: generated) with `buffer` as OutputPath, writes
// `content` and closes the file.
Opened open_write(const char *name, PathBuffer &buffer, const std::string &content = "new")
{
    // Only the open is captured. Anything reported by the write or the close goes to the real
    // stderr and not into err.
    testing::internal::CaptureStderr();
    // The output edits this buffer in place: it reads the directory from it and leaves the path it
    // tried there, which is why the path is read back afterwards, on failure too.
    OutFile *f = dovra_test::open_in_buffer(name, buffer.data());
    Opened o;
    o.err = testing::internal::GetCapturedStderr();
    o.path = buffer.text();
    o.ok = f != nullptr;
    if (f) {
        outfile_write(f, content.data(), content.size());
        outfile_close(f);
    }
    // Being here, the guard check covers each open made through this helper, whatever the test
    // itself looks at.
    EXPECT_TRUE(buffer.guard_intact());
    return o;
}

Opened open_in(const TempDir &dir, const char *name, const std::string &content = "new")
{
    // A new buffer for each call, ending in a slash so that the whole of dir.path counts as the
    // directory. Tests about what an earlier call leaves in the buffer use open_write with a
    // buffer of their own.
    PathBuffer buffer(dir.path + "/");
    return open_write(name, buffer, content);
}

// The numeric suffix of `path` after `prefix` + ".", or -1.
long suffix_of(const std::string &path, const std::string &prefix)
{
    // With the prefix "/d/r.pdf", "/d/r.pdf.12" gives 12, while "/d/r.pdf" and "/d/r.pdf.1.2" give
    // -1.
    if (path.compare(0, prefix.size() + 1, prefix + ".") != 0)
        return -1;
    std::string digits = path.substr(prefix.size() + 1);
    // Tested before stol, which would throw on an empty string and would accept a sign, leading
    // blanks or trailing text.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stol(digits);
}

// The counter is process-wide and never reset, so every expectation here is
// relative to the first suffix this test observes.
TEST(Outfile, SuffixesComeFromOneProcessWideCounter)
{
    TempDir d;
    Opened first = open_in(d, "report.pdf", "one");
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.path, d.file("report.pdf"));

    Opened second = open_in(d, "report.pdf", "two");
    ASSERT_TRUE(second.ok);
    // The number depends on which tests ran earlier in the process, so it is only known to be at
    // least 1. With n = 5, the later files must be report.pdf.6, notes.txt.7 and, as a.txt.8 is
    // planted below, a.txt.9.
    long n = suffix_of(second.path, d.file("report.pdf"));
    ASSERT_GE(n, 1) << second.path;

    // Formed from the first candidate (never report.pdf.N.M), the counter one up.
    Opened third = open_in(d, "report.pdf", "three");
    EXPECT_EQ(third.path, d.file("report.pdf." + std::to_string(n + 1)));

    // Another name shares the counter.
    write_file(d.file("notes.txt"), "old notes");
    Opened notes = open_in(d, "notes.txt");
    EXPECT_EQ(notes.path, d.file("notes.txt." + std::to_string(n + 2)));

    // The counter rises for every candidate tried, taken or free.
    write_file(d.file("a.txt"), "a");
    // Takes the very candidate the counter offers next, so the open has to try n + 3, find it in
    // use and go on to n + 4.
    write_file(d.file("a.txt." + std::to_string(n + 3)), "a3");
    Opened a = open_in(d, "a.txt");
    EXPECT_EQ(a.path, d.file("a.txt." + std::to_string(n + 4)));

    auto files = list_files(d.path);
    EXPECT_EQ(files["report.pdf"], "one");
    EXPECT_EQ(files["report.pdf." + std::to_string(n)], "two");
    EXPECT_EQ(files["report.pdf." + std::to_string(n + 1)], "three");
    EXPECT_EQ(files["notes.txt"], "old notes");
    EXPECT_EQ(files["a.txt." + std::to_string(n + 3)], "a3");
    // Three report.pdf files, two for notes.txt and three for a.txt. Since files[...] adds an
    // entry for a missing key, the contents are compared as well as the number.
    EXPECT_EQ(files.size(), 8u);
}

TEST(Outfile, OnlyTheFinalComponentOfTheNameIsUsed)
{
    // Either slash separates, and the last one of either kind decides: a/b\c.txt gives c.txt and
    // a\b/c2.txt gives c2.txt. Each row needs a final name of its own, because a repeated one
    // would get a numeric suffix and miss its expected path.
    struct Case {
        const char *name;
        const char *file;
    } cases[] = {
        {"../x/evil.txt", "evil.txt"},
        {"..\\..\\evil2.txt", "evil2.txt"},
        {"a/b\\c.txt", "c.txt"},
        {"a\\b/c2.txt", "c2.txt"},
        {"/etc/passwd", "passwd"},
        {"C:\\Windows\\win.ini", "win.ini"},
        {"./.hidden", ".hidden"},
        {"dots..", "dots.."},
    };
    TempDir d;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Opened o = open_in(d, c.name);
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(o.path, d.file(c.file));
        EXPECT_EQ(o.err, "");
    }
    // One file for each row shows that no directory was made for the parts of the name that were
    // cut off.
    EXPECT_EQ(list_files(d.path).size(), sizeof cases / sizeof cases[0]);
}

TEST(Outfile, NamesOfADirectoryFailWithAReport)
{
    TempDir d;
    write_file(d.file("x"), "x");
    // After the cut each of these names is empty, "." or "..", so the path is a directory and
    // cannot be created as a file. "docs/" leaves nothing after its slash, and "x/.." leaves "..".
    struct Case {
        const char *name;
        std::string path; // the buffer afterwards: the path that failed
    } cases[] = {
        {"", d.path + "/"},
        {".", d.path + "/."},
        {"..", d.path + "/.."},
        {"docs/", d.path + "/"},
        {"docs\\", d.path + "/"},
        {"x/..", d.path + "/.."},
        {"a/./", d.path + "/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Opened o = open_in(d, c.name);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.path, c.path);
        // The report has to begin with the failed path and ": "; the reason after that is not
        // compared.
        EXPECT_EQ(o.err.compare(0, c.path.size() + 2, c.path + ": "), 0) << o.err;
    }
    EXPECT_EQ(list_files(d.path).size(), 1u);
    EXPECT_EQ(read_file(d.file("x")), "x");
}

TEST(Outfile, GeneratedNamesLandInTheOutputDirectory)
{
    TempDir d;
    Opened a = open_in(d, nullptr, "A");
    Opened b = open_in(d, nullptr, "B");
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_NE(a.path, b.path);
    for (const auto *o : {&a, &b}) {
        ASSERT_EQ(o->path.compare(0, d.path.size() + 1, d.path + "/"), 0);
        // The buffer holds the full path, so the directory and its slash are taken off before the
        // name's form is checked.
        EXPECT_TRUE(dovra_test::is_generated_name(o->path.substr(d.path.size() + 1))) << o->path;
    }
    EXPECT_EQ(list_files(d.path).size(), 2u);
    // Nothing is left in the temporary directory the generator used.
    for (const auto &f : list_files(std::getenv("TEMP")))
        EXPECT_FALSE(dovra_test::is_generated_name(f.first)) << f.first;

    // Without TEMP the generator picks its own directory; the file still
    // lands in the output directory.
    std::string saved = std::getenv("TEMP");
    // TEMP must be set when this test starts. Its value was copied into a string first, because
    // the pointer getenv returns need not survive a change to the environment.
    unsetenv("TEMP");
    Opened c = open_in(d, nullptr);
    // Put back before the result is checked, so that later tests in the process find TEMP as it
    // was.
    setenv("TEMP", saved.c_str(), 1);
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.path.compare(0, d.path.size() + 1, d.path + "/"), 0);
}

TEST(Outfile, ExistingFilesAndLinksAreNeverWritten)
{
    TempDir d, elsewhere;
    write_file(d.file("keep.txt"), "original");
    write_file(elsewhere.file("target"), "target bytes");
    ASSERT_EQ(symlink(elsewhere.file("target").c_str(), d.file("link.txt").c_str()), 0);
    // A link whose target does not exist. An open that creates files without insisting on a new
    // one would follow it and make the target in the other directory.
    ASSERT_EQ(symlink(elsewhere.file("missing").c_str(), d.file("dangling.txt").c_str()), 0);
    ASSERT_EQ(mkdir(d.file("sub").c_str(), 0700), 0);

    // A plain file, a link, a dangling link and a directory all count as a name in use: the open
    // moves on to a numbered name instead of failing.
    for (const char *name : {"keep.txt", "link.txt", "dangling.txt", "sub"}) {
        SCOPED_TRACE(name);
        Opened o = open_in(d, name, "NEW");
        ASSERT_TRUE(o.ok);
        EXPECT_GE(suffix_of(o.path, d.file(name)), 1) << o.path;
        EXPECT_EQ(read_file(o.path), "NEW");
    }
    EXPECT_EQ(read_file(d.file("keep.txt")), "original");
    EXPECT_EQ(read_file(elsewhere.file("target")), "target bytes");
    // The dangling link's target must still be absent, which shows that the link was not followed
    // even briefly.
    EXPECT_EQ(access(elsewhere.file("missing").c_str(), F_OK), -1);
    EXPECT_EQ(list_files(elsewhere.path).size(), 1u);
}

TEST(Outfile, BufferHoldingAFilePathIsCutToItsDirectory)
{
    TempDir d;
    // No last.bin is created, so the text of the buffer alone tells where the directory ends:
    // everything after the last slash goes, and r.pdf takes its place.
    PathBuffer buffer(d.file("last.bin"));
    Opened o = open_write("r.pdf", buffer);
    EXPECT_EQ(o.path, d.file("r.pdf"));
    // Each call cuts back to the directory: names never pile up.
    o = open_write("s.pdf", buffer);
    EXPECT_EQ(o.path, d.file("s.pdf"));
}

TEST(Outfile, BufferWithoutASeparatorGetsTheNameAppended)
{
    TempDir d;
    char saved[PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    // A path without a slash is relative to the working directory, which the whole process shares.
    // It is therefore changed for the one open only and put back before the results are checked.
    ASSERT_EQ(chdir(d.path.c_str()), 0);
    PathBuffer buffer("out");
    Opened o = open_write("a.txt", buffer, "A");
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_TRUE(o.ok);
    // With no slash there is no directory part to cut back to, so "out" stays as a prefix of the
    // file's name.
    EXPECT_EQ(o.path, "outa.txt");
    EXPECT_EQ(read_file(d.file("outa.txt")), "A");
}

// A directory whose path (with its separator) is exactly `length` bytes.
std::string deep_directory(const TempDir &base, size_t length)
{
    // Grows the path one component at a time, each at most 200 bytes because file systems refuse
    // very long ones. The length must leave room for at least one more character after the base
    // directory, besides the slashes.
    std::string path = base.path;
    while (path.size() + 1 < length) {
        // Each component adds "/" and `take` bytes; the last one fills up.
        size_t left = length - 1 - path.size();
        // Normally adds 201 bytes, slash included. With 202 left that would leave 1, room for a
        // slash but no name, so 199 are taken instead: 200 bytes go, 2 remain, and the last
        // component is a single d.
        size_t take = left <= 201 ? left - 1 : (left - 201 == 1 ? 199 : 200);
        path += "/" + std::string(take, 'd');
        if (mkdir(path.c_str(), 0700) != 0)
            ADD_FAILURE() << "mkdir " << path.size() << ": " << std::strerror(errno);
    }
    path += "/";
    EXPECT_EQ(path.size(), length);
    return path;
}

TEST(Outfile, LongNamesAreShortenedKeepingTheExtension)
{
    TempDir base;
    // Leaves 149 bytes for the name, since CAP - 1 is the longest path. The 204-byte name is cut
    // to 145 bytes of stem and the 4 of ".pdf".
    const size_t dir_len = CAP - 150;
    std::string dir = deep_directory(base, dir_len);
    std::string stem(200, 's');

    PathBuffer buffer(dir);
    Opened o = open_write((stem + ".pdf").c_str(), buffer, "long");
    ASSERT_TRUE(o.ok) << o.err;
    EXPECT_EQ(o.path.size(), CAP - 1);
    EXPECT_EQ(o.path, dir + std::string(CAP - 1 - dir_len - 4, 's') + ".pdf");
    EXPECT_EQ(read_file(o.path), "long");

    // The same name again: the suffix fits too, the stem gives way.
    Opened again = open_write((stem + ".pdf").c_str(), buffer, "again");
    ASSERT_TRUE(again.ok) << again.err;
    EXPECT_LE(again.path.size(), CAP - 1);
    // The name must fill the room exactly, so no more of the stem is lost than the suffix needs:
    // with a one-digit number, 149 - 4 - 2 leaves 143 bytes of it.
    EXPECT_EQ(again.path.size(), CAP - 1);
    std::string component = again.path.substr(dir_len);
    size_t dot = component.rfind(".pdf.");
    ASSERT_NE(dot, std::string::npos) << component;
    EXPECT_EQ(component.substr(0, dot), std::string(dot, 's'));
    // What follows the dot is "pdf.N", so "pdf" serves as the prefix and the number must be all
    // that is left.
    EXPECT_GE(suffix_of(component.substr(dot + 1), "pdf"), 1) << component;
    EXPECT_EQ(read_file(again.path), "again");

    // A UTF-8 stem is not cut inside a character.
    std::string utf8;
    for (int i = 0; i < 100; i++)
        utf8 += "\xc3\xa9"; // é
    Opened u = open_write((utf8 + ".txt").c_str(), buffer, "u");
    ASSERT_TRUE(u.ok) << u.err;
    std::string ustem = u.path.substr(dir_len, u.path.size() - dir_len - 4);
    // After ".txt" there are 145 bytes of room, an odd number, and each character takes two. The
    // stem must stop at 144 bytes, leaving one unused.
    EXPECT_EQ(ustem.size() % 2, 0u);
    EXPECT_EQ(ustem, utf8.substr(0, ustem.size()));
}

TEST(Outfile, NameThatCannotFitIsRefusedWithoutWritingPastTheBuffer)
{
    // Not even a one-character stem and the extension fit after this directory.
    const std::string top = "/nonexistent-dovra-dir/";
    // Leaves 4 bytes for the name before the NUL, just the length of ".pdf", so even a one-byte
    // stem does not fit.
    std::string dir = top + std::string(CAP - 5 - top.size() - 1, 'd') + "/";
    ASSERT_EQ(dir.size(), CAP - 5);
    PathBuffer buffer(dir);
    Opened o = open_write("a.pdf", buffer);
    EXPECT_FALSE(o.ok);
    EXPECT_NE(o.err.find("a.pdf: "), std::string::npos) << o.err.substr(0, 40);
    EXPECT_LT(o.path.size(), CAP);

    // An extension longer than the room left is refused the same way.
    TempDir d;
    PathBuffer small(d.path + "/");
    std::string ext = "x." + std::string(CAP, 'e');
    Opened e = open_write(ext.c_str(), small);
    EXPECT_FALSE(e.ok);
    EXPECT_FALSE(e.err.empty());
    EXPECT_TRUE(list_files(d.path).empty());

    // A stem whose one two-byte character leaves one byte of room is not cut
    // in half: the name is refused and the buffer names the directory.
    std::string half = "\xc3\xa9." + std::string(253, 'x');
    Opened h = open_write(half.c_str(), small);
    EXPECT_FALSE(h.ok);
    EXPECT_NE(h.err.find("File name too long"), std::string::npos) << h.err;
    EXPECT_EQ(h.path, d.path + "/");
    EXPECT_TRUE(list_files(d.path).empty());
}

TEST(Outfile, NameLongerThanTheFileSystemAllowsIsShortened)
{
    // File systems take at most 255 bytes in one component.
    TempDir d;
    std::string name = std::string(300, 'n') + ".tar.gz";
    Opened o = open_in(d, name.c_str(), "big");
    ASSERT_TRUE(o.ok) << o.err;
    std::string component = o.path.substr(d.path.size() + 1);
    EXPECT_LE(component.size(), 255u);
    // Only the last extension is sure to survive; ".tar" counts as part of the stem and may be
    // cut.
    EXPECT_EQ(component.substr(component.size() - 3), ".gz");
    EXPECT_EQ(component.substr(0, 10), std::string(10, 'n'));

    Opened again = open_in(d, name.c_str(), "big2");
    ASSERT_TRUE(again.ok) << again.err;
    // The numeric suffix has to fit within the same 255 bytes, so it cannot simply be added to the
    // name already shortened.
    EXPECT_LE(again.path.size() - d.path.size() - 1, 255u);
    EXPECT_EQ(list_files(d.path).size(), 2u);
}

struct Seen {
    // Both lists grow together in remember, so files[i] and errors[i] describe the same call.
    std::vector<std::pair<std::string, uint64_t>> files;
    std::vector<int> errors;
};

void remember(void *context, const char *path, uint64_t size, int error, bool, const char *, const char *)
{
    static_cast<Seen *>(context)->files.emplace_back(path, size);
    static_cast<Seen *>(context)->errors.push_back(error);
}

// Filled by position: the first member is the one called for a closed file, and the rest stay
// null.
const OutputHooks REMEMBER = {remember, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

TEST(Outfile, ObserverHearsOfEveryClosedFile)
{
    TempDir d;
    Seen seen;
    dovra_test::set_lone_hooks(&REMEMBER, &seen);
    PathBuffer buffer(d.path + "/");
    testing::internal::CaptureStderr();
    OutFile *f = dovra_test::open_in_buffer("o.bin", buffer.data());
    ASSERT_NE(f, nullptr);
    // More than two buffers and not a whole number of them, so the content goes out over several
    // flushes with a remainder for the close. The byte added after it makes the expected size
    // big.size() + 1.
    std::string big(OUTFILE_BUFFER * 2 + 5, 'b');
    outfile_write(f, big.data(), big.size());
    outfile_putc(f, 'x');
    outfile_close(f);
    EXPECT_EQ(dovra_test::open_in_buffer("", buffer.data()), nullptr); // a failure is observed too
    testing::internal::GetCapturedStderr();
    // The lone output serves the whole process and seen is a local of this test, so a hook left in
    // place would later write through a dangling pointer.
    dovra_test::set_lone_hooks(nullptr, nullptr);
    ASSERT_EQ(seen.files.size(), 2u);
    EXPECT_EQ(seen.files[0].first, d.file("o.bin"));
    EXPECT_EQ(seen.files[0].second, big.size() + 1);
    EXPECT_EQ(seen.errors[0], 0);
    EXPECT_EQ(read_file(d.file("o.bin")), big + "x");
    EXPECT_EQ(seen.files[1].first, d.path + "/");
    // The empty name makes the path the directory itself. The observer gets that path and the
    // error although no OutFile was ever returned.
    EXPECT_EQ(seen.errors[1], EISDIR);
}

TEST(Outfile, WriteThatFailsMidwayIsReportedOnce)
{
    TempDir d;
    Seen seen;
    dovra_test::set_lone_hooks(&REMEMBER, &seen);
    PathBuffer buffer(d.path + "/");
    OutFile *f = dovra_test::open_in_buffer("full.bin", buffer.data());
    ASSERT_NE(f, nullptr);
    // A device that is always full stands for the disk filling up.
    std::FILE *full = std::fopen("/dev/full", "wb");
    if (!full) {
        outfile_close(f);
        dovra_test::set_lone_hooks(nullptr, nullptr);
        GTEST_SKIP() << "no /dev/full";
    }
    // The file opened by name is closed before its stream is replaced; from then on outfile_close
    // owns the full device's stream.
    std::fclose(f->file);
    f->file = full;
    // Without stdio's buffer each write reaches the device at once and fails there. setvbuf has to
    // come before any other use of the stream.
    std::setvbuf(full, nullptr, _IONBF, 0);
    testing::internal::CaptureStderr();
    std::string big(OUTFILE_BUFFER * 3, 'b');
    outfile_write(f, big.data(), big.size());
    outfile_putc(f, 'x');
    outfile_close(f);
    std::string err = testing::internal::GetCapturedStderr();
    dovra_test::set_lone_hooks(nullptr, nullptr);
    // Three buffers and one more byte give several chances to fail, yet the whole of stderr must
    // be this one line.
    EXPECT_EQ(err, d.file("full.bin") + ": " + std::strerror(ENOSPC) + "\n");
    ASSERT_EQ(seen.errors.size(), 1u);
    EXPECT_EQ(seen.errors[0], ENOSPC);
    EXPECT_EQ(seen.files[0].second, 0u);
}

} // namespace

namespace {

// Swaps the output directory for a link to `elsewhere` once the first file
// of the message is closed.
struct Swap {
    std::string out, moved, elsewhere;
    // The hook runs for both files of the message, but the directory can be swapped only once.
    bool done = false;
};

void swap_after_first(void *context, const char *, uint64_t, int, bool, const char *, const char *)
{
    Swap *s = static_cast<Swap *>(context);
    if (s->done)
        return;
    s->done = true;
    // The rename comes first because symlink fails while its name is still in use.
    ASSERT_EQ(rename(s->out.c_str(), s->moved.c_str()), 0);
    ASSERT_EQ(symlink(s->elsewhere.c_str(), s->out.c_str()), 0);
}

} // namespace

TEST(Outfile, ADirectorySwappedForALinkDuringACallKeepsItsFiles)
{
    TempDir base, elsewhere;
    Swap s{base.file("out"), base.file("moved"), elsewhere.path};
    ASSERT_EQ(mkdir(s.out.c_str(), 0700), 0);
    std::string message = "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: a/b; name=one\n\n1\n"
                          "--b\nContent-Type: a/b; name=two\n\n2\n--b--\n";
    dovra_test::MemStream stream(message);
    std::vector<char> path(CAP, '\0');
    std::string dir = s.out + "/";
    // Copies no NUL; the zeros the vector was filled with end the string.
    std::memcpy(path.data(), dir.c_str(), dir.size());
    // dovramain's output, with a hook.
    const OutputHooks hooks = {swap_after_first, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    Output output = output_for_path(path.data());
    output.hooks = &hooks;
    output.host = &s;
    extract_message(stream.host(), &output, default_settings());
    EXPECT_TRUE(s.done);
    // The path now leads to elsewhere, so the second file ends up beside the first only if the
    // path is not looked up again during the call.
    EXPECT_TRUE(list_files(elsewhere.path).empty());
    EXPECT_EQ(list_files(s.moved), (std::map<std::string, std::string>{{"one", "1"}, {"two", "2"}}));
}

// A held OutFile keeps its bytes up to the limit and creates nothing; past
// it, it becomes the named file, the held bytes first, whatever the writes'
// sizes against the buffer; listing, it becomes a counter.
TEST(Outfile, HeldBytesStayInMemoryUpToTheLimitThenGoToTheFile)
{
    std::string content;
    // The pattern repeats every 251 bytes, so a block lost, doubled or out of place shows in the
    // comparison unless it is off by a multiple of that.
    for (size_t i = 0; i < 3 * OUTFILE_BUFFER + 17; i++)
        content.push_back(static_cast<char>(i * 7 % 251));
    // Content is held as long as its size does not exceed the limit: a size equal to the limit
    // stays in memory and one byte more goes to the file. The last row wants a non-null result for
    // no bytes at all, so an empty content is not mistaken for a file.
    struct Case {
        size_t limit, size;
        bool held;
    } cases[] = {
        {content.size(), content.size(), true},
        {OUTFILE_BUFFER, OUTFILE_BUFFER, true},
        {OUTFILE_BUFFER, OUTFILE_BUFFER + 1, false},
        {OUTFILE_BUFFER + 100, content.size(), false},
        {10, content.size(), false},
        {0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", size " << c.size);
        TempDir d;
        PathBuffer buffer(d.path + "/");
        Output output = output_for_path(buffer.data());
        output_begin_call(&output, nullptr);
        OutFile *f = output_open_held(&output, "winmail.dat", nullptr, c.limit);
        // Writes of odd sizes, so that flushes fall anywhere.
        for (size_t at = 0; at < c.size; at += 999)
            outfile_write(f, content.data() + at, std::min<size_t>(999, c.size - at));
        size_t size = 0;
        // A non-null result hands the bytes to the caller, who frees them and does not close f.
        // Null means f is still open and has to be closed.
        unsigned char *held = outfile_take_held(f, &size);
        EXPECT_EQ(held != nullptr, c.held);
        if (held) {
            EXPECT_EQ(std::string(reinterpret_cast<char *>(held), size), content.substr(0, c.size));
            EXPECT_TRUE(list_files(d.path).empty());
            std::free(held);
        } else {
            outfile_close(f);
            EXPECT_EQ(list_files(d.path), (std::map<std::string, std::string>{{"winmail.dat", content.substr(0, c.size)}}));
        }
        output_end_call(&output);
    }
    // Listing, it becomes a listed count.
    Output listing = output_for_path(nullptr);
    listing.mode = OutputMode::list;
    OutFile *counter = output_open_held(&listing, nullptr, nullptr, 5);
    outfile_write(counter, content.data(), 1000);
    size_t size = 0;
    // Null although nothing went to disk: a thousand bytes are past the limit of 5, and a listing
    // keeps only their count.
    EXPECT_EQ(outfile_take_held(counter, &size), nullptr);
    outfile_flush(counter);
    EXPECT_EQ(counter->written, 1000u);
    outfile_close(counter);
}

namespace {

void note_file(void *host, const char *path, uint64_t, int error, bool, const char *, const char *)
{
    std::string p = path;
    // Keeps the final component, followed by the error's text if there was one. A path without a
    // slash is kept whole, as npos + 1 wraps to 0.
    static_cast<std::vector<std::string> *>(host)->push_back(p.substr(p.rfind('/') + 1) + (error ? " " + std::string(std::strerror(error)) : ""));
}

// The names files get under each policy, published on close as the command
// writes them, in a folder that holds "photo.png" and ".profile" already.
TEST(Outfile, NamePolicies)
{
    // Numbers here go before the extension and start at 1 for each name: photo.png exists, so the
    // files become photo-1.png and photo-2.png, then new.png and new-1.png. In .profile the
    // leading dot starts no extension, hence .profile-1. Marking dots does not rescue ".", which
    // still fails as a directory.
    const struct {
        const char *what;
        NamePolicy names;
        bool dots, portable;
        std::vector<const char *> opened;
        std::vector<std::string> told;
        Files files; // beside the two there before
    } cases[] = {
        {"numbered", NamePolicy::numbered, false, false, {"photo.png", "photo.png", "new.png", "new.png", "noext", "noext"},
         {"photo-1.png", "photo-2.png", "new.png", "new-1.png", "noext", "noext-1"},
         {{"photo-1.png", "0"}, {"photo-2.png", "1"}, {"new.png", "2"}, {"new-1.png", "3"}, {"noext", "4"}, {"noext-1", "5"}}},
        {"overwrite", NamePolicy::overwrite, false, false, {"photo.png", "photo.png"}, {"photo.png", "photo.png"}, {}},
        {"skip", NamePolicy::skip, false, false, {"photo.png", "x.png"},
         {std::string("photo.png ") + std::strerror(EEXIST), "x.png"}, {{"x.png", "1"}}},
        {"dots marked", NamePolicy::numbered, true, false, {".profile", "..x", "."},
         {"_.profile", "_..x", std::string(". ") + std::strerror(EISDIR)}, {{"_.profile", "0"}, {"_..x", "1"}}},
        {"dots kept", NamePolicy::numbered, false, false, {".profile"}, {".profile-1"}, {{".profile-1", "0"}}},
        {"portable", NamePolicy::numbered, false, true, {"a:b?.txt", "con.txt"}, {"a_b_.txt", "_con.txt"},
         {{"a_b_.txt", "0"}, {"_con.txt", "1"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        write_file(d.file("photo.png"), "old");
        write_file(d.file(".profile"), "mine");
        PathBuffer buffer(d.path + "/");
        std::vector<std::string> told;
        const OutputHooks hooks = {note_file, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        Output o = output_for_path(buffer.data());
        o.publish_on_close = true;
        o.names = c.names;
        o.dot_names_marked = c.dots;
        o.portable_names = c.portable;
        o.hooks = &hooks;
        o.host = &told;
        output_begin_call(&o, nullptr);
        testing::internal::CaptureStderr();
        int index = 0;
        for (const char *name : c.opened) {
            // Counts refused opens too, so under skip photo.png uses up "0" and x.png holds "1".
            std::string content = std::to_string(index++);
            if (OutFile *f = output_open(&o, name, nullptr)) {
                outfile_write(f, content.data(), content.size());
                outfile_close(f);
            }
        }
        testing::internal::GetCapturedStderr();
        output_end_call(&o);
        output_release(&o);
        EXPECT_EQ(told, c.told);
        Files want = c.files;
        want.emplace("photo.png", "old");
        want.emplace(".profile", "mine");
        // The second of the two opens wins, so the old content and the first "0" are both gone.
        if (c.names == NamePolicy::overwrite)
            want["photo.png"] = "1";
        // Compares the whole directory after the output is released, so a temporary file left by
        // publishing would fail the row.
        EXPECT_EQ(list_files(d.path), want);
    }
}

} // namespace
