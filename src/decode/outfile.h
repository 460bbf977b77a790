// Output files in the caller's directory: naming, numeric suffixes for taken
// names, exclusive creation, and a write buffer the decoders fill directly.
#ifndef DOVRA_OUTFILE_H
#define DOVRA_OUTFILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum { OUTFILE_BUFFER = 1 << 16 };

struct OutHold;
struct OutPublish;

struct OutFile {
    std::FILE *file;
    size_t used;              // bytes waiting in `buffer`
    uint64_t written;         // bytes handed to the file so far
    int error;                // errno of the first write that failed, or 0
    char *path;               // published on close: the path it is to get, until then
    OutHold *hold;            // see outfile_open_held; read only while `file` is null
    OutPublish *publish;      // published on close: its temporary file; else null
    int32_t ordinal;          // its place among the files an OutProgress counts; -1: none
    unsigned char buffer[OUTFILE_BUFFER];
};

// Creates a new file for `name` (the message's file name, or null for a
// generated one) in the directory named by `output_path`, which then holds
// the path tried. Null, after a report on stderr, when no file can be made.
// With `utf8_path` the buffer's text is UTF-8 whatever the platform's own
// encoding of file names.
OutFile *outfile_open(const char *name, char *output_path, bool utf8_path = false);
void outfile_close(OutFile *file);

// Between these, the output directory is opened at the first file and held:
// every file of the call is created in it even if its path is renamed or
// swapped for a link meanwhile. Outside a call each file opens it afresh.
//
// With `publish_on_close`, each file of the call is written under a
// temporary name in the output directory (".dovra-XXXXXX.tmp", made
// exclusively) and gets its own name only when it is closed complete: the
// name outfile_open chose if it is still free then, else the next suffix,
// never replacing a file. A file whose writing failed, or that is closed
// once `*input_cut` (when given) is true, is removed instead and never
// gets its name. Without it files are created under their names at once.
void outfile_begin_call(bool publish_on_close = false, const bool *input_cut = nullptr);
void outfile_end_call();

// An OutFile that only counts what is written to it (no file, no observer).
OutFile *outfile_open_counter();

// An OutFile that keeps what is written to it in memory, up to `limit`
// bytes. Past that it turns into the file outfile_open(name, output_path,
// utf8_path) gives (with a null output_path, into a counter), the bytes kept
// going first, and carries on as that.
OutFile *outfile_open_held(const char *name, char *output_path, bool utf8_path, size_t limit);
// After the writes to a held OutFile: the bytes kept, as a block from
// checked_alloc that the caller frees, with the OutFile released; or null
// when it has turned into a file or a counter, which the caller closes.
unsigned char *outfile_take_held(OutFile *file, size_t *size);

// The final component that outfile_open would give `name` (not null), as a
// new string from checked_alloc: the name a listing shows.
char *outfile_final_name(const char *name);

void outfile_flush(OutFile *file);
void outfile_write(OutFile *file, const void *bytes, size_t count);

inline void outfile_putc(OutFile *file, int byte)
{
    if (file->used == OUTFILE_BUFFER)
        outfile_flush(file);
    file->buffer[file->used++] = static_cast<unsigned char>(byte);
}

// Output files counted while a collection's message is handled, so that a
// completion finished again after a crash makes only the files its first
// try did not. Files are counted in the order they are opened, made or
// not: the first `skip` are only counted (nothing is written, the path
// buffer is left alone); `made` is how many from the first on are settled
// without a gap (closed whole, or refused for good: a name that is a
// directory or too long), the skipped ones among them; `note` is told when
// it grows.
struct OutProgress {
    int32_t skip;
    int32_t made;
    void (*note)(OutProgress *progress);
    void *data;
    int32_t opened;          // files counted so far
    unsigned char *closed;   // by ordinal: closed whole (from checked_alloc)
    int32_t capacity;
    int32_t failed;          // files that failed in a way a later try may not (a full
                             // disk, no permission, a cut input): the completion is not over
};
// Tells the innermost count of a failure a later try may not meet, which
// keeps its completion from being taken for over.
void outfile_progress_failed();

// Sets the innermost count (null: none) and returns the one it replaces.
// Its owner frees `closed` once it is no longer set.
OutProgress *outfile_set_progress(OutProgress *progress);

// Told of every output file when it is closed (`created`), with its path,
// its size and 0, or the errno of a write that failed midway (the file is
// then cut short); and of every file that could not be created, with the
// path tried, size 0 and the errno. A file published on close is told with
// the path it got (`created`, error 0), or, when it was removed instead,
// with the path it was to get, the bytes written, not `created` and the
// errno (ECANCELED for a file dropped because the input was cut). For
// programs that link the library's code; the export knows nothing of it.
typedef void (*OutfileObserver)(const char *path, uint64_t size, int error, bool created, void *context);
void outfile_set_observer(OutfileObserver observer, void *context);

struct HeldFile;
// Appends `length` bytes of the collection file `source` from `offset` on,
// copied by the system where it can, past the buffer (a counter only counts
// them); bytes the source lacks, or a failed copy, are a failed write.
void outfile_copy_from(OutFile *file, HeldFile *source, uint64_t offset, uint64_t length);

#endif
