// File names as mail programs write them, decoded to UTF-8: RFC 2231
// parameter values (charset'language'%XX, continuations name*0*, name*1, ...)
// and RFC 2047 encoded words (=?charset?B?...?= and =?charset?Q?...?=).
#ifndef DOVRA_NAMES_H
#define DOVRA_NAMES_H

#include <cstddef>

// The decoded file name of a part: from the Content-Disposition value
// (null allowed) its filename* or filename, else from the Content-Type
// parameter entries (null allowed) its name* or name. Within one header an
// RFC 2231 value wins over the plain parameter; one that does not decode
// gives way to the plain parameter, or stays as written when there is none.
// A new string from checked_alloc, or null when the part names no file (an
// empty name counts as none).
char *names_part_filename(const char *disposition, char **type_params);

// Decodes the RFC 2047 encoded words in text[0, length): the blanks between
// two adjacent words are dropped, words of an unknown charset or that do not
// decode stay as written, and decoded control bytes become '_'. A new string
// from checked_alloc.
char *names_decode_words(const char *text, size_t length);

#endif
