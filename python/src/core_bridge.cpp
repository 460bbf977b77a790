// The core, called in process as the command calls it (tools/dovra/main.cpp):
// the command's settings and Output, its reading of files and mboxes
// (tools/dovra/input) and of CR LF messages (tools/dovra/line_ends), its
// choice of attachments (tools/dovra/choose), and the Output's hooks, through
// which the core tells of files and reports. Only this file includes the
// core's header.
#include "core_bridge.h"

#include "embed/embed.h"

#include "choose.h"
#include "input.h"
#include "line_ends.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace bridge {
namespace {

// A report of the message in progress: a lost file's is told with the file.
struct Told {
    std::string name;
    int error; // 0: a file made but not as announced, a piece given up
    std::string reason;
};

// The state one call of run works on. The core gets back to it by two routes: the Output's `host`,
// which the hooks receive, and `host[0]` of the stream, which host_read takes. Both hold its
// address, so it must stay in place until the extraction is over.
struct Run {
    Settings settings{};
    Output output{};
    Choice choice;
    bool present_lf = true;
    std::string base; // the path buffer's text: the directory and a separator
    std::string message;
    Input *input = nullptr; // a file's, else `read`
    bool mbox = false;
    ReadFn read = nullptr;
    void *data = nullptr;
    // Set once the caller's `read` returns a negative count and never cleared within a run, so
    // raw_read does not call `read` again after a failure.
    bool read_failed = false;
    LineEnds line_ends;
    std::vector<Told> told;
    size_t first_file = 0; // the message's first entry in result->files
    Result *result = nullptr;
};

// The errno is kept beside its text because take_told matches on it when a file is closed as lost;
// what no file claims becomes a report in settle_told.
void core_report(void *host, const char *name, int error)
{
    static_cast<Run *>(host)->told.push_back({name, error, std::strerror(error)});
}

// Error 0 marks a problem that carries no errno: the path search in take_told passes over it, and
// settle_told tries to attach it to a file.
void core_problem(void *host, const char *name, const char *reason)
{
    static_cast<Run *>(host)->told.push_back({name, 0, reason});
}

// The errno report that told of the file `path` being lost, taken as the
// command takes it: the latest of that path, else the latest with its errno.
void take_told(Run &run, const char *path, int error)
{
    std::vector<Told> &t = run.told;
    // The test comes before the decrement, so an empty list ends the loop at once and the newest
    // entry is looked at first. At most one entry is removed in a call.
    for (size_t i = t.size(); i-- > 0;)
        if (t[i].error && t[i].name == path) {
            t.erase(t.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    for (size_t i = t.size(); i-- > 0;)
        if (t[i].error == error) {
            t.erase(t.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

void file_closed(void *host, const char *path, uint64_t size, int error, bool created, const char *part,
                 const char *type)
{
    Run &run = *static_cast<Run *>(host);
    File file;
    file.message = run.message;
    file.path = path;
    file.type = type ? type : "";
    file.part = part ? part : "";
    file.size = size;
    // A lost file still gets its entry in the result, with `lost` set and the reason in `problem`.
    // The disk is touched only when the file had been created.
    if (error) {
        if (created)
            run.output.utf8_paths ? platform_remove_file_utf8(path) : platform_remove_file(path);
        // Taking the matching report out here keeps settle_told from listing the same loss a
        // second time among the reports.
        take_told(run, path, error);
        file.lost = true;
        file.problem = error == ECANCELED ? "the input was cut short" : std::strerror(error);
    }
    run.result->files.push_back(std::move(file));
}

// A null name and an empty one are told apart by `named`. The type is assigned without a null
// check, unlike the one in file_closed.
void file_listed(void *host, const char *name, const char *type, uint64_t size, const char *part)
{
    Run &run = *static_cast<Run *>(host);
    Listed l;
    l.message = run.message;
    l.named = name != nullptr;
    l.name = name ? name : "";
    l.type = type;
    l.part = part ? part : "";
    l.size = size;
    run.result->listed.push_back(std::move(l));
}

void piece_listed(void *host, const char *type, const char *id, int32_t number, int32_t total, uint64_t size)
{
    Run &run = *static_cast<Run *>(host);
    Listed l;
    l.message = run.message;
    l.type = type;
    l.size = size;
    l.piece = true;
    l.piece_id = id;
    l.number = number;
    l.total = total;
    run.result->listed.push_back(std::move(l));
}

bool file_wanted(void *host, const char *name, const char *type, const char *part, PartDisposition disposition)
{
    return choice_keeps(static_cast<Run *>(host)->choice, name, type, part, disposition);
}

// Filled by position, so the entries must stay in the order of OutputHooks' members; the null ones
// are hooks this bridge does not provide.
const OutputHooks HOOKS = {file_closed, file_listed, piece_listed, core_report, core_problem,
                           nullptr,     nullptr,     nullptr,      file_wanted};

// The message's problems go with the file they name; the rest are reports.
void settle_told(Run &run)
{
    // Only entries with error 0 look for a file, and only from first_file on, so a file of the
    // same path from an earlier message is left alone. The loop does not stop at a match, so the
    // latest file with that path gets the text. Two problems "a" and "b" of one file end up as "a;
    // b".
    std::vector<File> &files = run.result->files;
    for (Told &t : run.told) {
        File *named = nullptr;
        if (!t.error)
            for (size_t i = run.first_file; i < files.size(); i++)
                if (files[i].path == t.name)
                    named = &files[i];
        if (named)
            named->problem += (named->problem.empty() ? "" : "; ") + t.reason;
        else
            run.result->reports.push_back({run.message, t.name, t.reason});
    }
    run.told.clear();
}

size_t raw_read(void *data, unsigned char *dest, size_t size)
{
    Run &run = *static_cast<Run *>(data);
    if (run.input)
        return run.mbox ? run.input->mbox_read(dest, size) : run.input->read_all(dest, size);
    if (run.read_failed)
        return 0;
    // A size_t cannot carry the negative count, so a failure goes up as 0, like a plain end, and
    // host_read uses read_failed to tell the two apart.
    long got = run.read(run.data, dest, size);
    if (got < 0) {
        run.read_failed = true;
        return 0;
    }
    return static_cast<size_t>(got);
}

int32_t host_read(HostStream *stream, void *dest, int32_t size)
{
    Run &run = *static_cast<Run *>(stream->host[0]);
    size_t want = size > 0 ? static_cast<size_t>(size) : 0;
    size_t got = run.line_ends.read(raw_read, &run, static_cast<unsigned char *>(dest), want);
    // The failure is passed on only when no bytes came with it, so whatever was read before it
    // still reaches the core first. The -1 works together with read_error_cuts in choose_settings.
    if (got == 0 && (run.read_failed || (run.input && run.input->error())))
        return -1;
    return static_cast<int32_t>(got);
}

void extract_one(Run &run, std::string name)
{
    run.message = std::move(name);
    run.first_file = run.result->files.size();
    run.line_ends.begin(run.present_lf);
    HostStream stream{};
    stream.host[0] = &run;
    stream.read = host_read;
    // Static, so run.output.path still points at valid memory after this function returns. All
    // runs share it, which is one reason they must not overlap.
    static char path[DOVRA_OUTPUT_PATH_CAPACITY];
    // Refilled for each message, because the core overwrites the buffer with the path of each file
    // it creates. The extra byte is the terminating NUL; run has already checked that the text
    // fits. When listing, base is empty and only the NUL is copied.
    std::memcpy(path, run.base.c_str(), run.base.size() + 1);
    run.output.path = path;
    extract_message(&stream, &run.output, run.settings);
    settle_told(run);
    run.result->messages++;
}

// tools/dovra/main.cpp's choose_settings, from the same options.
void choose_settings(Run &run, const Options &options, bool list)
{
    Settings &s = run.settings;
    Output &o = run.output;
    o.hooks = &HOOKS;
    o.host = &run;
    o.descriptions = DescriptionPlace::beside;
    o.typed_names = true;
    o.dot_names_marked = true;
    s.decode_names = !options.raw_names;
    o.utf8_paths = s.decode_names;
    s.keep_cr = !options.text_lf;
    // The two similar names part here: named_parts drives the core's own attachments_only setting,
    // while the option attachments_only goes into the Choice that file_wanted consults.
    s.attachments_only = options.named_parts;
    run.choice.attachments = options.attachments_only;
    s.decode_tnef = options.decode_tnef;
    s.keep_tnef = options.keep_tnef;
    s.decode_yenc = options.decode_yenc;
    s.decode_uuencode = options.decode_uuencode;
    s.decode_binhex = options.decode_binhex;
    s.read_error_cuts = true;
    s.formats = formats_table();
    s.uuenview_parts = true;
    // Listing leaves publishing, the naming policy and the collection limits at their
    // zero-initialised values; they are set only for writing.
    if (list) {
        o.mode = OutputMode::list;
    } else {
        o.mode = OutputMode::write;
        o.publish_on_close = true;
        o.names = NamePolicy::numbered;
        s.collect_max_bytes = options.pending_max_bytes;
        s.collect_max_collections = options.pending_max_count;
    }
    run.present_lf = !options.keep_crlf;
}

// As the command: a temporary directory that lasts when TMPDIR is unset, so
// that pieces wait where the command's wait.
void set_environment()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // A TMPDIR that is already set is left alone, and a null from platform_lasting_temp_dir leaves
    // it unset.
    if (!std::getenv("TMPDIR"))
        if (const char *dir = platform_lasting_temp_dir())
            platform_setenv("TMPDIR", dir);
}

void read_path(Run &run, const Source &source)
{
    static std::vector<unsigned char> buffer;
    std::FILE *file = platform_fopen(source.path.c_str(), "rb");
    if (!file) {
        run.result->input_error = std::strerror(errno);
        return;
    }
    // The seek has to come before Input takes the file over. Until then this function owns it,
    // hence the explicit close on failure, after errno has been turned into text.
    if (source.offset && fseeko(file, static_cast<off_t>(source.offset), SEEK_SET) != 0) {
        run.result->input_error = std::strerror(errno);
        std::fclose(file);
        return;
    }
    Input input(file, buffer); // closes the file
    run.input = &input;
    run.mbox = input.is_mbox();
    if (!input.error()) {
        if (run.mbox) {
            unsigned long n = source.first_number;
            // The limit is tested before mbox_next, so no further message is begun once it is
            // reached. With first_number 3 and max_messages 2, the messages are NAME#3 and NAME#4.
            for (unsigned long k = 0; (!source.max_messages || k < source.max_messages) && input.mbox_next()
                                      && !input.error();
                 k++, n++) {
                extract_one(run, source.numbered ? source.name + "#" + std::to_string(n) : source.name);
                // Passes over what the extraction left unread of this message, so that mbox_next
                // starts from the next one.
                input.mbox_skip_rest();
            }
        } else {
            extract_one(run, source.name);
        }
    }
    if (input.error())
        run.result->input_error = std::strerror(input.error());
    // The Input is local to this function, so the pointer must not outlive it.
    run.input = nullptr;
}

} // namespace

Result run(const Source &source, const std::string *out_dir, const Options &options)
{
    set_environment();
    Result result;
    Run run;
    run.result = &result;
    choose_settings(run, options, out_dir == nullptr);
    if (out_dir) {
        run.base = *out_dir;
        // The core takes the text up to the last separator as the directory. Without one at the
        // end, "a/out" would put files in "a/" with names beginning "out".
        if (run.base.empty() || run.base.back() != DOVRA_PATH_SEPARATOR)
            run.base += DOVRA_PATH_SEPARATOR;
        // Counts the NUL and leaves room for at least one more character: with a capacity of 4096
        // the longest base accepted is 4094 bytes.
        if (run.base.size() + 1 >= DOVRA_OUTPUT_PATH_CAPACITY) {
            result.input_error = std::strerror(ENAMETOOLONG);
            return result;
        }
    }
    if (!source.path.empty()) {
        read_path(run, source);
    } else {
        run.read = source.read;
        run.data = source.data;
        extract_one(run, source.name);
        if (run.read_failed)
            result.input_error = "reading failed";
    }
    output_release(&run.output);
    return result;
}

namespace {

struct Reading {
    std::string user_dir;
    std::vector<Waiting> *all;
    Output *reports;
};

bool read_one(const char *name, void *data)
{
    Reading &r = *static_cast<Reading *>(data);
    Waiting w;
    w.name = name;
    w.directory = r.user_dir + DOVRA_PATH_SEPARATOR + name;
    WaitingInfo info;
    // The piece array comes from malloc and is owned here, so it is copied and then freed. If
    // describing fails, the collection is still listed by name and directory, with the defaults of
    // Waiting for the rest.
    if (collect_describe(name, &info, r.reports)) {
        w.pieces.assign(info.pieces, info.pieces + info.piece_count);
        std::free(info.pieces);
        w.description = info.description;
        w.total = info.total;
        w.newest = info.newest;
        w.interrupted = info.interrupted;
    }
    r.all->push_back(std::move(w));
    return true;
}

// What the core reports while the collections are read: the last of it.
void pending_report(void *host, const char *name, int error)
{
    *static_cast<std::string *>(host) = std::string(name) + ": " + std::strerror(error);
}

void pending_problem(void *host, const char *name, const char *reason)
{
    *static_cast<std::string *>(host) = std::string(name) + ": " + reason;
}

// Only the two reporting hooks are set, at the same positions as in HOOKS; both write to the
// string that `host` points at.
const OutputHooks PENDING_HOOKS = {nullptr, nullptr, nullptr, pending_report, pending_problem,
                                   nullptr, nullptr, nullptr, nullptr};

} // namespace

bool pending(std::vector<Waiting> &all, std::string &error)
{
    set_environment();
    char user_dir[COLLECT_PATH_SIZE];
    if (!collect_user_dir(user_dir, sizeof user_dir)) {
        error = "the temporary directory's path is too long";
        return false;
    }
    Reading r;
    r.user_dir = user_dir;
    // Trailing separators go, so that read_one can join with exactly one; the size test keeps a
    // lone root separator from becoming an empty path.
    while (r.user_dir.size() > 1 && r.user_dir.back() == DOVRA_PATH_SEPARATOR)
        r.user_dir.pop_back();
    r.all = &all;
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::path(r.user_dir), ec))
        return true; // nothing has waited yet
    std::string pending_told;
    Output reports{};
    reports.hooks = &PENDING_HOOKS;
    reports.host = &pending_told;
    r.reports = &reports;
    bool ok = collect_each(&reports, read_one, &r);
    if (!ok) {
        // Prefers the core's last report as the reason, and falls back to a general text when it
        // gave none.
        error = pending_told.empty() ? r.user_dir + ": cannot be read" : pending_told;
        return false;
    }
    // Makes the result independent of the order in which collect_each visits. The whole vector is
    // sorted, including entries the caller had in it before.
    std::sort(all.begin(), all.end(), [](const Waiting &a, const Waiting &b) { return a.directory < b.directory; });
    return true;
}

} // namespace bridge
