// libFuzzer target: each input is one message for dovramain, or several
// separated by MESSAGE_SEPARATOR lines, fed in order with one collection
// directory, so that the pieces of split messages meet and complete.
//
// The host's reads deliver whole chunks, or chunks whose sizes are derived
// from the input (1 or 3 bytes, or pseudo-random sizes), so that short reads
// are fuzzed along with the message. Each input gets a fresh output directory
// inside a per-process scratch tree, which also holds the working directory
// while the library runs (it removes "tempdesc.txt" there) and TMPDIR/TEMP.
// The collection directory is kept across the messages of one input and
// emptied between inputs, so inputs do not depend on each other.
//
// Each input runs twice: with whole reads, and with short reads. Besides what
// the sanitizers catch, an input fails when the two runs write different
// files, when dovramain returns non-zero, when the path buffer is left
// without its NUL, or when anything appears outside the output directory and
// the per-user collection directory.
#include "dovra/dovra.h"
#include "entry/context.h"

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string base;      // the scratch tree
std::string out_root;  // base/out: holds one directory per input
std::string cwd_dir;   // base/cwd: the working directory
std::string tmp_dir;   // base/tmp: TMPDIR and TEMP
const char USER_NAME[] = "fuzz";
const char MESSAGE_SEPARATOR[] = "\n@@next-message@@\n";
int start_dir = -1;       // where the fuzzer was started: its cwd between inputs
unsigned long input_number = 0;
char *path_buffer = nullptr; // exactly the capacity, so overruns are caught
std::FILE *report = stderr;  // the real standard error (the library's goes to /dev/null)

struct FuzzStream {
    HostStream stream; // first: the library is handed &stream
    const uint8_t *data;
    size_t size;
    size_t pos;
    int mode;
    uint64_t state;
};

uint64_t next_random(FuzzStream *s)
{
    s->state ^= s->state << 13;
    s->state ^= s->state >> 7;
    s->state ^= s->state << 17;
    return s->state;
}

int32_t fuzz_read(HostStream *stream, void *dest, int32_t size)
{
    FuzzStream *s = reinterpret_cast<FuzzStream *>(stream);
    if (size < 1)
        __builtin_trap(); // the library never asks for less than one byte
    size_t want = static_cast<size_t>(size);
    switch (s->mode) {
    case 0: break;                                                     // whole reads
    case 1: want = 1; break;                                           // a byte at a time
    case 2: want = 3; break;
    case 3: want = 1 + static_cast<size_t>(next_random(s) % 16); break;  // small and uneven
    default: want = 1 + static_cast<size_t>(next_random(s) % 700); break; // around the look-ahead
    }
    if (want > static_cast<size_t>(size))
        want = static_cast<size_t>(size);
    size_t left = s->size - s->pos;
    size_t n = want < left ? want : left;
    std::memcpy(dest, s->data + s->pos, n);
    s->pos += n;
    return static_cast<int32_t>(n);
}

void remove_tree(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *e = readdir(d)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    remove_tree(path + "/" + e->d_name);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// The names in `dir`, except `allowed` (may be null).
std::vector<std::string> strangers(const std::string &dir, const char *allowed)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const char *n = e->d_name;
            if (std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0 && !(allowed && std::strcmp(n, allowed) == 0))
                names.emplace_back(n);
        }
        closedir(d);
    }
    return names;
}

void empty_dir(const std::string &dir)
{
    for (const auto &n : strangers(dir, nullptr))
        remove_tree(dir + "/" + n);
}

void fail(const char *what, const std::string &detail)
{
    std::fprintf(report, "dovra_fuzz: %s: %s\n", what, detail.c_str());
    std::fflush(report);
    std::abort();
}

void remove_base()
{
    if (!base.empty() && chdir("/") == 0)
        remove_tree(base);
}

std::string absolute(const std::string &path, const std::string &from)
{
    return path.empty() || path[0] == '/' ? path : from + "/" + path;
}

} // namespace

// Runs before libFuzzer reads its flags: paths in them are made absolute and
// artifacts default to the directory the fuzzer was started in, since a
// crash is written while the working directory is the scratch one.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    char start[PATH_MAX];
    if (!getcwd(start, sizeof start))
        fail("getcwd", std::strerror(errno));
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/dovra-fuzz-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        fail("mkdtemp", std::strerror(errno));
    base = name.data();
    out_root = base + "/out";
    cwd_dir = base + "/cwd";
    tmp_dir = base + "/tmp";
    for (const auto &d : {out_root, cwd_dir, tmp_dir})
        if (mkdir(d.c_str(), 0700) != 0)
            fail("mkdir", d);
    std::atexit(remove_base);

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

    start_dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (start_dir < 0)
        fail("open", start);
    setenv("TMPDIR", tmp_dir.c_str(), 1);
    setenv("USER", USER_NAME, 1);
    setenv("TEMP", tmp_dir.c_str(), 1);
    path_buffer = static_cast<char *>(std::malloc(DOVRA_OUTPUT_PATH_CAPACITY));
    // Reports of files that cannot be created would flood the log; libFuzzer
    // and the sanitizers keep writing to the real standard error.
    if (!std::getenv("DOVRA_FUZZ_VERBOSE"))
        if (std::FILE *null = std::fopen("/dev/null", "w")) {
            report = stderr;
            stderr = null;
        }
    return 0;
}

namespace {

// The messages of an input: the text between separator lines.
std::vector<std::pair<const uint8_t *, size_t>> split_messages(const uint8_t *data, size_t size)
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

// One dovramain call for each message of the input, with the given read
// mode, into one output directory; the contents of the files written,
// sorted (names differ between runs: generated names and suffixes from the
// process-wide counter).
std::vector<std::string> run_once(const uint8_t *data, size_t size, int mode, uint64_t seed, bool command)
{
    std::string name = std::to_string(++input_number);
    std::string dir = out_root + "/" + name;
    if (mkdir(dir.c_str(), 0700) != 0)
        fail("mkdir", dir);
    std::string text = dir + "/";
    std::string user_dir = std::string("m-prts-") + USER_NAME;

    for (const auto &message : split_messages(data, size)) {
        FuzzStream s;
        std::memset(&s, 0, sizeof s);
        s.stream.read = fuzz_read;
        s.data = message.first;
        s.size = message.second;
        s.mode = mode;
        s.state = seed | 1;
        std::memcpy(path_buffer, text.c_str(), text.size() + 1);

        // Only the library runs in the scratch working directory; libFuzzer's
        // own files (corpus, logs of -jobs) stay where it was started.
        if (chdir(cwd_dir.c_str()) != 0)
            fail("chdir", cwd_dir);
        // The command's settings, or the library's own call.
        Settings settings{};
        settings.decode_names = settings.utf8_paths = settings.keep_cr = true;
        settings.typed_names = settings.descriptions_beside = true;
        settings.decode_yenc = true;
        settings.decode_tnef = true;
        settings.work_dir = text.c_str();
        int32_t rc = 0;
        if (command)
            extract_message(&s.stream, path_buffer, settings);
        else
            rc = dovramain(&s.stream, path_buffer);
        if (fchdir(start_dir) != 0)
            fail("fchdir", std::strerror(errno));

        if (rc != 0)
            fail("dovramain returned", std::to_string(rc));
        if (!std::memchr(path_buffer, '\0', DOVRA_OUTPUT_PATH_CAPACITY))
            fail("path buffer", "no NUL within its capacity");
        for (const auto &n : strangers(out_root, name.c_str()))
            fail("written outside the output directory", out_root + "/" + n);
        for (const auto &n : strangers(cwd_dir, "tempdesc.txt"))
            fail("written into the working directory", n);
        for (const auto &n : strangers(tmp_dir, user_dir.c_str()))
            fail("written into TMPDIR beside the collections", n);
    }

    std::vector<std::string> contents;
    for (const auto &n : strangers(dir, nullptr)) {
        std::string bytes;
        if (std::FILE *f = std::fopen((dir + "/" + n).c_str(), "rb")) {
            char buf[4096];
            size_t got;
            while ((got = std::fread(buf, 1, sizeof buf, f)) > 0)
                bytes.append(buf, got);
            std::fclose(f);
        }
        contents.push_back(bytes);
    }
    std::sort(contents.begin(), contents.end());
    remove_tree(dir);
    empty_dir(cwd_dir);
    empty_dir(tmp_dir);
    return contents;
}

} // namespace

// Each input runs twice, with whole reads and with short reads of sizes
// derived from a hash of the input; both must write the same files. Half
// the inputs (by the hash) run with the settings the command uses.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; i++)
        h = (h ^ data[i]) * 1099511628211ull;
    h ^= h >> 33; // FNV's low bits mix poorly: finish like MurmurHash3
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    int mode = 1 + static_cast<int>(h % 4);
    bool command = (h >> 8) & 1; // half the inputs run with the command's settings
    std::vector<std::string> whole = run_once(data, size, 0, h, command);
    std::vector<std::string> short_reads = run_once(data, size, mode, h, command);
    if (whole != short_reads)
        fail("short reads changed the files", std::to_string(whole.size()) + " files with whole reads, "
             + std::to_string(short_reads.size()) + " with read mode " + std::to_string(mode));
    return 0;
}
