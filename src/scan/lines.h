// The line tests of the plain-body scanner: posting markers, "begin" lines,
// header lines, boundary lines and the lines that stop a description. Each
// reads a line up to its first NUL; none keeps anything.
#ifndef DOVRA_SCAN_LINES_H
#define DOVRA_SCAN_LINES_H

#include "util/line_tests.h"

#include "util/util.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

template <size_t N>
inline bool starts_with(const char *line, const char (&prefix)[N])
{
    return std::strncmp(line, prefix, N - 1) == 0;
}

template <size_t N>
inline bool starts_with_any_case(const char *line, const char (&prefix)[N])
{
    return ci_strncmp(line, prefix, N - 1) == 0;
}

inline bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// What a marker test made of a line.
enum class MarkerRead { not_marker, no_fit, found };

struct Marker {
    const char *name; // cut out of the line in place
    int32_t number;
    int32_t total;
};

// The posting markers ahead of a piece of a split file:
//   "section N of uuencode 5.25 of file NAME by ..."  (total unknown: 0)
//   "section N/M   file NAME  ..."
//   "POST V2.0 NAME (Part N/M)"
//   "File: NAME -- part N of M -- ..."
//   "[Section: N/M File: NAME ...]"
//   "[NAME ... - part N of M]"
// found: `m` holds the name (cut out of `line` in place), N >= 1 and, for a
// known total, N <= M. no_fit: the line starts like a marker but is none
// (`line` may be cut). not_marker: neither; `line` is unchanged.
MarkerRead read_marker(char *line, Marker *m);

// uuenview's own marking of the piece that follows:
//   "_=_ Part NNN of MMM of file NAME"
// found: `m` holds NAME (the rest of the line less its trailing blanks, cut
// in place), 1 <= N <= M. no_fit: it starts so but is none. not_marker:
// neither; `line` is unchanged.
MarkerRead read_uuenview_marker(char *line, Marker *m);

// A posting header's number: white space, a sign, digits. True, with the
// number in *value, when it is above 0 and fits an int32_t; else *value is
// unchanged.
bool positive_number(char *p, int32_t *value);

// Header-name characters (printable ASCII but the colon) up to a colon: with
// the prefix "x-" or "content-" (any case). Any name: is_header_line, and
// the begin line: is_begin_line (util/line_tests.h).
bool is_x_header(const char *text);
bool is_content_header(const char *text);

// "--", then boundary characters up to the newline that ends the line
// (`len` bytes); the boundary less its trailing blanks is 1 to 70
// characters long, so "-- ", the signature separator, is none.
bool is_boundary_line(const char *line, int len);

// Whether `line` ends a poster's description, or keeps one from starting:
// it starts with "---" or "#!", or, in any case, with "part=" or "begin".
bool desc_stop_line(const char *line);

#endif
