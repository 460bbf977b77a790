// dovra extract [OPTIONS] [INPUT...]
// dovra list [OPTIONS] [INPUT...]
//
// Extracts (or lists) the files of every message given: message files, mbox
// files (split into their messages), maildirs (new/ then cur/), folders of
// message files and standard input. Each message is one call of the core,
// in the order given, in this one process, so the pieces of a split message
// given together complete.
#include "dovra/dovra.h"
#include "collect/waiting.h"
#include "decode/outfile.h"
#include "entry/context.h"
#include "entry/report.h"
#include "formats/formats.h"
#include "platform/command.h"
#include "platform/platform.h"
#include "input.h"
#include "jobs.h"
#include "line_ends.h"
#include "listing.h"
#include "pending.h"
#include "progress.h"
#include "walk.h"

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char USAGE[] = "usage: dovra extract [-o DIR] [--json] [-q] [-a] [OPTIONS] [INPUT...]\n"
                     "       dovra list [--json] [-a] [OPTIONS] [INPUT...]\n"
                     "       dovra pending [--json]\n"
                     "       dovra pending --clear [--older-than AGE] [ID...]\n"
                     "       dovra pending --finish [-o DIR] [--json]\n";

const char HELP[] =
    "extract writes every file carried in the messages given into DIR (default:\n"
    "the current directory, created with its parents if missing) and prints the\n"
    "path of each file written, one a line. list writes nothing and prints, for\n"
    "each file extract would write, its message, name, type and size.\n"
    "\n"
    "INPUT is a message file, an mbox file (split into its messages), a maildir\n"
    "(its messages in new/ then cur/), a folder of such (read recursively), or -\n"
    "for standard input (the default when it is not a terminal).\n"
    "\n"
    "  -o, --output DIR        write the files into DIR (extract)\n"
    "      --json              print a JSON manifest instead\n"
    "  -q, --quiet             print no path lines (extract)\n"
    "  -a, --attachments-only  skip parts that give no file name\n"
    "      --raw-names         take file names as written, without decoding\n"
    "      --keep-crlf         pass CR LF messages as they are, not with LF ends\n"
    "      --text-lf           drop carriage returns decoded in text parts\n"
    "      --keep-tnef         write a TNEF part (winmail.dat) as well as the files in it\n"
    "      --no-decode FORMAT,...\n"
    "                          leave these formats undecoded: uuencode (MIME\n"
    "                          parts), yenc, binhex, tnef\n"
    "      --pending-max-bytes SIZE\n"
    "                          let the waiting pieces of split messages hold at\n"
    "                          most SIZE bytes (suffix K, M or G; default 1G;\n"
    "                          0: no cap) (extract)\n"
    "      --pending-max-count N\n"
    "                          let at most N collections wait (default 1000;\n"
    "                          0: no cap) (extract)\n"
    "  -j, --jobs [N]          read the messages in N worker processes (-j alone:\n"
    "                          one per processor, at most 8), each message under\n"
    "                          the limits below; the output is the same as in one\n"
    "                          process\n"
    "      --timeout SECONDS   (-j) stop a message that takes longer (default 60;\n"
    "                          also 90s, 5m; 0: no limit)\n"
    "      --max-memory SIZE   (-j) stop a message whose worker holds more (default\n"
    "                          1G; 0: no limit)\n"
    "  -h, --help              print this help\n"
    "      --version           print the version\n"
    "\n"
    "Each file is written under a temporary name in DIR (.dovra-XXXXXX.tmp) and\n"
    "gets its own name only once complete; a run that is killed may leave such\n"
    "files, which can be removed.\n"
    "\n"
    "Exit status: 0 when every input was read and every file written; 1 when an\n"
    "input could not be read, a file could not be written or anything else was\n"
    "reported (the others are still handled; with --json each report is also an\n"
    "entry with an \"error\" member); 2 for a usage error; 130 or 143 when\n"
    "interrupted.\n"
    "\n"
    "The pieces of a split message (message/partial) wait between runs in\n"
    "$TMPDIR/m-prts-$USER/ID/ (TMPDIR unset: /usr/tmp if it exists, else\n"
    "/var/tmp; on Windows the user's temporary folder) until the last one\n"
    "arrives, in this run or a later one. `dovra pending` lists the collections\n"
    "still waiting: directory, pieces present, total (? if not known yet), the\n"
    "age of the newest piece, and `interrupted` for one whose completion was\n"
    "cut short.\n"
    "\n"
    "      --clear             (pending) remove the collections waiting: all, or\n"
    "                          each ID given (a name, or the directory listed)\n"
    "      --older-than AGE    (pending --clear) only those in which nothing\n"
    "                          changed for longer than AGE: 30s, 15m, 12h, 7d\n"
    "      --finish            (pending) finish the interrupted completions, their\n"
    "                          files into DIR (-o; default: the current directory)\n";

struct Options {
    bool pending = false; // `dovra pending`: list the collections waiting
    bool clear = false;   // ... --clear: remove them
    bool finish = false;  // ... --finish: finish the interrupted ones
    long long older_than = -1; // --clear only those older, in seconds; -1: any age
    bool list = false;
    std::string out_dir = ".";
    bool json = false;
    bool quiet = false;
    bool attachments_only = false;
    bool raw_names = false;
    bool keep_crlf = false;
    bool text_lf = false;
    bool keep_tnef = false;
    // Formats beyond the library's, each on unless --no-decode names it.
    // A format this build does not decode yet is accepted and ignored.
    bool decode_uuencode = true;
    bool decode_yenc = true;
    bool decode_binhex = true;
    bool decode_tnef = true;
    uint64_t pending_max_bytes = uint64_t{1} << 30;
    uint32_t pending_max_count = 1000;
    JobOptions jobs;
    std::vector<std::string> inputs; // pending --clear: the IDs
};

// A report of the core not yet in the manifest: a lost file's is told with
// the file, any other as an entry of its own when the message is done.
struct Report {
    std::string path;
    int error;        // 0 for a file made but not as announced
    std::string text; // "PATH: REASON"
};

struct Run {
    Run(bool json, bool paths) : listing(json, paths, progress) {}
    Progress progress;
    Listing listing;
    Settings settings{};
    bool present_lf = true;     // CR LF messages are handed over with LF
    std::string base;           // the path buffer's text: DIR and a separator
    std::string message;        // name of the message being extracted
    Input *input = nullptr;
    bool mbox = false;
    LineEnds line_ends;
    bool failed = false;        // a file was lost, or the core reported something
    std::vector<Report> reports;
    std::vector<unsigned char> buffer; // every Input's, one at a time
};

// The signal that interrupts the run, or 0. Reads stop at once, and the
// core is told its input was cut: the file being written is removed and
// never gets its name.
volatile std::sig_atomic_t interrupted = 0;

void on_interrupt(int signal_number)
{
    interrupted = signal_number;
}

bool stderr_escapes = false; // standard error is a terminal
Progress *progress_shown = nullptr;

void print_error(const std::string &what, const std::string &reason)
{
    std::string line = "dovra: ";
    if (stderr_escapes)
        escape_append(line, what.data(), what.size());
    else
        line += what;
    line += ": " + reason + "\n";
    if (progress_shown)
        progress_shown->clear();
    jobs_write_stderr(line);
}

void report(const std::string &input, const std::string &reason)
{
    print_error(input, reason);
}

// "NAME: REASON" on standard error, the name escaped as the run shows names.
void tell(const char *name, const char *reason)
{
    std::string line;
    if (stderr_escapes)
        escape_append(line, name, std::strlen(name));
    else
        line = name;
    line += ": ";
    line += reason;
    line += '\n';
    if (progress_shown)
        progress_shown->clear();
    jobs_write_stderr(line);
}

// The run the core's reports belong to.
Run *sink_run = nullptr;

// The core's reports of what it could not create, write, read or remove:
// told, and the run fails.
void core_report(const char *name, int error)
{
    const char *reason = std::strerror(error);
    tell(name, reason);
    if (sink_run) {
        sink_run->failed = true;
        sink_run->reports.push_back({name, error, std::string(name) + ": " + reason});
    }
}

// A file made but not as announced (a checksum or size that does not
// match), a piece given up: told, and the run fails.
void core_problem(const char *name, const char *reason)
{
    tell(name, reason);
    if (sink_run) {
        sink_run->failed = true;
        sink_run->reports.push_back({name, 0, std::string(name) + ": " + reason});
    }
}

// The report that told of the file `path` being lost, which the file's entry
// then stands for: the latest of that path, else the latest with its errno.
void take_report(Run *run, const char *path, int error)
{
    std::vector<Report> &r = run->reports;
    for (size_t i = r.size(); i-- > 0;)
        if (r[i].error && r[i].path == path) {
            r.erase(r.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    for (size_t i = r.size(); i-- > 0;)
        if (r[i].error == error) {
            r.erase(r.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

// The reports of the message just done that no file entry stands for.
void flush_reports(Run &run)
{
    for (const Report &r : run.reports)
        run.listing.error(run.message, r.text);
    run.reports.clear();
}

size_t raw_read(void *data, unsigned char *dest, size_t size)
{
    Run *run = static_cast<Run *>(data);
    if (interrupted)
        return 0;
    return run->mbox ? run->input->mbox_read(dest, size) : run->input->read_all(dest, size);
}

// Below 0 when the input did not end but was cut: by the signal, or by a
// read that failed. The core then keeps nothing of what it was reading.
int32_t host_read(HostStream *stream, void *dest, int32_t size)
{
    Run *run = static_cast<Run *>(stream->host[0]);
    size_t want = size > 0 ? static_cast<size_t>(size) : 0;
    size_t got = interrupted ? 0 : run->line_ends.read(raw_read, run, static_cast<unsigned char *>(dest), want);
    run->progress.bytes_read(got);
    if (got == 0 && (interrupted || run->input->error()))
        return -1;
    return static_cast<int32_t>(got);
}

void remove_output(Run *run, const char *path)
{
    if (run->settings.utf8_paths)
        platform_remove_file_utf8(path);
    else
        platform_remove_file(path);
}

void file_closed(const char *path, uint64_t size, int error, bool created, void *context)
{
    Run *run = static_cast<Run *>(context);
    // Published on close, a file that got its name is whole.
    if (interrupted && (!created || !run->settings.publish_on_close)) {
        // Cut short by the signal: not a file the user gets.
        if (created)
            remove_output(run, path);
        return;
    }
    if (error) {
        // Lost: a truncated file is removed, and the run fails.
        run->failed = true;
        if (created)
            remove_output(run, path);
        take_report(run, path, error);
        run->listing.file(run->message, path, size, error == ECANCELED ? "the input was cut short" : std::strerror(error));
        return;
    }
    run->listing.file(run->message, path, size, nullptr);
    run->progress.file_written();
}

void file_listed(const char *name, const char *type, uint64_t size, void *context)
{
    Run *run = static_cast<Run *>(context);
    run->listing.listed(run->message, name, type, size);
    run->progress.file_written();
}

void piece_listed(const char *type, const char *id, int32_t number, int32_t total, uint64_t size, void *context)
{
    Run *run = static_cast<Run *>(context);
    run->listing.piece(run->message, type, id, number, total, size);
}

void extract_one(Run &run, Input &input, bool mbox, std::string name)
{
    run.input = &input;
    run.mbox = mbox;
    run.message = std::move(name);
    run.line_ends.begin(run.present_lf);
    HostStream stream{};
    stream.host[0] = &run;
    stream.read = host_read;
    static char path[DOVRA_OUTPUT_PATH_CAPACITY];
    std::memcpy(path, run.base.c_str(), run.base.size() + 1);
    extract_message(&stream, path, run.settings);
    flush_reports(run);
    run.progress.message_done();
}

// One open file or standard input: one message, or an mbox's messages.
// `numbered`: an mbox's messages are named NAME#N.
bool extract_file(Run &run, std::FILE *file, const std::string &name, bool numbered)
{
    Input input(file, run.buffer);
    bool mbox = input.is_mbox();
    if (!input.error()) {
        if (mbox) {
            for (unsigned long n = 1; !interrupted && input.mbox_next() && !input.error(); n++) {
                extract_one(run, input, true, numbered ? name + "#" + std::to_string(n) : name);
                input.mbox_skip_rest();
            }
        } else {
            extract_one(run, input, false, name);
        }
    }
    if (input.error() && !interrupted) {
        report(name, std::strerror(input.error()));
        return false;
    }
    return true;
}

// Walk's reader: standard input, or a file opened here.
bool read_file(void *context, const std::string &path, bool numbered)
{
    Run &run = *static_cast<Run *>(context);
    if (path == "-") {
        platform_binary_stdin();
        return extract_file(run, stdin, path, numbered);
    }
    std::FILE *file = platform_fopen(path.c_str(), "rb");
    if (!file) {
        report(path, std::strerror(errno));
        return false;
    }
    return extract_file(run, file, path, numbered);
}

bool is_interrupted()
{
    return interrupted != 0;
}

// A worker's message (-j N).
void extract_task(void *context, Input &input, bool mbox, const std::string &name)
{
    extract_one(*static_cast<Run *>(context), input, mbox, name);
}

int usage_error(const std::string &problem)
{
    std::fprintf(stderr, "dovra: %s\n%s", problem.c_str(), USAGE);
    return 2;
}

int print_help()
{
    std::fputs(USAGE, stdout);
    std::fputs(HELP, stdout);
    return 0;
}

int print_version()
{
    std::puts("dovra " DOVRA_VERSION);
    return 0;
}

// "--no-decode uuencode,binhex": false for a name that is none of them.
bool take_no_decode(const std::string &list, Options &options)
{
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (name == "uuencode")
            options.decode_uuencode = false;
        else if (name == "yenc")
            options.decode_yenc = false;
        else if (name == "binhex")
            options.decode_binhex = false;
        else if (name == "tnef")
            options.decode_tnef = false;
        else
            return false;
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

// "512", "64K", "10M", "1G" (powers of 1024): false for anything else or a
// size past 64 bits.
bool take_size(const std::string &text, uint64_t *size)
{
    size_t digits = 0;
    uint64_t value = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; digits++) {
        unsigned d = static_cast<unsigned>(text[digits] - '0');
        if (value > (UINT64_MAX - d) / 10)
            return false;
        value = value * 10 + d;
    }
    if (digits == 0 || text.size() > digits + 1)
        return false;
    int shift = 0;
    if (text.size() == digits + 1) {
        switch (text[digits]) {
        case 'K': case 'k': shift = 10; break;
        case 'M': case 'm': shift = 20; break;
        case 'G': case 'g': shift = 30; break;
        default: return false;
        }
    }
    if (value > UINT64_MAX >> shift)
        return false;
    *size = value << shift;
    return true;
}

// "45", "30s", "15m", "12h", "7d", in seconds.
bool take_age(const std::string &text, long long *seconds)
{
    uint64_t value;
    long long unit = 1;
    std::string number = text;
    if (!text.empty()) {
        switch (text.back()) {
        case 's': unit = 1; break;
        case 'm': unit = 60; break;
        case 'h': unit = 3600; break;
        case 'd': unit = 86400; break;
        default: unit = 0;
        }
        if (unit)
            number.pop_back();
        else
            unit = 1;
    }
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || !take_size(number, &value)
        || value > static_cast<uint64_t>(INT64_MAX / unit))
        return false;
    *seconds = static_cast<long long>(value) * unit;
    return true;
}

// The value of an option given as "--name VALUE" or "--name=VALUE", in
// `value`; false (after a usage error in `status`) when none follows.
bool option_value(int argc, char **argv, int &i, const std::string &name, std::string &value, int &status)
{
    std::string arg = argv[i];
    if (arg.size() > name.size()) {
        value = arg.substr(name.size() + 1);
        return true;
    }
    if (i + 1 < argc) {
        value = argv[++i];
        return true;
    }
    status = usage_error("option " + name + " needs a value");
    return false;
}

bool is_option(const std::string &arg, const std::string &name)
{
    return arg == name || arg.compare(0, name.size() + 1, name + "=") == 0;
}

// `dovra pending [--json] [--clear [--older-than AGE] [ID...]] [--finish [-o DIR]]`.
int parse_pending(int argc, char **argv, Options &options)
{
    options.pending = true;
    bool out_given = false, options_done = false;
    for (int i = 2; i < argc; i++) {
        std::string arg = argv[i];
        int status = -1;
        std::string value;
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            options.inputs.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--clear") {
            options.clear = true;
        } else if (arg == "--finish") {
            options.finish = true;
        } else if (is_option(arg, "--older-than")) {
            if (!option_value(argc, argv, i, "--older-than", value, status))
                return status;
            if (!take_age(value, &options.older_than))
                return usage_error("--older-than takes an age such as 30s, 15m, 12h or 7d, not '" + value + "'");
        } else if (arg == "-o" || arg == "--output") {
            if (i + 1 == argc)
                return usage_error("option " + arg + " needs a directory");
            options.out_dir = argv[++i];
            out_given = true;
        } else if (arg.compare(0, 9, "--output=") == 0) {
            options.out_dir = arg.substr(9);
            out_given = true;
        } else if (arg.compare(0, 2, "-o") == 0) {
            options.out_dir = arg.substr(2);
            out_given = true;
        } else if (arg == "-h" || arg == "--help") {
            return print_help();
        } else {
            return usage_error("unknown argument '" + arg + "' for pending");
        }
    }
    if (options.clear && options.finish)
        return usage_error("pending takes --clear or --finish, not both");
    if (!options.clear && (options.older_than >= 0 || !options.inputs.empty()))
        return usage_error(options.inputs.empty() ? "--older-than goes with --clear"
                                                  : "unknown argument '" + options.inputs[0] + "' for pending");
    if (options.clear && options.json)
        return usage_error("--json does not go with --clear");
    if (!options.finish && out_given)
        return usage_error("-o goes with --finish");
    if (options.out_dir.empty())
        return usage_error("the output directory is empty");
    return -1;
}

// -1 to go on with `options`, else the exit status.
int parse_args(int argc, char **argv, Options &options)
{
    if (argc < 2)
        return usage_error("no command given");
    std::string command = argv[1];
    if (command == "-h" || command == "--help")
        return print_help();
    if (command == "--version")
        return print_version();
    if (command == "pending")
        return parse_pending(argc, argv, options);
    if (command != "extract" && command != "list")
        return usage_error("unknown command '" + command + "'");
    options.list = command == "list";

    bool options_done = false;
    for (int i = 2; i < argc; i++) {
        std::string arg = argv[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            options.inputs.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (!options.list && (arg == "-o" || arg == "--output")) {
            if (i + 1 == argc)
                return usage_error("option " + arg + " needs a directory");
            options.out_dir = argv[++i];
        } else if (!options.list && arg.compare(0, 9, "--output=") == 0) {
            options.out_dir = arg.substr(9);
        } else if (!options.list && arg.compare(0, 2, "-o") == 0) {
            options.out_dir = arg.substr(2);
        } else if (arg == "--json") {
            options.json = true;
        } else if (!options.list && (arg == "-q" || arg == "--quiet")) {
            options.quiet = true;
        } else if (arg == "-a" || arg == "--attachments-only") {
            options.attachments_only = true;
        } else if (arg == "--raw-names") {
            options.raw_names = true;
        } else if (arg == "--keep-crlf") {
            options.keep_crlf = true;
        } else if (arg == "--text-lf") {
            options.text_lf = true;
        } else if (arg == "--keep-tnef") {
            options.keep_tnef = true;
        } else if (arg == "--no-decode" || arg.compare(0, 12, "--no-decode=") == 0) {
            std::string list;
            if (arg.size() > 11) {
                list = arg.substr(12);
            } else if (i + 1 < argc) {
                list = argv[++i];
            } else {
                return usage_error("option --no-decode needs a list of formats");
            }
            if (!take_no_decode(list, options))
                return usage_error("--no-decode takes uuencode, yenc, binhex and tnef, not '" + list + "'");
        } else if (!options.list && is_option(arg, "--pending-max-bytes")) {
            int status = -1;
            std::string value;
            if (!option_value(argc, argv, i, "--pending-max-bytes", value, status))
                return status;
            if (!take_size(value, &options.pending_max_bytes))
                return usage_error("--pending-max-bytes takes a size such as 500M or 2G, not '" + value + "'");
        } else if (!options.list && is_option(arg, "--pending-max-count")) {
            int status = -1;
            std::string value;
            uint64_t count = 0;
            if (!option_value(argc, argv, i, "--pending-max-count", value, status))
                return status;
            if (value.find_first_not_of("0123456789") != std::string::npos || !take_size(value, &count)
                || count > UINT32_MAX)
                return usage_error("--pending-max-count takes a number of collections, not '" + value + "'");
            options.pending_max_count = static_cast<uint32_t>(count);
        } else if (arg == "-h" || arg == "--help") {
            return print_help();
        } else if (arg == "--version") {
            return print_version();
        } else if (jobs_is_option(arg)) {
            std::string problem = jobs_take_option(argc, argv, i, options.jobs);
            if (!problem.empty())
                return usage_error(problem);
        } else {
            return usage_error("unknown option '" + arg + "'");
        }
    }
    if (options.out_dir.empty())
        return usage_error("the output directory is empty");
    if (options.inputs.empty()) {
        // Nothing given and nothing piped in: say how, instead of waiting.
        if (platform_stdin_is_terminal())
            return usage_error("no input given (and standard input is a terminal)");
        options.inputs.push_back("-");
    }
    return -1;
}

// The settings of the command: names decoded (as UTF-8, which is how the
// path buffer then holds the folder's name too), carriage returns kept,
// generated names with an extension, a split file's description beside it
// as NAME.desc.txt (so no tempdesc.txt is ever written or removed), the
// formats beyond the library's decoded unless --no-decode names them, a
// cut input never taken for a whole one, files given their names only
// once complete, and caps on what waits in the collections.
void choose_settings(Run &run, const Options &options)
{
    Settings &s = run.settings;
    s.decode_names = !options.raw_names;
    s.utf8_paths = s.decode_names;
    s.keep_cr = !options.text_lf;
    s.attachments_only = options.attachments_only;
    s.typed_names = true;
    s.decode_yenc = true;
    s.decode_tnef = options.decode_tnef;
    s.keep_tnef = options.keep_tnef;
    s.decode_yenc = options.decode_yenc;
    s.decode_uuencode = options.decode_uuencode;
    s.decode_binhex = options.decode_binhex;
    s.read_error_cuts = true;
    s.formats = formats_table();
    if (options.list) {
        s.list_file = file_listed;
        s.list_piece = piece_listed;
        s.list_context = &run;
    } else {
        s.descriptions_beside = true;
        s.publish_on_close = true;
        s.collect_max_bytes = options.pending_max_bytes;
        s.collect_max_collections = options.pending_max_count;
    }
    run.present_lf = !options.keep_crlf;
}

// The output folder, made if missing, as the path buffer's text. Else the
// exit status, after a report.
int prepare_output(Run &run, const Options &options)
{
    std::error_code ec;
    fs::create_directories(options.out_dir, ec);
    if (!ec && !fs::is_directory(options.out_dir, ec))
        ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) {
        report(options.out_dir, ec.message());
        return 1;
    }
    if (options.raw_names) {
        run.base = options.out_dir;
    } else {
        char *utf8 = platform_native_to_utf8(options.out_dir.c_str());
        run.base = utf8;
        std::free(utf8);
    }
    if (run.base.back() != DOVRA_PATH_SEPARATOR)
        run.base += DOVRA_PATH_SEPARATOR;
    if (run.base.size() + 1 >= DOVRA_OUTPUT_PATH_CAPACITY) {
        report(options.out_dir, std::strerror(ENAMETOOLONG));
        return 1;
    }
    return -1;
}

// What the core tells, from here on, goes to `run`.
void attach(Run &run)
{
    platform_on_interrupt(on_interrupt);
    progress_shown = &run.progress;
    report_set_sink(core_report);
    sink_run = &run;
    report_set_problem_sink(core_problem);
    outfile_set_observer(file_closed, &run);
    run.listing.begin();
}

// The end of the run: its exit status, `status` when nothing else failed.
int detach(Run &run, int status)
{
    run.progress.clear();
    run.listing.end();
    outfile_set_observer(nullptr, nullptr);
    report_set_sink(nullptr);
    report_set_problem_sink(nullptr);
    sink_run = nullptr;
    if (interrupted)
        return 128 + interrupted;
    return run.failed ? 1 : status;
}

// `dovra pending --finish`: each interrupted completion finished as extract
// would have finished it, its files into the output folder.
int finish_pending(const Options &options)
{
    Run run(options.json, true);
    int status = prepare_output(run, options);
    if (status >= 0)
        return status;
    choose_settings(run, options);
    if (run.settings.decode_names)
        platform_utf8_console();
    attach(run);
    std::vector<std::string> names;
    status = pending_interrupted(names);
    for (const std::string &name : names) {
        if (interrupted)
            break;
        run.message = pending_directory(name);
        static char path[DOVRA_OUTPUT_PATH_CAPACITY];
        std::memcpy(path, run.base.c_str(), run.base.size() + 1);
        CallContext context = {path, 0, &run.settings, nullptr};
        outfile_begin_call(run.settings.publish_on_close, nullptr);
        collect_finish(name.c_str(), &context);
        outfile_end_call();
        flush_reports(run);
    }
    return detach(run, status);
}

// The core's reports while pending looks at or clears collections.
bool pending_failed = false;

void pending_report(const char *name, int error)
{
    tell(name, std::strerror(error));
    pending_failed = true;
}

void pending_problem(const char *name, const char *reason)
{
    tell(name, reason);
    pending_failed = true;
}

int run_pending(const Options &options)
{
    stderr_escapes = platform_stderr_is_terminal();
    if (options.finish)
        return finish_pending(options);
    report_set_sink(pending_report);
    report_set_problem_sink(pending_problem);
    int status = options.clear ? pending_clear(options.inputs, options.older_than) : pending_list(options.json);
    report_set_sink(nullptr);
    report_set_problem_sink(nullptr);
    return pending_failed && status == 0 ? 1 : status;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    int status = parse_args(argc, argv, options);
    if (status >= 0)
        return status;
    pending_set_environment();
    if (options.pending)
        return run_pending(options);
    stderr_escapes = platform_stderr_is_terminal();

    Run run(options.json, !options.quiet);
    if (!options.list) {
        status = prepare_output(run, options);
        if (status >= 0)
            return status;
    }
    choose_settings(run, options);
    if (run.settings.decode_names)
        platform_utf8_console();
    if (options.jobs.worker) {
        run.listing.forward_to(jobs_forward());
        run.progress.off();
        if (!options.list)
            run.settings.collect_gate = jobs_gate;
    }

    attach(run);
    if (options.jobs.worker)
        return detach(run, jobs_serve({extract_task, report, &run.failed, is_interrupted, &run}));
    if (options.jobs.count) {
        JobRun jobs = {options.jobs, jobs_worker_argv(argc, argv), &run.listing, &run.progress, is_interrupted,
                       stderr_escapes};
        return detach(run, jobs_run(jobs, options.inputs));
    }
    status = 0;
    Walk walk = {read_file, report, is_interrupted, &run};
    for (const std::string &input : options.inputs) {
        if (interrupted)
            break;
        if (!walk_input(walk, input))
            status = 1;
    }
    return detach(run, status);
}
