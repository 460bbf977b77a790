// Completing a collection that holds all its pieces, under its lock: the
// claim is stored first, the pieces stay until what they make has been
// handled, and then the collection is emptied. A claim found when a
// collection is opened is a completion that was interrupted (the process
// died, or the output failed), and is finished then.
#ifndef DOVRA_COLLECT_COMPLETE_H
#define DOVRA_COLLECT_COMPLETE_H

#include <cstdint>

struct Collection;

// message/partial: pieces 1 to `total` joined into one message (kept as the
// joined file until handled), dispatched, then everything removed. False
// when it stopped (reported), the collection left claimed.
bool partial_complete(Collection *c, int32_t total);

// A split encoded file: pieces 1 to `total` assembled into the output
// directory, then everything removed. False when it stopped (reported).
bool uu_complete(Collection *c, int32_t total);

// Finishes the completion that the collection's claim names; true when it
// held one and finished it.
bool collection_finish_claim(Collection *c);

#endif
