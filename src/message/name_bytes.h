// Byte strings for building decoded names.
#ifndef DOVRA_NAME_BYTES_H
#define DOVRA_NAME_BYTES_H

#include "util/util.h"

#include <cstddef>
#include <cstring>

// A growable byte string, NUL-terminated once it holds anything.
struct Bytes {
    char *data = nullptr;
    size_t used = 0;
    size_t size = 0;
};

inline void bytes_add(Bytes *b, const char *text, size_t length)
{
    if (b->used + length + 1 > b->size) {
        b->size = b->used + length + 1 + b->size / 2 + 32;
        b->data = static_cast<char *>(checked_realloc(b->data, b->size));
    }
    std::memcpy(b->data + b->used, text, length);
    b->used += length;
    b->data[b->used] = '\0';
}

inline void bytes_add1(Bytes *b, char c)
{
    bytes_add(b, &c, 1);
}

// The bytes as a string of their own (empty when there are none).
inline char *bytes_take(Bytes *b)
{
    if (!b->data)
        return string_dup("");
    char *text = b->data;
    *b = Bytes{};
    return text;
}

inline int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

#endif
