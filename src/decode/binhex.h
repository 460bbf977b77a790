// BinHex 4.0: the text after the announcement line "(This file must be
// converted with BinHex 4.0)". Between two colons, characters of a 64-letter
// alphabet carry 6 bits each; the bytes they make are run-length coded
// (0x90 N: the byte before it N times in all, 0x90 0: 0x90 itself) and hold
// a header (name, type, creator, flags, the two fork lengths), the data fork
// and the resource fork, each followed by its CRC-16 (XMODEM: polynomial
// 0x1021, starting at 0, big-endian).
#ifndef DOVRA_BINHEX_H
#define DOVRA_BINHEX_H

#include <cstddef>

struct BinHex;
struct CallContext;
struct PartReader;

// A decoding whose data fork is written under the header's name and whose
// resource fork, when not empty, is written beside it as NAME.rsrc. With a
// null context the forks are only counted.
BinHex *binhex_start(CallContext *context);

// Takes more of the text (line breaks and blanks anywhere are skipped; the
// text before the first colon too). False once the data has ended: at the
// closing colon, or at a character outside the alphabet.
bool binhex_feed(BinHex *decoding, const char *text, size_t length);

// Closes the forks; a CRC that does not match, or data that ends before the
// lengths the header gives, is reported ("path: reason") and what was
// decoded is kept. Data that ends inside its header gives nothing. Frees
// the decoding.
void binhex_finish(BinHex *decoding);

// A line of the data of a split file's later piece: 64 characters of the
// alphabet (not all dashes), then its line end.
bool binhex_data_line(const char *line, size_t length);
// A line of BinHex text of any length: characters of the alphabet and
// colons, then its line end.
bool binhex_text_line(const char *line, size_t length);

// The rest of the part through one decoding.
void binhex_decode(PartReader *reader, CallContext *context);

#endif
