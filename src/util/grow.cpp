/*
 * Works out the new capacity first, so a refusal leaves block and capacity untouched.
 */
#include "util/grow.h"

#include "util/util.h"

bool grow_block(void **block, size_t *capacity, size_t needed, size_t element, size_t first, size_t max)
{
    if (needed <= *capacity)
        return true;
    if (needed > max || max > SIZE_MAX / element)
        return false;
    size_t c = *capacity;
    size_t step = c / 2 > first ? c / 2 : first;
    // Capacity is below needed, hence below max: the subtraction cannot wrap.
    c = step > max - c ? max : c + step;
    if (c < needed)
        c = needed;
    *block = checked_realloc(*block, c * element);
    *capacity = c;
    return true;
}
