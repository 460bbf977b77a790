// Where the pieces of split content wait between runs, and `dovra pending`,
// which lists the collections still waiting for pieces.
#ifndef DOVRA_TOOL_PENDING_H
#define DOVRA_TOOL_PENDING_H

#include <string>
#include <vector>

struct Output;

// Gives the library a temporary directory that lasts when the environment
// names none: on Linux /var/tmp when TMPDIR is unset and /usr/tmp is
// missing (it survives reboots, and pieces may wait for days); on Windows
// the user's temporary folder when TMPDIR is unset.
void pending_set_environment();

// Prints each collection in progress: its directory, the pieces present,
// the total if known, the age of the newest piece, and whether its
// completion was interrupted. Returns the exit status (0, or 1 when the
// per-user directory cannot be read). The library's reports go to
// `reports`' hooks, here and below.
int pending_list(bool json, Output *reports);

// The names of the collections whose completion was interrupted, in the
// listing's order. The exit status, as pending_list's.
int pending_interrupted(std::vector<std::string> &names, Output *reports);

// The directory of the collection `name`, as the listing shows it.
std::string pending_directory(const std::string &name);

// Removes the collections named in `ids` (names, or their directories as
// the listing shows them), or every one when none is named; with
// `older_than` at 0 or more, only those in which nothing changed for longer
// than that many seconds. Prints each directory removed. The exit status: 1
// when an ID names no collection or one could not be removed.
int pending_clear(const std::vector<std::string> &ids, long long older_than, Output *reports);

#endif
