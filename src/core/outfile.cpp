// Output files. The directory is the text of the caller's path buffer up to
// its last separator; the name is the final component of the message's name.
// A taken name gets ".N" from one process-wide counter. Paths never exceed
// the buffer's capacity: a name too long for it loses the end of its stem.
// Published on close, a file is written under a temporary name beside and
// renamed at close, without replacing anything, to the name chosen at open
// (or, taken by then, to the next suffix).
#include "core/outfile.h"

#include "dovra/dovra.h"
#include "core/out_names.h"
#include "core/output.h"
#include "platform/held_dir.h"
#include "platform/platform.h"
#include "util/grow.h"
#include "util/util.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#ifndef ECANCELED
#define ECANCELED 125
#endif

namespace {

enum { CAPACITY = DOVRA_OUTPUT_PATH_CAPACITY };

void refuse_long_name(const Output *o, const char *dir, size_t dir_len, const char *component)
{
    size_t len = std::strlen(component);
    char *path = static_cast<char *>(checked_alloc(dir_len + len + 1));
    std::memcpy(path, dir, dir_len);
    std::memcpy(path + dir_len, component, len + 1);
    errno = ENAMETOOLONG;
    output_error(o, path);
    std::free(path);
    errno = ENAMETOOLONG;
}

// What became of a name: a new file, a name already taken, a failure (errno
// set), or a path that cannot be made to fit the buffer.
enum class Created { made, taken, failed, too_long };

// Tries `candidate` as a new file. Exclusive creation is the test for a
// taken name: it never opens what is there, and no name can be taken
// between a test and the creation.
Created try_create(PlatformDir *dir, const char *candidate, size_t dir_len, bool utf8, std::FILE **file)
{
    *file = platform_create_new_in(dir, candidate, dir_len, utf8);
    if (*file)
        return Created::made;
    int error = errno;
    if (error == EEXIST || platform_path_exists_in(dir, candidate, dir_len, utf8))
        return Created::taken;
    errno = error;
    return Created::failed;
}

void close_call_dir(Output *o)
{
    if (o->dir && o->writes && o->writes->dir_closed)
        o->writes->dir_closed(o->writes_host, o->dir);
    platform_dir_close(o->dir);
    o->dir = nullptr;
    std::free(o->dir_text);
    o->dir_text = nullptr;
}

// The directory for files whose paths begin with `text`; null when it cannot
// be opened (creation by the whole path then reports what is wrong). A text
// that does not end in a separator names no directory: it is the start of
// the file's own name, and the file is made by its whole path (in the
// current directory when the text is relative: "out" and "a.txt" make
// "outa.txt" there, and never a file inside a folder "out").
PlatformDir *output_dir(Output *o, const char *text)
{
    size_t len = std::strlen(text);
    if (len == 0 || text[len - 1] != DOVRA_PATH_SEPARATOR)
        return nullptr;
    if (o->dir && std::strcmp(o->dir_text, text) == 0)
        return o->dir;
    close_call_dir(o);
    o->dir = platform_dir_open(text, o->utf8_paths);
    if (o->dir)
        o->dir_text = string_dup(text);
    return o->dir;
}

// A temporary file in `dir` (whose text is the first `dir_len` bytes of
// `path_text`) under a fresh name ".dovra-XXXXXX.tmp", made exclusively; its
// path in `*temp_path` (from checked_alloc). Null with errno set.
std::FILE *create_temp(PlatformDir *dir, const char *path_text, size_t dir_len, bool utf8, char **temp_path)
{
    static const char lead[] = ".dovra-", tail[] = ".tmp";
    enum { RANDOM = 6 };
    char *temp = static_cast<char *>(checked_alloc(dir_len + sizeof lead + RANDOM + sizeof tail));
    std::memcpy(temp, path_text, dir_len);
    for (int attempt = 0; attempt < 100; attempt++) {
        char *p = temp + dir_len;
        std::memcpy(p, lead, sizeof lead - 1);
        p += sizeof lead - 1;
        out_random_letters(p, RANDOM);
        p += RANDOM;
        std::memcpy(p, tail, sizeof tail);
        if (std::FILE *file = platform_create_new_in(dir, temp, dir_len, utf8)) {
            *temp_path = temp;
            return file;
        }
        if (errno != EEXIST)
            break;
    }
    int error = errno;
    std::free(temp);
    errno = error;
    return nullptr;
}

} // namespace

// A file written under a temporary name until it is closed.
struct OutPublish {
    char *temp_path;   // where it is written; null: an unnamed file
    char *dir_text;    // the output directory's text, ending in a separator
    size_t dir_len;
    char *component;   // the final component its names are formed from
    char *output_path; // the caller's buffer, which gets the path at close
    bool utf8;
    int32_t number;    // of the name chosen at open (0: its own)
    // Taken over (outfile_take_over): the collection file named in its
    // stead, and the unnamed file made for it, kept empty for a copy where
    // the link cannot be made (another mount of the same file system).
    HeldFile *taken;
    std::FILE *spare;
};

namespace {

// The ordinal of a file just opened.
int32_t count_opened(OutProgress *progress)
{
    grow_to(&progress->closed, &progress->capacity, static_cast<size_t>(progress->opened) + 1, 16, INT32_MAX);
    progress->closed[progress->opened] = 0;
    return progress->opened++;
}

// A file settled: closed whole, or refused for good. The run of settled
// files from the first may grow.
void count_settled(OutProgress *progress, int32_t ordinal)
{
    if (!progress || ordinal < 0 || ordinal >= progress->opened)
        return;
    progress->closed[ordinal] = 1;
    int32_t before = progress->made;
    while (progress->made < progress->opened && progress->closed[progress->made])
        progress->made++;
    if (progress->made != before)
        progress->note(progress);
}

void count_made(const OutFile *f)
{
    count_settled(f->output->progress, f->ordinal);
}

// Whether a file that could not be made never will be, whatever the disk
// and the permissions: its name names a directory, or cannot fit.
bool lasting_failure(int error)
{
    return error == EISDIR || error == ENAMETOOLONG || error == EINVAL;
}

// A file that could not be made, or was not made whole.
void count_failed(OutProgress *progress, int32_t ordinal, int error)
{
    if (!progress)
        return;
    if (lasting_failure(error))
        count_settled(progress, ordinal);
    else
        progress->failed++;
}

// What a listing makes of a file: a counter told at close.
OutFile *open_listed(Output *o, const char *name, const char *type)
{
    OutFile *out = outfile_open_counter();
    out->output = o;
    out->listed_name = name ? out_final_component(o, name, type) : nullptr;
    out->type = string_dup(type ? type : "application/octet-stream");
    out->part = string_dup(o->part);
    return out;
}

} // namespace

void output_progress_failed(Output *o)
{
    if (o && o->progress)
        o->progress->failed++;
}

namespace {

// A file of the output for `name`: made, or found taken and made free by the
// policy; published on close, the name found free now is the first tried at
// close (not reserved: taken by then, the next number follows).
OutFile *open_file(Output *o, const char *name, const char *type)
{
    if (o->stream) {
        OutFile *out = outfile_open_stream(o->stream);
        return out;
    }
    if (o->mode == OutputMode::list)
        return open_listed(o, name, type);
    OutProgress *progress = o->progress;
    if (progress && progress->skip > 0) {
        // Made whole by an earlier try of the same completion.
        progress->skip--;
        int32_t ordinal = count_opened(progress); // may move `closed`
        progress->closed[ordinal] = 1;
        progress->made++;
        return outfile_open_counter();
    }
    int32_t ordinal = progress ? count_opened(progress) : -1;
    char *component = out_final_component(o, name, type);
    char *output_path = o->path;
    bool utf8_path = o->utf8_paths;

    // The directory part: up to and including the last separator.
    size_t path_len = strnlen(output_path, CAPACITY - 1);
    output_path[path_len] = '\0';
    size_t dir_len = path_len;
    if (const char *sep = std::strrchr(output_path, DOVRA_PATH_SEPARATOR))
        dir_len = static_cast<size_t>(sep - output_path) + 1;
    output_path[dir_len] = '\0';

    std::FILE *file = nullptr;
    char *temp_path = nullptr;
    char candidate[CAPACITY];
    int32_t number = 0;
    bool publish = o->publish_on_close;
    bool publish_unnamed = false;
    // Replaced or skipped, a taken name is not made free (published only:
    // without a temporary file to rename, a taken name is numbered).
    bool keep_name = publish && (o->names == NamePolicy::overwrite || o->names == NamePolicy::skip);
    Created made;
    if (out_names_directory(component)) {
        if (out_form_candidate(o, candidate, output_path, dir_len, component, 0))
            std::strcpy(output_path, candidate);
        errno = EISDIR;
        made = Created::failed;
    } else if (!out_form_candidate(o, candidate, output_path, dir_len, component, 0)) {
        made = Created::too_long;
    } else {
        PlatformDir *dir = output_dir(o, output_path);
        // Published, a taken name is found by the rename at close, which
        // never replaces; only a name to be skipped is looked for now, so
        // that nothing is decoded for it.
        auto attempt = [&]() {
            if (!publish)
                return try_create(dir, candidate, dir_len, utf8_path, &file);
            if (o->names != NamePolicy::skip)
                return Created::made;
            return platform_path_exists_in(dir, candidate, dir_len, utf8_path) ? Created::taken : Created::made;
        };
        made = attempt();
        if (made == Created::taken && keep_name) {
            made = o->names == NamePolicy::overwrite ? Created::made : Created::taken;
        } else {
            while (made == Created::taken) {
                if (!out_next_number(o, output_path, dir_len, component, &number)) {
                    errno = EEXIST;
                    made = Created::failed;
                    break;
                }
                if (!out_form_candidate(o, candidate, output_path, dir_len, component, number)) {
                    made = Created::too_long;
                    break;
                }
                made = attempt();
            }
        }
        if (publish && made == Created::made) {
            // Unnamed until it is whole where the system can (a name that
            // replaces wants the rename); else under a temporary name.
            bool unsupported = true;
            if (o->names != NamePolicy::overwrite) {
                if (o->writes && o->writes->unnamed && dir)
                    file = o->writes->unnamed(o->writes_host, dir); // made ahead
                if (file)
                    unsupported = false;
                else
                    file = platform_create_unnamed_in(dir, &unsupported);
            }
            if (!file && unsupported)
                file = create_temp(dir, candidate, dir_len, utf8_path, &temp_path);
            if (!file)
                made = Created::failed;
            else
                publish_unnamed = !temp_path;
        }
        if (made != Created::too_long)
            std::strcpy(output_path, candidate);
    }

    if (made == Created::taken) {
        // Skipped: there already, and left as it is.
        std::free(component);
        if (o->hooks && o->hooks->file)
            o->hooks->file(o->host, output_path, 0, EEXIST, false, o->part, type ? type : "application/octet-stream");
        count_settled(progress, ordinal);
        return outfile_open_counter();
    }
    if (made == Created::too_long)
        refuse_long_name(o, output_path, dir_len, component);
    else if (made == Created::failed)
        output_error(o, output_path);
    if (made != Created::made) {
        int error = errno ? errno : EIO;
        std::free(component);
        if (o->hooks && o->hooks->file)
            o->hooks->file(o->host, output_path, 0, error, false, o->part, type ? type : "application/octet-stream");
        count_failed(progress, ordinal, made == Created::too_long ? ENAMETOOLONG : error);
        return nullptr;
    }

    // Whole buffers are written at once; the stream needs none of its own.
    std::setvbuf(file, nullptr, _IONBF, 0);
    OutFile *out = outfile_open_counter();
    out->kind = OutKind::file;
    out->file = file;
    out->path = string_dup(output_path);
    out->output = o;
    out->ordinal = ordinal;
    out->part = string_dup(o->part);
    out->type = string_dup(type ? type : "application/octet-stream");
    if (o->writes) {
        out->handed_on = true;
        out->buffer = o->writes->take(o->writes_host, file, nullptr, 0);
    }
    if (temp_path || publish_unnamed) {
        OutPublish *p = static_cast<OutPublish *>(checked_alloc(sizeof(OutPublish)));
        p->temp_path = temp_path;
        p->dir_text = static_cast<char *>(checked_alloc(dir_len + 1));
        std::memcpy(p->dir_text, output_path, dir_len);
        p->dir_text[dir_len] = '\0';
        p->dir_len = dir_len;
        p->component = component;
        p->output_path = output_path;
        p->utf8 = utf8_path;
        p->number = number;
        p->taken = nullptr;
        p->spare = nullptr;
        out->publish = p;
    } else {
        std::free(component);
    }
    return out;
}

} // namespace

OutFile *output_open(Output *o, const char *name, const char *type)
{
    if (o->hooks && o->hooks->keep && !o->hooks->keep(o->host, name, type, o->part, o->disposition))
        return outfile_open_counter(); // not wanted: decoded into nothing
    return open_file(o, name, type);
}

OutFile *output_open_unchosen(Output *o, const char *name, const char *type)
{
    return open_file(o, name, type);
}

// A write that fails midway (a full disk, a quota) is reported like a file
// that cannot be created, once; what follows is dropped. A stream's is
// left to its caller.
void write_failed(OutFile *f, int error)
{
    if (f->error)
        return;
    f->error = error ? error : EIO;
    if (f->kind != OutKind::file)
        return;
    errno = f->error;
    output_error(f->output, f->path);
}

namespace {

// The writes handed on for a file done: the library writes to it itself
// from here on.
void settle_writes(OutFile *f)
{
    if (!f->handed_on)
        return;
    const Output *o = f->output;
    int error = o->writes->settle(o->writes_host, f->file);
    f->handed_on = false;
    f->buffer = f->own;
    if (error)
        write_failed(f, error);
}

} // namespace

OutFile *outfile_open_counter()
{
    OutFile *out = static_cast<OutFile *>(checked_alloc(sizeof(OutFile)));
    out->kind = OutKind::counter;
    out->file = nullptr;
    out->used = 0;
    out->written = 0;
    out->error = 0;
    out->path = nullptr;
    out->output = nullptr;
    out->hold = nullptr;
    out->publish = nullptr;
    out->listed_name = nullptr;
    out->type = nullptr;
    out->part = nullptr;
    out->ordinal = -1;
    out->handed_on = false;
    out->buffer = out->own;
    return out;
}

OutFile *outfile_open_stream(std::FILE *stream)
{
    OutFile *out = outfile_open_counter();
    out->kind = OutKind::stream;
    out->file = stream;
    return out;
}

struct OutHold {
    unsigned char *bytes;
    size_t size, capacity, limit;
    char *name; // null: a generated one
    char *type;
};

OutFile *output_open_held(Output *o, const char *name, const char *type, size_t limit)
{
    OutFile *out = outfile_open_counter();
    OutHold *hold = static_cast<OutHold *>(checked_alloc(sizeof(OutHold)));
    hold->bytes = nullptr;
    hold->size = hold->capacity = 0;
    hold->limit = limit;
    hold->name = name ? string_dup(name) : nullptr;
    hold->type = string_dup(type ? type : "application/octet-stream");
    out->kind = OutKind::held;
    out->output = o;
    out->hold = hold;
    return out;
}

namespace {

void hold_release(OutHold *hold)
{
    std::free(hold->bytes);
    std::free(hold->name);
    std::free(hold->type);
    std::free(hold);
}

// The buffer into the hold, or, past its limit, the hold into a file.
void hold_flush(OutFile *f)
{
    OutHold *hold = f->hold;
    if (f->used <= hold->limit - hold->size) {
        grow_to(&hold->bytes, &hold->capacity, hold->size + f->used, OUTFILE_BUFFER, hold->limit);
        std::memcpy(hold->bytes + hold->size, f->buffer, f->used);
        hold->size += f->used;
        f->written += f->used;
        f->used = 0;
        return;
    }
    f->hold = nullptr;
    // What it turns into takes its place: a file, a listed counter, or (a
    // file that could not be made, already reported) a plain counter.
    OutFile *real = output_open(f->output, hold->name, hold->type);
    f->kind = real ? real->kind : OutKind::counter;
    if (real && real->handed_on) {
        // The buffer of its writes takes the bytes waiting in this one.
        std::memcpy(real->buffer, f->buffer, f->used);
        f->buffer = real->buffer;
        f->handed_on = true;
    }
    if (real) {
        f->file = real->file;
        f->path = real->path;
        f->publish = real->publish;
        f->listed_name = real->listed_name;
        f->type = real->type;
        f->part = real->part;
        f->ordinal = real->ordinal;
        std::free(real);
    }
    if (!f->file) {
        f->written += hold->size + f->used;
        f->used = 0;
        hold_release(hold);
        return;
    }
    size_t done = hold->size ? std::fwrite(hold->bytes, 1, hold->size, f->file) : 0;
    f->written = done;
    if (done < hold->size)
        write_failed(f, errno);
    hold_release(hold);
    outfile_flush(f);
}

} // namespace

unsigned char *outfile_take_held(OutFile *f, size_t *size)
{
    if (f->kind != OutKind::held)
        return nullptr;
    outfile_flush(f);
    if (f->kind != OutKind::held)
        return nullptr;
    OutHold *hold = f->hold;
    unsigned char *bytes = hold->bytes ? hold->bytes : static_cast<unsigned char *>(checked_alloc(1));
    *size = hold->size;
    hold->bytes = nullptr;
    hold_release(hold);
    std::free(f);
    return bytes;
}

void outfile_flush(OutFile *f)
{
    if (!f->used)
        return;
    if (f->kind == OutKind::held) {
        hold_flush(f);
        return;
    }
    if (f->kind == OutKind::counter) {
        f->written += f->used;
        f->used = 0;
        return;
    }
    if (f->handed_on && !f->error) {
        const Output *o = f->output;
        f->buffer = o->writes->take(o->writes_host, f->file, f->buffer, f->used);
        f->written += f->used;
    } else if (!f->error) {
        size_t done = std::fwrite(f->buffer, 1, f->used, f->file);
        f->written += done;
        if (done < f->used)
            write_failed(f, errno);
    }
    f->used = 0;
}

void outfile_write(OutFile *f, const void *bytes, size_t count)
{
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    while (count > 0) {
        if (f->used == OUTFILE_BUFFER)
            outfile_flush(f);
        size_t take = OUTFILE_BUFFER - f->used;
        if (take > count)
            take = count;
        std::memcpy(f->buffer + f->used, p, take);
        f->used += take;
        p += take;
        count -= take;
    }
}

namespace {

// A file taken over that cannot be linked in the output folder turns back
// into a copy in the unnamed file kept for it. 0, or the errno.
int copy_taken(OutFile *f)
{
    OutPublish *p = f->publish;
    uint64_t size = held_file_size(p->taken);
    errno = 0;
    uint64_t done = held_file_copy_to(p->taken, 0, size, p->spare);
    int error = done < size ? (errno ? errno : EIO) : 0;
    std::fclose(f->file);
    f->file = p->spare;
    p->spare = nullptr;
    p->taken = nullptr;
    return error;
}

// A closed temporary file under its own name: the one chosen at open, or
// the next number while a name is taken (replaced, or given up with EEXIST,
// as the policy says). 0, or the errno (reported, but for a skip).
int publish_name(OutFile *f, PlatformDir *dir)
{
    OutPublish *p = f->publish;
    Output *o = f->output;
    char candidate[CAPACITY];
    std::strcpy(candidate, f->path);
    if (o->names == NamePolicy::overwrite) {
        if (platform_rename_over_in(dir, p->temp_path, candidate, p->dir_len, p->utf8) != 0) {
            int error = errno;
            output_error(o, f->path);
            return error;
        }
        return 0;
    }
    int32_t number = p->number;
    auto name_as = [&](const char *name) {
        if (!p->temp_path)
            return platform_name_unnamed_in(dir, f->file, name, p->dir_len, p->utf8);
        return platform_rename_new_in(dir, p->temp_path, name, p->dir_len, p->utf8);
    };
    while (name_as(candidate) != 0) {
        if (errno != EEXIST && p->taken) {
            // The collection file cannot be linked here: its bytes go into
            // the unnamed file kept for them, which is named instead.
            if (int error = copy_taken(f)) {
                output_error(o, f->path);
                return error;
            }
            continue;
        }
        if (errno == EEXIST && o->names == NamePolicy::skip)
            return EEXIST; // there by now: left as it is
        if (errno != EEXIST || !out_next_number(o, p->dir_text, p->dir_len, p->component, &number)) {
            int error = errno;
            output_error(o, f->path);
            return error;
        }
        if (!out_form_candidate(o, candidate, p->dir_text, p->dir_len, p->component, number)) {
            refuse_long_name(o, p->dir_text, p->dir_len, p->component);
            return ENAMETOOLONG;
        }
    }
    std::free(f->path);
    f->path = string_dup(candidate);
    std::strcpy(p->output_path, candidate);
    return 0;
}

// The end of a file published on close: its name, or its removal. An
// unnamed file is named before it is closed (it is gone once closed), and
// loses its name again if the close fails.
void publish_close(OutFile *f)
{
    OutPublish *p = f->publish;
    Output *o = f->output;
    PlatformDir *dir = output_dir(o, p->dir_text);
    bool unnamed = !p->temp_path;
    int error = f->error;
    if (!error && o->input_cut && *o->input_cut)
        error = ECANCELED;
    if (!error)
        error = publish_name(f, dir);
    if (p->spare)
        std::fclose(p->spare); // kept for a copy that was not needed: empty, unnamed, gone
    if (unnamed) {
        bool closed = std::fclose(f->file) == 0;
        if (!closed && !error) {
            write_failed(f, errno);
            error = f->error;
            platform_remove_file_in(dir, f->path, p->dir_len, p->utf8);
        }
    } else if (error) {
        platform_remove_file_in(dir, p->temp_path, p->dir_len, p->utf8);
    }
    if (o->hooks && o->hooks->file)
        o->hooks->file(o->host, f->path, f->written, error, !error, f->part ? f->part : "", f->type);
    if (!error || error == EEXIST)
        count_made(f);
    else
        count_failed(o->progress, f->ordinal, error);
    std::free(p->temp_path);
    std::free(p->dir_text);
    std::free(p->component);
    std::free(p);
    f->publish = nullptr;
}

} // namespace

void outfile_close(OutFile *f)
{
    if (!f)
        return;
    outfile_flush(f);
    switch (f->kind) {
    case OutKind::counter:
        if (f->type) {
            Output *o = f->output;
            if (o->hooks && o->hooks->listed)
                o->hooks->listed(o->host, f->listed_name, f->type, f->written, f->part ? f->part : "");
        }
        break;
    case OutKind::held:
        hold_release(f->hold);
        break;
    case OutKind::stream:
        break;
    case OutKind::file:
        settle_writes(f);
        if ((!f->publish || f->publish->temp_path) && std::fclose(f->file) != 0)
            write_failed(f, errno);
        if (f->publish) {
            publish_close(f);
        } else {
            Output *o = f->output;
            if (o->hooks && o->hooks->file)
                o->hooks->file(o->host, f->path, f->written, f->error, true, f->part ? f->part : "", f->type);
            if (!f->error)
                count_made(f);
            else
                count_failed(o->progress, f->ordinal, f->error);
        }
        break;
    }
    std::free(f->path);
    std::free(f->part);
    std::free(f->listed_name);
    std::free(f->type);
    std::free(f);
}

OutProgress *output_set_progress(Output *o, OutProgress *p)
{
    OutProgress *before = o->progress;
    o->progress = p;
    return before;
}

void output_begin_call(Output *o, const bool *input_cut)
{
    o->input_cut = input_cut;
    o->progress = nullptr;
}

void output_end_call(Output *o)
{
    if (!o->dir_kept)
        close_call_dir(o);
    o->input_cut = nullptr;
}

void output_close_dir(Output *o)
{
    close_call_dir(o);
}

bool outfile_take_over(OutFile *f, HeldFile *source)
{
    if (f->kind != OutKind::file || !f->publish || f->publish->temp_path || f->written || f->used || f->error)
        return false;
    std::FILE *stream = held_file_stream_as(source, f->file);
    if (!stream)
        return false;
    settle_writes(f); // nothing was handed on: only its buffer goes
    f->publish->spare = f->file;
    f->publish->taken = source;
    f->file = stream;
    f->written = held_file_size(source);
    return true;
}

void outfile_copy_from(OutFile *f, HeldFile *source, uint64_t offset, uint64_t length)
{
    outfile_flush(f);
    settle_writes(f);
    if (!f->file) {
        f->written += length;
        return;
    }
    if (f->error)
        return;
    errno = 0;
    uint64_t done = held_file_copy_to(source, offset, length, f->file);
    f->written += done;
    if (done < length)
        write_failed(f, errno ? errno : EIO);
}
