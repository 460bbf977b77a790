/*
 * Finds the collections of pieces waiting in the per-user directory, then lists them, names the
 * interrupted ones or removes them. pending_list, pending_interrupted and pending_clear start
 * alike: read_all walks the directory through the read_one callback, takes a fresh snapshot of
 * each collection and sorts them, so all three go in the same order. Nothing is kept between
 * calls. pending_set_environment changes where that directory may lie, so it belongs before the
 * others.
 */
#include "pending.h"

#include "embed/embed.h"
#include "listing.h"

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A snapshot of one collection. The defaults are what remains when it can't be described, and
// idle_seconds at 0 then counts as just changed, so clearing with an age limit leaves it alone.
struct WaitingCollection {
    std::string name;          // in the per-user directory; empty: that directory itself
    std::string dir;
    std::vector<long> pieces;  // numbers of the piece files present, ascending
    bool description = false;  // piece 0, the poster's description
    long total = 0;            // 0: not known yet
    long long age_seconds = -1; // of the newest piece; -1 with no piece
    long long idle_seconds = 0; // since anything in it last changed, the directory included
    bool interrupted = false;  // its completion was cut short
};

// The collection `name` as the library reads its layout.
WaitingCollection read_collection(const std::string &user_dir, const std::string &name, Output *reports)
{
    WaitingCollection c;
    c.name = name;
    c.dir = user_dir + DOVRA_PATH_SEPARATOR + name;
    WaitingInfo info;
    // The entry is still returned with its name and directory, and the listing shows it with "-"
    // for the pieces, "?" for the total and "-" for the age.
    if (!collect_describe(name.c_str(), &info, reports))
        return c;
    // The array belongs to this function once described, so it is copied before being freed.
    c.pieces.assign(info.pieces, info.pieces + info.piece_count);
    std::free(info.pieces);
    c.description = info.description;
    c.total = info.total;
    long long now = static_cast<long long>(std::time(nullptr));
    c.age_seconds = info.newest >= 0 ? now - info.newest : -1;
    c.idle_seconds = now - info.changed;
    c.interrupted = info.interrupted;
    return c;
}

// Changes unit only once the next one reaches 2, and rounds down: 119 gives "119s", 120 "2m", 7199
// "119m", 7200 "2h", 172799 "47h" and 172800 "2d". A newest piece stamped later than the present
// clock gives a negative age and shows as "-" too.
std::string age_text(long long s)
{
    if (s < 0)
        return "-";
    char buf[48];
    if (s < 120)
        std::snprintf(buf, sizeof buf, "%llds", s);
    else if (s < 7200)
        std::snprintf(buf, sizeof buf, "%lldm", s / 60);
    else if (s < 2 * 86400)
        std::snprintf(buf, sizeof buf, "%lldh", s / 3600);
    else
        std::snprintf(buf, sizeof buf, "%lldd", s / 86400);
    return buf;
}

// With the description and pieces 1 and 3 the result is "desc,1,3"; without the description,
// "1,3".
std::string pieces_text(const WaitingCollection &c)
{
    std::string out;
    if (c.description)
        out = "desc";
    for (long n : c.pieces)
        out += (out.empty() ? "" : ",") + std::to_string(n);
    return out.empty() ? "-" : out;
}

// Unknown values become null, not the 0 or -1 that stands for them inside. No quotes are put
// around the directory here, so json_append_string has to supply them along with the escapes. An
// empty list prints as "[]".
void print_json(const std::vector<WaitingCollection> &all)
{
    std::string out = "[";
    for (size_t i = 0; i < all.size(); i++) {
        const WaitingCollection &c = all[i];
        out += i ? ",\n  {\"directory\": " : "\n  {\"directory\": ";
        json_append_string(out, c.dir.data(), c.dir.size());
        out += ", \"pieces\": [";
        for (size_t k = 0; k < c.pieces.size(); k++)
            out += (k ? ", " : "") + std::to_string(c.pieces[k]);
        out += "], \"description\": ";
        out += c.description ? "true" : "false";
        out += ", \"total\": " + (c.total ? std::to_string(c.total) : std::string("null"));
        out += ", \"age_seconds\": " + (c.age_seconds >= 0 ? std::to_string(c.age_seconds) : std::string("null"));
        out += ", \"interrupted\": ";
        out += c.interrupted ? "true" : "false";
        out += "}";
    }
    out += all.empty() ? "]\n" : "\n]\n";
    std::fputs(out.c_str(), stdout);
}

} // namespace

void pending_set_environment()
{
    // A TMPDIR that is set but empty counts as set and stays as it is.
    if (std::getenv("TMPDIR"))
        return;
    if (const char *dir = platform_lasting_temp_dir())
        platform_setenv("TMPDIR", dir);
}

namespace {

// The per-user directory's path, without a final separator.
bool user_directory(std::string &dir)
{
    char user_dir[COLLECT_PATH_SIZE];
    if (!collect_user_dir(user_dir, sizeof user_dir)) {
        std::fprintf(stderr, "dovra: the temporary directory's path is too long\n");
        return false;
    }
    dir = user_dir;
    // Callers add one separator and a name, so "/tmp/x//" has to become "/tmp/x" for the paths to
    // match the listing's. The size test keeps a bare "/" from becoming empty.
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == DOVRA_PATH_SEPARATOR))
        dir.pop_back();
    return true;
}

// What read_one needs, passed through collect_each's untyped pointer. It lives on read_all's stack
// and points at the caller's vector, so it holds only during the walk.
struct Reading {
    std::string user_dir;
    std::vector<WaitingCollection> *all;
    Output *reports;
};

bool read_one(const char *name, void *data)
{
    Reading *r = static_cast<Reading *>(data);
    r->all->push_back(read_collection(r->user_dir, name, r->reports));
    return true;
}

// Every collection waiting, in byte order of the directories. 0, or 1 after
// a report when the per-user directory cannot be used.
int read_all(std::vector<WaitingCollection> &all, Output *reports)
{
    Reading r;
    r.all = &all;
    r.reports = reports;
    if (!user_directory(r.user_dir))
        return 1;
    std::error_code ec;
    if (!fs::exists(fs::path(r.user_dir), ec))
        return 0; // nothing has waited yet
    if (!collect_each(reports, read_one, &r))
        return 1;
    // The directories share one prefix, so this orders them by name, whatever order the walk took.
    std::sort(all.begin(), all.end(),
              [](const WaitingCollection &a, const WaitingCollection &b) { return a.dir < b.dir; });
    return 0;
}

} // namespace

// The text form has four fields separated by tabs, and a fifth, "interrupted", only where it
// applies. With nothing waiting it prints nothing, while JSON still prints an empty array.
int pending_list(bool json, Output *reports)
{
    std::vector<WaitingCollection> all;
    if (read_all(all, reports) != 0)
        return 1;
    if (json) {
        print_json(all);
        return 0;
    }
    for (const WaitingCollection &c : all)
        std::printf("%s\t%s\t%s\t%s%s\n", c.dir.c_str(), pieces_text(c).c_str(),
                    c.total ? std::to_string(c.total).c_str() : "?", age_text(c.age_seconds).c_str(),
                    c.interrupted ? "\tinterrupted" : "");
    return 0;
}

// Appends to `names` without emptying it, and leaves it untouched on failure.
int pending_interrupted(std::vector<std::string> &names, Output *reports)
{
    std::vector<WaitingCollection> all;
    if (read_all(all, reports) != 0)
        return 1;
    for (const WaitingCollection &c : all)
        if (c.interrupted)
            names.push_back(c.name);
    return 0;
}

// Joined just as read_collection joins it, so the two strings are equal. When the per-user path is
// too long the bare name comes back, after the report.
std::string pending_directory(const std::string &name)
{
    std::string dir;
    if (!user_directory(dir))
        return name;
    return dir + DOVRA_PATH_SEPARATOR + name;
}

int pending_clear(const std::vector<std::string> &ids, long long older_than, Output *reports)
{
    std::vector<WaitingCollection> all;
    if (read_all(all, reports) != 0)
        return 1;
    std::string user_dir;
    // The result needs no check: read_all has already succeeded with the same call.
    user_directory(user_dir);
    int status = 0;
    std::vector<const WaitingCollection *> chosen;
    for (const std::string &id : ids) {
        // A name, or the directory as the listing shows it.
        std::string name = id;
        fs::path given(id);
        // "abc" is taken as a name. An ID with a parent path counts only if that parent is the
        // per-user directory once links and relative parts are resolved; otherwise the name is
        // left empty and matches nothing.
        if (given.has_parent_path()) {
            std::error_code ec1, ec2;
            fs::path parent = fs::weakly_canonical(given.parent_path(), ec1);
            fs::path own = fs::weakly_canonical(user_dir, ec2);
            name = !ec1 && !ec2 && parent == own ? given.filename().string() : std::string();
        }
        // Points into `all`, which must not grow or be reordered from here on.
        const WaitingCollection *found = nullptr;
        for (const WaitingCollection &c : all)
            if (!name.empty() && c.name == name)
                found = &c;
        if (!found) {
            std::fprintf(stderr, "dovra: %s: no such collection waiting\n", id.c_str());
            status = 1;
        } else {
            chosen.push_back(found);
        }
    }
    // In the listing's order.
    for (const WaitingCollection &c : all) {
        bool named = std::find(chosen.begin(), chosen.end(), &c) != chosen.end();
        // Tests `ids`, not `chosen`: if every ID given was wrong, nothing is removed, rather than
        // everything. The per-user directory's own entry, with the empty name, is never removed.
        // The limit is exclusive: at 3600, a collection idle for 3600 seconds stays and one idle
        // for 3601 goes.
        if (c.name.empty() || (!ids.empty() && !named) || (older_than >= 0 && c.idle_seconds <= older_than))
            continue;
        // A failure doesn't end the loop, and an ID given twice is removed once, since the loop
        // runs over the collections.
        if (collect_clear(c.name.c_str(), reports) == 0)
            std::printf("%s\n", c.dir.c_str());
        else
            status = 1;
    }
    std::fflush(stdout);
    return status;
}
