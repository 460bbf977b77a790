// The files of a collection directory: paths, creation, copying lines in and
// out by their length (NUL bytes and carriage returns kept), the count file,
// and the completeness test.
#ifndef DOVRA_COLLECT_PIECES_H
#define DOVRA_COLLECT_PIECES_H

#include "collect/dir.h"

#include <cstdint>
#include <cstdio>

struct PartReader;

// Lines are handled in pieces of at most 1023 bytes.
enum { PIECE_LINE = 1024, PIECE_PATH = COLLECT_PATH_SIZE + 32 };

// `dir` (ending with "/") followed by `name`, or by the number in decimal.
void piece_path(char *dest, const char *dir, const char *name);
void piece_number_path(char *dest, const char *dir, int32_t number);
// The same in a new string from checked_alloc, for code that runs within a
// recursion (reassembly dispatches the joined message) and keeps no path
// buffer on the stack.
char *piece_path_dup(const char *dir, const char *name);
char *piece_number_path_dup(const char *dir, int32_t number);

// Creates (or truncates) a file for binary writing; null with errno set
// when the name is taken by anything but a regular file (a link, a FIFO).
std::FILE *piece_create(const char *path);

// Opens a regular file of the collection for binary reading (a directory
// there is no piece); null with errno set.
std::FILE *piece_open(const char *path);

// Copies the rest of the current part into `out`.
void piece_copy_rest(std::FILE *out, PartReader *reader);

// Copies the rest of `in` to `out`.
void piece_copy_file(std::FILE *out, std::FILE *in);

// Appends the file at `path` to `out`; false (errno set) if it cannot be
// opened.
bool piece_append(std::FILE *out, const char *path);

// A number as atoi reads it (leading white space, a sign, digits), except
// that one that does not fit a signed 32-bit integer gives 0, as text
// without digits does.
int32_t piece_count_value(const char *text);

// Writes the count file; false, after a report, when it cannot be made.
bool piece_write_count(const char *dir, int32_t total);

// The total in the count file; 0 when there is none, or it is negative.
int32_t piece_read_count(const char *dir);

// Whether the piece files `total` down to 1 can all be opened.
bool pieces_present(const char *dir, int32_t total);

#endif
