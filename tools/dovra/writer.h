// The command's writer: the bytes of a large output file are written on a
// thread of their own while decoding goes on, so that the system's copy of
// one block overlaps the decoding of the next. A file that fits in one
// block is written by the caller at its end, with no hand-over at all.
#ifndef DOVRA_TOOL_WRITER_H
#define DOVRA_TOOL_WRITER_H

#include "embed/embed.h"

struct Writer;

Writer *writer_new();
// Waits for what is queued, ends the thread, frees it (null: nothing).
void writer_free(Writer *writer);

// The Output's writes for a Writer (its `writes_host`).
extern const OutputWrites WRITER_WRITES;

#endif
