// MIME charset labels and the platform converter under the name of the
// superset that mail programs actually write.
#ifndef DOVRA_CHARSET_LABELS_H
#define DOVRA_CHARSET_LABELS_H

#include "message/name_bytes.h"

#include <cstddef>

// A label is up to 40 characters; its converter name may be one longer
// ("ISO8859-1" is spelt "ISO-8859-1"), and has its NUL.
enum { CHARSET_MAX = 40, CONVERTER_NAME_SIZE = CHARSET_MAX + 2 };

// The converter's name for a MIME charset label (its language suffix,
// "*en", already cut), in `name`; false for a label no converter could know.
bool converter_name(const char *label, size_t length, char name[CONVERTER_NAME_SIZE]);

// Appends text with C0 control bytes and DEL made '_': a decoded name is
// display text, and an encoded NUL would otherwise cut it short.
void add_decoded(Bytes *out, const char *text, size_t length);

// Converts bytes in `charset` (a label) to UTF-8 and appends them; false,
// with nothing appended, when the charset is unknown or the bytes invalid.
bool add_converted(Bytes *out, const char *charset, size_t charset_len, const char *bytes, size_t length);

// The charset label of "charset*language": its length before any '*'.
size_t label_length(const char *charset, size_t length);

#endif
