// Decoding a split uuencoded file once all its pieces lie in its collection
// directory.
#ifndef DOVRA_COLLECT_ASSEMBLE_H
#define DOVRA_COLLECT_ASSEMBLE_H

#include <cstddef>
#include <cstdint>

struct Collection;
struct PartReader;

// How an assembly ended: the file decoded (or the pieces exhausted); stopped
// at a failure that a later try may not meet (a piece unreadable, the output
// file not made), reported; or never to decode (a begin line without a name).
enum class UuAssembled { done, stopped, never };

// Reads pieces 1 to `total` of the collection as one run of lines and
// decodes the uuencoded file in them into the output directory of the
// collection's call; the pieces stay. The description ("0"), if any, is
// placed as the call's output places descriptions. Pieces 1 to
// `*noted_count` were read whole and have their number, size and hash in
// `noted` (room for `total`), for the note that drops a piece delivered
// again.
struct DonePiece;
UuAssembled uu_assemble(Collection *c, int32_t total, DonePiece *noted, int32_t *noted_count);

// For a listing: reads one piece from `reader` (its first line given apart,
// or null) through the same decoder as a file of its own, writing nothing.
// Stops after an exact "end" line when `stop_at_end`. The bytes read in
// *read; true when a whole file began and ended in the piece, with the name
// of its begin line in `name` (1024 bytes) and its decoded size in *size.
bool uu_measure_piece(PartReader *reader, const char *first_line, size_t first_length, bool stop_at_end,
                      char *name, uint64_t *size, uint64_t *read);

#endif
