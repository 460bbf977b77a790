// Notes of collections completed moments ago, so that a piece delivered
// again after its collection was completed (a retried delivery, two copies
// of the last piece at once) is dropped instead of starting a collection
// that waits for ever. One file per collection in the per-user directory's
// "!done/" (no identifier holds a '!'), a line "NUMBER SIZE HASH" per
// piece, kept for DONE_SECONDS.
#ifndef DOVRA_COLLECT_DONE_H
#define DOVRA_COLLECT_DONE_H

#include <cstdint>

struct Collection;

enum { DONE_SECONDS = 60 * 60 };

// Notes pieces 1 to `total` of the complete collection `c`.
void done_note(Collection *c, int32_t total);

// Notes the pieces given (what identifies a piece that is not kept as a
// file of its own, as a yEnc part is not).
struct DonePiece {
    int32_t number;
    uint64_t size, hash;
};
void done_note_pieces(Collection *c, const DonePiece *pieces, int32_t count);
// done_note with pieces 1 to `known_count` given (`known`, in order), as
// read whole by the assembly; the rest are read from their files.
void done_note_known(Collection *c, int32_t total, const DonePiece *known, int32_t known_count);

// Whether piece `number`, of `size` bytes with the hash `hash`, was a
// piece of the collection of that name completed less than DONE_SECONDS
// ago.
bool done_has(Collection *c, int32_t number, uint64_t size, uint64_t hash);
// Whether a note of the collection of that name completed less than
// DONE_SECONDS ago stands (with the collection locked, none comes
// meanwhile): without one, a piece's bytes need no hash.
bool done_noted(Collection *c);

#endif
