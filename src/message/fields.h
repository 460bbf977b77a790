// Parsers for header field values. Results live in process-wide buffers
// that the next call of the same parser overwrites.
#ifndef DOVRA_FIELDS_H
#define DOVRA_FIELDS_H

// The TransferEncoding named after the colon of Content-Transfer-Encoding.
enum class TransferEncoding;
TransferEncoding encoding_parse(const char *text);
// Whether that value is x-uuencode, x-uue, uuencode or uue (which
// encoding_parse takes as none); false for null.
bool encoding_is_uuencode(const char *text);

// Copies the Content-Type field, points *value at its compacted type and
// returns its parameter entries (null-terminated), or null without a ";".
char **content_type_parse(const char **value);

// The value of parameter `name` (a token: no blanks nor any of =;(") in
// `list` (null allowed), or null; the first entry of that name answers.
const char *param_get(char **list, const char *name);

// The file name of a Content-Disposition value (null allowed), or null.
const char *disposition_filename(const char *value);

// Gives back the parsers' buffers that grew large (then true, if any);
// called at the end of a call.
bool fields_trim();

#endif
