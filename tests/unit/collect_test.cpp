// Collection directories and message/partial reassembly: where pieces wait,
// which identifiers name which directory, the unsafe per-user directory, and
// pieces stored, counted, joined and dispatched in any order.
#include "collect/dir.h"
#include "collect/pieces.h"
#include "collect/waiting.h"
#include "dovra/dovra.h"
#include "core/context.h"
#include "core/output.h"
#include "test_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

using dovra_test::EnvVar;
using dovra_test::list_files;
using dovra_test::read_file;
using dovra_test::run_message;
using dovra_test::TempDir;
using dovra_test::write_file;
using Files = std::map<std::string, std::string>;

namespace {

// Each test gets its own temporary directory and a known user.
class Collect : public testing::Test {
protected:
    TempDir tmp;
    EnvVar tmpdir{"TMPDIR", tmp.path.c_str()};
    EnvVar user{"USER", "tester"};
    EnvVar logname{"LOGNAME", nullptr};

    std::string user_dir() const { return tmp.path + "/m-prts-tester"; }
    // What waits in the per-user directory: its bookkeeping ("!done") aside.
    Files waiting() const
    {
        Files all = list_files(user_dir());
        all.erase("!done");
        return all;
    }
    // Completed collections are forgotten, so the same pieces count again.
    void forget_completed() const { dovra_test::remove_tree(user_dir() + "/!done"); }
    std::string dir_of(const std::string &id) const { return user_dir() + "/" + id; }

    // collect_dir_for_id as a string ("" for null), with what it reported.
    std::string dir_for(const std::string &id, std::string *err = nullptr)
    {
        testing::internal::CaptureStderr();
        const char *p = collect_dir_for_id(id.c_str());
        std::string e = testing::internal::GetCapturedStderr();
        if (err)
            *err = e;
        else
            EXPECT_EQ(e, "");
        return p ? p : "";
    }
};

std::string user_dir_for(const char *tmpdir, const char *user, const char *logname)
{
    EnvVar t("TMPDIR", tmpdir), u("USER", user), l("LOGNAME", logname);
    char buf[COLLECT_PATH_SIZE];
    return collect_user_dir(buf, sizeof buf) ? buf : "(none)";
}

// The hash that tells deliveries apart is the same however the bytes are
// fed, and tells texts apart that differ in one byte, in their length or
// only in trailing zeros.
TEST(PieceHash, FedInAnyPiecesAndTellsTextsApart)
{
    auto hash = [](const std::string &text, size_t step) {
        PieceHash h;
        piece_hash_start(&h);
        for (size_t at = 0; at < text.size(); at += step)
            piece_hash_add(&h, text.data() + at, std::min(step, text.size() - at));
        return piece_hash_end(&h);
    };
    std::string text;
    for (int i = 0; i < 1000; i++)
        text += static_cast<char>(i * 37 % 251);
    uint64_t whole = hash(text, text.size());
    for (size_t step : {1, 3, 7, 8, 9, 64})
        EXPECT_EQ(hash(text, step), whole) << step;
    std::set<uint64_t> seen = {whole, hash("", 1), hash(std::string(1, '\0'), 1), hash(std::string(8, '\0'), 1),
                               hash(std::string(9, '\0'), 1)};
    for (size_t i = 0; i < text.size(); i += 97) {
        std::string changed = text;
        changed[i] ^= 1;
        seen.insert(hash(changed, 5));
    }
    EXPECT_EQ(seen.size(), 5u + (text.size() + 96) / 97);
}

TEST(CollectUserDir, TheEnvironmentNamesIt)
{
    EXPECT_EQ(user_dir_for(nullptr, nullptr, "ann"), "/usr/tmp/m-prts-ann");
    EXPECT_EQ(user_dir_for("/t", "bob", "ann"), "/t/m-prts-bob");
    EXPECT_EQ(user_dir_for("", "bob", nullptr), "/m-prts-bob");
    EXPECT_EQ(user_dir_for("/t", "", "ann"), "/t/m-prts-"); // empty USER: LOGNAME is not asked
    EXPECT_EQ(user_dir_for("/t", nullptr, nullptr), "/t/m-prts-x");
    EXPECT_EQ(user_dir_for(std::string(5000, 't').c_str(), "bob", nullptr), "(none)");
}

TEST_F(Collect, IdentifiersKeepOnlyHarmlessBytes)
{
    const struct {
        std::string id, dir;
    } cases[] = {
        {"part:12 \"x\"", "part:12x"},
        {"<id.1@host.example>", "id.1@host.example"},
        {"../../etc/passwd", "....etcpasswd"},
        {"a\\b/c", "abc"},
        {"caf\xc3\xa9\x01\x7f", "caf"},
        {"!$&*()|';<>[]{}?`\t%+=,#~_-", "%+=,#~_-"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(dir_for(c.id), dir_of(c.dir) + "/");
        struct stat st;
        ASSERT_EQ(lstat(dir_of(c.dir).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // A second call for the same identifier: the same path, nothing reported.
    EXPECT_EQ(dir_for("<id.1@host.example>"), dir_of("id.1@host.example") + "/");
    // Nothing but the per-user directory was made in TMPDIR.
    EXPECT_EQ(list_files(tmp.path).size(), 1u);
}

TEST_F(Collect, DotNamesAndEmptyIdentifiers)
{
    EXPECT_EQ(dir_for("."), "");
    EXPECT_EQ(dir_for(".."), "");
    EXPECT_EQ(dir_for("/./"), "");  // "." once filtered
    EXPECT_EQ(dir_for("< >"), user_dir() + "//"); // everything dropped: the per-user directory
    EXPECT_EQ(dir_for("..."), dir_of("...") + "/");
}

TEST_F(Collect, LongIdentifiersAreCut)
{
    // To what a file system takes in one name.
    EXPECT_EQ(dir_for(std::string(5000, 'a')), dir_of(std::string(255, 'a')) + "/");
    // Two identifiers that agree up to the cut share a directory.
    EXPECT_EQ(dir_for(std::string(4999, 'a') + "b"), dir_of(std::string(255, 'a')) + "/");
    // Only the bytes kept count towards the cut.
    std::string spaced;
    for (int i = 0; i < 300; i++)
        spaced += "b ";
    EXPECT_EQ(dir_for(spaced), dir_of(std::string(255, 'b')) + "/");
}

TEST_F(Collect, AFileWhereTheDirectoryShouldBeCountsAsExisting)
{
    dir_for("warm"); // makes the per-user directory
    write_file(dir_of("blocked"), "x");
    EXPECT_EQ(dir_for("blocked"), dir_of("blocked") + "/");
}

TEST_F(Collect, AnUnsafePerUserDirectoryIsRefused)
{
    TempDir elsewhere;
    ASSERT_EQ(symlink(elsewhere.path.c_str(), user_dir().c_str()), 0);
    std::string err;
    EXPECT_EQ(dir_for("id", &err), "");
    EXPECT_EQ(err.rfind(user_dir() + ": ", 0), 0u) << err;
    EXPECT_TRUE(list_files(elsewhere.path).empty());
    ASSERT_EQ(unlink(user_dir().c_str()), 0);

    ASSERT_EQ(mkdir(user_dir().c_str(), 0700), 0);
    ASSERT_EQ(chmod(user_dir().c_str(), 0755), 0);
    EXPECT_EQ(dir_for("id", &err), "");
    EXPECT_EQ(err.rfind(user_dir() + ": ", 0), 0u) << err;
    EXPECT_TRUE(waiting().empty());

    ASSERT_EQ(chmod(user_dir().c_str(), 0700), 0);
    EXPECT_EQ(dir_for("id"), dir_of("id") + "/");

    // Owned by someone else (only root can give it away).
    if (geteuid() == 0) {
        ASSERT_EQ(chown(user_dir().c_str(), 65534, 65534), 0);
        EXPECT_EQ(dir_for("other", &err), "");
        EXPECT_EQ(err.rfind(user_dir() + ": ", 0), 0u) << err;
        ASSERT_EQ(chown(user_dir().c_str(), 0, 0), 0);
    }
}

TEST_F(Collect, ATemporaryDirectoryThatCannotBeMadeIsReported)
{
    EnvVar missing("TMPDIR", (tmp.path + "/missing").c_str());
    std::string err;
    EXPECT_EQ(dir_for("id", &err), "");
    EXPECT_NE(err.find("m-prts-tester"), std::string::npos) << err;

    EnvVar long_tmp("TMPDIR", std::string(4090, 't').c_str());
    EXPECT_EQ(dir_for("id", &err), "");
    EXPECT_NE(err.find("File name too long"), std::string::npos) << err.substr(err.size() - 40);
}

TEST_F(Collect, RemovingLeavesADirectoryThatStillHoldsFiles)
{
    std::string d = dir_for("r");
    write_file(d + "1", "x");
    std::string copy = d;
    collect_dir_remove(&copy[0]);
    EXPECT_EQ(std::string(copy.c_str()), dir_of("r"));
    EXPECT_EQ(list_files(dir_of("r")).size(), 1u);
    unlink((d + "1").c_str());
    copy = d;
    collect_dir_remove(&copy[0]);
    struct stat st;
    EXPECT_NE(lstat(dir_of("r").c_str(), &st), 0);
}

// ---- message/partial ------------------------------------------------------

// The whole message the pieces below carry: a multipart with two files.
const std::string WHOLE_HEADERS = "Content-Type: multipart/mixed; boundary=BB\nMessage-ID: <inner@x>\n";
const std::string WHOLE_BODY = "--BB\nContent-Type: text/plain; name=a.txt\n\nfirst file\n"
                               "--BB\nContent-Type: application/octet-stream; name=b.bin\n"
                               "Content-Transfer-Encoding: base64\n\nQUJD\n--BB--\n";
const Files WHOLE_FILES = {{"a.txt", "first file"}, {"b.bin", "ABC"}};

std::string partial(const std::string &params, const std::string &body, const std::string &extra = "")
{
    return "From: a@example.org\nSubject: big\n" + extra + "Content-Type: message/partial; id=\"p@x\"; " + params
           + "\n\n" + body;
}

// The whole message in three pieces; `totals` says which pieces state the total.
std::vector<std::string> three_pieces(const std::vector<bool> &totals)
{
    std::string whole = WHOLE_HEADERS + "\n" + WHOLE_BODY;
    size_t a = whole.size() / 3, b = 2 * whole.size() / 3;
    std::string texts[3] = {whole.substr(0, a), whole.substr(a, b - a), whole.substr(b)};
    std::vector<std::string> out;
    for (int i = 0; i < 3; i++)
        out.push_back(partial("number=" + std::to_string(i + 1) + (totals[i] ? "; total=3" : ""), texts[i]));
    return out;
}

TEST_F(Collect, PiecesCompleteInAnyOrder)
{
    const struct {
        const char *what;
        std::vector<int> order;
        std::vector<bool> totals;
    } cases[] = {
        {"3 (with the total), 1, 2", {3, 1, 2}, {false, false, true}},
        {"1, 2, 3, only the last stating the total", {1, 2, 3}, {false, false, true}},
        {"2, 3, 1, every piece stating it", {2, 3, 1}, {true, true, true}},
    };
    for (int32_t chunk : {0, 1}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", chunk " + std::to_string(chunk));
            std::vector<std::string> pieces = three_pieces(c.totals);
            for (size_t i = 0; i < c.order.size(); i++) {
                auto r = run_message(pieces[c.order[i] - 1], chunk);
                if (i + 1 < c.order.size()) {
                    EXPECT_TRUE(r.files.empty());
                } else {
                    EXPECT_EQ(r.files, WHOLE_FILES);
                    EXPECT_EQ(r.output_path, "b.bin");
                }
            }
            EXPECT_TRUE(waiting().empty()); // everything removed
            forget_completed();
        }
    }
}

TEST_F(Collect, ASinglePieceAndAPieceInsideAMultipart)
{
    auto r = run_message(partial("number=1; total=1", WHOLE_HEADERS + "\n" + WHOLE_BODY));
    EXPECT_EQ(r.files, WHOLE_FILES);

    std::string inner = "Content-Type: message/partial; id=\"m@x\"; number=1; total=1\n\n"
                        "Content-Type: text/plain; name=n.txt\n\nnested\n";
    r = run_message("Content-Type: multipart/mixed; boundary=o\n\n--o\n" + inner + "--o\n"
                    "Content-Type: a/b; name=after.bin\n\nafter\n--o--\n");
    EXPECT_EQ(r.files, (Files{{"n.txt", "nested"}, {"after.bin", "after"}}));
    EXPECT_TRUE(waiting().empty());
}

TEST_F(Collect, BadNumbersAndTotalsGiveThePieceUp)
{
    const struct {
        const char *params;
        Files left; // what the collection directory holds afterwards
    } cases[] = {
        {"number=0; total=2", {{"count", "2\n"}}}, // the total is written first
        {"number=-2; total=2", {{"count", "2\n"}}},
        {"number=x; total=2", {{"count", "2\n"}}},
        {"number=99999999999; total=2", {{"count", "2\n"}}},
        {"number=4294967297; total=2", {{"count", "2\n"}}},
        {"number=1; total=0", {}},
        {"number=1; total=-1", {}},
        {"number=1; total=4294967297", {}},
        {"number=1; total=abc", {}},
        {"number=3; total=2", {{"count", "2\n"}}},
        {"total=2", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.params);
        auto r = run_message(partial(c.params, "Content-Type: a/b; name=x\n\nbody\n"));
        EXPECT_TRUE(r.files.empty());
        EXPECT_EQ(list_files(dir_of("p@x")), c.left);
        dovra_test::remove_tree(dir_of("p@x"));
    }
    // Without an id no directory is made.
    auto r = run_message("Content-Type: message/partial; number=1; total=1\n\nContent-Type: a/b; name=x\n\nbody\n");
    EXPECT_TRUE(r.files.empty());
    EXPECT_TRUE(waiting().empty());
}

TEST_F(Collect, PieceOneStartsWithTheRebuiltHeaderBlock)
{
    std::string outer = "Received: from a\r\n by b\r\nContent-Type: message/partial;\r\n id=\"h@x\"; number=1; total=2\r\n"
                        "From: a@example.org\r\nMessage-ID: <outer@x>\r\ncontent-description: gone\r\n"
                        "Subject: s\r\n\r\n";
    std::string gif = std::string("GIF89a\0", 7) + "data\r\nline\n";
    std::string piece = outer + "Content-Type: image/gif\r\n name=x.gif\r\nX-Note: a\r\n folded x-note\r\n"
                        "Message-ID: m1\r\n\r\nX-After-CR-Empty: dropped too\n\n" + gif;
    run_message(piece);
    std::string stored = read_file(dir_of("h@x") + "/1");
    // A CR LF empty line is a continuation line, so the block ends only at
    // the lone newline.
    EXPECT_EQ(stored, "Received: from a\r\n by b\r\nFrom: a@example.org\r\nSubject: s\r\n"
                      "Content-Type: image/gif\r\n name=x.gif\r\nMessage-ID: m1\r\n\r\n\n"
                      + gif);
    EXPECT_EQ(read_file(dir_of("h@x") + "/count"), "2\n");
}

TEST_F(Collect, PieceOneWhoseBodyEndsInItsHeaderBlock)
{
    run_message(partial("number=1; total=2", "Content-Type: text/plain\nX-A: b\n"));
    EXPECT_EQ(read_file(dir_of("p@x") + "/1"), "From: a@example.org\nSubject: big\nContent-Type: text/plain\n");
}

TEST_F(Collect, ALeftoverPieceCountsTowardsANewCollection)
{
    std::vector<std::string> pieces = three_pieces({false, false, true});
    run_message(pieces[1]); // left from an earlier, never finished collection
    run_message(pieces[0]);
    EXPECT_EQ(run_message(pieces[2]).files, WHOLE_FILES);
}

TEST_F(Collect, APieceFileThatCannotBeMadeIsReported)
{
    dir_for("warm");
    write_file(dir_of("p@x"), "a file, not a directory");
    testing::internal::CaptureStderr();
    auto r = run_message(partial("number=1; total=1", "Content-Type: a/b; name=x\n\nbody\n"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.files.empty());
    EXPECT_EQ(err.rfind(dir_of("p@x") + ": ", 0), 0u) << err;
}

TEST_F(Collect, EveryByteOfThePiecesReachesTheJoinedMessage)
{
    std::string data = std::string("a\0b\r\n", 5) + std::string(3000, 'L') + "\n\x1a\xff\n";
    run_message(partial("number=2; total=2", data));
    auto r = run_message(partial("number=1", "Content-Type: a/b; name=bytes.bin\n\n"));
    EXPECT_EQ(r.files, (Files{{"bytes.bin", data}}));
}

// A partial inside `depth` levels of message/rfc822, its joined message a
// named part: it is saved only while it stays within the nesting bound.
std::string nested_partial(int depth, const std::string &id)
{
    std::string m;
    for (int i = 0; i < depth; i++)
        m += "Content-Type: message/rfc822\n\n";
    return m + "Content-Type: message/partial; id=" + id + "; number=1; total=1\n\n"
           + "Content-Type: a/b; name=deep.bin\n\ndeep\n";
}

TEST_F(Collect, TheJoinedMessageIsOneLevelBelowThePiece)
{
    // The top-level message is level 1; the partial below 198 embedded
    // messages is level 199 and its joined message level 200, the deepest.
    EXPECT_EQ(run_message(nested_partial(198, "d1")).files, (Files{{"deep.bin", "deep\n"}}));
    EXPECT_TRUE(run_message(nested_partial(199, "d2")).files.empty());
    EXPECT_TRUE(waiting().empty());
}

// ---- under pressure --------------------------------------------------------

// A message that is `levels` message/partial pieces deep, each the single
// piece of its own id, with one attachment at the bottom: under the nesting
// bound, every level is a dispatch, and the file comes out.
std::string nested_partials(int levels)
{
    std::string m = "From: a@example.org\nSubject: deep\n";
    for (int i = 0; i < levels; i++)
        m += "Content-Type: message/partial; id=\"level" + std::to_string(i) + "\"; number=1; total=1\n\n";
    return m + "Content-Type: application/octet-stream; name=deep.bin\n\nbottom\n";
}

struct DeepRun {
    std::string message;
    size_t files = 0;
};

void *run_deep(void *arg)
{
    DeepRun *d = static_cast<DeepRun *>(arg);
    d->files = run_message(d->message).files.size();
    return nullptr;
}

// Reassembly keeps no path buffers on the stack across the dispatch of the
// joined message, so a short message of nested pieces reaches the 200-level
// bound within the 2 MB stack MinGW gives dovra.exe (16 KB a level once
// overflowed it at about 150 levels).
TEST_F(Collect, NestedPartialPiecesFitATwoMegabyteStack)
{
    EXPECT_EXIT(
        {
            DeepRun d{nested_partials(COLLECT_NEST_MAX)};
            pthread_attr_t attr;
            pthread_attr_init(&attr);
            pthread_attr_setstacksize(&attr, 2u << 20);
            pthread_t t;
            if (pthread_create(&t, &attr, run_deep, &d) != 0)
                _exit(3);
            pthread_join(t, nullptr);
            _exit(d.files == 1 ? 0 : 4);
        },
        testing::ExitedWithCode(0), "");
}

// A process killed while it completed a collection leaves the claim (and
// perhaps the joined file, or a temporary file) with every piece: the next
// call that opens the collection finishes it, and the copy of the last
// piece it brings is then dropped as a piece of a completed message.
TEST_F(Collect, AnInterruptedCompletionIsFinishedByTheNextCall)
{
    const struct {
        const char *what;
        bool joined;
        const char *progress; // the output files the killed try made whole, or null
        Files files;          // what the finishing call makes
    } cases[] = {
        {"killed while joining", false, nullptr, WHOLE_FILES},
        {"killed while the joined message was handled", true, nullptr, WHOLE_FILES},
        {"killed after its first file was made", true, "1\n", {{"b.bin", "ABC"}}},
        {"killed after every file was made", true, "2\n", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> pieces = three_pieces({false, false, true});
        run_message(pieces[0]);
        run_message(pieces[1]);
        // What the completing call had done when it was killed.
        std::string dir = dir_of("p@x") + "/";
        write_file(dir + "3", pieces[2].substr(pieces[2].find("\n\n") + 2));
        write_file(dir + "count", "3\n");
        write_file(dir + "claim", "partial 3\n");
        write_file(dir + ".tmp-0123456789ab", "half a join");
        if (c.joined)
            write_file(dir + "joined", read_file(dir + "1") + read_file(dir + "2") + read_file(dir + "3"));
        if (c.progress)
            write_file(dir + "progress", c.progress);

        testing::internal::CaptureStderr();
        auto r = run_message(pieces[2]);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.files, c.files);
        EXPECT_NE(err.find("completed already"), std::string::npos) << err;
        EXPECT_TRUE(waiting().empty());
        forget_completed();
    }
}

// A completion whose output could not be made for a reason a later try may
// not meet (here: no output directory yet) keeps its claim and its pieces;
// the next call finishes it. A file refused for good (a name that is a
// directory) counts as settled, so finishing again makes each of the other
// files once.
TEST_F(Collect, ACompletionWhoseOutputFailedIsFinishedLater)
{
    TempDir root;
    const std::string dir = root.path + "/later/";
    auto deliver = [&](const std::string &message) {
        dovra_test::MemStream stream(message, 0);
        std::vector<char> path(DOVRA_OUTPUT_PATH_CAPACITY, '\0');
        std::memcpy(path.data(), dir.data(), dir.size());
        testing::internal::CaptureStderr();
        dovramain(stream.host(), path.data());
        return testing::internal::GetCapturedStderr();
    };
    const std::string body = "Content-Type: multipart/mixed; boundary=BB\n\n"
                             "--BB\nContent-Type: text/plain; name=a.txt\n\nA\n"
                             "--BB\nContent-Type: text/plain; name=\"sub/\"\n\nnever\n"
                             "--BB\nContent-Type: text/plain; name=c.txt\n\nC\n--BB--\n";
    size_t half = body.size() / 2;
    deliver(partial("number=1; total=2", body.substr(0, half)));
    std::string err = deliver(partial("number=2; total=2", body.substr(half)));
    EXPECT_NE(err.find(dir + "a.txt: "), std::string::npos) << err;
    EXPECT_EQ(read_file(dir_of("p@x") + "/claim"), "partial 2\n");

    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    err = deliver(partial("number=2; total=2", body.substr(half)));
    EXPECT_EQ(list_files(dir), (Files{{"a.txt", "A"}, {"c.txt", "C"}}));
    EXPECT_TRUE(waiting().empty()) << err;

    // Killed after a.txt was made and "sub/" refused: c.txt is made once.
    forget_completed();
    unlink((dir + "c.txt").c_str());
    deliver(partial("number=1; total=2", body.substr(0, half)));
    write_file(dir_of("p@x") + "/2", body.substr(half));
    write_file(dir_of("p@x") + "/count", "2\n");
    write_file(dir_of("p@x") + "/claim", "partial 2\n");
    write_file(dir_of("p@x") + "/progress", "2\n");
    deliver(partial("number=2; total=2", body.substr(half)));
    EXPECT_EQ(list_files(dir), (Files{{"a.txt", "A"}, {"c.txt", "C"}}));
    EXPECT_TRUE(waiting().empty());
}

// Settings may cap what one user's waiting collections hold: a piece that
// would begin a collection past the cap is refused with a report; pieces of
// collections already waiting are still taken.
TEST_F(Collect, CapsRefuseNewCollectionsPastThem)
{
    auto deliver = [](const Settings &settings, const std::string &message) {
        dovra_test::MemStream stream(message, 0);
        TempDir out;
        std::vector<char> path(DOVRA_OUTPUT_PATH_CAPACITY, '\0');
        std::string dir = out.path + "/";
        std::memcpy(path.data(), dir.data(), dir.size());
        testing::internal::CaptureStderr();
        Output output = output_for_path(path.data());
        extract_message(stream.host(), &output, settings);
        return testing::internal::GetCapturedStderr();
    };
    auto piece = [](const std::string &id, int number, const std::string &body) {
        return "From: a@example.org\nContent-Type: message/partial; id=\"" + id + "\"; number=" + std::to_string(number)
               + "; total=2\n\n" + body;
    };
    Settings counted{};
    counted.collect_max_collections = 2;
    EXPECT_EQ(deliver(counted, piece("one", 2, "x\n")), "");
    EXPECT_EQ(deliver(counted, piece("two", 2, "x\n")), "");
    std::string err = deliver(counted, piece("three", 2, "x\n"));
    EXPECT_EQ(err.rfind(dir_of("three") + "/: more than 2 collections would wait", 0), 0u) << err;
    EXPECT_EQ(deliver(counted, piece("two", 2, "again\n")), ""); // waiting already
    EXPECT_EQ(waiting().size(), 2u);

    Settings sized{};
    sized.collect_max_bytes = 1000;
    EXPECT_EQ(deliver(sized, piece("big", 2, std::string(2000, 'b') + "\n")), "");
    err = deliver(sized, piece("more", 2, "x\n"));
    EXPECT_NE(err.find("waiting collections hold"), std::string::npos) << err;
    EXPECT_EQ(waiting().count("more"), 0u);
}

// Each level of nested reassembly holds its collection (a descriptor and a
// lock) while its joined message is handled: past a small depth a piece is
// given up with a report, so no message runs a process out of descriptors.
TEST_F(Collect, ReassemblyNestsBoundedly)
{
    testing::internal::CaptureStderr();
    auto r = run_message(nested_partials(COLLECT_NEST_MAX + 1));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.files, Files{});
    EXPECT_NE(err.find("nested too deeply"), std::string::npos) << err;
    EXPECT_TRUE(waiting().empty());
}

// A joined message that holds a piece of its own collection must not
// store into, or remove, the collection it is being read from.
TEST_F(Collect, AJoinedMessageCannotStoreIntoItsOwnCollection)
{
    std::string inner = "Content-Type: message/partial; id=\"self\"; number=2; total=2\n\nsecond\n";
    run_message("From: a@example.org\nContent-Type: message/partial; id=\"self\"; number=2; total=2\n\n"
                "tail of it\n");
    testing::internal::CaptureStderr();
    auto r = run_message("From: a@example.org\nContent-Type: message/partial; id=\"self\"; number=1\n\n"
                         "Content-Type: multipart/mixed; boundary=B\n\n--B\nContent-Type: message/rfc822\n\n"
                         + inner + "--B\nContent-Type: text/plain; name=kept.txt\n\nkept\n--B--\n");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("a piece of the collection whose message holds it"), std::string::npos) << err;
    EXPECT_EQ(r.files.count("kept.txt"), 1u);
    EXPECT_TRUE(waiting().empty());
}

// On Linux fopen opens a directory for reading, so the completeness test
// (and the join and assembly after it) would take a directory for a piece
// file; only regular files are pieces. An identifier that filters to
// nothing keeps its pieces in the per-user directory itself, beside the
// other collections' directories: the collection directory of id "2" must
// not count as piece 2, nor be removed. Such an identifier is now refused,
// with a report, and nothing is stored in the per-user directory itself.
TEST_F(Collect, AnotherCollectionsDirectoryIsNoPieceFile)
{
    const struct {
        const char *what;
        std::string first_of_two; // piece 1 of 2, of an identifier that filters to nothing
    } cases[] = {
        {"message/partial, id <>",
         "From: a@example.org\nContent-Type: message/partial; id=\"<>\"; number=1; total=2\n\n"
         "Content-Type: application/octet-stream; name=half.bin\n\nfirst half only\n"},
        {"uuencoded, marker with an empty name", "Subject: x\n\n[ - part 1 of 2]\nbegin 644 half.txt\n#8V%T\n`\nend\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        dir_for("2");
        struct stat st;
        ASSERT_EQ(lstat((user_dir() + "/2").c_str(), &st), 0);

        testing::internal::CaptureStderr();
        auto r = run_message(c.first_of_two);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("names no collection directory"), std::string::npos) << err;
        EXPECT_EQ(list_files(user_dir()), (Files{{"2", ""}}));
        EXPECT_EQ(r.files, Files{}) << "piece 2 never came, yet the file was extracted";
        EXPECT_EQ(lstat((user_dir() + "/2").c_str(), &st), 0) << "the directory of id \"2\" was removed";
        dovra_test::remove_tree(user_dir());
    }
}

// Piece, count and joined files are the library's own, in the user's own
// directory: what else has such a name there (a link, a FIFO) is never
// written through, nor waited on: a piece is stored by renaming its
// finished file over the name, which replaces the entry. A FIFO's open for writing waits for a
// reader and for reading waits for a writer; here a reader is open, so
// that a write through it shows instead of hanging.
TEST_F(Collect, ALinkOrAFifoWithAPieceNameIsNeverWrittenThroughNorWaitedOn)
{
    TempDir elsewhere;
    const std::string target = elsewhere.path + "/target";
    const struct {
        const char *what;
        const char *planted; // in the collection directory of "p@x"
        bool fifo;           // else a link to `target`
        const char *piece;   // the parameters of the piece that arrives
    } cases[] = {
        {"a link named as the piece", "2", false, "number=2; total=3"},
        {"a link named as the count file", "count", false, "number=2; total=3"},
        {"a FIFO named as the piece", "2", true, "number=2; total=3"},
        {"a FIFO named as the missing piece", "1", true, "number=2; total=2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(target, "outside\n");
        dir_for("p@x");
        const std::string planted = dir_of("p@x") + "/" + c.planted;
        int reader = -1;
        if (c.fifo) {
            ASSERT_EQ(mkfifo(planted.c_str(), 0600), 0);
            if (std::string(c.planted) == "2")
                reader = open(planted.c_str(), O_RDONLY | O_NONBLOCK);
        } else {
            ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0);
        }
        testing::internal::CaptureStderr();
        auto r = run_message(partial(c.piece, "Content-Type: text/plain; name=a.txt\n\npiece text\n"));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.files, Files{});
        EXPECT_EQ(read_file(target), "outside\n");
        if (reader >= 0) {
            char byte;
            EXPECT_LE(read(reader, &byte, 1), 0) << "the piece was written into the FIFO";
            close(reader);
        }
        struct stat st;
        if (lstat(planted.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            EXPECT_EQ(st.st_nlink, 1u); // replaced by the piece itself
        }
        dovra_test::remove_tree(user_dir());
    }
}
// A temporary directory that others may rename in (writable by others, or
// by a group that is not the user's own private one, without the sticky
// bit), or that another user owns, could have the per-user directory swapped
// under a call: collections are refused there, with a report, and nothing is
// made in it.
TEST_F(Collect, AHostileTemporaryDirectoryIsRefused)
{
    const std::string piece = partial("number=1; total=2", "Content-Type: text/plain; name=a.txt\n\nhalf\n");
    const struct {
        const char *what;
        mode_t mode;
        uid_t owner; // 0: left as it is
        gid_t group; // 0: left as it is
        bool refused;
    } cases[] = {
        {"writable by others, no sticky bit", 0777, 0, 0, true},
        {"writable by another group, no sticky bit", 0770, 0, 65534, true},
        {"writable by others with the sticky bit", 01777, 0, 0, false},
        {"owned by another user", 0755, 65534, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if ((c.owner || c.group) && geteuid() != 0)
            continue; // only root can give a directory away
        TempDir t;
        std::string shared = t.path + "/shared";
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(chmod(shared.c_str(), c.mode), 0);
        if (c.owner || c.group) {
            ASSERT_EQ(chown(shared.c_str(), c.owner ? c.owner : geteuid(), c.group ? c.group : getegid()), 0);
        }
        EnvVar there("TMPDIR", shared.c_str());
        testing::internal::CaptureStderr();
        run_message(piece);
        std::string err = testing::internal::GetCapturedStderr();
        if (c.refused) {
            EXPECT_EQ(err.rfind(shared + ": temporary directory refused", 0), 0u) << err;
            EXPECT_TRUE(list_files(shared).empty());
        } else {
            EXPECT_EQ(err, "");
            EXPECT_EQ(list_files(shared + "/m-prts-tester/p@x").size(), 2u); // piece 1 and the count
        }
        chmod(shared.c_str(), 0700);
    }
}

// A hard link in a collection is someone else's file under a piece's name:
// never read as a piece (nor as the count), so its bytes cannot reach a
// joined message, and never written through.
TEST_F(Collect, HardLinksInACollectionAreNoPieces)
{
    TempDir elsewhere;
    const std::string secret = elsewhere.path + "/secret";
    write_file(secret, "Content-Type: text/plain; name=secret.txt\n\nthe victim's words\n");
    dir_for("p@x");
    ASSERT_EQ(link(secret.c_str(), (dir_of("p@x") + "/1").c_str()), 0);
    testing::internal::CaptureStderr();
    auto r = run_message(partial("number=2; total=2", "more\n"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.files, Files{}) << "a linked file was taken for piece 1";
    EXPECT_EQ(read_file(secret), "Content-Type: text/plain; name=secret.txt\n\nthe victim's words\n");

    // Piece 1 arriving replaces the link by a file of its own.
    r = run_message(partial("number=1", "Content-Type: text/plain; name=own.txt\n\nown\n"));
    EXPECT_EQ(r.files, (Files{{"own.txt", "own\nmore\n"}}));
    EXPECT_EQ(read_file(secret), "Content-Type: text/plain; name=secret.txt\n\nthe victim's words\n");
}

TEST_F(Collect, ALinkWithTheIdsNameIsNotFollowed)
{
    TempDir elsewhere;
    dir_for("seed"); // the per-user directory
    ASSERT_EQ(symlink(elsewhere.path.c_str(), dir_of("p@x").c_str()), 0);
    testing::internal::CaptureStderr();
    auto r = run_message(partial("number=1; total=2", "Content-Type: text/plain; name=a.txt\n\npiece text\n"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.files, Files{});
    EXPECT_NE(err.find(dir_of("p@x")), std::string::npos) << err;
    DIR *d = opendir(elsewhere.path.c_str());
    ASSERT_NE(d, nullptr);
    int entries = 0;
    while (dirent *e = readdir(d))
        entries += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
    closedir(d);
    EXPECT_EQ(entries, 0) << "a file was stored where the link points";
    struct stat st;
    ASSERT_EQ(lstat(dir_of("p@x").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}
} // namespace
