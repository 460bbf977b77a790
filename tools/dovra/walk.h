// The files an INPUT names, in the order they are read: the file itself (a
// message or an mbox), a maildir's messages (new/ then cur/, byte order of
// the names), or a folder's files, maildirs and folders, recursively (byte
// order; names beginning with '.' and symbolic links skipped).
#ifndef DOVRA_TOOL_WALK_H
#define DOVRA_TOOL_WALK_H

#include <string>

struct Walk {
    // Reads one file; `numbered`: an mbox's messages are named PATH#N (not
    // for a maildir's files). False when it could not be read.
    bool (*read_file)(void *context, const std::string &path, bool numbered);
    // An input or a folder that cannot be read.
    void (*report)(void *context, const std::string &what, const std::string &reason);
    // Whether to stop before the next file.
    bool (*stopped)();
    void *context;
};

// False when anything could not be read (the rest is still read).
bool walk_input(const Walk &walk, const std::string &input);

#endif
