// Checked allocation and ASCII case-insensitive comparison, shared by all.
#ifndef DOVRA_UTIL_H
#define DOVRA_UTIL_H

#include <cstddef>

// Never return null: when memory is exhausted the process ends with status 1.
void *checked_alloc(size_t size);
void *checked_realloc(void *block, size_t size);
char *string_dup(const char *text);

// Compare after folding ASCII a-z onto A-Z; the result is the difference of
// the folded bytes (as unsigned) where the strings first differ, 0 if equal.
int ci_strcmp(const char *a, const char *b);
int ci_strncmp(const char *a, const char *b, size_t n);

// The six white space characters of header and body text.
inline bool is_space6(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

#endif
