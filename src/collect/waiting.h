// The collections of this user that wait for pieces, for a program that
// shows, finishes or clears them (the command's `pending`). Finishing and
// clearing take the collection's lock, as storing a piece does.
#ifndef DOVRA_COLLECT_WAITING_H
#define DOVRA_COLLECT_WAITING_H

#include <cstddef>
#include <cstdint>

// What a collection's path, or the per-user directory's, may take.
enum { COLLECT_PATH_SIZE = 4096 };

struct CallContext;
struct Output;

// The per-user directory's path into `dest` (`size` bytes); false when it
// does not fit. Nothing is made.
bool collect_user_dir(char *dest, size_t size);

// Calls `each` with the name of every collection directory of this user
// (the per-user directory's own bookkeeping, names beginning with "!", left
// out). False, after a report, when the per-user directory cannot be used.
bool collect_each(const Output *output, bool (*each)(const char *name, void *data), void *data);

// Finishes the collection `name` (a directory name in the per-user
// directory) when its completion was interrupted (its claim, or the mark of
// a removal under way, is there). Its files go where `context` sends them.
// True when it finished one.
bool collect_finish(const char *name, CallContext *context);

// What a waiting collection holds, as its layout tells it (read without its
// lock: every file in it appears whole).
struct WaitingInfo {
    int32_t *pieces;     // the piece numbers present, ascending (yEnc parts too); from checked_alloc
    int32_t piece_count;
    bool description;    // piece 0, the poster's description
    int32_t total;       // from the count file, the claim or a yEnc part; 0: not known yet
    int64_t newest;      // seconds since 1970 of the newest piece; -1: none
    int64_t changed;     // of the last change to anything in it, the directory included
    bool interrupted;    // a completion that was cut short (what collect_finish finishes)
};

// Describes the collection `name`; false when it cannot be read. Free the
// pieces with std::free. Problems go to `reports`' hooks (null: stderr).
bool collect_describe(const char *name, WaitingInfo *info, Output *reports);

// Removes the collection `name` with everything in it, under its lock.
// 0, or an errno after a report.
int collect_clear(const char *name, Output *reports);

#endif
