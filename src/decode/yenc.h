// yEnc: the keyword lines (=ybegin, =ypart, =yend), the data lines between
// them, and the CRC-32 their trailers carry.
#ifndef DOVRA_YENC_H
#define DOVRA_YENC_H

#include <cstddef>
#include <cstdint>

struct OutFile;
struct PartReader;

enum { YENC_LINE = 1024 };

// The values of one keyword line. Numbers saturate at YENC_NUMBER_MAX, far
// above any real size, so that sums of them cannot overflow.
#define YENC_NUMBER_MAX (uint64_t{1} << 48)

struct YencKeys {
    bool has_part, has_total, has_size, has_begin, has_end, has_crc32, has_pcrc32;
    uint64_t part, total, size, begin, end;
    uint32_t crc32, pcrc32;
    char name[YENC_LINE]; // "name=" to the end of the line, trailing blanks cut; empty when none
};

// Reads the "key=value" words of a keyword line of `length` bytes (nothing
// past them is read). "name=" takes the rest of the line.
void yenc_read_keys(const char *line, size_t length, YencKeys *keys);

// CRC-32 (ISO-HDLC, as zlib) of `count` bytes, continuing `crc` (0 to start).
uint32_t yenc_crc32(uint32_t crc, const unsigned char *bytes, size_t count);

// The CRC-32 of bytes A then B from the CRC-32 of A, that of B and B's
// length, without the bytes.
uint32_t yenc_crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b);

// What a run of data lines gave.
struct YencData {
    uint64_t size;              // bytes decoded
    uint32_t crc32;             // of those bytes
    bool ended;                 // an "=yend" line came
    char trailer[YENC_LINE];    // that line, when it came
    size_t trailer_length;
};

// Decodes data lines from the reader into `out` (a counter when nothing is
// kept) up to and including an "=yend" line, or to the end of the part.
// Carriage returns and newlines are dropped; "=" takes the next byte less
// 64; every byte is less 42. Other "=y" lines are skipped.
void yenc_decode(PartReader *reader, OutFile *out, YencData *data);

// Reads the rest of a line of which `length` bytes are at hand, when those
// do not end it (a line longer than the caller's buffer).
void yenc_drop_line_rest(PartReader *reader, const char *line, size_t length);

#endif
