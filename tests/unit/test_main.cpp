// Runs the tests in a scratch working directory (the library removes
// "tempdesc.txt" from the current directory) with TMPDIR and TEMP pointing
// into it, so that nothing outside it is touched.
#include "test_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    dovra_test::TempDir scratch;
    std::string tmp = scratch.path + "/tmp";
    std::string cwd = scratch.path + "/cwd";
    if (mkdir(tmp.c_str(), 0700) != 0 || mkdir(cwd.c_str(), 0700) != 0 || chdir(cwd.c_str()) != 0)
        return 2;
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("TEMP", tmp.c_str(), 1);
    int rc = RUN_ALL_TESTS();
    if (chdir("/") != 0)
        rc = rc ? rc : 2;
    return rc;
}
