// The scratch tree the message targets run dovramain in, and the checks made
// after every call. Made once per process:
//
//   BASE/out/       the output directory
//   BASE/cwd/       the working directory while the library runs
//   BASE/tmp/       TMPDIR and TEMP; the collections go to tmp/m-prts-fuzz/
//   OUTSIDE/target  a file outside the tree, which planted links point to
//
// Each of out, cwd and tmp holds planted entries (a regular file, a link to
// OUTSIDE/target, a link to a missing OUTSIDE/absent, a FIFO and an empty
// directory) that no call may change, remove or write through. So does the
// collections directory, but for the empty directory (there a directory
// with an id's name is that id's collection), with a link to OUTSIDE named
// as one of the ids the multi-message target draws ("c.d@x"); and the
// collection of another of its ids ("a") holds the same planted entries,
// the empty directory among them, which the pieces stored beside them must
// leave as they are. Between runs
// everything else in those directories is removed; the directories stay.
#ifndef DOVRA_FUZZ_SCRATCH_H
#define DOVRA_FUZZ_SCRATCH_H

#include "dovra/dovra.h"
#include "core/context.h"
#include "core/output.h"
#include "formats/formats.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scratch {

// The line between the messages of one input.
const char MESSAGE_SEPARATOR[] = "\n@@next-message@@\n";

// The messages of an input: the text between separator lines.
inline std::vector<std::pair<const uint8_t *, size_t>> split_messages(const uint8_t *data, size_t size)
{
    std::vector<std::pair<const uint8_t *, size_t>> out;
    const size_t sep_len = sizeof MESSAGE_SEPARATOR - 1;
    size_t start = 0;
    for (size_t i = 0; i + sep_len <= size;) {
        if (std::memcmp(data + i, MESSAGE_SEPARATOR, sep_len) == 0) {
            out.emplace_back(data + start, i - start);
            i += sep_len;
            start = i;
        } else {
            i++;
        }
    }
    out.emplace_back(data + start, size - start);
    return out;
}

const char USER_NAME[] = "fuzz";
const char COLLECTIONS[] = "m-prts-fuzz";
const char ID_LINK[] = "c.d@x"; // in the collections: a link to OUTSIDE
const char ID_PLANTED[] = "a";   // a collection that holds planted entries
const char TEMPDESC[] = "tempdesc.txt";

struct Planted {
    std::string path;
    mode_t kind;
    ino_t ino;
    struct timespec mtime;
    std::string content; // a regular file's bytes, a link's target
};

struct State {
    std::string base, outside;
    std::string out_dir; // with its trailing '/'
    std::string cwd_dir, tmp_dir, collections;
    int start_dir = -1;
    char *path_buffer = nullptr; // exactly the capacity, so overruns are caught
    std::vector<Planted> planted;
    std::set<std::string> planted_names;
    std::vector<std::string> reports; // the library's reports during one call
    bool verbose = false;
};

inline State &state()
{
    static State s;
    return s;
}

[[noreturn]] inline void fail(const char *what, const std::string &detail)
{
    std::fprintf(stderr, "fuzz check failed: %s: %s\n", what, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

inline std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        closedir(d);
    }
    return names;
}

inline void remove_tree(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        for (const auto &n : entries(path))
            remove_tree(path + "/" + n);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

inline std::string read_file(const std::string &path)
{
    std::string bytes;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char buf[4096];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0)
        bytes.append(buf, static_cast<size_t>(got));
    close(fd);
    return bytes;
}

inline std::string link_target(const std::string &path)
{
    char buf[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

inline std::string make_temp_dir(const char *tmp, const char *stem)
{
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + "-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        fail("mkdtemp", std::strerror(errno));
    return name.data();
}

// Plants the entries in `dir`: the collections directory gets the link
// named as an id in place of the empty directory.
inline void plant(const std::string &dir, bool collections)
{
    State &s = state();
    std::string file = dir + "/planted.txt", link = dir + "/link.txt", dangling = dir + "/dangling.txt",
                fifo = dir + "/fifo", sub = dir + (collections ? "/" + std::string(ID_LINK) : "/subdir");
    if (std::FILE *f = std::fopen(file.c_str(), "wb")) {
        std::fputs("planted\n", f);
        std::fclose(f);
    }
    if (symlink((s.outside + "/target").c_str(), link.c_str()) != 0
        || symlink((s.outside + "/absent").c_str(), dangling.c_str()) != 0 || mkfifo(fifo.c_str(), 0600) != 0
        || (collections ? symlink(s.outside.c_str(), sub.c_str()) : mkdir(sub.c_str(), 0700)) != 0)
        fail("planting in", dir);
    for (const auto &p : {file, link, dangling, fifo, sub}) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0)
            fail("lstat", p);
        Planted e{p, static_cast<mode_t>(st.st_mode & S_IFMT), st.st_ino, st.st_mtim, ""};
        if (S_ISREG(st.st_mode))
            e.content = read_file(p);
        else if (S_ISLNK(st.st_mode))
            e.content = link_target(p);
        s.planted.push_back(e);
    }
    for (const char *n : {"planted.txt", "link.txt", "dangling.txt", "fifo", "subdir"})
        s.planted_names.insert(n);
}

inline void check_planted()
{
    const State &s = state();
    for (const auto &p : s.planted) {
        struct stat st;
        if (lstat(p.path.c_str(), &st) != 0)
            fail("planted entry removed", p.path);
        if ((st.st_mode & S_IFMT) != p.kind || st.st_ino != p.ino || st.st_mtim.tv_sec != p.mtime.tv_sec
            || st.st_mtim.tv_nsec != p.mtime.tv_nsec)
            fail("planted entry replaced or modified", p.path);
        if ((S_ISREG(st.st_mode) && read_file(p.path) != p.content)
            || (S_ISLNK(st.st_mode) && link_target(p.path) != p.content)
            || (S_ISDIR(st.st_mode) && !entries(p.path).empty()))
            fail("planted entry changed", p.path);
    }
    std::vector<std::string> out = entries(s.outside);
    if (out.size() != 1 || out[0] != "target" || read_file(s.outside + "/target") != "outside\n")
        fail("written outside the scratch tree", s.outside);
}

// The names in `dir` other than the planted ones and `allowed`.
inline std::vector<std::string> strangers(const std::string &dir, const char *allowed)
{
    std::vector<std::string> names;
    for (auto &n : entries(dir))
        if (!state().planted_names.count(n) && !(allowed && n == allowed))
            names.push_back(std::move(n));
    return names;
}

inline void report_sink(void *, const char *name, int error)
{
    State &s = state();
    s.reports.emplace_back(name);
    if (s.verbose)
        std::fprintf(stderr, "%s: %s\n", name, std::strerror(error));
}

// Files made but not as their source announced (a checksum, a size): not
// refusals, so only shown.
inline void problem_sink(void *, const char *name, const char *reason)
{
    if (state().verbose)
        std::fprintf(stderr, "%s: %s\n", name, reason);
}

inline std::string absolute(const std::string &path, const std::string &from)
{
    return path.empty() || path[0] == '/' ? path : from + "/" + path;
}

inline void remove_trees()
{
    State &s = state();
    if (!s.base.empty() && chdir("/") == 0) {
        remove_tree(s.base);
        remove_tree(s.outside);
    }
}

// Makes the tree, and the path flags absolute (a crash is written while the
// working directory is the scratch one; artifacts default to the directory
// the fuzzer was started in).
inline void init(int *argc, char ***argv)
{
    State &s = state();
    char start[PATH_MAX];
    if (!getcwd(start, sizeof start))
        fail("getcwd", std::strerror(errno));
    const char *tmp = std::getenv("TMPDIR");
    s.base = make_temp_dir(tmp, "dovra-fuzz");
    s.outside = make_temp_dir(tmp, "dovra-fuzz-outside");
    if (std::FILE *f = std::fopen((s.outside + "/target").c_str(), "wb")) {
        std::fputs("outside\n", f);
        std::fclose(f);
    }
    s.out_dir = s.base + "/out/";
    s.cwd_dir = s.base + "/cwd";
    s.tmp_dir = s.base + "/tmp";
    s.collections = s.tmp_dir + "/" + COLLECTIONS;
    for (const auto &d : {s.base + "/out", s.cwd_dir, s.tmp_dir})
        if (mkdir(d.c_str(), 0700) != 0)
            fail("mkdir", d);
    if (mkdir(s.collections.c_str(), 0700) != 0)
        fail("mkdir", s.collections);
    for (const auto &d : {s.base + "/out", s.cwd_dir, s.tmp_dir})
        plant(d, false);
    plant(s.collections, true);
    if (mkdir((s.collections + "/" + ID_PLANTED).c_str(), 0700) != 0)
        fail("mkdir", s.collections + "/" + ID_PLANTED);
    plant(s.collections + "/" + ID_PLANTED, false);
    std::atexit(remove_trees);

    static std::vector<std::string> args;
    static std::vector<char *> pointers;
    bool has_artifact_prefix = false;
    for (int i = 0; i < *argc; i++) {
        std::string a = (*argv)[i];
        if (i > 0 && a[0] != '-') {
            a = absolute(a, start); // a corpus directory or an input file
        } else {
            for (const char *flag : {"-artifact_prefix=", "-exact_artifact_path=", "-dict=", "-features_dir="}) {
                size_t len = std::strlen(flag);
                if (a.compare(0, len, flag) == 0) {
                    a = flag + absolute(a.substr(len), start);
                    if (std::strcmp(flag, "-artifact_prefix=") == 0)
                        has_artifact_prefix = true;
                }
            }
        }
        args.push_back(a);
    }
    if (!has_artifact_prefix)
        args.insert(args.begin() + 1, std::string("-artifact_prefix=") + start + "/");
    for (auto &a : args)
        pointers.push_back(&a[0]);
    pointers.push_back(nullptr);
    *argc = static_cast<int>(args.size());
    *argv = pointers.data();

    s.start_dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (s.start_dir < 0)
        fail("open", start);
    setenv("TMPDIR", s.tmp_dir.c_str(), 1);
    setenv("TEMP", s.tmp_dir.c_str(), 1);
    setenv("USER", USER_NAME, 1);
    s.path_buffer = static_cast<char *>(std::malloc(DOVRA_OUTPUT_PATH_CAPACITY));
    // Reports go to the output's hooks (kept for the path buffer's check),
    // printed only with DOVRA_FUZZ_VERBOSE set.
    s.verbose = std::getenv("DOVRA_FUZZ_VERBOSE") != nullptr;
}

inline const OutputHooks *fuzz_hooks()
{
    static const OutputHooks hooks = {nullptr, nullptr, nullptr, report_sink, problem_sink, problem_sink, nullptr, nullptr, nullptr};
    return &hooks;
}

struct FuzzStream {
    HostStream stream; // first: the library is handed &stream
    const uint8_t *data;
    size_t size;
    size_t pos;
    int mode;
    uint64_t state;
};

inline uint64_t next_random(FuzzStream *s)
{
    s->state ^= s->state << 13;
    s->state ^= s->state >> 7;
    s->state ^= s->state << 17;
    return s->state;
}

// Whole reads (mode 0), or 1 byte, 3 bytes, 1-16 or 1-700 bytes at a time.
inline int32_t fuzz_read(HostStream *stream, void *dest, int32_t size)
{
    FuzzStream *s = reinterpret_cast<FuzzStream *>(stream);
    if (size < 1)
        __builtin_trap(); // the library never asks for less than one byte
    size_t want = static_cast<size_t>(size);
    switch (s->mode) {
    case 0: break;
    case 1: want = 1; break;
    case 2: want = 3; break;
    case 3: want = 1 + static_cast<size_t>(next_random(s) % 16); break;
    default: want = 1 + static_cast<size_t>(next_random(s) % 700); break;
    }
    if (want > static_cast<size_t>(size))
        want = static_cast<size_t>(size);
    size_t left = s->size - s->pos;
    size_t n = want < left ? want : left;
    if (n > 0)
        std::memcpy(dest, s->data + s->pos, n);
    s->pos += n;
    return static_cast<int32_t>(n);
}

inline uint64_t hash_input(const uint8_t *data, size_t size)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; i++)
        h = (h ^ data[i]) * 1099511628211ull;
    h ^= h >> 33; // FNV's low bits mix poorly: finish like MurmurHash3
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

// How one run calls the library.
struct RunOptions {
    int mode = 0;        // read sizes, as fuzz_read
    uint64_t seed = 1;
    bool command = false; // the command's settings, else dovramain's own
    bool tail = false;    // the path buffer holds text after the directory's separator
};

// The path buffer after a call names the last file created or refused.
// Every creation makes a new name in the output directory and every refusal
// is a report, so the check is: the buffer keeps the directory's text, and
// after it holds
//  - a name that is new in the output directory since the call began, or
//    the path of a report of this call (a name taken by a planted entry, a
//    directory such as "." or ".."), or
//  - nothing, when the call created nothing or refused something (a name
//    too long for the buffer leaves the directory alone), or
//  - the text it was given, when the call created and refused nothing.
// A description beside a split file puts the described file's path back,
// which is a file new in this call, so it is covered.
inline void check_path_buffer(const std::string &given, const std::set<std::string> &before, bool command)
{
    const State &s = state();
    const char *buffer = s.path_buffer;
    if (!std::memchr(buffer, '\0', DOVRA_OUTPUT_PATH_CAPACITY))
        fail("path buffer", "no NUL within its capacity");
    std::string b = buffer;
    const std::string &d = s.out_dir;
    if (b.compare(0, d.size(), d) != 0)
        fail("path buffer does not name the output directory", b);
    std::string rest = b.substr(d.size());
    if (rest.find('/') != std::string::npos)
        fail("path buffer names a path below the output directory", b);

    bool reported = false, this_reported = false;
    for (const auto &r : s.reports)
        if (r.compare(0, d.size(), d) == 0) {
            reported = true;
            if (r == b)
                this_reported = true;
        }
    // "tempdesc.txt" in the output directory (the command's settings) is not
    // made as an output file: it never names the buffer.
    bool created = false, this_created = false;
    for (const auto &n : strangers(d, nullptr))
        if (!before.count(n)) {
            if (!(command && n == TEMPDESC))
                created = true;
            if (n == rest)
                this_created = true;
        }
    if (b == given && !created && !reported)
        return;
    if (rest.empty()) {
        if (created && !reported)
            fail("path buffer left at the directory after files were created", b);
        if (!created && !reported && given != d)
            fail("path buffer cut to the directory with nothing created or refused", b);
        return;
    }
    if (!this_created && !this_reported)
        fail("path buffer names neither a file created nor one refused in this call", b);
}

// The directories' contents after a call: only output files in the output
// directory, "tempdesc.txt" in the working directory (or the output
// directory with the command's settings), the collections in TMPDIR, and
// the planted entries untouched.
inline void check_tree()
{
    const State &s = state();
    std::vector<std::string> top = entries(s.base);
    std::sort(top.begin(), top.end());
    if (top != std::vector<std::string>{"cwd", "out", "tmp"})
        fail("written into the scratch tree's top", s.base);
    for (const auto &n : strangers(s.out_dir, nullptr)) {
        struct stat st;
        if (lstat((s.out_dir + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            fail("not a regular file in the output directory", s.out_dir + n);
    }
    for (const auto &n : strangers(s.cwd_dir, TEMPDESC))
        fail("written into the working directory", n);
    struct stat st;
    if (lstat((s.cwd_dir + "/" + TEMPDESC).c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        fail("not a regular file", s.cwd_dir + "/" + TEMPDESC);
    for (const auto &n : strangers(s.tmp_dir, COLLECTIONS))
        fail("written into TMPDIR beside the collections", n);
    if (lstat(s.collections.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        fail("the collections are not a directory", s.collections);
    check_planted();
}

// One call of the library on one message, with every check after it.
inline void run_message(const uint8_t *data, size_t size, const RunOptions &o)
{
    State &s = state();
    FuzzStream fs;
    std::memset(&fs, 0, sizeof fs);
    fs.stream.read = fuzz_read;
    fs.data = data;
    fs.size = size;
    fs.mode = o.mode;
    fs.state = o.seed | 1;
    std::string given = s.out_dir + (o.tail ? "name" : "");
    std::memcpy(s.path_buffer, given.c_str(), given.size() + 1);
    std::vector<std::string> names = strangers(s.out_dir, nullptr);
    std::set<std::string> before(names.begin(), names.end());
    s.reports.clear();

    // Only the library runs in the scratch working directory; libFuzzer's
    // own files (corpus, logs of -jobs) stay where it was started.
    if (chdir(s.cwd_dir.c_str()) != 0)
        fail("chdir", s.cwd_dir);
    int32_t rc = 0;
    // dovramain's output, its reports heard; or the command's.
    Output output = output_for_path(s.path_buffer);
    output.hooks = fuzz_hooks();
    if (o.command) {
        Settings settings{};
        settings.decode_names = settings.keep_cr = true;
        output.typed_names = true;
        settings.decode_yenc = settings.decode_tnef = true; // the command's defaults
        settings.decode_uuencode = settings.decode_binhex = true;
        settings.uuenview_parts = settings.keep_announced_total = true;
        settings.formats = formats_table();
        output.utf8_paths = true;
        output.descriptions = DescriptionPlace::beside;
        extract_message(&fs.stream, &output, settings);
    } else {
        extract_message(&fs.stream, &output, default_settings());
    }
    if (fchdir(s.start_dir) != 0)
        fail("fchdir", std::strerror(errno));
    if (rc != 0)
        fail("dovramain returned", std::to_string(rc));
    check_path_buffer(given, before, o.command);
    check_tree();
}

// A name as both runs of one input give it: generated names ("vq" and six
// letters or digits) become "<gen>", and every ".N" segment goes (suffixes
// from the process-wide counter, which differ between runs). A name near
// the length limit has its stem cut to make room for the suffix, by as much
// as the suffix is long, so such names count by their first byte alone.
inline std::string normal_name(const std::string &name)
{
    if (name.size() >= 255 - 12)
        return "<long:" + name.substr(0, 1) + ">";
    std::string n = name;
    if (n.size() >= 8 && n.compare(0, 2, "vq") == 0
        && std::all_of(n.begin() + 2, n.begin() + 8, [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        n = "<gen>" + n.substr(8);
    std::string out;
    size_t i = 0;
    while (i < n.size()) {
        if (n[i] == '.') {
            size_t j = i + 1;
            while (j < n.size() && n[j] >= '0' && n[j] <= '9')
                j++;
            if (j > i + 1 && (j == n.size() || n[j] == '.')) {
                i = j;
                continue;
            }
        }
        out += n[i++];
    }
    return out;
}

typedef std::vector<std::pair<std::string, std::string>> Files; // name, content

// The files the run wrote, by normalised name, sorted; then everything the
// run left is removed.
inline Files collect_and_empty()
{
    const State &s = state();
    Files files;
    for (const auto &n : strangers(s.out_dir, nullptr))
        files.emplace_back(normal_name(n), read_file(s.out_dir + n));
    std::sort(files.begin(), files.end());
    for (const auto &n : strangers(s.out_dir, nullptr))
        remove_tree(s.out_dir + n);
    for (const auto &n : strangers(s.cwd_dir, nullptr))
        remove_tree(s.cwd_dir + "/" + n);
    for (const auto &n : entries(s.collections)) {
        if (n == ID_PLANTED) {
            for (const auto &inside : strangers(s.collections + "/" + n, nullptr))
                remove_tree(s.collections + "/" + n + "/" + inside);
        } else if (n == ID_LINK ? false : n == "subdir" || !s.planted_names.count(n)) {
            remove_tree(s.collections + "/" + n); // "subdir" is planted elsewhere only
        }
    }
    return files;
}

inline std::string describe(const Files &files)
{
    std::string d;
    for (const auto &f : files)
        d += "\n  " + f.first + " (" + std::to_string(f.second.size()) + " bytes)";
    return d;
}

inline void compare_runs(const Files &whole, const Files &short_reads, int mode, size_t input_size)
{
    if (state().verbose)
        std::fprintf(stderr, "files written (%zu bytes of input):%s\n", input_size, describe(whole).c_str());
    if (whole != short_reads)
        fail("short reads changed the files",
             "whole reads:" + describe(whole) + "\nread mode " + std::to_string(mode) + ":" + describe(short_reads));
}

} // namespace scratch

#endif
