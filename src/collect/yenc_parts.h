// yEnc files met in plain bodies: a single-part file is written at once; the
// parts of a multi-part one wait in the collection directory of its name,
// decoded at their offsets into one file ("ydata", each part recorded in
// "yindex"), until all are there; that file then becomes the output.
#ifndef DOVRA_COLLECT_YENC_PARTS_H
#define DOVRA_COLLECT_YENC_PARTS_H

#include <cstddef>

struct CallContext;
struct Collection;
struct PartReader;

// Takes the yEnc file whose "=ybegin" line (`length` bytes, possibly the
// first piece of a longer line) was just read; reads the reader up to its
// "=yend" line. A file whose size or CRC-32 does not match its trailer is
// kept and reported.
void yenc_take(PartReader *reader, const char *begin_line, size_t length, CallContext *context);

// With yEnc decoding off: the yEnc text from that "=ybegin" line through its
// "=yend" line (or the end of the part) written as it came, into a file
// named after its "name=" with ".yenc" added ("yenc" when it gives none);
// a listing tells of that file.
void yenc_keep(PartReader *reader, const char *begin_line, size_t length, CallContext *context);

// Finishes the completion of a yEnc file that the held collection's claim
// ("yclaim") tells was interrupted; true when it held one and finished it.
bool yenc_finish_claim(Collection *collection);

#endif
