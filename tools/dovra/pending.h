// Where the pieces of split content wait between runs, and `dovra pending`,
// which lists the collections still waiting for pieces.
#ifndef DOVRA_TOOL_PENDING_H
#define DOVRA_TOOL_PENDING_H

// Gives the library a temporary directory that lasts when the environment
// names none: on Linux /var/tmp when TMPDIR is unset and /usr/tmp is
// missing (it survives reboots, and pieces may wait for days); on Windows
// the user's temporary folder when TMPDIR is unset.
void pending_set_environment();

// Prints each collection in progress: its directory, the pieces present,
// the total if known, and the age of the newest piece. Returns the exit
// status (0, or 1 when the per-user directory cannot be read).
int pending_list(bool json);

#endif
