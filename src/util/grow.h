// The one growth rule of every growable block (as Lua's Mbuffer): a block
// grows by its first size at first, then by half of itself once that is
// more, so that a long value is not copied over and over; at least to what
// is needed, and never past its cap.
#ifndef DOVRA_UTIL_GROW_H
#define DOVRA_UTIL_GROW_H

#include <cstddef>
#include <cstdint>

// `*block` holds `*capacity` elements of `element` bytes; afterwards at
// least `needed` (grown by the rule from `first`, at most `max`). False,
// with the block as it was, when `needed` is past `max`.
bool grow_block(void **block, size_t *capacity, size_t needed, size_t element, size_t first, size_t max);

template <typename T, typename N>
bool grow_to(T **block, N *capacity, size_t needed, size_t first, size_t max)
{
    void *b = *block;
    size_t c = static_cast<size_t>(*capacity);
    bool ok = grow_block(&b, &c, needed, sizeof(T), first, max);
    *block = static_cast<T *>(b);
    *capacity = static_cast<N>(c);
    return ok;
}

#endif
