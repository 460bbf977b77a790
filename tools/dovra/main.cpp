// dovra extract [OPTIONS] [INPUT...]
// dovra list [OPTIONS] [INPUT...]
//
// Extracts (or lists) the files of every message given: message files, mbox
// files (split into their messages), maildirs (new/ then cur/), folders of
// message files and standard input. Each message is one call of the core,
// in the order given, in this one process, so the pieces of a split message
// given together complete.
#include "dovra/dovra.h"
#include "decode/outfile.h"
#include "entry/context.h"
#include "entry/report.h"
#include "platform/platform.h"
#include "input.h"
#include "line_ends.h"
#include "listing.h"
#include "pending.h"
#include "progress.h"
#include "walk.h"

#include <cerrno>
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
                     "       dovra pending [--json]\n";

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
    "  -h, --help              print this help\n"
    "      --version           print the version\n"
    "\n"
    "Exit status: 0 when every input was read and every file written; 1 when an\n"
    "input could not be read or a file could not be written (the others are\n"
    "still handled); 2 for a usage error; 130 or 143 when interrupted.\n"
    "\n"
    "The pieces of a split message (message/partial) wait between runs in\n"
    "$TMPDIR/m-prts-$USER/ID/ (TMPDIR unset: /usr/tmp if it exists, else\n"
    "/var/tmp; on Windows the user's temporary folder) until the last one\n"
    "arrives, in this run or a later one. `dovra pending` lists the collections\n"
    "still waiting: directory, pieces present, total (? if not known yet) and\n"
    "the age of the newest piece. Remove a directory to give a collection up.\n";

struct Options {
    bool pending = false; // `dovra pending`: list the collections waiting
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
    std::vector<std::string> inputs;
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
    bool failed = false;        // a file was lost
    std::vector<unsigned char> buffer; // every Input's, one at a time
};

// The signal that interrupts the run, or 0. Reads stop at once; the file
// being written is then closed and removed.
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
    std::fwrite(line.data(), 1, line.size(), stderr);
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
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// The core's reports of files it could not create or write.
void core_report(const char *name, int error)
{
    tell(name, std::strerror(error));
}

// A file made but not as announced (a checksum or size that does not
// match): told, and the run fails.
Run *problem_run = nullptr;

void core_problem(const char *name, const char *reason)
{
    tell(name, reason);
    if (problem_run)
        problem_run->failed = true;
}

size_t raw_read(void *data, unsigned char *dest, size_t size)
{
    Run *run = static_cast<Run *>(data);
    if (interrupted)
        return 0;
    return run->mbox ? run->input->mbox_read(dest, size) : run->input->read_all(dest, size);
}

int32_t host_read(HostStream *stream, void *dest, int32_t size)
{
    Run *run = static_cast<Run *>(stream->host[0]);
    size_t want = size > 0 ? static_cast<size_t>(size) : 0;
    size_t got = interrupted ? 0 : run->line_ends.read(raw_read, run, static_cast<unsigned char *>(dest), want);
    run->progress.bytes_read(got);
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
    if (interrupted) {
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
        run->listing.file(run->message, path, size, std::strerror(error));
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
    if (command == "pending") {
        for (int i = 2; i < argc; i++) {
            std::string arg = argv[i];
            if (arg == "--json")
                options.json = true;
            else if (arg == "-h" || arg == "--help")
                return print_help();
            else
                return usage_error("unknown argument '" + arg + "' for pending");
        }
        options.pending = true;
        return -1;
    }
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
        } else if (arg == "-h" || arg == "--help") {
            return print_help();
        } else if (arg == "--version") {
            return print_version();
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
// as NAME.desc.txt, tempdesc.txt only ever in the output folder, and the
// formats beyond the library's decoded unless --no-decode names them.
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
    if (options.list) {
        s.list_file = file_listed;
        s.list_piece = piece_listed;
        s.list_context = &run;
    } else {
        s.work_dir = run.base.c_str();
        s.descriptions_beside = true;
    }
    run.present_lf = !options.keep_crlf;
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
        return pending_list(options.json);
    stderr_escapes = platform_stderr_is_terminal();

    Run run(options.json, !options.quiet);
    if (!options.list) {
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
    }
    choose_settings(run, options);
    if (run.settings.decode_names)
        platform_utf8_console();

    platform_on_interrupt(on_interrupt);
    progress_shown = &run.progress;
    report_set_sink(core_report);
    problem_run = &run;
    report_set_problem_sink(core_problem);
    outfile_set_observer(file_closed, &run);
    run.listing.begin();
    status = 0;
    Walk walk = {read_file, report, is_interrupted, &run};
    for (const std::string &input : options.inputs) {
        if (interrupted)
            break;
        if (!walk_input(walk, input))
            status = 1;
    }
    run.progress.clear();
    run.listing.end();
    outfile_set_observer(nullptr, nullptr);
    report_set_sink(nullptr);
    report_set_problem_sink(nullptr);
    if (interrupted)
        return 128 + interrupted;
    return run.failed ? 1 : status;
}
