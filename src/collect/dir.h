// Collection directories: one per identifier (a partial message's id, a
// split file's name), inside a per-user directory under the temporary
// directory, where the pieces of split content wait between calls.
//
// What lies in one:
//   "1", "2", ...   piece files, named by the piece number in decimal
//   "0"             the description of a split encoded file
//   "count"         the total number of pieces, "%d\n"
//   "joined"        pieces 1 to total joined in order (partial messages)
// Every file there holds bytes exactly as received.
#ifndef DOVRA_COLLECT_DIR_H
#define DOVRA_COLLECT_DIR_H

#include <cstddef>

enum { COLLECT_PATH_SIZE = 4096 };

#define COLLECT_COUNT_FILE "count"
#define COLLECT_JOINED_FILE "joined"

// The path of the identifier's directory, ending with "/", made if missing,
// in a process-wide buffer that the next call overwrites. Null when the
// directory cannot be made or the per-user directory is not safe to use
// (both reported), or when the identifier filters to "." or "..".
char *collect_dir_for_id(const char *id);

// Removes the directory of a path collect_dir_for_id gave (or a copy of
// one); drops its final "/" in place. A failure changes nothing else.
void collect_dir_remove(char *path);

// The per-user directory's path, as collect_dir_for_id forms it, into
// `dest` (`size` bytes); false when it does not fit. Nothing is made.
bool collect_user_dir(char *dest, size_t size);

#endif
