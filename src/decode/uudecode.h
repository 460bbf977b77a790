// uuencoded data, one line at a time.
#ifndef DOVRA_UUDECODE_H
#define DOVRA_UUDECODE_H

#include <cstddef>

struct OutFile;

// Writes the bytes that one uuencoded line encodes into `file` (nothing when
// `file` is null). The line's characters end at its newline or NUL; nothing
// past them is read. Its first character is the count of bytes (0 to 63),
// and a line shorter than its count announces is decoded as if the missing
// characters were 0 (a blank or a backquote), as when trailing blanks were
// stripped in transit. A line without characters writes nothing.
void uu_decode_line(const char *line, OutFile *file);

// The same for a line of `length` bytes (its newline, if any, included):
// nothing at or past `length` is read.
void uu_decode_line_n(const char *line, size_t length, OutFile *file);

#endif
