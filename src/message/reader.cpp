// PartReader. Invariants: the unread bytes are the `unread` bytes at
// `read_pos`, inside the buffer. `boundary_hit` below `depth` means the part
// has ended: a boundary line of level `boundary_hit` follows the unread
// newline at `read_pos`, or the source ended (then `boundary_hit` is 0).
//
// The states of one nesting level:
//
//   READING      boundary_hit >= depth. Bytes are delivered; a newline runs
//                the boundary test. A boundary line -> AT_BOUNDARY; the
//                source's end -> ENDED.
//   AT_BOUNDARY  boundary_hit < depth, the newline before the boundary line
//                unread. Every read reports the end of the part.
//                reader_end_boundary: this level's separator -> READING;
//                its closing delimiter, or an enclosing level's line (left
//                unread) -> the enclosing level.
//   ENDED        the source reported its end; boundary_hit is 0. Every level
//                reports the end; reader_end_boundary ends each inner level
//                and leaves the outermost on the stack.
//
// With no level open (depth 0) the end is not remembered: each later read
// asks the source again.
#include "message/reader.h"

#include "dovra/dovra.h"
#include "util/grow.h"
#include "util/util.h"

#include <cstdlib>
#include <cstring>

namespace {

// The first buffer is large enough that a host's stdio reads go straight to
// its file (a request of at least stdio's own buffer skips it) and that the
// decoders meet the end of a buffer seldom; it is only touched as far as the
// input fills it.
enum { FIRST_BUFFER = 1 << 18, SLOTS_STEP = 20, LOOKAHEAD = 3 + BOUNDARY_MAX };

int32_t host_stream_read(void *data, unsigned char *dest, int32_t size)
{
    HostStream *stream = static_cast<HostStream *>(data);
    return stream->read(stream, dest, size);
}

int32_t file_read(void *data, unsigned char *dest, int32_t size)
{
    std::FILE *file = static_cast<std::FILE *>(data);
    size_t got = std::fread(dest, 1, static_cast<size_t>(size), file);
    return got == 0 && std::ferror(file) ? -1 : static_cast<int32_t>(got);
}

int32_t source_read(PartReader *r, unsigned char *dest, int32_t size)
{
    int32_t got = r->source(r->source_data, dest, size);
    if (got < 0 && r->negative_is_cut)
        r->cut = true;
    return got;
}

} // namespace

PartReader *reader_open_source(ReaderSource source, void *data)
{
    PartReader *r = static_cast<PartReader *>(checked_alloc(sizeof(PartReader)));
    std::memset(r, 0, sizeof *r);
    r->source = source;
    r->source_data = data;
    r->buffer = static_cast<unsigned char *>(checked_alloc(FIRST_BUFFER));
    r->buffer_size = FIRST_BUFFER;
    r->read_pos = r->buffer;
    return r;
}

namespace {

// Run with read_pos at a newline: is the next line a boundary line of an
// open level? Reads ahead until the line's first 73 bytes are buffered (or
// the source ends), so that short host reads cannot hide a boundary.
bool boundary_test(PartReader *r)
{
    for (;;) {
        const unsigned char *p = r->read_pos;
        bool short_of_need = r->unread < 3 || (r->unread < LOOKAHEAD && p[1] == '-' && p[2] == '-');
        if (!short_of_need)
            break;
        int32_t offset = static_cast<int32_t>(r->read_pos - r->buffer);
        int32_t room = r->buffer_size - offset - r->unread;
        if (offset != 0 && room + r->unread < LOOKAHEAD) {
            std::memmove(r->buffer, r->read_pos, static_cast<size_t>(r->unread));
            r->read_pos = r->buffer;
            room = r->buffer_size - r->unread;
        }
        if (room <= 0)
            break;
        int32_t got = source_read(r, r->read_pos + r->unread, room);
        if (got <= 0)
            break;
        r->unread += got;
    }

    const unsigned char *p = r->read_pos;
    if (r->unread < 3 || p[1] != '-' || p[2] != '-')
        return false;
    for (int32_t i = 0; i < r->depth; i++) {
        int32_t len = r->boundary_lengths[i];
        if (r->unread - 3 >= len && std::memcmp(p + 3, r->boundary_texts + i * BOUNDARY_SLOT, static_cast<size_t>(len)) == 0) {
            r->boundary_hit = i;
            return true;
        }
    }
    return false;
}

} // namespace

PartReader *reader_open(HostStream *stream)
{
    return reader_open_source(host_stream_read, stream);
}

PartReader *reader_open_file(std::FILE *file)
{
    PartReader *r = reader_open_source(file_read, file);
    r->negative_is_cut = true;
    return r;
}

void reader_close(PartReader *r)
{
    if (!r)
        return;
    std::free(r->buffer);
    std::free(r->boundary_texts);
    std::free(r->boundary_lengths);
    std::free(r);
}

int reader_fill(PartReader *r)
{
    if (r->boundary_hit < r->depth)
        return READER_END;
    if (r->unread <= 0) {
        r->read_pos = r->buffer;
        r->unread = 0;
        int32_t got = source_read(r, r->buffer, r->buffer_size);
        if (got <= 0) {
            r->boundary_hit = 0;
            return READER_END;
        }
        r->unread = got;
    }
    if (*r->read_pos == '\n' && r->depth > 0 && boundary_test(r))
        return READER_END;
    r->unread--;
    return *r->read_pos++;
}

char *reader_gets(char *dest, int size, PartReader *r)
{
    return reader_getline(dest, size, r) ? dest : nullptr;
}

namespace {

// Copies the buffered run before the next newline, at most `want` bytes, in
// one go; a newline must go through reader_fill, which runs the boundary
// test.
int32_t take_run(PartReader *r, char *dest, int32_t want)
{
    int32_t avail = r->unread < want ? r->unread : want;
    const void *nl = std::memchr(r->read_pos, '\n', static_cast<size_t>(avail));
    int32_t run = nl ? static_cast<int32_t>(static_cast<const unsigned char *>(nl) - r->read_pos) : avail;
    std::memcpy(dest, r->read_pos, static_cast<size_t>(run));
    reader_consume(r, run);
    return run;
}

// How many of the buffered bytes, at most `want`, can be taken in one go:
// up to a newline whose next line may be a boundary line (it begins with
// '-', or its first byte is not buffered yet), which must go through
// reader_fill. With no level open no line is one.
int32_t safe_run(const PartReader *r, int32_t want)
{
    int32_t avail = r->unread < want ? r->unread : want;
    if (r->depth == 0)
        return avail;
    const unsigned char *start = r->read_pos, *end = start + avail, *buffered_end = start + r->unread;
    for (const unsigned char *s = start; s < end;) {
        const unsigned char *nl = static_cast<const unsigned char *>(std::memchr(s, '\n', static_cast<size_t>(end - s)));
        if (!nl)
            break;
        if (nl + 1 >= buffered_end || nl[1] == '-')
            return static_cast<int32_t>(nl - start);
        s = nl + 1;
    }
    return avail;
}

} // namespace

int reader_getline(char *dest, int size, PartReader *r)
{
    if (size <= 1)
        return 0;
    int stored = 0;
    while (stored < size - 1) {
        if (r->unread > 0 && *r->read_pos != '\n') {
            stored += take_run(r, dest + stored, size - 1 - stored);
            continue;
        }
        int c = reader_fill(r);
        if (c == READER_END)
            break;
        dest[stored++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    if (stored > 0)
        dest[stored] = '\0';
    return stored;
}

int32_t reader_read(PartReader *r, char *dest, int32_t size)
{
    int32_t stored = 0;
    while (stored < size) {
        if (int32_t run = r->unread > 0 ? safe_run(r, size - stored) : 0) {
            std::memcpy(dest + stored, r->read_pos, static_cast<size_t>(run));
            reader_consume(r, run);
            stored += run;
            continue;
        }
        int c = reader_fill(r); // a newline: the boundary test
        if (c == READER_END)
            break;
        dest[stored++] = static_cast<char>(c);
    }
    return stored;
}

void reader_unread(const char *text, PartReader *r)
{
    reader_unread_bytes(text, static_cast<int32_t>(std::strlen(text)), r);
}

void reader_unread_bytes(const char *text, int32_t len, PartReader *r)
{
    int32_t offset = static_cast<int32_t>(r->read_pos - r->buffer);
    if (r->unread + len + 1 > r->buffer_size) {
        grow_to(&r->buffer, &r->buffer_size, static_cast<size_t>(r->unread + len + 1), 1, INT32_MAX);
        r->read_pos = r->buffer + offset;
    }
    if (offset < len + 1) {
        std::memmove(r->buffer + len + 1, r->read_pos, static_cast<size_t>(r->unread));
        r->read_pos = r->buffer + len + 1;
    }
    r->read_pos -= len;
    r->unread += len;
    std::memcpy(r->read_pos, text, static_cast<size_t>(len));
}

void reader_skip_rest(PartReader *r)
{
    for (;;) {
        // Drop whole buffered runs of lines without a call each.
        if (int32_t run = r->unread > 0 ? safe_run(r, r->unread) : 0) {
            reader_consume(r, run);
            continue;
        }
        if (reader_fill(r) == READER_END)
            return;
    }
}

void reader_push_boundary(PartReader *r, const char *boundary)
{
    if (r->depth == r->boundary_slots) {
        // The texts and their lengths, slot for slot.
        void *texts = r->boundary_texts;
        size_t slots = static_cast<size_t>(r->boundary_slots);
        grow_block(&texts, &slots, slots + 1, BOUNDARY_SLOT, SLOTS_STEP, INT32_MAX);
        r->boundary_texts = static_cast<char *>(texts);
        grow_to(&r->boundary_lengths, &r->boundary_slots, slots, 1, INT32_MAX);
    }
    size_t len = std::strlen(boundary);
    if (len > BOUNDARY_MAX)
        len = BOUNDARY_MAX;
    char *slot = r->boundary_texts + r->depth * BOUNDARY_SLOT;
    std::memcpy(slot, boundary, len);
    slot[len] = '\0';
    r->boundary_lengths[r->depth] = static_cast<int32_t>(len);
    r->depth++;
    // A newline in front lets a boundary line on the body's first line count.
    reader_unread("\n", r);
    r->boundary_hit = r->depth;
}

int reader_depth(const PartReader *r)
{
    return r->depth;
}

BoundaryEnd reader_end_boundary(PartReader *r)
{
    if (r->depth == 0)
        return BoundaryEnd::level_ended;
    // A line of an enclosing level, or the end of the input inside a nested
    // level: this level is over and the line stays for the enclosing one.
    if (r->boundary_hit < r->depth - 1) {
        r->depth--;
        return BoundaryEnd::level_ended;
    }
    int32_t len = r->boundary_lengths[r->depth - 1];
    if (r->unread < len + 3)
        return BoundaryEnd::level_ended; // the input has ended
    reader_consume(r, len + 3);
    r->boundary_hit = r->depth;

    BoundaryEnd result = BoundaryEnd::next_part;
    int c = reader_getc(r);
    if (c == '-') {
        c = reader_getc(r);
        if (c == '-') {
            r->depth--;
            result = BoundaryEnd::level_ended;
        }
    }
    // The rest of the boundary line goes, up to and including its newline.
    while (c != '\n' && c != READER_END)
        c = reader_getc(r);
    return result;
}
