// One reader of the parameters of a Content-Type or Content-Disposition
// value (name=value; name="quoted value"; comments), in the two styles its
// callers read them:
//
//   entry   a Content-Type entry as content_type_parse cut it (ends at its
//           NUL, comments already blanked out): blanks are white space; a
//           quoted value ends at its quote, a CR, a LF or the NUL, and a
//           backslash before the NUL spoils the value; an unquoted value
//           runs to white space. Between entries a quoted string runs to its
//           quote or the NUL, whatever newlines it holds.
//   header  the raw text of a field (or an entry) as the RFC 2231 reading
//           takes it: blanks are white space and comments, and the field
//           ends at a newline not followed by a space or a tab; a quoted
//           value runs to its quote or the field's end with the CR and LF of
//           folds dropped (a backslash at the end just ends it); an unquoted
//           value also ends at ";" or "(", so may be empty.
#ifndef DOVRA_PARAMS_H
#define DOVRA_PARAMS_H

#include "util/grow_text.h"

#include <cstddef>

enum class ParamStyle { entry, header };

// A parameter as read: its name as written (up to white space or any of
// =;(" so an RFC 2231 "*N*" stays in it) and its value with the quotes and
// backslashes taken out, in `value` (NUL-terminated, reused by the next
// read into the same buffer).
using ParamValue = GrowText;

struct Param {
    const char *name;
    size_t name_len;
    const char *after_name; // the byte after the name
    bool quoted;
};

enum class ParamRead {
    good,
    malformed, // no "=" after the name, or no value after it
    none,      // nothing but blanks (header style) or an empty text
};

// Reads the parameter that starts at p into *param and `value`.
ParamRead param_read(const char *p, ParamStyle style, Param *param, ParamValue *value);

// Header style: the position after the next ";" from p on, outside quoted
// strings and comments, or null at the end of the field.
const char *param_next(const char *p);

// Entry style: the ";" that ends the entry starting at p, outside quoted
// strings and comments (the comments passed are blanked with spaces), or
// null when the entry is the last one (an unclosed comment is cut off).
char *param_cut(char *p);

// Gives back a value buffer that grew past `kept` (then true).
bool param_value_trim(ParamValue *value, size_t kept);

#endif
