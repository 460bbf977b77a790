// PartReader: buffered reading of message text with push-back and the stack
// of multipart boundaries. A read reports the end of the current part (-1) at
// the newline before a boundary line of any open level, or at the end of the
// input.
#ifndef DOVRA_READER_H
#define DOVRA_READER_H

#include <cstdint>
#include <cstdio>

struct HostStream;

enum { READER_END = -1, BOUNDARY_MAX = 70, BOUNDARY_SLOT = BOUNDARY_MAX + 1 };

// Where a reader's bytes come from: fills dest with up to `size` (>= 1)
// bytes and returns how many, 0 or less at the end. Called again after the
// end, it must report the end again.
typedef int32_t (*ReaderSource)(void *data, unsigned char *dest, int32_t size);

struct PartReader {
    ReaderSource source;
    void *source_data;          // the source's own: a HostStream, a FILE, ...
    unsigned char *buffer;
    int32_t buffer_size;
    unsigned char *read_pos;    // next unread byte
    int32_t unread;             // unread bytes from read_pos on
    char *boundary_texts;       // BOUNDARY_SLOT bytes per level, outermost first
    int32_t *boundary_lengths;
    int32_t boundary_slots;
    int32_t depth;              // boundaries on the stack
    int32_t boundary_hit;       // < depth: the part has ended (see reader.cpp)
    bool negative_is_cut;       // a source's count below 0 means its input was cut short
    bool cut;                   // ... and it came: what was read is not the whole input
};

// What reader_end_boundary found after the end of a part.
enum class BoundaryEnd { next_part, level_ended };

PartReader *reader_open_source(ReaderSource source, void *data);
// Over the host's stream, through its read entry.
PartReader *reader_open(HostStream *stream);
// Over a file opened for binary reading; the caller closes the file after
// reader_close. A read error of the file marks the reader cut.
PartReader *reader_open_file(std::FILE *file);
// Releases the reader; its source is left as it is.
void reader_close(PartReader *reader);

// The slow path of reader_getc: newlines, empty buffers, ended parts.
int reader_fill(PartReader *reader);

// Next byte of the current part (0-255), or READER_END.
inline int reader_getc(PartReader *reader)
{
    if (reader->unread > 0 && *reader->read_pos != '\n') {
        reader->unread--;
        return *reader->read_pos++;
    }
    return reader_fill(reader);
}

// Like fgets over the current part: null at its end, destination untouched.
char *reader_gets(char *dest, int size, PartReader *reader);
// reader_gets that also tells how many bytes it stored (0 for none), so that
// a line holding NUL bytes is kept whole.
int reader_getline(char *dest, int size, PartReader *reader);
// Fills dest with up to `size` bytes of the current part, across lines;
// fewer only at its end. Returns the count (0 at the end).
int32_t reader_read(PartReader *reader, char *dest, int32_t size);
void reader_unread(const char *text, PartReader *reader);
void reader_unread_bytes(const char *bytes, int32_t count, PartReader *reader);
void reader_skip_rest(PartReader *reader);
void reader_push_boundary(PartReader *reader, const char *boundary);
int reader_depth(const PartReader *reader);
// After a part has ended: whether the input ended it, not a boundary line,
// inside a multipart: the part was cut off before its closing boundary.
inline bool reader_cut_off(const PartReader *reader)
{
    return reader->depth > 0 && reader->boundary_hit < reader->depth && reader->unread <= 0;
}
// After a part has ended: consumes this level's boundary line. next_part
// when a separator line was consumed; level_ended at the closing delimiter,
// at an enclosing level's line (left unread) or at the end of the input.
BoundaryEnd reader_end_boundary(PartReader *reader);

// The in-place fast path for whole runs: the buffered unread bytes. A caller
// may consume any of them that come before the first newline (a newline must
// go through reader_fill, which runs the boundary test).
inline int32_t reader_buffered(const PartReader *reader, const unsigned char **start)
{
    *start = reader->read_pos;
    return reader->unread;
}

inline void reader_consume(PartReader *reader, int32_t count)
{
    reader->read_pos += count;
    reader->unread -= count;
}

#endif
