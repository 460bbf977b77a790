// dovra extract [OPTIONS] [INPUT...]
// dovra list [OPTIONS] [INPUT...]
//
// Extracts (or lists) the files of every message given: message files, mbox
// files (split into their messages), maildirs (new/ then cur/), folders of
// message files and standard input. Each message is one call of the core,
// in the order given, in this one process, so the pieces of a split message
// given together complete.
#include "embed/embed.h"
#include "choose.h"
#include "options.h"
#include "input.h"
#include "jobs.h"
#include "line_ends.h"
#include "listing.h"
#include "pending.h"
#include "progress.h"
#include "walk.h"
#include "writer.h"

#include <algorithm>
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

constexpr size_t HEAD_SIZE = 1000; // of an input's first line, what is kept to test it

// A report of the core not yet in the manifest: a lost file's is told with
// the file, any other as an entry of its own when the message is done.
struct Report {
    std::string path;
    int error;        // 0 for a file made but not as announced
    std::string text; // "PATH: REASON"
};

// What standard error shows: escaped names on a terminal, the progress
// line cleared first.
struct Console {
    bool escapes = false;
    Progress *progress = nullptr;
};

struct Run {
    Run(ListingFormat format, bool paths) : listing(format, paths, progress) {}
    ~Run() { writer_free(writer); }
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;
    Progress progress;
    Listing listing;
    Console console;
    bool verbose = false;
    RunSummary summary;
    std::string cut;            // why the file about to be closed may be incomplete
    std::vector<std::string> removed;     // files removed when the run was interrupted
    std::vector<std::string> collections; // the collections pieces were stored in
    uint64_t input_bytes = 0;   // of the current Input, counted so far
    uint64_t files_read = 0;    // files of the inputs opened
    std::string head;           // the first line of the current input, as read so far
    Settings settings{};
    Output output{};            // its path buffer set per message
    bool present_lf = true;     // CR LF messages are handed over with LF
    std::string base;           // the path buffer's text: DIR and a separator
    std::string message;        // name of the message being extracted
    Choice choice;
    bool folder_per_message = false;
    std::string out_dir;        // DIR as given
    uint64_t written = 0;       // files written (cat: parts sent)
    bool first_only = false;    // cat: an mbox's first message only
    Input *input = nullptr;
    bool mbox = false;
    LineEnds line_ends;
    bool failed = false;        // a file was lost, or the core reported something
    std::vector<Report> reports;
    std::vector<unsigned char> buffer; // every Input's, one at a time
    Writer *writer = nullptr;   // extract: writes large files while decoding goes on
};

// The signal that interrupts the run, or 0. Reads stop at once, and the
// core is told its input was cut: the file being written is removed and
// never gets its name.
volatile std::sig_atomic_t interrupted = 0;

void on_interrupt(int signal_number)
{
    interrupted = signal_number;
}

// "LEAD NAME: REASON" on standard error, the name escaped as the run shows names.
void print_line(const Console &console, const char *lead, const char *name, size_t length, const char *reason)
{
    std::string line = lead;
    if (console.escapes)
        escape_append(line, name, length);
    else
        line.append(name, length);
    line += ": ";
    line += reason;
    line += '\n';
    if (console.progress)
        console.progress->clear();
    jobs_write_stderr(line);
}

// An input, a folder or the output folder that could not be used.
void print_error(const Console &console, const std::string &what, const std::string &reason)
{
    print_line(console, "dovra: ", what.data(), what.size(), reason.c_str());
}

// The core's own reports, "NAME: REASON".
void tell(const Console &console, const char *name, const char *reason)
{
    print_line(console, "", name, std::strlen(name), reason);
}

// An input (or a folder of one) that cannot be read: told, an entry of the
// manifest, a failure. Walk's reports too.
void report_input(Run &run, const std::string &input, const std::string &reason)
{
    print_error(run.console, input, reason);
    run.summary.failures++;
    run.listing.input(input, reason, true);
}

void report(void *context, const std::string &what, const std::string &reason)
{
    report_input(*static_cast<Run *>(context), what, reason);
}

// An input that holds no message: told and an entry; not a failure.
void no_message(Run &run, const std::string &input, const char *what)
{
    print_error(run.console, input, what);
    run.listing.input(input, what, false);
}

// The core's reports of what it could not create, write, read or remove:
// told, and the run fails.
void core_report(void *host, const char *name, int error)
{
    Run *run = static_cast<Run *>(host);
    const char *reason = std::strerror(error);
    tell(run->console, name, reason);
    run->failed = true;
    run->summary.failures++;
    run->reports.push_back({name, error, std::string(name) + ": " + reason});
}

// A file made but not as announced (a checksum or size that does not
// match), a piece given up: told, and the run fails.
void core_problem(void *host, const char *name, const char *reason)
{
    Run *run = static_cast<Run *>(host);
    tell(run->console, name, reason);
    run->failed = true;
    run->summary.failures++;
    run->reports.push_back({name, 0, std::string(name) + ": " + reason});
}

// Worth a line, lost nothing (a piece delivered again): told only.
void core_note(void *host, const char *name, const char *text)
{
    tell(static_cast<Run *>(host)->console, name, text);
}

// A part cut off by the end of its message: the file closed or listed next
// is it.
void core_cut(void *host, const char *, const char *why)
{
    static_cast<Run *>(host)->cut = why;
}

// "1-3, 5, 7-9".
std::string number_ranges(const std::vector<int32_t> &numbers)
{
    std::string out;
    for (size_t i = 0; i < numbers.size();) {
        size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
            j++;
        out += (out.empty() ? "" : ", ") + std::to_string(numbers[i]);
        if (j > i)
            out += "-" + std::to_string(numbers[j]);
        i = j + 1;
    }
    return out;
}

// What the collection of a piece just stored holds and waits for.
StoredPiece describe_stored(Run *run, const char *collection, const char *kind, int32_t number, int32_t total)
{
    StoredPiece p{kind, collection, pending_directory(collection), number, total, false, {}};
    // What the collection holds is read only where it is shown (-v, the
    // manifest): a posting of a thousand parts would read it a thousand
    // times.
    if (!run->verbose && !run->listing.json())
        return p;
    WaitingInfo info;
    if (collect_describe(collection, &info, &run->output)) {
        if (info.total > 0)
            p.total = info.total;
        for (int32_t n = 1; n <= p.total; n++)
            if (!std::binary_search(info.pieces, info.pieces + info.piece_count, n))
                p.missing.push_back(n);
        std::free(info.pieces);
    }
    p.complete = p.total > 0 && p.missing.empty();
    return p;
}

// A piece stored in a collection, which waits: in the manifest, and told
// with -v.
void core_piece(void *host, const char *collection, const char *kind, int32_t number, int32_t total)
{
    Run *run = static_cast<Run *>(host);
    StoredPiece p = describe_stored(run, collection, kind, number, total);
    run->summary.pieces_stored++;
    if (std::find(run->collections.begin(), run->collections.end(), p.id) == run->collections.end())
        run->collections.push_back(p.id);
    run->listing.stored(run->message, p);
    if (!run->verbose)
        return;
    std::string text = number == 0 ? "the description" : "piece " + std::to_string(number);
    text += p.total ? " of " + std::to_string(p.total) : std::string();
    text += " stored in " + p.collection + "; ";
    if (p.complete)
        text += "complete";
    else if (p.total)
        text += "waiting for " + number_ranges(p.missing);
    else
        text += "waiting for more (the total is not known yet)";
    print_error(run->console, run->message, text);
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
    size_t got = run->mbox ? run->input->mbox_read(dest, size) : run->input->read_all(dest, size);
    if (run->head.size() < HEAD_SIZE && run->head.find('\n') == std::string::npos)
        run->head.append(reinterpret_cast<const char *>(dest), std::min(got, HEAD_SIZE - run->head.size()));
    return got;
}

// Whether the first line of an input is a header line, as a message's is.
bool starts_like_message(const std::string &head)
{
    return is_header_line(head.substr(0, head.find('\n')).c_str());
}

// Below 0 when the input did not end but was cut: by the signal, or by a
// read that failed. The core then keeps nothing of what it was reading.
int32_t host_read(HostStream *stream, void *dest, int32_t size)
{
    Run *run = static_cast<Run *>(stream->host[0]);
    size_t want = size > 0 ? static_cast<size_t>(size) : 0;
    size_t got = interrupted ? 0 : run->line_ends.read(raw_read, run, static_cast<unsigned char *>(dest), want);
    uint64_t in = run->input->bytes_in();
    run->progress.bytes_read(in - run->input_bytes);
    run->input_bytes = in;
    if (got == 0 && (interrupted || run->input->error()))
        return -1;
    return static_cast<int32_t>(got);
}

void remove_output(Run *run, const char *path)
{
    if (run->output.utf8_paths)
        platform_remove_file_utf8(path);
    else
        platform_remove_file(path);
}

void file_closed(void *host, const char *path, uint64_t size, int error, bool created, const char *part,
                 const char *)
{
    Run *run = static_cast<Run *>(host);
    // Published on close, a file that got its name is whole.
    bool incomplete = !run->cut.empty();
    std::string cut = std::move(run->cut);
    run->cut.clear();
    if (interrupted && (!created || !run->output.publish_on_close)) {
        // Cut short by the signal: not a file the user gets.
        if (created)
            remove_output(run, path);
        run->removed.push_back(path);
        return;
    }
    if (error == EEXIST && !created && run->output.names == NamePolicy::skip)
        return; // --skip-existing: there already, and left as it is
    if (error) {
        // Lost: a truncated file is removed, and the run fails.
        run->failed = true;
        if (created)
            remove_output(run, path);
        take_report(run, path, error);
        run->listing.file(run->message, path, size, error == ECANCELED ? "the input was cut short" : std::strerror(error),
                          false);
        return;
    }
    if (incomplete) {
        tell(run->console, path, ("possibly incomplete: " + cut).c_str());
        run->summary.incomplete++;
    }
    run->summary.files++;
    run->listing.file(run->message, path, size, nullptr, incomplete, part);
    run->progress.file_written();
    run->written++;
}

void file_listed(void *host, const char *name, const char *type, uint64_t size, const char *part)
{
    Run *run = static_cast<Run *>(host);
    bool incomplete = !run->cut.empty();
    if (incomplete) {
        std::string shown = run->message + ": " + (name ? name : "(" + std::string(type) + ")");
        tell(run->console, shown.c_str(), ("possibly incomplete: " + run->cut).c_str());
        run->summary.incomplete++;
        run->cut.clear();
    }
    run->summary.files++;
    run->listing.listed(run->message, name, type, size, incomplete, part);
    run->progress.file_written();
}

bool file_wanted(void *host, const char *name, const char *type, const char *part, PartDisposition disposition)
{
    Run *run = static_cast<Run *>(host);
    if (!choice_keeps(run->choice, name, type, part, disposition))
        return false;
    if (run->output.stream)
        run->written++; // cat counts the parts it sends here: they are never closed as files
    return true;
}

void piece_listed(void *host, const char *type, const char *id, int32_t number, int32_t total, uint64_t size)
{
    Run *run = static_cast<Run *>(host);
    run->listing.piece(run->message, type, id, number, total, size);
}

const OutputHooks RUN_HOOKS = {file_closed, file_listed,  piece_listed, core_report, core_problem,
                               core_note,   core_piece,   core_cut,     file_wanted};
// `cat`: the part goes to standard output, and nothing else does.
const OutputHooks CAT_HOOKS = {nullptr,   nullptr, nullptr, core_report, core_problem,
                               core_note, nullptr, nullptr, file_wanted};

// The folder --folder-per-message gives a message: its input's final
// component without ".eml", ".msg", ".mbox", ".mbx" or ".txt" and what
// follows a ':' (a maildir file's flags), "-N" for an mbox's message N,
// "stdin" for standard input.
std::string message_folder(const std::string &message)
{
    std::string name = message, number;
    size_t hash = name.rfind('#');
    if (hash != std::string::npos && name.find_first_not_of("0123456789", hash + 1) == std::string::npos) {
        number = name.substr(hash + 1);
        name.erase(hash);
    }
    size_t sep = name.find_last_of("/\\");
    if (sep != std::string::npos)
        name.erase(0, sep + 1);
    if (name == "-")
        name = "stdin";
    size_t colon = name.find(':');
    if (colon != std::string::npos && colon > 0)
        name.erase(colon);
    std::string lower = name;
    for (char &c : lower)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    for (const char *ext : {".eml", ".msg", ".mbox", ".mbx", ".txt"}) {
        size_t n = std::strlen(ext);
        if (lower.size() > n && lower.compare(lower.size() - n, n, ext) == 0) {
            name.erase(name.size() - n);
            break;
        }
    }
    if (!number.empty())
        name += "-" + number;
    // As the system takes a folder's name: what it cannot hold replaced, a
    // device's name (Windows: CON, AUX, ...) given a leading "_".
    char *ordinary = platform_ordinary_dir_name(name.c_str());
    name = ordinary;
    std::free(ordinary);
    if (name.empty() || name == "." || name == "..")
        name = "message";
    if (name[0] == '.' || platform_reserved_name(name.c_str()))
        name.insert(0, "_");
    return name;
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
    std::string base = run.base;
    fs::path folder;
    if (run.folder_per_message) {
        std::string folder_name = message_folder(run.message);
        folder = fs::path(run.out_dir) / fs::path(folder_name);
        std::error_code ec;
        fs::create_directory(folder, ec);
        if (run.output.utf8_paths) {
            char *utf8 = platform_native_to_utf8(folder_name.c_str());
            base += utf8;
            std::free(utf8);
        } else {
            base += folder_name;
        }
        base += DOVRA_PATH_SEPARATOR;
        if (base.size() + 1 >= DOVRA_OUTPUT_PATH_CAPACITY)
            base = run.base; // too long for the buffer: the files go into DIR
    }
    std::memcpy(path, base.c_str(), base.size() + 1);
    run.output.path = path;
    extract_message(&stream, &run.output, run.settings);
    flush_reports(run);
    if (!folder.empty()) {
        std::error_code ec;
        fs::remove(folder, ec); // only when empty: a message that gave no file
    }
    run.summary.messages++;
    run.progress.message_done();
}

// Told when an input gave nothing: an empty one, or one that does not begin
// as a message does.
void tell_no_message(Run &run, const std::string &name, const RunSummary &before, bool empty, bool mbox)
{
    bool gave_nothing = run.summary.files == before.files && run.summary.pieces_stored == before.pieces_stored
                        && run.summary.failures == before.failures;
    if (!interrupted && gave_nothing && (empty || (!mbox && !starts_like_message(run.head))))
        no_message(run, name, empty ? "empty, no message in it" : "no message in it");
}

// One open file or standard input: one message, or an mbox's messages.
// `numbered`: an mbox's messages are named NAME#N.
bool extract_file(Run &run, std::FILE *file, const std::string &name, bool numbered)
{
    Input input(file, run.buffer);
    run.input_bytes = 0;
    run.files_read++;
    bool mbox = input.is_mbox();
    bool empty = !input.error() && input.empty();
    run.head.clear();
    RunSummary before = run.summary;
    if (!input.error()) {
        if (mbox) {
            for (unsigned long n = 1; !interrupted && input.mbox_next() && !input.error(); n++) {
                extract_one(run, input, true, numbered ? name + "#" + std::to_string(n) : name);
                input.mbox_skip_rest();
                if (run.first_only)
                    break;
            }
        } else if (!empty) {
            extract_one(run, input, false, name);
        }
    }
    if (input.error() && !interrupted) {
        report_input(run, name, std::strerror(input.error()));
        return false;
    }
    tell_no_message(run, name, before, empty, mbox);
    return true;
}

bool regular_file_size(const std::string &path, uint64_t *size)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return false;
    uint64_t n = fs::file_size(path, ec);
    if (ec)
        return false;
    *size = n;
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
        report_input(run, path, std::strerror(errno));
        return false;
    }
    return extract_file(run, file, path, numbered);
}

// The size of all the inputs when each is a regular file (standard input
// too), else 0: not known.
uint64_t input_size(const std::vector<std::string> &inputs)
{
    uint64_t total = 0;
    for (const std::string &input : inputs) {
        uint64_t size;
        if (input == "-" ? !platform_stdin_file_size(&size) : !regular_file_size(input, &size))
            return 0;
        total += size;
    }
    return total;
}

bool is_interrupted()
{
    return interrupted != 0;
}

// A worker's message (-j N).
void extract_task(void *context, Input &input, bool mbox, const std::string &name)
{
    Run &run = *static_cast<Run *>(context);
    if (mbox) {
        extract_one(run, input, true, name);
        return;
    }
    // A message file, as extract_file reads one.
    bool empty = !input.error() && input.empty();
    run.head.clear();
    RunSummary before = run.summary;
    if (!empty)
        extract_one(run, input, false, name);
    if (!input.error())
        tell_no_message(run, name, before, empty, false);
}

// The settings and the output of the command: names decoded (as UTF-8,
// which is how the path buffer then holds the folder's name too), carriage
// returns kept, generated names with an extension, a split file's
// description beside it as NAME.desc.txt (so no tempdesc.txt is ever
// written or removed), the formats beyond the library's decoded unless
// --no-decode names them, a cut input never taken for a whole one, files
// given their names only once complete, and caps on what waits in the
// collections. `dovra list` lists: nothing is written.
void choose_settings(Run &run, const Options &options)
{
    Settings &s = run.settings;
    Output &o = run.output;
    o.hooks = &RUN_HOOKS;
    o.host = &run;
    o.descriptions = DescriptionPlace::beside;
    s.decode_names = !options.raw_names;
    o.utf8_paths = s.decode_names;
    s.keep_cr = !options.text_lf;
    s.attachments_only = options.attachments_only;
    o.typed_names = true;
    s.decode_yenc = true;
    s.decode_tnef = options.decode_tnef;
    s.keep_tnef = options.keep_tnef;
    s.decode_yenc = options.decode_yenc;
    s.decode_uuencode = options.decode_uuencode;
    s.decode_binhex = options.decode_binhex;
    s.read_error_cuts = true;
    s.uuenview_parts = true;
    s.keep_announced_total = true;
    s.formats = formats_table();
    o.portable_names = options.portable_names;
    o.dot_names_marked = !options.dot_names;
    run.choice = options.choice;
    if (options.list) {
        o.mode = OutputMode::list;
        if (options.cat) {
            o.stream = stdout; // the part chosen; pieces of split content are not stored
            o.hooks = &CAT_HOOKS;
            run.first_only = true;
        }
    } else {
        o.mode = OutputMode::write;
        o.dir_kept = true; // opened once for the run
        o.names = options.names;
        run.folder_per_message = options.folder_per_message;
        run.out_dir = options.out_dir;
        o.publish_on_close = true;
        run.writer = writer_new();
        o.writes = &WRITER_WRITES;
        o.writes_host = run.writer;
        s.collect_max_bytes = options.pending_max_bytes;
        s.collect_max_collections = options.pending_max_count;
    }
    run.present_lf = !options.keep_crlf;
    run.verbose = options.verbose;
}

ListingFormat listing_format(const Options &options)
{
    return options.jsonl ? ListingFormat::jsonl : options.json ? ListingFormat::json : ListingFormat::text;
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
        print_error(run.console, options.out_dir, ec.message());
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
        print_error(run.console, options.out_dir, std::strerror(ENAMETOOLONG));
        return 1;
    }
    return -1;
}

// The run begins: interrupts are caught, the manifest opened.
void attach(Run &run)
{
    platform_on_interrupt(on_interrupt);
    run.console.progress = &run.progress;
    run.listing.begin();
}

std::string counted(uint64_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The pieces still waiting in the collections the run stored into.
void count_waiting(Run &run)
{
    for (const std::string &name : run.collections) {
        WaitingInfo info;
        if (!collect_describe(name.c_str(), &info, &run.output))
            continue;
        uint64_t held = static_cast<uint64_t>(info.piece_count) + (info.description ? 1 : 0);
        std::free(info.pieces);
        if (held) {
            run.summary.pieces_waiting += held;
            run.summary.collections_waiting++;
        }
    }
}

// On standard error, on a terminal or with -v: what the run did.
void print_summary(const Run &run, bool listing)
{
    const RunSummary &s = run.summary;
    std::string line = "dovra: " + counted(s.messages, "message", "messages") + " read, "
                       + counted(s.files, "file", "files") + (listing ? " listed" : " written");
    if (s.incomplete)
        line += " (" + std::to_string(s.incomplete) + " possibly incomplete)";
    line += ", " + counted(s.pieces_waiting, "piece", "pieces") + " waiting";
    if (s.collections_waiting)
        line += " in " + counted(s.collections_waiting, "collection", "collections");
    line += ", " + counted(s.failures, "failure", "failures") + "\n";
    std::fputs(line.c_str(), stderr);
}

// After an interrupt: what was removed, what was kept.
void print_interrupted(const Run &run)
{
    std::string line = "dovra: interrupted: ";
    if (run.removed.empty()) {
        line += "nothing unfinished to remove";
    } else {
        line += "removed the unfinished ";
        for (size_t i = 0; i < run.removed.size(); i++) {
            if (i)
                line += ", ";
            if (run.console.escapes)
                escape_append(line, run.removed[i].data(), run.removed[i].size());
            else
                line += run.removed[i];
        }
    }
    line += "; kept " + counted(run.summary.files, "file", "files") + " written and "
            + counted(run.summary.pieces_stored, "piece", "pieces") + " stored\n";
    std::fputs(line.c_str(), stderr);
}

// The end of the run: its exit status, `status` when nothing else failed.
int detach(Run &run, int status, bool listing = false)
{
    run.progress.clear();
    if (run.listing.forwards()) {
        // A worker of extract -j: its parent sums up and says what was kept.
        run.listing.end(run.summary);
        return interrupted ? 128 + interrupted : run.failed || status == 1 ? 1 : status;
    }
    count_waiting(run);
    run.listing.end(run.summary);
    if (interrupted) {
        print_interrupted(run);
        return 128 + interrupted;
    }
    if (run.verbose || platform_stderr_is_terminal())
        print_summary(run, listing);
    if (run.failed || status == 1)
        return 1;
    return run.summary.incomplete ? 3 : status;
}

// `dovra pending --finish`: each interrupted completion finished as extract
// would have finished it, its files into the output folder.
int finish_pending(const Options &options)
{
    Run run(listing_format(options), true);
    run.console.escapes = platform_stderr_is_terminal();
    int status = prepare_output(run, options);
    if (status >= 0)
        return status;
    choose_settings(run, options);
    if (run.settings.decode_names)
        platform_utf8_console();
    attach(run);
    std::vector<std::string> names;
    status = pending_interrupted(names, &run.output);
    for (const std::string &name : names) {
        if (interrupted)
            break;
        run.message = pending_directory(name);
        static char path[DOVRA_OUTPUT_PATH_CAPACITY];
        std::memcpy(path, run.base.c_str(), run.base.size() + 1);
        run.output.path = path;
        CallContext context = {&run.output, 0, &run.settings, nullptr, false};
        output_begin_call(&run.output, nullptr);
        collect_finish(name.c_str(), &context);
        output_end_call(&run.output);
        flush_reports(run);
    }
    output_release(&run.output);
    return detach(run, status);
}

// The core's reports while pending looks at or clears collections: told,
// and the exit status is 1.
struct PendingRun {
    Console console;
    bool failed = false;
};

void pending_report(void *host, const char *name, int error)
{
    PendingRun *p = static_cast<PendingRun *>(host);
    tell(p->console, name, std::strerror(error));
    p->failed = true;
}

void pending_problem(void *host, const char *name, const char *reason)
{
    PendingRun *p = static_cast<PendingRun *>(host);
    tell(p->console, name, reason);
    p->failed = true;
}

void pending_note(void *host, const char *name, const char *text)
{
    tell(static_cast<PendingRun *>(host)->console, name, text);
}

const OutputHooks PENDING_HOOKS = {nullptr, nullptr, nullptr, pending_report, pending_problem,
                                   pending_note, nullptr, nullptr, nullptr};

int run_pending(const Options &options)
{
    if (options.finish)
        return finish_pending(options);
    PendingRun p;
    p.console.escapes = platform_stderr_is_terminal();
    Output reports{};
    reports.hooks = &PENDING_HOOKS;
    reports.host = &p;
    int status = options.clear ? pending_clear(options.inputs, options.older_than, &reports)
                               : pending_list(options.json, &reports);
    return p.failed && status == 0 ? 1 : status;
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

    Run run(listing_format(options), !options.quiet);
    run.console.escapes = platform_stderr_is_terminal();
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
    run.progress.set_total(input_size(options.inputs));
    if (options.jobs.worker) {
        int served = jobs_serve({extract_task, report, &run.failed, is_interrupted, &run});
        output_release(&run.output);
        return detach(run, served);
    }
    if (options.jobs.count) {
        JobRun jobs = {options.jobs, jobs_worker_argv(argc, argv), &run.listing, &run.progress, is_interrupted,
                       run.console.escapes, &run.summary, &run.collections};
        return detach(run, jobs_run(jobs, options.inputs), options.list);
    }
    status = 0;
    if (options.cat) {
        platform_binary_stdout();
        if (!read_file(&run, options.inputs[0], false))
            status = 1;
        else if (run.written == 0 && !interrupted) {
            print_error(run.console, options.inputs[0], "no part " + options.choice.parts[0]);
            status = 1;
        }
        std::fflush(stdout);
        output_release(&run.output);
        return detach(run, status);
    }
    Walk walk = {read_file, report, is_interrupted, &run};
    for (const std::string &input : options.inputs) {
        if (interrupted)
            break;
        uint64_t files = run.files_read;
        if (!walk_input(walk, input))
            status = 1;
        else if (files == run.files_read && !interrupted)
            no_message(run, input, "a folder with no message in it");
    }
    output_release(&run.output);
    return detach(run, status, options.list);
}
