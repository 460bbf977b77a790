// dovra extract [-o DIR] [--json] [INPUT...]
//
// Extracts the files of every message given: message files, mbox files
// (split into their messages), maildirs (new/ then cur/) and standard input.
// Each message is one call of dovramain, in the order given, in this one
// process, so the pieces of a split message given together complete.
#include "dovra/dovra.h"
#include "platform/platform.h"
#include "decode/outfile.h"
#include "entry/context.h"
#include "input.h"
#include "listing.h"
#include "pending.h"
#include "progress.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char USAGE[] = "usage: dovra extract [-o DIR] [--json] [INPUT...]\n"
                     "       dovra pending [--json]\n";

const char HELP[] =
    "Extracts every file carried in the messages given into DIR (default: the\n"
    "current directory, created with its parents if missing) and prints the\n"
    "path of each file written, one a line.\n"
    "\n"
    "INPUT is a message file, an mbox file (split into its messages), a maildir\n"
    "(its messages in new/ then cur/), or - for standard input (the default).\n"
    "\n"
    "  -o, --output DIR  write the files into DIR\n"
    "      --json        print a JSON manifest of message, file and size instead\n"
    "  -h, --help        print this help\n"
    "      --version     print the version\n"
    "\n"
    "Exit status: 0 when every input was read, 1 when one could not be (the\n"
    "others are still read), 2 for a usage error.\n"
    "\n"
    "The pieces of a split message (message/partial) wait between runs in\n"
    "$TMPDIR/m-prts-$USER/ID/ (TMPDIR unset: /usr/tmp if it exists, else\n"
    "/var/tmp; on Windows the user's temporary folder) until the last one\n"
    "arrives, in this run or a later one. `dovra pending` lists the collections\n"
    "still waiting: directory, pieces present, total (? if not known yet) and\n"
    "the age of the newest piece. Remove a directory to give a collection up.\n";

struct Options {
    std::string out_dir = ".";
    bool json = false;
    bool pending = false; // `dovra pending`: list the collections waiting
    std::vector<std::string> inputs;
};

struct Run {
    explicit Run(bool json) : listing(json, progress) {}
    Progress progress;
    Listing listing;
    std::string base;       // the path buffer's text: DIR and a separator
    std::string message;    // name of the message being extracted
    Input *input = nullptr;
    bool mbox = false;
    std::vector<unsigned char> buffer; // every Input's, one at a time
};

void report(const std::string &input, const std::string &reason)
{
    std::fprintf(stderr, "dovra: %s: %s\n", input.c_str(), reason.c_str());
}

int32_t host_read(HostStream *stream, void *dest, int32_t size)
{
    Run *run = static_cast<Run *>(stream->host[0]);
    unsigned char *out = static_cast<unsigned char *>(dest);
    size_t want = size > 0 ? static_cast<size_t>(size) : 0;
    size_t got = run->mbox ? run->input->mbox_read(out, want) : run->input->read_all(out, want);
    run->progress.bytes_read(got);
    return static_cast<int32_t>(got);
}

void file_closed(const char *path, uint64_t size, void *context)
{
    Run *run = static_cast<Run *>(context);
    run->listing.file(run->message, path, size);
    run->progress.file_written();
}

void extract_message(Run &run, Input &input, bool mbox, std::string name)
{
    run.input = &input;
    run.mbox = mbox;
    run.message = std::move(name);
    HostStream stream{};
    stream.host[0] = &run;
    stream.read = host_read;
    static char path[DOVRA_OUTPUT_PATH_CAPACITY];
    std::memcpy(path, run.base.c_str(), run.base.size() + 1);
    extract_message(&stream, path, default_settings());
    run.progress.message_done();
}

// One open file or standard input: one message, or an mbox's messages.
bool extract_file(Run &run, std::FILE *file, const std::string &name, bool split_mbox)
{
    Input input(file, run.buffer);
    bool mbox = split_mbox && input.is_mbox();
    if (!input.error()) {
        if (mbox) {
            for (unsigned long n = 1; input.mbox_next() && !input.error(); n++) {
                extract_message(run, input, true, name + "#" + std::to_string(n));
                input.mbox_skip_rest();
            }
        } else {
            extract_message(run, input, false, name);
        }
    }
    if (input.error()) {
        report(name, std::strerror(input.error()));
        return false;
    }
    return true;
}

bool is_maildir(const fs::path &dir)
{
    std::error_code ec;
    return fs::is_directory(dir / "cur", ec) && fs::is_directory(dir / "new", ec);
}

// A maildir's messages: new/ then cur/, each in the order of the names.
bool extract_maildir(Run &run, const fs::path &dir)
{
    bool ok = true;
    for (const char *sub : {"new", "cur"}) {
        fs::path subdir = dir / sub;
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(subdir, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            std::error_code type_ec;
            if (name.empty() || name[0] == '.' || !it->is_regular_file(type_ec))
                continue;
            names.push_back(std::move(name));
        }
        if (ec) {
            report(subdir.string(), ec.message());
            ok = false;
            continue;
        }
        std::sort(names.begin(), names.end());
        for (const std::string &name : names) {
            std::string path = (subdir / name).string();
            std::FILE *file = std::fopen(path.c_str(), "rb");
            if (!file) {
                report(path, std::strerror(errno));
                ok = false;
                continue;
            }
            ok = extract_file(run, file, path, false) && ok;
        }
    }
    return ok;
}

bool extract_input(Run &run, const std::string &input)
{
    if (input == "-") {
        platform_binary_stdin();
        return extract_file(run, stdin, input, true);
    }
    std::error_code ec;
    if (fs::is_directory(input, ec)) {
        if (!is_maildir(input)) {
            report(input, "is a directory, not a maildir (no cur/ and new/)");
            return false;
        }
        return extract_maildir(run, input);
    }
    std::FILE *file = std::fopen(input.c_str(), "rb");
    if (!file) {
        report(input, std::strerror(errno));
        return false;
    }
    return extract_file(run, file, input, true);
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
    if (command != "extract")
        return usage_error("unknown command '" + command + "'");

    bool options_done = false;
    for (int i = 2; i < argc; i++) {
        std::string arg = argv[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            options.inputs.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (arg == "-o" || arg == "--output") {
            if (i + 1 == argc)
                return usage_error("option " + arg + " needs a directory");
            options.out_dir = argv[++i];
        } else if (arg.compare(0, 9, "--output=") == 0) {
            options.out_dir = arg.substr(9);
        } else if (arg.compare(0, 2, "-o") == 0) {
            options.out_dir = arg.substr(2);
        } else if (arg == "--json") {
            options.json = true;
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
    if (options.inputs.empty())
        options.inputs.push_back("-");
    return -1;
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

    std::error_code ec;
    fs::create_directories(options.out_dir, ec);
    if (!ec && !fs::is_directory(options.out_dir, ec))
        ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) {
        report(options.out_dir, ec.message());
        return 1;
    }

    Run run(options.json);
    run.base = options.out_dir;
    if (run.base.back() != DOVRA_PATH_SEPARATOR)
        run.base += DOVRA_PATH_SEPARATOR;
    if (run.base.size() + 1 >= DOVRA_OUTPUT_PATH_CAPACITY) {
        report(options.out_dir, std::strerror(ENAMETOOLONG));
        return 1;
    }

    outfile_set_observer(file_closed, &run);
    run.listing.begin();
    status = 0;
    for (const std::string &input : options.inputs)
        if (!extract_input(run, input))
            status = 1;
    run.progress.clear();
    run.listing.end();
    outfile_set_observer(nullptr, nullptr);
    return status;
}
