// Output files in the caller's directory: naming, numeric suffixes for taken
// names, exclusive creation, and a write buffer the decoders fill directly.
#ifndef DOVRA_OUTFILE_H
#define DOVRA_OUTFILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum { OUTFILE_BUFFER = 1 << 16 };

struct OutFile {
    std::FILE *file;
    size_t used;              // bytes waiting in `buffer`
    uint64_t written;         // bytes handed to the file so far
    char *path;
    unsigned char buffer[OUTFILE_BUFFER];
};

// Creates a new file for `name` (the message's file name, or null for a
// generated one) in the directory named by `output_path`, which then holds
// the path tried. Null, after a report on stderr, when no file can be made.
OutFile *outfile_open(const char *name, char *output_path);
void outfile_close(OutFile *file);

void outfile_flush(OutFile *file);
void outfile_write(OutFile *file, const void *bytes, size_t count);

inline void outfile_putc(OutFile *file, int byte)
{
    if (file->used == OUTFILE_BUFFER)
        outfile_flush(file);
    file->buffer[file->used++] = static_cast<unsigned char>(byte);
}

// Told of every output file when it is closed: its path and size. For
// programs that link the library's code; the export knows nothing of it.
typedef void (*OutfileObserver)(const char *path, uint64_t size, void *context);
void outfile_set_observer(OutfileObserver observer, void *context);

#endif
