// Collections under pressure: reassembly nested up to the bound within a
// small thread stack, and collection directories that stand where piece
// files are looked for.
#include "test_stream.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

using dovra_test::EnvVar;
using dovra_test::list_files;
using dovra_test::run_message;
using dovra_test::TempDir;
using Files = std::map<std::string, std::string>;

namespace {

class CollectPressure : public testing::Test {
protected:
    TempDir tmp;
    EnvVar tmpdir{"TMPDIR", tmp.path.c_str()};
    EnvVar user{"USER", "tester"};
    EnvVar logname{"LOGNAME", nullptr};

    std::string user_dir() const { return tmp.path + "/m-prts-tester"; }
};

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
TEST_F(CollectPressure, NestedPartialPiecesFitATwoMegabyteStack)
{
    EXPECT_EXIT(
        {
            DeepRun d{nested_partials(150)};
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

// On Linux fopen opens a directory for reading, so the completeness test
// (and the join and assembly after it) would take a directory for a piece
// file; only regular files are pieces. An identifier that filters to
// nothing keeps its pieces in the per-user directory itself, beside the
// other collections' directories: the collection directory of id "2" must
// not count as piece 2, nor be removed.
TEST_F(CollectPressure, AnotherCollectionsDirectoryIsNoPieceFile)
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
        // Makes the (empty) directory of id "2"; the piece itself is given up.
        run_message("Content-Type: message/partial; id=\"2\"\n\nno number\n");
        struct stat st;
        ASSERT_EQ(lstat((user_dir() + "/2").c_str(), &st), 0);

        auto r = run_message(c.first_of_two);
        EXPECT_EQ(r.files, Files{}) << "piece 2 never came, yet the file was extracted";
        EXPECT_EQ(lstat((user_dir() + "/2").c_str(), &st), 0) << "the directory of id \"2\" was removed";
        dovra_test::remove_tree(user_dir());
    }
}

} // namespace
