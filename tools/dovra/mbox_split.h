// Where the messages of an mbox file lie, found without reading them as
// Input does: a message begins at the "From " line at the start of the
// file and at each "From " line that follows an empty line ("\n" or
// "\r\n" at the start of a line), and runs to the next. The empty line
// before a "From " line is inside the range; Input's reader drops it.
#ifndef DOVRA_TOOL_MBOX_SPLIT_H
#define DOVRA_TOOL_MBOX_SPLIT_H

#include <cstdint>
#include <cstdio>

struct MboxSplit {
    // Told of each message in turn: its offset and length in the file.
    void (*message)(void *context, uint64_t offset, uint64_t length);
    // Whether to stop before reading on.
    bool (*stopped)();
    void *context;
};

// Reads `file` from its start (which begins with "From ") to its end. The
// errno of a read that failed, or 0; the messages found before it were
// told.
int mbox_split(std::FILE *file, const MboxSplit &split);

#endif
