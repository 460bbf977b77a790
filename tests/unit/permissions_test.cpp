// Failures only a user without root meets, where permission bits hold: an
// output directory without write permission, a read-only temporary
// directory, a collection directory the user cannot write, an unreadable
// piece. As root these are skipped (scripts/unprivileged.sh runs them as
// another uid; there DOVRA_TEST_UNPRIVILEGED makes a skip a failure).
#include "test_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using dovra_test::EnvVar;
using dovra_test::list_files;
using dovra_test::MemStream;
using dovra_test::TempDir;
using dovra_test::write_file;
using Files = std::map<std::string, std::string>;

namespace {

// Whether a directory without write permission refuses a new file here.
bool permission_bits_hold()
{
    TempDir probe;
    chmod(probe.path.c_str(), 0500);
    int fd = open(probe.file("x").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    bool held = fd < 0 && errno == EACCES;
    if (fd >= 0)
        close(fd);
    chmod(probe.path.c_str(), 0700);
    return held;
}

#define NEED_PERMISSION_BITS()                                                                           \
    do {                                                                                             \
        if (!permission_bits_hold()) {                                                               \
            if (std::getenv("DOVRA_TEST_UNPRIVILEGED"))                                              \
                FAIL() << "permission bits do not bind this user";                                   \
            GTEST_SKIP() << "permission bits do not bind this user (root): scripts/unprivileged.sh"; \
        }                                                                                            \
    } while (0)

const std::string DENIED = std::strerror(EACCES);

// A directory's mode for the scope, given back before it is removed.
struct Mode {
    std::string path;
    Mode(const std::string &p, mode_t mode) : path(p) { EXPECT_EQ(chmod(p.c_str(), mode), 0); }
    ~Mode() { chmod(path.c_str(), 0700); }
};

struct Call {
    std::string path; // the buffer afterwards
    std::string err;
};

// One dovramain call over `message` into `dir`.
Call extract_into(const std::string &dir, const std::string &message)
{
    MemStream stream(message);
    std::vector<char> path(DOVRA_OUTPUT_PATH_CAPACITY, '\0');
    std::memcpy(path.data(), (dir + "/").c_str(), dir.size() + 1);
    testing::internal::CaptureStderr();
    dovramain(stream.host(), path.data());
    return {path.data(), testing::internal::GetCapturedStderr()};
}

TEST(Permissions, AnOutputDirectoryWithoutWritePermissionRefusesEveryFile)
{
    NEED_PERMISSION_BITS();
    TempDir out;
    write_file(out.file("a.txt"), "there before");
    Mode read_only(out.path, 0500);
    std::string message = "Content-Type: multipart/mixed; boundary=b\n\n"
                          "--b\nContent-Type: text/plain; name=new.txt\n\none\n"
                          "--b\nContent-Type: text/plain\n\ngenerated\n"
                          "--b\nContent-Type: text/plain; name=last.txt\n\nthree\n--b--\n";
    Call c = extract_into(out.path, message);
    // Each part once, in order, and the next part is still read.
    std::string want_first = out.file("new.txt") + ": " + DENIED + "\n";
    std::string want_last = out.file("last.txt") + ": " + DENIED + "\n";
    EXPECT_EQ(c.err.compare(0, want_first.size(), want_first), 0) << c.err;
    EXPECT_EQ(c.err.size() - c.err.rfind(want_last), want_last.size()) << c.err;
    size_t lines = 0;
    for (char ch : c.err)
        lines += ch == '\n';
    EXPECT_EQ(lines, 3u) << c.err;
    EXPECT_EQ(c.path, out.file("last.txt"));
    EXPECT_EQ(list_files(out.path), (Files{{"a.txt", "there before"}}));

    // A name that is taken gets a suffix, and that one is refused in turn.
    c = extract_into(out.path, "Content-Type: text/plain; name=a.txt\n\nagain\n");
    EXPECT_EQ(c.path.rfind(out.file("a.txt") + ".", 0), 0u) << c.path;
    EXPECT_EQ(c.err, c.path + ": " + DENIED + "\n");
    EXPECT_EQ(list_files(out.path), (Files{{"a.txt", "there before"}}));
}

// Pieces of one message/partial collection, id "p@x", three in all.
std::string piece(int number, const std::string &body)
{
    return "Subject: big\nContent-Type: message/partial; id=\"p@x\"; number=" + std::to_string(number)
           + "; total=3\n\n" + body;
}
const std::string PIECES[3] = {piece(1, "Content-Type: text/plain; name=joined.txt\n\nfirst "),
                               piece(2, "second "), piece(3, "third\n")};

class PermissionsCollect : public testing::Test {
protected:
    TempDir out; // made before TMPDIR points at a directory that may turn read-only
    TempDir tmp;
    EnvVar tmpdir{"TMPDIR", tmp.path.c_str()};
    EnvVar user{"USER", "tester"};
    std::string user_dir() const { return tmp.path + "/m-prts-tester"; }
    std::string collection() const { return user_dir() + "/p@x"; }

    // The files one call over `message` writes (then removed), with what it
    // reported.
    Files run(const std::string &message, std::string *err)
    {
        *err = extract_into(out.path, message).err;
        Files files = list_files(out.path);
        for (const auto &f : files)
            unlink(out.file(f.first).c_str());
        return files;
    }
};

TEST_F(PermissionsCollect, AReadOnlyTemporaryDirectoryGivesThePieceUpWithAReport)
{
    NEED_PERMISSION_BITS();
    Mode read_only(tmp.path, 0500);
    std::string err;
    Files r = run(PIECES[0], &err);
    EXPECT_TRUE(r.empty());
    // The per-user directory cannot be made: that is the reason told.
    EXPECT_EQ(err, user_dir() + ": " + DENIED + "\n");
    EXPECT_TRUE(list_files(tmp.path).empty());
}

TEST_F(PermissionsCollect, ACollectionDirectoryThatCannotBeWrittenGivesThePieceUp)
{
    NEED_PERMISSION_BITS();
    ASSERT_EQ(mkdir(user_dir().c_str(), 0700), 0);
    ASSERT_EQ(mkdir(collection().c_str(), 0700), 0);
    std::string err;
    {
        Mode read_only(collection(), 0500);
        Files r = run(PIECES[0], &err);
        EXPECT_TRUE(r.empty());
        EXPECT_EQ(err, collection() + "/count: " + DENIED + "\n");
        EXPECT_TRUE(list_files(collection()).empty());
    }
    // Writable again, the same collection completes.
    run(PIECES[0], &err);
    run(PIECES[1], &err);
    EXPECT_EQ(run(PIECES[2], &err), (Files{{"joined.txt", "first second third\n"}}));
    EXPECT_EQ(err, "");
}

TEST_F(PermissionsCollect, AnUnreadablePieceLeavesTheCollectionWaiting)
{
    NEED_PERMISSION_BITS();
    std::string err;
    run(PIECES[0], &err);
    run(PIECES[1], &err);
    std::string second = collection() + "/2";
    ASSERT_EQ(chmod(second.c_str(), 0), 0);
    Files r = run(PIECES[2], &err);
    // Not complete while a piece cannot be opened: nothing joined, nothing
    // removed, nothing told.
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(err, "");
    auto left = list_files(collection());
    EXPECT_EQ(left.count("1") + left.count("2") + left.count("3") + left.count("count"), 4u);
    EXPECT_EQ(left.count("joined"), 0u);

    ASSERT_EQ(chmod(second.c_str(), 0600), 0);
    r = run(PIECES[2], &err);
    EXPECT_EQ(r, (Files{{"joined.txt", "first second third\n"}}));
    EXPECT_EQ(err, "");
    struct stat st;
    EXPECT_NE(lstat(collection().c_str(), &st), 0);
}

} // namespace
