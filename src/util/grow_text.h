// A growable NUL-terminated text, the one growth rule of the parsers'
// buffers: 100 bytes at first, then 100 more or half again once large (so a
// long value is not copied over and over), given back past what the owner
// keeps between calls.
#ifndef DOVRA_UTIL_GROW_TEXT_H
#define DOVRA_UTIL_GROW_TEXT_H

#include <cstddef>

struct GrowText {
    char *data; // null until first used
    size_t used;
    size_t size;
};

// Empties it (making its first block when there is none).
void grow_text_reset(GrowText *text);
// Appends one byte, keeping a NUL after the text.
void grow_text_add(GrowText *text, char c);
// Releases a block larger than `kept` bytes; true when one was released.
bool grow_text_trim(GrowText *text, size_t kept);

#endif
