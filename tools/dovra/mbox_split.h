// Where the messages of an mbox file begin, found without reading them as
// Input does: at the "From " line that opens the file and at each "From "
// line that follows an empty line ("\n" or "\r\n" at the start of a line).
// Which is a byte pattern ("\n\nFrom ", "\n\r\nFrom "), so any stretch of
// the file can be searched on its own: a worker of extract -j N finds the
// first message of its range of an mbox so.
#ifndef DOVRA_TOOL_MBOX_SPLIT_H
#define DOVRA_TOOL_MBOX_SPLIT_H

#include <cstdint>
#include <cstdio>

// The offset of the first message that begins at `from` or after it;
// UINT64_MAX when none does before the end. *error is the errno of a read
// or seek that failed, or 0.
uint64_t mbox_message_from(std::FILE *file, uint64_t from, int *error);

#endif
