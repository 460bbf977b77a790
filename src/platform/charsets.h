// Converting text in a named character set to UTF-8, through the system's
// converter: for the formats library (decoded names, BinHex and TNEF names),
// not in the shared library or the DLL.
#ifndef DOVRA_PLATFORM_CHARSETS_H
#define DOVRA_PLATFORM_CHARSETS_H

#include <cstddef>

// Converts `length` bytes in the character set `charset` to UTF-8.
// `charset` is one of the names the names module hands on (UTF-8, US-ASCII,
// ISO-8859-N, WINDOWS-125N, KOI8-R, KOI8-U, GB18030, BIG5, CP932, EUC-JP,
// ISO-2022-JP, CP949), MACINTOSH (Mac OS Roman, for BinHex names) or another
// name that holds only letters, digits and "-_.:+". A new NUL-terminated
// string from checked_alloc, its length in *out_length (it may hold NUL
// bytes); null when the charset is unknown here or the bytes are not valid
// in it.
char *platform_to_utf8(const char *charset, const char *bytes, size_t length, size_t *out_length);

#endif
