#include "pending.h"

#include "collect/dir.h"
#include "listing.h"
#include "platform/platform.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct WaitingCollection {
    std::string dir;
    std::vector<long> pieces;  // numbers of the piece files present, ascending
    bool description = false;  // piece 0, the poster's description
    long total = 0;            // 0: not known yet
    long long age_seconds = -1; // of the newest piece; -1 with no piece
};

bool decimal_name(const std::string &name, long *value)
{
    if (name.empty() || name.size() > 9 || (name.size() > 1 && name[0] == '0'))
        return false;
    for (char c : name)
        if (c < '0' || c > '9')
            return false;
    *value = std::strtol(name.c_str(), nullptr, 10);
    return true;
}

WaitingCollection read_collection(const fs::path &dir)
{
    WaitingCollection c;
    c.dir = dir.string();
    std::error_code ec;
    auto now = fs::file_time_type::clock::now();
    auto newest = fs::file_time_type::min();
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        long n;
        std::error_code kind;
        if (!it->is_regular_file(kind) || it->is_symlink(kind))
            continue; // pieces are regular files; a directory here is another collection
        if (name == COLLECT_COUNT_FILE) {
            if (std::FILE *f = std::fopen(it->path().string().c_str(), "rb")) {
                char line[32] = "";
                if (std::fgets(line, sizeof line, f))
                    c.total = std::max(0L, std::strtol(line, nullptr, 10));
                std::fclose(f);
            }
        } else if (name.size() > 7 && name[0] == 'y' && name.compare(name.size() - 6, 6, ".range") == 0
                   && decimal_name(name.substr(1, name.size() - 7), &n) && n > 0) {
            // A yEnc part: "BEGIN LENGTH SIZE TOTAL ..." in its range file.
            c.pieces.push_back(n);
            if (std::FILE *f = std::fopen(it->path().string().c_str(), "rb")) {
                unsigned long long begin, length, size, total;
                if (std::fscanf(f, "%llu %llu %llu %llu", &begin, &length, &size, &total) == 4 && total > 0
                    && total <= 1000000)
                    c.total = static_cast<long>(total);
                std::fclose(f);
            }
            std::error_code tec;
            auto t = fs::last_write_time(it->path(), tec);
            if (!tec && t > newest)
                newest = t;
        } else if (decimal_name(name, &n)) {
            if (n == 0)
                c.description = true;
            else
                c.pieces.push_back(n);
            std::error_code tec;
            auto t = fs::last_write_time(it->path(), tec);
            if (!tec && t > newest)
                newest = t;
        }
    }
    std::sort(c.pieces.begin(), c.pieces.end());
    if (newest != fs::file_time_type::min())
        c.age_seconds = std::chrono::duration_cast<std::chrono::seconds>(now - newest).count();
    return c;
}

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

std::string pieces_text(const WaitingCollection &c)
{
    std::string out;
    if (c.description)
        out = "desc";
    for (long n : c.pieces)
        out += (out.empty() ? "" : ",") + std::to_string(n);
    return out.empty() ? "-" : out;
}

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
        out += "}";
    }
    out += all.empty() ? "]\n" : "\n]\n";
    std::fputs(out.c_str(), stdout);
}

} // namespace

void pending_set_environment()
{
    if (std::getenv("TMPDIR"))
        return;
    if (const char *dir = platform_lasting_temp_dir())
        platform_setenv("TMPDIR", dir);
}

int pending_list(bool json)
{
    char user_dir[COLLECT_PATH_SIZE];
    if (!collect_user_dir(user_dir, sizeof user_dir)) {
        std::fprintf(stderr, "dovra: the temporary directory's path is too long\n");
        return 1;
    }
    std::vector<WaitingCollection> all;
    std::error_code ec;
    fs::path base(user_dir);
    if (fs::exists(base, ec)) {
        for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code dec;
            if (it->is_directory(dec) && !it->is_symlink(dec))
                all.push_back(read_collection(it->path()));
        }
        // An identifier that filtered to nothing keeps its pieces in the
        // per-user directory itself.
        WaitingCollection own = read_collection(base);
        if (!ec && (own.total || own.description || !own.pieces.empty()))
            all.push_back(own);
        if (ec) {
            std::fprintf(stderr, "dovra: %s: %s\n", user_dir, ec.message().c_str());
            return 1;
        }
    }
    std::sort(all.begin(), all.end(), [](const WaitingCollection &a, const WaitingCollection &b) { return a.dir < b.dir; });
    if (json) {
        print_json(all);
        return 0;
    }
    for (const WaitingCollection &c : all)
        std::printf("%s\t%s\t%s\t%s\n", c.dir.c_str(), pieces_text(c).c_str(),
                    c.total ? std::to_string(c.total).c_str() : "?", age_text(c.age_seconds).c_str());
    return 0;
}
