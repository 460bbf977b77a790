// The plain-body scanner: finds encoded data, split-file markers, BinHex and
// MIME text pasted into a plain-text body, and hands the rest of the body
// over once.
#ifndef DOVRA_SCANNER_H
#define DOVRA_SCANNER_H

struct CallContext;
struct PartReader;

// Reads the body at the reader's position line by line until the first of:
// the start of a piece of an encoded file (stored with uu_store_piece, which
// reads the rest itself), a MIME header line or a boundary line followed by
// a header line (the rest goes to dispatch_message as a new message, one
// level deeper), the BinHex announcement, the end of the input. `subject`
// (null for none) is the message's Subject value, which may number the
// piece; it is not changed. A poster's description ahead of the first
// piece's data goes into the file's description file. Nothing else of the
// body is kept, and what follows a hand-over is not scanned.
void scan_plain_body(PartReader *reader, const char *subject, CallContext *context);

#endif
