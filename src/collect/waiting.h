// The collections of this user that wait for pieces, for a program that
// shows, finishes or clears them (the command's `pending`). Every call here
// takes the collection's lock, as storing a piece does.
#ifndef DOVRA_COLLECT_WAITING_H
#define DOVRA_COLLECT_WAITING_H

#include <cstdint>

struct CallContext;

// Whether collections can be kept at all: the temporary directory and the
// per-user directory are usable, or it could be made (nothing is made).
// False with errno set, after a report, when not; what a listing asks before it promises a file
// that only a collection would give.
bool collect_usable(CallContext *context);

// Finishes the collection `name` (a directory name in the per-user
// directory) when its completion was interrupted: a joined message not yet
// handled, or pieces 1 to the total all present. Its files go where
// `context` sends them. True when it finished one.
bool collect_finish(const char *name, CallContext *context);

// Whether the collection `name` holds an interrupted completion (what
// collect_finish would finish).
bool collect_interrupted(const char *name);

// Removes the collection `name` with everything in it, under its lock.
// 0, or an errno after a report.
int collect_clear(const char *name);

#endif
