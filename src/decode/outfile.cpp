// Output files. The directory is the text of the caller's path buffer up to
// its last separator; the name is the final component of the message's name.
// A taken name gets ".N" from one process-wide counter. Paths never exceed
// the buffer's capacity: a name too long for it loses the end of its stem.
// Published on close, a file is written under a temporary name beside and
// renamed at close, without replacing anything, to the name chosen at open
// (or, taken by then, to the next suffix).
#include "decode/outfile.h"

#include "dovra/dovra.h"
#include "entry/report.h"
#include "platform/held_dir.h"
#include "platform/platform.h"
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

// File systems (ext4, NTFS and most others) take at most 255 bytes, or
// characters, in one path component.
enum { CAPACITY = DOVRA_OUTPUT_PATH_CAPACITY, COMPONENT_MAX = 255 };

int32_t output_name_counter = 0;
OutfileObserver observer = nullptr;
void *observer_context = nullptr;

bool names_directory(const char *component)
{
    return component[0] == '\0' || std::strcmp(component, ".") == 0 || std::strcmp(component, "..") == 0;
}

// Writes directory + lead + component + suffix into `candidate` (CAPACITY
// bytes), cutting the component's stem (never its extension, never below one
// character, never inside a UTF-8 sequence) so that the path fits and the
// final component stays within COMPONENT_MAX. False if it cannot.
bool form_with_lead(char *candidate, const char *dir, size_t dir_len, const char *lead, const char *component,
                    const char *suffix)
{
    size_t lead_len = std::strlen(lead);
    size_t comp_len = std::strlen(component);
    size_t suffix_len = std::strlen(suffix);
    const char *dot = std::strrchr(component, '.');
    size_t ext_len = dot && dot != component ? comp_len - static_cast<size_t>(dot - component) : 0;
    size_t stem_len = comp_len - ext_len;
    size_t kept = lead_len + ext_len + suffix_len; // what is never cut
    if (dir_len + kept + 1 >= CAPACITY || kept >= COMPONENT_MAX)
        return false;
    size_t room = CAPACITY - 1 - dir_len - kept;
    if (room > COMPONENT_MAX - kept)
        room = COMPONENT_MAX - kept;
    if (stem_len > room) {
        // Back to the start of the character the cut falls in; a stem whose
        // first character alone does not fit cannot be shortened.
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(component[cut]) & 0xC0) == 0x80)
            cut--;
        if (cut == 0)
            return false;
        stem_len = cut;
    }
    char *out = candidate;
    std::memmove(out, dir, dir_len);
    out += dir_len;
    std::memcpy(out, lead, lead_len);
    out += lead_len;
    std::memcpy(out, component, stem_len);
    out += stem_len;
    std::memcpy(out, component + comp_len - ext_len, ext_len);
    out += ext_len;
    std::memcpy(out, suffix, suffix_len + 1);
    return true;
}

// The final component made ordinary again where the stem was cut: a cut
// can leave what the platform would change at its end ("name   " with the
// rest of its blanks cut away, which Windows would create as "name").
void ordinary_final(char *final)
{
    char *ordinary = platform_ordinary_name(final);
    std::memcpy(final, ordinary, std::strlen(ordinary));
    std::free(ordinary);
}

// The candidate for `component` with `suffix`. A final component that the
// platform would open as a device (which a cut stem can become) gets a
// leading '_'.
bool form_candidate(char *candidate, const char *dir, size_t dir_len, const char *component, const char *suffix)
{
    if (!form_with_lead(candidate, dir, dir_len, "", component, suffix))
        return false;
    ordinary_final(candidate + dir_len);
    if (!platform_reserved_name(candidate + dir_len))
        return true;
    if (!form_with_lead(candidate, dir, dir_len, "_", component, suffix))
        return false;
    ordinary_final(candidate + dir_len);
    return true;
}

void refuse_long_name(const char *dir, size_t dir_len, const char *component)
{
    size_t len = std::strlen(component);
    char *path = static_cast<char *>(checked_alloc(dir_len + len + 1));
    std::memcpy(path, dir, dir_len);
    std::memcpy(path + dir_len, component, len + 1);
    errno = ENAMETOOLONG;
    report_file_error(path);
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

// The output directory of the call under way, held open from its first file
// to the end of the call, so that every file of one message lands in the
// directory the first one did, whatever happens to its path meanwhile.
bool call_active = false;
PlatformDir *call_dir = nullptr;
char *call_dir_text = nullptr;

// Whether the call's files are published on close, and what tells that its
// input was cut (null: never).
bool call_publishes = false;
const bool *call_input_cut = nullptr;

void close_call_dir()
{
    platform_dir_close(call_dir);
    call_dir = nullptr;
    std::free(call_dir_text);
    call_dir_text = nullptr;
}

// The directory for files whose paths begin with `text`; null when it cannot
// be opened (creation by the whole path then reports what is wrong). A text
// that does not end in a separator names no directory: it is the start of
// the file's own name, and the file is made by its whole path (in the
// current directory when the text is relative: "out" and "a.txt" make
// "outa.txt" there, and never a file inside a folder "out").
PlatformDir *output_dir(const char *text, bool utf8)
{
    size_t len = std::strlen(text);
    if (len == 0 || text[len - 1] != DOVRA_PATH_SEPARATOR)
        return nullptr;
    if (call_dir && std::strcmp(call_dir_text, text) == 0)
        return call_dir;
    close_call_dir();
    call_dir = platform_dir_open(text, utf8);
    if (call_dir)
        call_dir_text = string_dup(text);
    return call_dir;
}

// A temporary file in `dir` (whose text is the first `dir_len` bytes of
// `path_text`) under a fresh name ".dovra-XXXXXX.tmp", made exclusively; its
// path in `*temp_path` (from checked_alloc). Null with errno set.
std::FILE *create_temp(PlatformDir *dir, const char *path_text, size_t dir_len, bool utf8, char **temp_path)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static const char lead[] = ".dovra-", tail[] = ".tmp";
    static uint64_t sequence = 0;
    enum { RANDOM = 6 };
    char *temp = static_cast<char *>(checked_alloc(dir_len + sizeof lead + RANDOM + sizeof tail));
    std::memcpy(temp, path_text, dir_len);
    int local = 0;
    for (int attempt = 0; attempt < 100; attempt++) {
        uint64_t x = (static_cast<uint64_t>(std::time(nullptr)) << 20) ^ static_cast<uint64_t>(std::clock())
                     ^ (++sequence * 0x9E3779B97F4A7C15ull) ^ reinterpret_cast<uintptr_t>(&local);
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 32;
        char *p = temp + dir_len;
        std::memcpy(p, lead, sizeof lead - 1);
        p += sizeof lead - 1;
        for (int i = 0; i < RANDOM; i++, x /= 62)
            *p++ = alphabet[x % 62];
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

// The final component of the raw name: after the last '/' or '\'.
char *final_component(const char *name)
{
    char *generated = nullptr;
    if (!name) {
        generated = platform_tempnam(std::getenv("TEMP"), "vq");
        name = generated ? generated : "XXX";
    }
    const char *base = name;
    for (const char *p = name; *p; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    char *component = platform_ordinary_name(base);
    std::free(generated);
    return component;
}

} // namespace

// A file written under a temporary name until it is closed.
struct OutPublish {
    char *temp_path;   // where it is written
    char *dir_text;    // the output directory's text, ending in a separator
    size_t dir_len;
    char *component;   // the final component its names are formed from
    char *output_path; // the caller's buffer, which gets the path at close
    bool utf8;
};

namespace {

OutProgress *progress = nullptr; // see outfile_set_progress

// The ordinal of a file just opened.
int32_t count_opened()
{
    if (progress->opened == progress->capacity) {
        progress->capacity = progress->capacity ? progress->capacity * 2 : 16;
        progress->closed = static_cast<unsigned char *>(
            checked_realloc(progress->closed, static_cast<size_t>(progress->capacity)));
    }
    progress->closed[progress->opened] = 0;
    return progress->opened++;
}

// A file settled: closed whole, or refused for good. The run of settled
// files from the first may grow.
void count_settled(int32_t ordinal)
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
    count_settled(f->ordinal);
}

// Whether a file that could not be made never will be, whatever the disk
// and the permissions: its name names a directory, or cannot fit.
bool lasting_failure(int error)
{
    return error == EISDIR || error == ENAMETOOLONG || error == EINVAL;
}

// A file that could not be made, or was not made whole.
void count_failed(int32_t ordinal, int error)
{
    if (!progress)
        return;
    if (lasting_failure(error))
        count_settled(ordinal);
    else
        progress->failed++;
}

} // namespace

void outfile_progress_failed()
{
    if (progress)
        progress->failed++;
}

OutFile *outfile_open(const char *name, char *output_path, bool utf8_path)
{
    if (progress && progress->skip > 0) {
        // Made whole by an earlier try of the same completion.
        progress->skip--;
        int32_t ordinal = count_opened(); // may move `closed`
        progress->closed[ordinal] = 1;
        progress->made++;
        return outfile_open_counter();
    }
    int32_t ordinal = progress ? count_opened() : -1;
    char *component = final_component(name);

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
    char suffix[16] = "";
    Created made;
    if (names_directory(component)) {
        // An empty, "." or ".." component names the directory itself.
        if (form_candidate(candidate, output_path, dir_len, component, ""))
            std::strcpy(output_path, candidate);
        errno = EISDIR;
        made = Created::failed;
    } else if (!form_candidate(candidate, output_path, dir_len, component, "")) {
        made = Created::too_long;
    } else {
        PlatformDir *dir = output_dir(output_path, utf8_path);
        // Published on close, the name found here (the first free now) is
        // the first tried at close, not reserved: taken by then, the next
        // suffix follows.
        bool publish = call_publishes;
        auto attempt = [&]() {
            if (!publish)
                return try_create(dir, candidate, dir_len, utf8_path, &file);
            return platform_path_exists_in(dir, candidate, dir_len, utf8_path) ? Created::taken : Created::made;
        };
        made = attempt();
        while (made == Created::taken) {
            // Suffixes come from the first candidate's name: a.txt.1, a.txt.2.
            if (output_name_counter == INT32_MAX) {
                errno = EEXIST;
                made = Created::failed;
                break;
            }
            std::snprintf(suffix, sizeof suffix, ".%d", ++output_name_counter);
            if (!form_candidate(candidate, output_path, dir_len, component, suffix)) {
                made = Created::too_long;
                break;
            }
            made = attempt();
        }
        if (publish && made == Created::made) {
            file = create_temp(dir, candidate, dir_len, utf8_path, &temp_path);
            if (!file)
                made = Created::failed;
        }
        if (!call_active)
            close_call_dir(); // opened for this file alone
        if (made != Created::too_long)
            std::strcpy(output_path, candidate);
    }

    if (made == Created::too_long)
        refuse_long_name(output_path, dir_len, component);
    else if (made == Created::failed)
        report_file_error(output_path);
    if (made != Created::made) {
        int error = errno ? errno : EIO;
        std::free(component);
        if (observer)
            observer(output_path, 0, error, false, observer_context);
        count_failed(ordinal, made == Created::too_long ? ENAMETOOLONG : error);
        return nullptr;
    }

    // Whole buffers are written at once; the stream needs none of its own.
    std::setvbuf(file, nullptr, _IONBF, 0);
    OutFile *out = static_cast<OutFile *>(checked_alloc(sizeof(OutFile)));
    out->file = file;
    out->used = 0;
    out->written = 0;
    out->error = 0;
    out->path = string_dup(output_path);
    out->hold = nullptr;
    out->publish = nullptr;
    out->ordinal = ordinal;
    if (temp_path) {
        OutPublish *p = static_cast<OutPublish *>(checked_alloc(sizeof(OutPublish)));
        p->temp_path = temp_path;
        p->dir_text = static_cast<char *>(checked_alloc(dir_len + 1));
        std::memcpy(p->dir_text, output_path, dir_len);
        p->dir_text[dir_len] = '\0';
        p->dir_len = dir_len;
        p->component = component;
        p->output_path = output_path;
        p->utf8 = utf8_path;
        out->publish = p;
    } else {
        std::free(component);
    }
    return out;
}

// A write that fails midway (a full disk, a quota) is reported like a file
// that cannot be created, once; what follows is dropped.
void write_failed(OutFile *f, int error)
{
    if (f->error)
        return;
    f->error = error ? error : EIO;
    errno = f->error;
    report_file_error(f->path);
}

OutFile *outfile_open_counter()
{
    OutFile *out = static_cast<OutFile *>(checked_alloc(sizeof(OutFile)));
    out->file = nullptr;
    out->used = 0;
    out->written = 0;
    out->error = 0;
    out->path = nullptr;
    out->hold = nullptr;
    out->publish = nullptr;
    out->ordinal = -1;
    return out;
}

struct OutHold {
    unsigned char *bytes;
    size_t size, capacity, limit;
    char *name;        // null: a generated one
    char *output_path; // null: a counter past the limit
    bool utf8_path;
};

OutFile *outfile_open_held(const char *name, char *output_path, bool utf8_path, size_t limit)
{
    OutFile *out = outfile_open_counter();
    OutHold *hold = static_cast<OutHold *>(checked_alloc(sizeof(OutHold)));
    hold->bytes = nullptr;
    hold->size = hold->capacity = 0;
    hold->limit = limit;
    hold->name = name ? string_dup(name) : nullptr;
    hold->output_path = output_path;
    hold->utf8_path = utf8_path;
    out->hold = hold;
    return out;
}

namespace {

void hold_release(OutHold *hold)
{
    std::free(hold->bytes);
    std::free(hold->name);
    std::free(hold);
}

// The buffer into the hold, or, past its limit, the hold into a file.
void hold_flush(OutFile *f)
{
    OutHold *hold = f->hold;
    if (f->used <= hold->limit - hold->size) {
        if (hold->size + f->used > hold->capacity) {
            size_t capacity = hold->capacity ? hold->capacity : size_t(OUTFILE_BUFFER);
            while (capacity < hold->size + f->used)
                capacity *= 2;
            if (capacity > hold->limit)
                capacity = hold->limit;
            hold->bytes = static_cast<unsigned char *>(checked_realloc(hold->bytes, capacity));
            hold->capacity = capacity;
        }
        std::memcpy(hold->bytes + hold->size, f->buffer, f->used);
        hold->size += f->used;
        f->written += f->used;
        f->used = 0;
        return;
    }
    f->hold = nullptr;
    if (hold->output_path) {
        if (OutFile *real = outfile_open(hold->name, hold->output_path, hold->utf8_path)) {
            f->file = real->file;
            f->path = real->path;
            f->publish = real->publish;
            f->ordinal = real->ordinal;
            std::free(real);
        }
    }
    if (!f->file) {
        // A counter (or a file that could not be made, already reported).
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
    if (f->file || !f->hold)
        return nullptr;
    outfile_flush(f);
    if (!f->hold)
        return nullptr;
    OutHold *hold = f->hold;
    unsigned char *bytes = hold->bytes ? hold->bytes : static_cast<unsigned char *>(checked_alloc(1));
    *size = hold->size;
    hold->bytes = nullptr;
    hold_release(hold);
    std::free(f);
    return bytes;
}

char *outfile_final_name(const char *name)
{
    return final_component(name);
}

void outfile_flush(OutFile *f)
{
    if (f->used && !f->file && f->hold) {
        hold_flush(f);
        return;
    }
    if (f->used && !f->file) {
        f->written += f->used;
        f->used = 0;
    }
    if (f->used) {
        if (!f->error) {
            size_t done = std::fwrite(f->buffer, 1, f->used, f->file);
            f->written += done;
            if (done < f->used)
                write_failed(f, errno);
        }
        f->used = 0;
    }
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

// A closed temporary file under its own name: the one chosen at open, or
// the next suffix while a name is taken. 0, or the errno (reported).
int publish_name(OutFile *f, PlatformDir *dir)
{
    OutPublish *p = f->publish;
    char candidate[CAPACITY];
    std::strcpy(candidate, f->path);
    while (platform_rename_new_in(dir, p->temp_path, candidate, p->dir_len, p->utf8) != 0) {
        if (errno != EEXIST || output_name_counter == INT32_MAX) {
            int error = errno;
            report_file_error(f->path);
            return error;
        }
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%d", ++output_name_counter);
        if (!form_candidate(candidate, p->dir_text, p->dir_len, p->component, suffix)) {
            refuse_long_name(p->dir_text, p->dir_len, p->component);
            return ENAMETOOLONG;
        }
    }
    std::free(f->path);
    f->path = string_dup(candidate);
    std::strcpy(p->output_path, candidate);
    return 0;
}

// The end of a file published on close: its name, or its removal.
void publish_close(OutFile *f)
{
    OutPublish *p = f->publish;
    PlatformDir *dir = output_dir(p->dir_text, p->utf8);
    int error = f->error;
    if (!error && call_input_cut && *call_input_cut)
        error = ECANCELED;
    if (!error)
        error = publish_name(f, dir);
    if (error)
        platform_remove_file_in(dir, p->temp_path, p->dir_len, p->utf8);
    if (!call_active)
        close_call_dir();
    if (observer)
        observer(f->path, f->written, error, !error, observer_context);
    if (!error)
        count_made(f);
    else
        count_failed(f->ordinal, error);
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
    if (!f->file) {
        if (f->hold)
            hold_release(f->hold);
        std::free(f);
        return;
    }
    if (std::fclose(f->file) != 0)
        write_failed(f, errno);
    if (f->publish) {
        publish_close(f);
    } else {
        if (observer)
            observer(f->path, f->written, f->error, true, observer_context);
        if (!f->error)
            count_made(f);
        else
            count_failed(f->ordinal, f->error);
    }
    std::free(f->path);
    std::free(f);
}

OutProgress *outfile_set_progress(OutProgress *p)
{
    OutProgress *before = progress;
    progress = p;
    return before;
}

void outfile_begin_call(bool publish_on_close, const bool *input_cut)
{
    call_active = true;
    call_publishes = publish_on_close;
    call_input_cut = input_cut;
}

void outfile_end_call()
{
    call_active = false;
    call_publishes = false;
    call_input_cut = nullptr;
    close_call_dir();
}

void outfile_set_observer(OutfileObserver fn, void *context)
{
    observer = fn;
    observer_context = context;
}

void outfile_copy_from(OutFile *f, HeldFile *source, uint64_t offset, uint64_t length)
{
    outfile_flush(f);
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
