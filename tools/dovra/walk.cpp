/*
 * Decides whether an input is a file, a maildir or a folder, and passes the files found to the
 * caller's read_file one by one. walk_folder calls itself for folders and walk_maildir for
 * maildirs, and both take their names from sorted_names. A failure turns the result false but the
 * walk goes on; a stop ends it early without counting as a failure.
 */
#include "walk.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Deeper folders than this are not entered (a loop of bind mounts).
constexpr int FOLDER_DEPTH_MAX = 64;

// Needs both cur and new; a folder with only one of them is walked as an ordinary folder.
bool is_maildir(const fs::path &dir)
{
    std::error_code ec;
    return fs::is_directory(dir / "cur", ec) && fs::is_directory(dir / "new", ec);
}

// The names in `dir` that do not begin with '.', in byte order.
bool sorted_names(const Walk &walk, const fs::path &dir, std::vector<std::string> &names)
{
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!name.empty() && name[0] != '.')
            names.push_back(std::move(name));
    }
    // Names gathered before the error are not used: both callers give up on this directory.
    if (ec) {
        walk.report(walk.context, dir.string(), ec.message());
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
}

// A file that begins with an mbox "From " line (as some delivery agents
// write) is read as an mbox by whoever reads it.
bool walk_maildir(const Walk &walk, const fs::path &dir)
{
    bool ok = true;
    for (const char *sub : {"new", "cur"}) {
        fs::path subdir = dir / sub;
        std::vector<std::string> names;
        if (!sorted_names(walk, subdir, names)) {
            ok = false;
            continue;
        }
        for (const std::string &name : names) {
            if (walk.stopped())
                return ok;
            std::error_code ec;
            // Follows symbolic links, unlike walk_folder. read_file stands before `&& ok` so that
            // it still runs after an earlier failure.
            if (fs::is_regular_file(subdir / name, ec))
                ok = walk.read_file(walk.context, (subdir / name).string(), false) && ok;
        }
    }
    return ok;
}

bool walk_folder(const Walk &walk, const fs::path &dir, int depth)
{
    std::vector<std::string> names;
    if (!sorted_names(walk, dir, names))
        return false;
    bool ok = true;
    for (const std::string &name : names) {
        if (walk.stopped())
            return ok;
        fs::path path = dir / name;
        std::error_code ec;
        // Doesn't follow links, so a link is neither a directory nor a regular file below and is
        // skipped.
        fs::file_status st = fs::symlink_status(path, ec);
        if (ec)
            continue;
        if (fs::is_directory(st)) {
            // Tested before the depth, so a maildir is still read where an ordinary folder would
            // no longer be entered.
            if (is_maildir(path))
                ok = walk_maildir(walk, path) && ok;
            else if (depth < FOLDER_DEPTH_MAX)
                ok = walk_folder(walk, path, depth + 1) && ok;
        } else if (fs::is_regular_file(st)) {
            ok = walk.read_file(walk.context, path.string(), true) && ok;
        }
    }
    return ok;
}

} // namespace

bool walk_input(const Walk &walk, const std::string &input)
{
    std::error_code ec;
    // "-" goes to read_file even if a directory has that name, and so does a path that doesn't
    // exist.
    if (input != "-" && fs::is_directory(input, ec))
        return is_maildir(input) ? walk_maildir(walk, input) : walk_folder(walk, input, 0);
    return walk.read_file(walk.context, input, true);
}
