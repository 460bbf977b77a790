// uudecoding of one line. Every character stands for (c - 0x20) & 0x3F, so
// the blank and the backquote are both 0; the first gives the count, each
// following group of four gives three bytes, of which the count keeps as
// many as it has left.
#include "decode/uudecode.h"

#include "core/outfile.h"
#include "decode/uu_kernels.h"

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

void uu_decode_line_n(const char *line, size_t length, OutFile *f)
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(line);
    if (!f || length == 0 || ends_line(*s))
        return;
    size_t count = values.of[*s++];
    length--;
    if (count == 0)
        return;

    // The characters the count needs, as far as the line has them: up to
    // its newline or NUL, never past `length`.
    size_t need = (count + 2) / 3 * 4;
    size_t have = need < length ? need : length;
    if (const void *nl = std::memchr(s, '\n', have))
        have = static_cast<size_t>(static_cast<const unsigned char *>(nl) - s);
    if (const void *nul = std::memchr(s, '\0', have))
        have = static_cast<size_t>(static_cast<const unsigned char *>(nul) - s);

    // Whole groups go straight into the file's buffer; the bytes past the
    // count (at most two, and a kernel's slack) are written there but not
    // kept.
    // Near its end, the buffer gets the line's bytes by a copy, so that it
    // is written out full (whole pages).
    unsigned char near_end[MAX_CHARS / 4 * 3 + UU_KERNEL_SLACK];
    bool direct = OUTFILE_BUFFER - f->used >= sizeof near_end;
    unsigned char *out = direct ? f->buffer + f->used : near_end;
    if (have == need) {
        uu_kernel()(s, need / 4, out);
    } else {
        // A line shorter than its count: the characters it lacks stand as 0.
        unsigned char v[MAX_CHARS];
        for (size_t i = 0; i < have; i++)
            v[i] = values.of[s[i]];
        std::memset(v + have, 0, need - have);
        for (size_t i = 0; i < need; i += 4, out += 3) {
            out[0] = static_cast<unsigned char>(v[i] << 2 | v[i + 1] >> 4);
            out[1] = static_cast<unsigned char>(v[i + 1] << 4 | v[i + 2] >> 2);
            out[2] = static_cast<unsigned char>(v[i + 2] << 6 | v[i + 3]);
        }
    }
    if (direct)
        f->used += count;
    else
        outfile_write(f, near_end, count);
}

void uu_decode_line(const char *line, OutFile *f)
{
    // Only the line's own characters are looked at: up to its newline or NUL.
    size_t length = 0;
    while (length <= MAX_CHARS && !ends_line(static_cast<unsigned char>(line[length])))
        length++;
    uu_decode_line_n(line, length, f);
}
