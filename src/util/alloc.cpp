// Allocation that ends the process instead of returning null.
#include "util/util.h"

#include <cstdlib>
#include <cstring>

void *checked_alloc(size_t size)
{
    // malloc(0) may return null, which the check below would mistake for exhausted memory.
    void *block = std::malloc(size ? size : 1);
    if (!block)
        std::exit(1);
    return block;
}

void *checked_realloc(void *block, size_t size)
{
    // A size of 0 could free the block and return null; one byte keeps it valid.
    void *grown = std::realloc(block, size ? size : 1);
    if (!grown)
        std::exit(1);
    return grown;
}

char *string_dup(const char *text)
{
    size_t size = std::strlen(text) + 1;
    char *copy = static_cast<char *>(checked_alloc(size));
    std::memcpy(copy, text, size);
    return copy;
}
