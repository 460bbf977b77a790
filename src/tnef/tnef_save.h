// A TNEF part of a message: held in memory (up to TNEF_HOLD_MAX bytes,
// past which it is saved as it is), read, and its files written.
#ifndef DOVRA_TNEF_SAVE_H
#define DOVRA_TNEF_SAVE_H

#include <cstddef>

struct CallContext;
struct OutFile;

enum : size_t { TNEF_HOLD_MAX = size_t(64) << 20 };

// Whether a part of this content type and file name (either may be null)
// is TNEF: application/ms-tnef, application/vnd.ms-tnef, or "winmail.dat".
bool tnef_part(const char *content_type, const char *name);

// The held OutFile (outfile_open_held) a TNEF part named `name` (null for
// none) was decoded into: its files written, or listed, under the context's
// settings; the stream itself only with keep_tnef, or when it is no TNEF
// stream, or damaged. Closes `held`.
void tnef_save(OutFile *held, const char *name, const char *content_type, CallContext *context);

#endif
