// Resource bounds of dovramain on hostile sizes, with figures.
//
// Every message is generated while it is read (a FILE* from fopencookie over a
// generator), so no case holds its input in memory or on disk. For each case
// the table gives the input size, wall time, time per MB, the growth of peak
// RSS during the call (VmHWM, reset before each case), RSS after the call,
// open descriptors before and after, and what the library did: files written,
// their bytes, and the lines it reported on standard error.
//
//   dovra_bounds [--quick] [--keep] [--cases 1,2,...] [--corpus DIR]
//                [--calls N] [--base64-mb N] [--header-mb N] [--line-mb N]
//                [--boundary-kb N] [--parts N] [--depth N] [--dash-mb N]
//
// Output goes to a scratch directory under TMPDIR (also the run's TMPDIR,
// where split messages wait, and its working directory), removed at the end
// unless --keep.
#include <dovra/dovra.h>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// ---- the generator: a sequence of chunks, each a text cycled to a length.

struct Chunk {
    std::string text;
    uint64_t length; // bytes to emit, cycling `text`
};

// Starts on an empty chunk of length 0, so that done equals chunk.length at once and the first
// read fetches the first chunk from next.
struct Generator {
    std::function<bool(Chunk &)> next; // false at the end
    Chunk chunk{"", 0};
    uint64_t done = 0;                 // bytes of `chunk` emitted
    // Counts what was handed to stdio, and serves as the input size in the tables once the call is
    // over.
    uint64_t total = 0;                // bytes emitted in all
};

// The read function behind fopencookie. It fills dest completely, crossing from chunk to chunk,
// unless the sequence ends first; a return of 0 tells stdio that the file has ended.
ssize_t generator_read(void *cookie, char *dest, size_t size)
{
    Generator *g = static_cast<Generator *>(cookie);
    size_t stored = 0;
    while (stored < size) {
        // Also true for a chunk of length 0, which is thus skipped. The test stands before the
        // modulo below, which must not run on the empty text of a fresh generator.
        if (g->done == g->chunk.length) {
            g->done = 0;
            // An empty text ends the input as well, since cycling it would divide by zero.
            if (!g->next(g->chunk) || g->chunk.text.empty()) {
                // When next returns false it leaves the old chunk in place. With done already 0,
                // its old length would make a further read emit that chunk again.
                g->chunk.length = 0;
                break;
            }
            continue;
        }
        const std::string &t = g->chunk.text;
        // A piece stops at the end of the text, of the buffer or of the chunk, whichever comes
        // first. With a text of 6 bytes and done at 15, at is 3 and no more than 3 bytes are
        // copied; the next round starts the text over.
        size_t at = static_cast<size_t>(g->done % t.size());
        size_t n = t.size() - at;
        if (n > size - stored)
            n = size - stored;
        if (n > g->chunk.length - g->done)
            n = static_cast<size_t>(g->chunk.length - g->done);
        std::memcpy(dest + stored, t.data() + at, n);
        stored += n;
        g->done += n;
    }
    g->total += stored;
    return static_cast<ssize_t>(stored);
}

// A generator over a list of chunks.
std::function<bool(Chunk &)> chunks(std::vector<Chunk> list)
{
    size_t i = 0;
    // The closure owns the list and its position, hence mutable. Once i reaches the end it stays
    // there, so further calls keep returning false.
    return [list = std::move(list), i](Chunk &c) mutable {
        if (i == list.size())
            return false;
        c = list[i++];
        return true;
    };
}

Chunk once(std::string text)
{
    // Taken before the move, after which the size of text can no longer be relied on.
    uint64_t n = text.size();
    return {std::move(text), n};
}

// Text made of `line` repeated so that chunks are copied in large pieces.
std::string repeated(const std::string &line, size_t times)
{
    std::string s;
    s.reserve(line.size() * times);
    for (size_t i = 0; i < times; i++)
        s += line;
    return s;
}

// ---- the process: memory, descriptors, the files the library left.

long status_kb(const char *field)
{
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    // The colon after the name must match too, so that a field is not taken for a longer one that
    // begins alike. strtol skips the blanks before the number and stops at the unit; a field that
    // is not found gives -1.
    size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':')
            kb = std::strtol(line + n + 1, nullptr, 10);
    std::fclose(f);
    return kb;
}

void reset_peak()
{
    // Resets VmHWM to the present RSS (Linux 4.0 and later).
    int fd = open("/proc/self/clear_refs", O_WRONLY);
    // If the file cannot be opened or written, the peak is not reset and the growth shown may come
    // from something earlier in the process.
    if (fd >= 0) {
        if (write(fd, "5", 1) != 1) {
        }
        close(fd);
    }
}

// Bytes the allocator has handed out and not had back: what the library
// still holds, where RSS also counts freed memory the allocator keeps.
long heap_in_use()
{
    // glibc counts large blocks, mapped on their own, in hblkhd and the rest in uordblks, so the
    // two are added.
    struct mallinfo2 m = mallinfo2();
    return static_cast<long>(m.uordblks + m.hblkhd);
}

int open_descriptors()
{
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return -1;
    int n = 0;
    // Skips the entries "." and ".."; every other name is one open descriptor.
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            n++;
    closedir(d);
    return n - 1; // the directory's own
}

struct Tally {
    uint64_t files = 0;
    uint64_t bytes = 0;
};

// nftw passes no user pointer to its callback, so the count goes through this variable.
// count_files clears it before each walk and returns a copy; two walks must not overlap.
Tally tally;

int tally_entry(const char *, const struct stat *st, int type, FTW *)
{
    // Directories are not counted, nor are symbolic links, which FTW_PHYS reports as a type of
    // their own instead of following them.
    if (type == FTW_F) {
        tally.files++;
        tally.bytes += static_cast<uint64_t>(st->st_size);
    }
    return 0;
}

Tally count_files(const std::string &dir)
{
    tally = Tally{};
    nftw(dir.c_str(), tally_entry, 16, FTW_PHYS);
    return tally;
}

int remove_entry(const char *path, const struct stat *, int, FTW *ftw)
{
    // Level 0 is the directory the walk began with, which stays.
    if (ftw->level > 0)
        std::remove(path);
    return 0;
}

// Removes everything inside dir, keeping dir.
void empty_dir(const std::string &dir)
{
    // FTW_DEPTH visits the contents before their directory, so each directory is empty by the time
    // std::remove gets to it. FTW_PHYS keeps the walk from following links out of dir.
    nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// ---- one call.

struct Scratch {
    // Paths only. The other four lie under root, and reports is a file beside the three
    // directories, so it is not counted among the files left in them.
    std::string root, out, tmp, work, reports;
};

// Reads from the FILE* that call_once puts in host[0]. A short count or 0 is passed on as it is.
int32_t host_read(HostStream *s, void *dest, int32_t size)
{
    return static_cast<int32_t>(std::fread(dest, 1, static_cast<size_t>(size), static_cast<std::FILE *>(s->host[0])));
}

struct Call {
    uint64_t input = 0;
    double seconds = 0;
    // In kB as /proc gives them; print_row divides by 1024.
    long rss_before = 0, peak = 0, rss_after = 0;
    long heap_before = 0, heap_after = 0; // bytes allocated and not freed (glibc)
    int fds_before = 0, fds_after = 0;
    Tally output;      // files and bytes in the output directory
    Tally left;        // files left in TMPDIR (collections) and the work dir
    int reports = 0;   // lines on standard error
    std::string first_report;
    std::string last_path;
};

// Standard error goes to a file during the call, so that reports are counted.
int stderr_saved = -1;

// Must be paired with restore_stderr, which needs the descriptor saved here. Text still buffered
// is flushed first, so that it goes to the real standard error and is not counted as a report.
void capture_stderr(const Scratch &s)
{
    std::fflush(stderr);
    stderr_saved = dup(2);
    int fd = open(s.reports.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Redirects descriptor 2 itself, so writes that bypass stdio are caught too. The file's first
    // descriptor is then closed, leaving just descriptor 2 on it.
    dup2(fd, 2);
    close(fd);
}

// Undoes capture_stderr and adds the lines found to c.reports. The flush comes before the
// descriptor is put back, or the last reports would reach the terminal and not the file.
void restore_stderr(Call &c, const Scratch &s)
{
    std::fflush(stderr);
    dup2(stderr_saved, 2);
    // Without this each call would leave one descriptor open and spoil the count that the tables
    // show.
    close(stderr_saved);
    std::FILE *f = std::fopen(s.reports.c_str(), "r");
    if (!f)
        return;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        size_t n = std::strlen(line);
        // fgets takes at most 511 bytes here. For a line of 2000 bytes the loop below drops the
        // other 1489, so a long line counts as one report and not as four.
        if (n == 0 || line[n - 1] != '\n') {
            // the rest of a long line
            int ch;
            while ((ch = std::fgetc(f)) != EOF && ch != '\n') {
            }
        }
        line[std::strcspn(line, "\n")] = '\0';
        if (c.reports++ == 0)
            c.first_report = line;
    }
    std::fclose(f);
}

// path must have room for DOVRA_OUTPUT_PATH_CAPACITY bytes. It goes in as the output directory
// with a slash at its end, and run_one reads it again after the call.
void call_once(Generator &g, const Scratch &s, char *path)
{
    // There is no seek function, so the stream can only be read forward, and no close function, so
    // fclose leaves the generator alone and its total can still be read.
    cookie_io_functions_t io = {generator_read, nullptr, nullptr, nullptr};
    std::FILE *in = fopencookie(&g, "r", io);
    // A buffer of 64 KB, so that the generator is asked for large pieces and adds little to the
    // time measured.
    setvbuf(in, nullptr, _IOFBF, 1 << 16);
    HostStream stream = {{in}, host_read};
    std::snprintf(path, DOVRA_OUTPUT_PATH_CAPACITY, "%s/", s.out.c_str());
    dovramain(&stream, path);
    std::fclose(in);
}

double now()
{
    // The steady clock does not jump when the system time is set.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The order matters. The figures from before the call are taken before standard error is
// redirected, the ones after it once it is restored, so the saved descriptor is in neither count.
// Files are counted last, outside the timed span.
Call run_one(Generator &g, const Scratch &s)
{
    Call c;
    char path[DOVRA_OUTPUT_PATH_CAPACITY];
    c.fds_before = open_descriptors();
    c.rss_before = status_kb("VmRSS");
    c.heap_before = heap_in_use();
    // Comes after the reading of VmRSS, so that peak minus rss_before is the growth from this
    // point on.
    reset_peak();
    capture_stderr(s);
    double start = now();
    call_once(g, s, path);
    c.seconds = now() - start;
    restore_stderr(c, s);
    c.peak = status_kb("VmHWM");
    c.rss_after = status_kb("VmRSS");
    // Swapping with an empty string gives the memory back, where clear() would keep it. The chunk
    // copied during the call, often some 60 KB, would otherwise show up as heap still held.
    std::string().swap(g.chunk.text); // the generator's own, not the library's
    c.heap_after = heap_in_use();
    c.fds_after = open_descriptors();
    c.input = g.total;
    c.output = count_files(s.out);
    Tally t = count_files(s.tmp), w = count_files(s.work);
    c.left = {t.files + w.files, t.bytes + w.bytes};
    // The directory and its slash. A longer path means that a name was added after them.
    size_t dir_len = s.out.size() + 1;
    c.last_path = std::strlen(path) > dir_len ? path + dir_len : "(the directory)";
    // Keeps the table readable when names are huge: a name of 200 bytes shows its first 24 and
    // then "...(200 bytes)".
    if (c.last_path.size() > 40)
        c.last_path = c.last_path.substr(0, 24) + "...(" + std::to_string(c.last_path.size()) + " bytes)";
    return c;
}

// Decimal units: 9999 gives "9999 bytes", 12345 gives "12.3 kB" and 2500000 gives "2.5 MB".
std::string mb(uint64_t bytes)
{
    char b[32];
    if (bytes < 10000)
        std::snprintf(b, sizeof b, "%llu bytes", static_cast<unsigned long long>(bytes));
    else if (bytes < 1000000)
        std::snprintf(b, sizeof b, "%.1f kB", static_cast<double>(bytes) / 1e3);
    else
        std::snprintf(b, sizeof b, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return b;
}

void print_header()
{
    std::printf("| case | input | seconds | ms/MB | peak RSS growth | RSS after | heap held after | fds before/after | files written | left in TMPDIR, work dir | reports |\n");
    std::printf("|------|------:|--------:|------:|----------------:|----------:|----------------:|:----------------:|--------------:|------------:|---------|\n");
}

void print_row(const char *name, const Call &c)
{
    // Decimal megabytes, as for the input sizes, while the memory columns use units of 1024 kB. A
    // 10 MB input read in 0.05 s gives 5.00 ms/MB; an empty input gives 0 and no division by zero.
    double mbs = static_cast<double>(c.input) / 1e6;
    std::string reports = std::to_string(c.reports);
    if (c.reports)
        reports += ": " + c.first_report.substr(0, 90);
    std::printf("| %s | %s | %.3f | %.2f | %.2f MB | %.2f MB | %+ld bytes | %d/%d | %llu (%s) | %llu | %s |\n", name,
                mb(c.input).c_str(), c.seconds, mbs > 0 ? c.seconds * 1000 / mbs : 0.0,
                static_cast<double>(c.peak - c.rss_before) / 1024, static_cast<double>(c.rss_after) / 1024,
                c.heap_after - c.heap_before,
                c.fds_before, c.fds_after, static_cast<unsigned long long>(c.output.files),
                mb(c.output.bytes).c_str(), static_cast<unsigned long long>(c.left.files), reports.c_str());
    std::printf("|      | last path: %s |\n", c.last_path.c_str());
    // Shows each row as soon as its case is done, and keeps it even if a later case ends the
    // process.
    std::fflush(stdout);
}

// ---- the cases.

struct Options {
    // Searched for single digits, so "1,3" and "13" select the same cases.
    std::string cases = "1,2,3,4,5,6,7";
    std::string corpus;
    bool keep = false; // the scratch directory is left, and the cases' output in it
    // From here down these are the sizes of a full run; --quick lowers all of them.
    uint64_t calls = 100000;
    uint64_t base64_mb = 1000;
    uint64_t header_mb = 200;
    uint64_t line_mb = 1000;
    uint64_t boundary_kb = 1000;
    uint64_t parts = 1000000;
    uint64_t depth = 100000;
    uint64_t dash_mb = 100;
};

// A decimal million, to agree with mb().
const uint64_t MB = 1000000;

std::vector<std::string> corpus_paths;

int corpus_entry(const char *path, const struct stat *, int type, FTW *)
{
    size_t n = std::strlen(path);
    // Takes regular files whose path ends in ".eml", with the case as written. The paths gather in
    // corpus_paths because nftw offers the callback no other way out.
    if (type == FTW_F && n > 4 && std::strcmp(path + n - 4, ".eml") == 0)
        corpus_paths.push_back(path);
    return 0;
}

std::vector<std::string> read_corpus(const std::string &dir)
{
    std::vector<std::string> messages;
    corpus_paths.clear();
    nftw(dir.c_str(), corpus_entry, 16, FTW_PHYS);
    std::vector<std::string> paths = corpus_paths;
    // nftw gives the files in the order of the directory, which can differ between machines;
    // sorting makes each run cycle the messages alike.
    std::sort(paths.begin(), paths.end());
    for (const std::string &p : paths) {
        std::FILE *f = std::fopen(p.c_str(), "rb");
        // A file that cannot be opened is left out, and the others are still used.
        if (!f)
            continue;
        std::string text;
        char buf[65536];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, got);
        std::fclose(f);
        messages.push_back(std::move(text));
    }
    return messages;
}

// 1: many calls in one process, RSS and descriptors sampled.
void case_many_calls(const Options &o, const Scratch &s)
{
    // The whole corpus is loaded before the first memory reading, so its size is part of the
    // baseline and not of the growth.
    std::vector<std::string> messages = read_corpus(o.corpus);
    if (messages.empty()) {
        std::printf("case 1: no .eml files under %s (--corpus DIR)\n", o.corpus.c_str());
        return;
    }
    std::printf("\ncase 1: %llu calls on the %zu messages under %s, cycled; the output directory,\n"
                "TMPDIR and work directory are emptied at each sample\n\n",
                static_cast<unsigned long long>(o.calls), messages.size(), o.corpus.c_str());
    std::printf("| calls | RSS | peak RSS | descriptors | files written so far | reports so far |\n");
    std::printf("|------:|----:|---------:|------------:|------:|------:|\n");
    char path[DOVRA_OUTPUT_PATH_CAPACITY];
    // Gives a sample every 10000 calls for 100000 calls. With fewer than 10 calls each one is
    // sampled, and step is never 0, which the modulo below needs.
    uint64_t step = o.calls >= 10 ? o.calls / 10 : 1;
    uint64_t files = 0, bytes = 0, input = 0;
    int reports = 0;
    Call c;
    // Done once for the whole run, so the peak in each row is the highest since the first call.
    reset_peak();
    long rss_start = status_kb("VmRSS");
    int fds_start = open_descriptors();
    double start = now();
    for (uint64_t i = 0; i < o.calls; i++) {
        const std::string &m = messages[i % messages.size()];
        Generator g;
        g.next = chunks({once(m)});
        capture_stderr(s);
        call_once(g, s, path);
        input += g.total;
        // A fresh Call each time, because restore_stderr adds to the count it finds and keeps only
        // the first line for a count of 0.
        Call r;
        restore_stderr(r, s);
        // Tested before the sum grows, so c ends up with the first report of the whole run.
        if (reports == 0 && r.reports)
            c.first_report = r.first_report;
        reports += r.reports;
        if ((i + 1) % step == 0) {
            // The files are counted and then deleted, so each sample adds only what was written
            // since the last one. This happens even with --keep, which acts in run_case alone.
            Tally t = count_files(s.out);
            files += t.files;
            bytes += t.bytes;
            empty_dir(s.out);
            empty_dir(s.tmp);
            empty_dir(s.work);
            std::printf("| %llu | %.2f MB | %.2f MB | %d | %llu | %d |\n", static_cast<unsigned long long>(i + 1),
                        static_cast<double>(status_kb("VmRSS")) / 1024, static_cast<double>(status_kb("VmHWM")) / 1024,
                        open_descriptors(), static_cast<unsigned long long>(files), reports);
            std::fflush(stdout);
        }
    }
    // Includes the redirecting of standard error and the counting and emptying of directories, not
    // just the library's own time.
    c.seconds = now() - start;
    c.input = input;
    c.rss_before = rss_start;
    c.peak = status_kb("VmHWM");
    c.rss_after = status_kb("VmRSS");
    c.fds_before = fds_start;
    c.fds_after = open_descriptors();
    // The heap figures and the files left over are not gathered in this case, so the row shows 0
    // for them.
    c.output = {files, bytes};
    c.reports = reports;
    c.last_path = "-";
    std::printf("\n");
    print_header();
    print_row("1 calls", c);
}

std::string base64_text()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (int line = 0; line < 64; line++) {
        for (int i = 0; i < 76; i++)
            text += alphabet[(line * 7 + i * 13) % 64];
        text += '\n';
    }
    return text;
}

// 7: a chain of `depth` multiparts, each the second part of the one above;
// named parts before and after the chain at the top, and at the bottom.
std::function<bool(Chunk &)> nested(uint64_t depth)
{
    // For depth 3, steps 0, 1 and 2 open boundaries 1, 2 and 3, step 3 writes the deepest part,
    // steps 4 and 5 close boundaries 3 and 2, step 6 adds the last part and closes 1, and step 7
    // ends the input.
    uint64_t step = 0; // 0: top; 1..depth: open level; then innermost, close depth..1, tail
    return [depth, step](Chunk &c) mutable {
        char b[160];
        uint64_t s = step++;
        if (s == 0) {
            std::snprintf(b, sizeof b,
                          "Content-Type: multipart/mixed; boundary=b0000001\n\n--b0000001\n"
                          "Content-Type: text/plain; name=first.txt\n\nbefore the chain\n--b0000001\n");
        } else if (s < depth) {
            // Seven digits give all names one width up to 9999999 levels, so no boundary is the
            // beginning of another.
            std::snprintf(b, sizeof b, "Content-Type: multipart/mixed; boundary=b%07llu\n\n--b%07llu\n",
                          static_cast<unsigned long long>(s + 1), static_cast<unsigned long long>(s + 1));
        } else if (s == depth) {
            std::snprintf(b, sizeof b, "Content-Type: text/plain; name=deepest.txt\n\nat the bottom\n");
        } else if (s < 2 * depth) {
            uint64_t level = 2 * depth - s + 1; // depth .. 2
            std::snprintf(b, sizeof b, "--b%07llu--\n", static_cast<unsigned long long>(level));
        } else if (s == 2 * depth) {
            std::snprintf(b, sizeof b, "--b0000001\nContent-Type: text/plain; name=last.txt\n\nafter the chain\n--b0000001--\n");
        } else {
            return false;
        }
        c = once(b);
        return true;
    };
}

bool disk_has_room(const Scratch &s, uint64_t need)
{
    struct statvfs v;
    // If the free space cannot be found out, the case runs anyway.
    if (statvfs(s.root.c_str(), &v) != 0)
        return true;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize.
    return static_cast<uint64_t>(v.f_bavail) * v.f_frsize >= need;
}

// Set by main before the cases run, and read by run_case.
bool keep_output = false;

// Takes the generator by value, since reading uses it up. The name becomes part of a directory
// name under --keep, so it must not contain a slash.
void run_case(const char *name, Generator g, const Scratch &s)
{
    Call c = run_one(g, s);
    print_row(name, c);
    if (keep_output) {
        std::string kept = s.root + "/case " + name;
        // The whole output directory is moved aside and a new one made in its place, because the
        // next case writes to the same path. The clearing below then finds nothing in it.
        std::rename(s.out.c_str(), kept.c_str());
        mkdir(s.out.c_str(), 0700);
    }
    empty_dir(s.out);
    empty_dir(s.tmp);
    empty_dir(s.work);
}

void run_cases(const Options &o, const Scratch &s)
{
    auto wanted = [&](char n) { return o.cases.find(n) != std::string::npos; };
    if (wanted('1'))
        case_many_calls(o, s);

    std::printf("\ncases 2-7: one call each\n\n");
    print_header();
    // A fixed limit that does not follow --base64-mb or --line-mb.
    const uint64_t big_output = 3000ull * MB;
    if (wanted('2')) {
        if (!disk_has_room(s, big_output)) {
            std::printf("| 2 base64 | skipped: less than 3 GB free under %s |\n", s.root.c_str());
        } else {
            Generator g;
            g.next = chunks({once("Content-Type: application/octet-stream; name=big.bin\n"
                                  "Content-Transfer-Encoding: base64\n\n"),
                             {base64_text(), o.base64_mb * MB}});
            run_case("2 base64 part", std::move(g), s);
        }
    }
    if (wanted('3')) {
        Generator g;
        // No newline follows, so the message is one header line that runs to the end of the input.
        // The other messages of this case are built the same way.
        g.next = chunks({once("Content-Type: application/octet-stream\n"
                              "Content-Disposition: attachment; filename="),
                         {repeated("abcdefghij", 6400), o.header_mb * MB}});
        run_case("3 header line: a file name", std::move(g), s);
        // Each "parts" in a subject looks back for a number.
        Generator subject;
        subject.next = chunks({once("Subject: x.zip 12"), {repeated(" parts", 10000), o.header_mb * MB}});
        run_case("3 header line: a subject of \"parts\"", std::move(subject), s);
        Generator params;
        params.next = chunks({once("Content-Type: application/octet-stream"), {repeated("; a=b", 10000), o.header_mb * MB}});
        run_case("3 header line: parameters", std::move(params), s);
        Generator empty_params; // each byte an empty parameter
        empty_params.next = chunks({once("Content-Type: application/octet-stream"), {std::string(65536, ';'), o.header_mb * MB}});
        run_case("3 header line: semicolons", std::move(empty_params), s);
    }
    if (wanted('4')) {
        if (!disk_has_room(s, big_output)) {
            std::printf("| 4 body line | skipped: less than 3 GB free under %s |\n", s.root.c_str());
        } else {
            Generator g;
            g.next = chunks({once("Content-Type: text/plain; name=line.txt\n\n"),
                             {repeated("the quick brown fox ", 3200), o.line_mb * MB}});
            run_case("4 body line, named part", std::move(g), s);
        }
        Generator scanned;
        // The same endless line with no name in the header. It stands outside the check for disk
        // space and so runs even where the named part was skipped.
        scanned.next = chunks({once("Content-Type: text/plain\nSubject: one line\n\n"),
                               {repeated("the quick brown fox ", 3200), o.line_mb * MB}});
        run_case("4 body line, scanned plain body", std::move(scanned), s);
    }
    if (wanted('5')) {
        // The boundary, 1 MB, in the header and on each of its lines.
        Chunk boundary = {repeated("0123456789abcdef", 4096), o.boundary_kb * 1000};
        // Ends in "--", so that the boundary chunk after it completes a delimiter line.
        std::string part = "\nContent-Type: text/plain; name=part.txt\n\na part\n--";
        Generator g;
        // Each use of boundary starts its text from the beginning, so all four copies are
        // identical: one in the header, two that open parts, and one closed by the "--" that
        // follows. At 1000 kB each the input is about 4 MB.
        g.next = chunks({once("Content-Type: multipart/mixed; boundary="), boundary, once("\n\npreamble\n--"),
                         boundary, once(part), boundary, once(part), boundary, once("--\nepilogue\n")});
        run_case("5 boundary", std::move(g), s);
    }
    if (wanted('6')) {
        Generator g;
        // "--b\n\nx\n" is 7 bytes, a delimiter, an empty header and a body of one letter, so parts
        // * 7 bytes make exactly that many parts and stop at the end of one.
        g.next = chunks({once("Content-Type: multipart/mixed; boundary=b\n\n"),
                         {repeated("--b\n\nx\n", 1000), o.parts * 7},
                         once("--b--\n")});
        run_case("6 tiny parts", std::move(g), s);
    }
    if (wanted('7')) {
        Generator g;
        g.next = nested(o.depth);
        run_case("7 nested multiparts", std::move(g), s);
        // The costliest body there is: 200 levels open, then lines of "--",
        // each compared with every boundary on the stack.
        std::vector<Chunk> deep;
        Generator opening;
        opening.next = nested(200);
        // Steps 0 to 199 of the chain open boundaries 1 to 200. The steps for the deepest part and
        // the closing lines are never asked for, so all levels stay open.
        for (int i = 0; i < 200; i++) {
            Chunk c;
            opening.next(c);
            deep.push_back(c);
        }
        // 60000 dashes, with every third one then turned into a newline, make 20000 lines of "--".
        // The length is set last, and 100 MB comes to some 33 million lines.
        deep.push_back({std::string(3 * 20000, '-'), 0});
        for (size_t i = 0; i < 20000; i++)
            deep.back().text[3 * i + 2] = '\n';
        deep.back().length = o.dash_mb * MB;
        Generator dashes;
        dashes.next = chunks(deep);
        run_case("7 200 levels, then lines of \"--\"", std::move(dashes), s);
    }
}

bool parse_options(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Takes the next argument as the number and moves i past it, so the loop does not see it
        // as an option. With no argument left it returns false, and the usage text is printed.
        auto value = [&](uint64_t &v) {
            if (i + 1 >= argc)
                return false;
            v = std::strtoull(argv[++i], nullptr, 10);
            return true;
        };
        // Options apply in order, so a size given after --quick wins: "--quick --depth 5000" runs
        // 5000 levels, "--depth 5000 --quick" runs 1000.
        if (a == "--quick") {
            o.calls = 2000;
            o.base64_mb = 10;
            o.header_mb = 20;
            o.line_mb = 10;
            o.boundary_kb = 100;
            o.parts = 10000;
            o.depth = 1000;
            o.dash_mb = 1;
        } else if (a == "--keep") {
            o.keep = true;
        } else if (a == "--cases" && i + 1 < argc) {
            o.cases = argv[++i];
        } else if (a == "--corpus" && i + 1 < argc) {
            o.corpus = argv[++i];
        } else if (!((a == "--calls" && value(o.calls)) || (a == "--base64-mb" && value(o.base64_mb))
                     || (a == "--header-mb" && value(o.header_mb)) || (a == "--line-mb" && value(o.line_mb))
                     || (a == "--boundary-kb" && value(o.boundary_kb)) || (a == "--parts" && value(o.parts))
                     || (a == "--depth" && value(o.depth)) || (a == "--dash-mb" && value(o.dash_mb)))) {
            std::fprintf(stderr,
                         "usage: dovra_bounds [--quick] [--keep] [--cases 1,2,...] [--corpus DIR] [--calls N]\n"
                         "       [--base64-mb N] [--header-mb N] [--line-mb N] [--boundary-kb N]\n"
                         "       [--parts N] [--depth N] [--dash-mb N]\n");
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
#ifdef DOVRA_CORPUS_DIR
    // A default set at build time; --corpus replaces it because the options are read afterwards.
    o.corpus = DOVRA_CORPUS_DIR;
#endif
    if (!parse_options(argc, argv, o))
        return 2;

    // Read before the variable is pointed at the scratch directory below. An empty value counts as
    // unset.
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/dovra-bounds.XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable buffer with a
    // terminating zero.
    std::vector<char> root(pattern.begin(), pattern.end());
    root.push_back('\0');
    if (!mkdtemp(root.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    Scratch s;
    s.root = root.data();
    s.out = s.root + "/out";
    s.tmp = s.root + "/tmp";
    s.work = s.root + "/work";
    s.reports = s.root + "/reports.txt";
    mkdir(s.out.c_str(), 0700);
    mkdir(s.tmp.c_str(), 0700);
    mkdir(s.work.c_str(), 0700);
    // Set before the first call, so that files put under TMPDIR land where run_one counts them and
    // run_case deletes them.
    setenv("TMPDIR", s.tmp.c_str(), 1);
    setenv("USER", "bounds", 1);
    // Files written under a relative name then land in the work directory and are counted as left
    // over.
    if (chdir(s.work.c_str()) != 0) {
        std::perror(s.work.c_str());
        return 1;
    }

    std::printf("dovra_bounds: scratch directory %s\n", s.root.c_str());
    keep_output = o.keep;
    run_cases(o, s);

    // Leaves the work directory before it is removed.
    if (chdir("/") != 0) {
    }
    if (o.keep)
        return 0;
    // empty_dir keeps the directory it is given, so the root needs its own rmdir, which works only
    // once it is empty.
    empty_dir(s.root);
    rmdir(s.root.c_str());
    return 0;
}
