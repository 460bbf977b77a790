// The tests of single lines that more than one room makes: header lines,
// and the begin and end lines of uuencoded data, each rule under a name of
// its own (the scanner, uuencoded MIME parts and split pieces each keep the
// rule they have always had).
#ifndef DOVRA_UTIL_LINE_TESTS_H
#define DOVRA_UTIL_LINE_TESTS_H

// A header name (printable ASCII but the colon, at least one) and a colon.
bool is_header_line(const char *line);

// "begin", a blank, exactly three mode digits and a blank: what starts
// uuencoded data in a plain body.
bool is_begin_line(const char *line);

// "begin", a blank, one or more octal mode digits, and a blank or a tab:
// the begin line of a uuencoded MIME part.
bool is_octal_begin_line(const char *line);

// "end" and white space to the line's end (`len` bytes): the end of a
// uuencoded MIME part.
bool is_end_line(const char *line, int len);

// Exactly "end" and a newline: the line that ends a piece whose total was
// not announced.
bool is_bare_end_line(const char *line, int len);

#endif
