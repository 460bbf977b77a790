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
struct Output;

// What an OutFile writes into.
enum class OutKind : uint8_t {
    file,    // a file of the output, told to its hooks at close
    counter, // nothing: what is written is counted (a listing tells it at close)
    held,    // memory, up to a bound; past it the file output_open gives
    stream,  // a stream of the caller's (a collection file), neither closed nor told
};

struct OutFile {
    OutKind kind;
    std::FILE *file;          // file, stream; held once it turned into a file
    size_t used;              // bytes waiting in `buffer`
    uint64_t written;         // bytes handed on so far
    int error;                // errno of the first write that failed, or 0
    char *path;               // file: its path (published on close: the path it is to get)
    Output *output;           // file, held, listed counter: the output it belongs to
    OutHold *hold;            // held: the bytes kept
    OutPublish *publish;      // published on close: its temporary file; else null
    char *listed_name;        // listed counter: the name shown (null: generated)
    char *type;               // file, listed counter: its content type (a counter without: not listed)
    char *part;               // file, listed counter: the part number it came from
    int32_t ordinal;          // its place among the files an OutProgress counts; -1: none
    bool handed_on;           // file: its writes go through its output's `writes`
    unsigned char *buffer;    // OUTFILE_BUFFER bytes to fill: `own`, or one `writes` gave
    unsigned char own[OUTFILE_BUFFER];
};

void outfile_close(OutFile *file);

// An OutFile that only counts what is written to it, told to nobody.
OutFile *outfile_open_counter();
// An OutFile that writes into `stream` (which its caller closes) and tells
// nobody; its first write error stays in `error`.
OutFile *outfile_open_stream(std::FILE *stream);

// After the writes to a held OutFile: the bytes kept, as a block from
// checked_alloc that the caller frees, with the OutFile released; or null
// when it has turned into a file or a counter, which the caller closes.
unsigned char *outfile_take_held(OutFile *file, size_t *size);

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
struct HeldFile;
// Appends `length` bytes of the collection file `source` from `offset` on,
// copied by the system where it can, past the buffer (a counter only counts
// them); bytes the source lacks, or a failed copy, are a failed write.
void outfile_copy_from(OutFile *file, HeldFile *source, uint64_t offset, uint64_t length);
// Makes the collection file `source`, which holds the file's bytes whole
// (all of it, from its start), the output file itself, published on close
// by a link to it: nothing is copied. Only for an unnamed file with nothing
// written yet on the same file system; false, nothing changed, otherwise
// (outfile_copy_from then).
bool outfile_take_over(OutFile *file, HeldFile *source);

// Tells the count the output keeps (output_set_progress) of a failure a
// later try may not meet, which keeps its completion from being taken for over.
void output_progress_failed(Output *output);

#endif
