/*
 * Keeps a NUL after the text through every append; trimming drops the text too, so reset before
 * reading data again.
 */
#include "util/grow.h"
#include "util/grow_text.h"

#include "util/util.h"

#include <cstdlib>

void grow_text_reset(GrowText *t)
{
    if (!t->data) {
        t->size = 100;
        t->data = static_cast<char *>(checked_alloc(t->size));
    }
    t->used = 0;
    t->data[0] = '\0';
}

void grow_text_add(GrowText *t, char c)
{
    // Room for the new byte and its NUL.
    grow_to(&t->data, &t->size, t->used + 2, 100, SIZE_MAX);
    t->data[t->used++] = c;
    t->data[t->used] = '\0';
}

bool grow_text_trim(GrowText *t, size_t kept)
{
    if (t->size <= kept)
        return false;
    std::free(t->data);
    *t = {nullptr, 0, 0};
    return true;
}
