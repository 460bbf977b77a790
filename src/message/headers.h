// The header block of a message or body part, and the four fields acted on.
#ifndef DOVRA_HEADERS_H
#define DOVRA_HEADERS_H

struct PartReader;

enum TransferEncoding { ENCODING_NONE = 0, ENCODING_QUOTED_PRINTABLE = 1, ENCODING_BASE64 = 2 };

// Values point into the process-wide header block and run on to its end;
// consumers stop at the field's end. Valid until the next headers_read.
struct HeaderFields {
    const char *block;         // a newline, then the header lines as read
    const char *subject;       // null when absent
    const char *content_type;  // null when absent
    int encoding;              // a TransferEncoding
    const char *disposition;   // null when absent
};

HeaderFields headers_read(PartReader *reader);

// Skips white space, folded line breaks and (nested) comments; null when the
// field or the text ends first.
const char *skip_space_and_comments(const char *p);

#endif
