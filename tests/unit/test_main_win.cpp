// The Windows unit tests' main: runs them in a scratch working directory
// (the library removes "tempdesc.txt" from the current one) with TMPDIR,
// TEMP and TMP pointing into it, so that nothing outside it is touched.
#include "scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    namespace fs = std::filesystem;
    int rc = 2;
    {
        scratch::Dir scratch_dir;
        fs::path tmp = fs::path(scratch_dir.path) / "tmp", cwd = fs::path(scratch_dir.path) / "cwd";
        std::error_code ec;
        fs::path start = fs::current_path(ec);
        if (!fs::create_directory(tmp, ec) || !fs::create_directory(cwd, ec))
            return 2;
        fs::current_path(cwd, ec);
        if (ec)
            return 2;
        for (const char *name : {"TMPDIR", "TEMP", "TMP"})
            scratch::set_env(name, tmp.string().c_str());
        rc = RUN_ALL_TESTS();
        fs::current_path(start, ec);
        if (ec)
            rc = rc ? rc : 2;
    }
    return rc;
}
