// Collection directories: one per identifier (a partial message's id, a
// split file's name), inside a per-user directory under the temporary
// directory, where the pieces of split content wait between calls.
//
// What lies in one:
//   "1", "2", ...   piece files, named by the piece number in decimal
//   "0"             the description of a split encoded file
//   "count"         the total number of pieces, "%d\n"
//   "joined"        pieces 1 to total joined in order (partial messages)
//   "claim"         written once the collection is complete, before it is
//                   joined or assembled: "partial N" or "uuencode N"
//   "progress"      how many output files the completion made whole so far
//   "done"          the claim renamed once the completion is over: the
//                   files are being removed, and only that is left to do
//   ".tmp-*"        a file being written; renamed into place when whole
//   "ydata"         the bytes of a yEnc file whose parts arrive, each part
//                   written at its offset
//   "yindex"        those parts: one slot per part number, a part counting
//                   only once its slot holds its record (collect/yenc_parts.cpp)
//   "yclaim", "yprogress", "ydone"
//                   the claim, progress and mark of that file's completion,
//                   apart from a split file's of the same name
//   "yN", "yN.range"
//                   a yEnc part and its range, as earlier versions kept them
// Every file there but "ydata" and "yindex" holds bytes exactly as
// received, and appears only whole.
//
// The protocol: a collection is opened with an exclusive lock that is held
// from storing a piece through the completeness check, the claim, the join
// or assembly and the removal, so one process at a time works in it. Every
// file is written under a temporary name, each write checked, and renamed
// into place only when whole. The pieces stay until what they make has
// been handled; a claim found when a collection is opened is an
// interrupted completion, finished then. The temporary directory, the
// per-user directory and the collection are held by descriptor for the
// call, never resolved again by path.
#ifndef DOVRA_COLLECT_DIR_H
#define DOVRA_COLLECT_DIR_H

#include <cstddef>

#include "collect/waiting.h"

#define COLLECT_COUNT_FILE "count"
#define COLLECT_JOINED_FILE "joined"
#define COLLECT_CLAIM_FILE "claim"
#define COLLECT_DONE_FILE "done"
#define COLLECT_TEMP_PREFIX ".tmp-"
#define COLLECT_YENC_DATA "ydata"
#define COLLECT_YENC_INDEX "yindex"
#define COLLECT_YENC_CLAIM "yclaim"
#define COLLECT_YENC_PROGRESS "yprogress"
#define COLLECT_YENC_DONE "ydone"

struct CallContext;
struct Output;
struct HeldDir;

// Reassembly nests (a joined message holding pieces of another series) at
// most this deep; a piece deeper is given up with a report.
enum { COLLECT_NEST_MAX = 8 };

// One collection directory, held and locked.
struct Collection {
    HeldDir *dir;
    HeldDir *user;                   // the per-user directory it lies in
    char name[256];                  // its name in the per-user directory
    char path[COLLECT_PATH_SIZE];    // its path, ending with "/", for reports
    CallContext *ctx;
    Collection *outer;               // the one held around it in this call
};

// Opens (making it when missing) and locks the collection of `id`. Null,
// after a report, when the per-user directory is refused or cannot be made,
// the identifier names no directory, the collection is the one being joined
// around this piece, reassembly nests too deep, or the caps are reached.
Collection *collection_open(CallContext *context, const char *id);
// Opens an existing collection by its directory name (nothing is made).
Collection *collection_open_named(CallContext *context, const char *name, bool quiet);

// Unlocks and releases it; the directory is removed when empty.
void collection_close(Collection *c);

// Which of a collection's files: all the layout names; those of a split file
// or message (pieces, count, claim, ...); those of a yEnc file's parts.
enum class CollectFiles { all, pieces, yenc };

// Removes those files of the collection's layout (the description "0" with
// either), and nothing else.
void collection_remove_all(Collection *c, CollectFiles which = CollectFiles::all);

// The end of a completion: marks the collection done (the claim renamed),
// then removes its files, the mark last.
void collection_retire(Collection *c);

// Whether it holds a piece file (a decimal name) of any number.
bool collection_holds_pieces(Collection *c);

// Whether the per-user directory is safe to use, or could be made where it
// is missing (nothing is made); false, after a report, when not.
bool collect_user_usable(const Output *output);

// The per-user directory held for `context` (opened, and made, if it is
// not yet), without a collection; released by collect_user_release. Null
// after a report.
HeldDir *collect_user_held_for(CallContext *context);
void collect_user_release(CallContext *context);

// The path of the identifier's directory, ending with "/", made if missing,
// in a process-wide buffer that the next call overwrites. Null when the
// directory cannot be made or the per-user directory is not safe to use
// (both reported), or when the identifier filters to "." or "..".
char *collect_dir_for_id(const char *id);

// Removes the directory of a path collect_dir_for_id gave (or a copy of
// one); drops its final "/" in place. A failure changes nothing else.
void collect_dir_remove(char *path);

// collect_each and collect_user_dir: collect/waiting.h.

#endif
