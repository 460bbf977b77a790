// uudecoding of one line. Every character stands for (c - 0x20) & 0x3F, so
// the blank and the backquote are both 0; the first gives the count, each
// following group of four gives three bytes, of which the count keeps as
// many as it has left.
#include "decode/uudecode.h"

#include "decode/outfile.h"

#include <cstring>

namespace {

enum { MAX_COUNT = 63, MAX_CHARS = (MAX_COUNT + 2) / 3 * 4 };

struct Values {
    unsigned char of[256];
    constexpr Values() : of()
    {
        for (int i = 0; i < 256; i++)
            of[i] = static_cast<unsigned char>((i - 0x20) & 0x3F);
    }
};

constexpr Values values;

inline bool ends_line(unsigned char c)
{
    return c == '\n' || c == '\0';
}

} // namespace

void uu_decode_line(const char *line, OutFile *f)
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(line);
    if (!f || ends_line(*s))
        return;
    size_t count = values.of[*s++];
    if (count == 0)
        return;

    // The values of the characters the count needs; those the line lacks
    // stand as 0.
    size_t need = (count + 2) / 3 * 4;
    unsigned char v[MAX_CHARS];
    size_t have = 0;
    for (; have < need && !ends_line(s[have]); have++)
        v[have] = values.of[s[have]];
    std::memset(v + have, 0, need - have);

    // Whole groups go straight into the file's buffer; the bytes past the
    // count (at most two) are written there but not kept.
    if (OUTFILE_BUFFER - f->used < MAX_CHARS / 4 * 3)
        outfile_flush(f);
    unsigned char *out = f->buffer + f->used;
    for (size_t i = 0; i < need; i += 4, out += 3) {
        out[0] = static_cast<unsigned char>(v[i] << 2 | v[i + 1] >> 4);
        out[1] = static_cast<unsigned char>(v[i + 1] << 4 | v[i + 2] >> 2);
        out[2] = static_cast<unsigned char>(v[i + 2] << 6 | v[i + 3]);
    }
    f->used += count;
}
