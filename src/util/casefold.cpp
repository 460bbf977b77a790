// Case-insensitive comparison through a folding table of ASCII letters only.
#include "util/util.h"

namespace {

struct FoldTable {
    unsigned char to_upper[256];
    constexpr FoldTable() : to_upper()
    {
        // 'a' (97) becomes 'A' (65); bytes from 0x80 up map to themselves, whatever the locale.
        for (int i = 0; i < 256; i++)
            to_upper[i] = static_cast<unsigned char>(i >= 'a' && i <= 'z' ? i - 32 : i);
    }
};

constexpr FoldTable fold;

} // namespace

int ci_strcmp(const char *a, const char *b)
{
    // Read as unsigned, since a negative char would index before the table.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
    for (;; p++, q++) {
        int d = fold.to_upper[*p] - fold.to_upper[*q];
        // With d at 0, a terminator in p means q ends here too, so testing one side is enough.
        if (d != 0 || *p == 0)
            return d;
    }
}

int ci_strncmp(const char *a, const char *b, size_t n)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
    // At most n bytes are compared; n of 0 gives 0, as for equal strings.
    for (; n > 0; n--, p++, q++) {
        int d = fold.to_upper[*p] - fold.to_upper[*q];
        if (d != 0 || *p == 0)
            return d;
    }
    return 0;
}
