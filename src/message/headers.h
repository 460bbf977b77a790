// The header block of a message or body part, and the four fields acted on.
#ifndef DOVRA_HEADERS_H
#define DOVRA_HEADERS_H

#include <cstddef>

struct PartReader;

// none also stands for 7bit, 8bit, binary and every other value.
enum class TransferEncoding { none, quoted_printable, base64 };

// Values point into the process-wide header block and run on to its end;
// consumers stop at the field's end. Valid until the next headers_read.
struct HeaderFields {
    const char *block;         // a newline, then the header lines as read
    size_t block_length;       // bytes of `block` (it may hold NUL bytes)
    const char *subject;       // null when absent
    const char *content_type;  // null when absent
    TransferEncoding encoding;
    const char *disposition;   // null when absent
    const char *encoding_value; // Content-Transfer-Encoding as written; null when absent
};

// The most bytes of one header block that are kept (16 MiB); what follows
// in a longer block is read and dropped.
enum { HEADER_BLOCK_MAX = 16 << 20 };

HeaderFields headers_read(PartReader *reader);

// Gives back the header block if it grew large (then true); called at the
// end of a call.
bool headers_trim();

// Skips white space, folded line breaks and (nested) comments; null when the
// field or the text ends first.
const char *skip_space_and_comments(const char *p);

#endif
