// The base64 kernels: runs of whole groups of four alphabet characters,
// across the line ends between them, decoded three bytes a group, scalar and
// with the vector units the processor has, all giving the same bytes. The
// decoder picks the fastest at run time.
#ifndef DOVRA_BASE64_KERNELS_H
#define DOVRA_BASE64_KERNELS_H

#include <cstddef>

// Bytes a kernel may store past the output of the groups it decodes.
enum { BASE64_KERNEL_SLACK = 64 };

struct Base64Run {
    size_t read;    // bytes of the input taken
    size_t written; // bytes decoded: three a group
};

// Decodes the groups of in[0, n) into `out`, at most `groups` of them, and
// takes a line end (LF or CR LF) that follows a whole group when a byte
// other than '-' follows it within the input (so that no boundary line can
// begin there); stops before any other byte outside the alphabet ('=', a
// line end before '-' or at the input's end, a group cut by a line end,
// ...). Reads nothing at or past n; `out` must have room for 3 * groups +
// BASE64_KERNEL_SLACK bytes.
typedef Base64Run (*Base64Kernel)(const unsigned char *in, size_t n, unsigned char *out, size_t groups);

struct Base64KernelEntry {
    const char *name;
    Base64Kernel decode;
};

// The kernels this processor can run, the scalar one first, the fastest
// last; returns how many.
size_t base64_kernels(const Base64KernelEntry **list);

// The fastest of them.
Base64Kernel base64_kernel();

Base64Run base64_lines_scalar(const unsigned char *in, size_t n, unsigned char *out, size_t groups);

// The kernels' common parts. Decodes at most `groups` groups from `in`,
// none past the first holding a byte outside the alphabet; returns how many.
// Writes one byte past their output.
size_t base64_groups_scalar(const unsigned char *in, size_t groups, unsigned char *out);

// Where the line end at `s` (LF or CR LF) leads, when a byte other than
// '-' follows it before `end`; else null.
inline const unsigned char *base64_next_line(const unsigned char *s, const unsigned char *end)
{
    if (*s == '\r' && end - s > 1)
        s++;
    if (*s != '\n' || end - s < 2 || s[1] == '-')
        return nullptr;
    return s + 1;
}

// The line walk of a kernel over its group loop `Groups` (which has the
// contract of base64_groups_scalar but for the slack it needs).
template <size_t (*Groups)(const unsigned char *, size_t, unsigned char *)>
__attribute__((always_inline)) inline Base64Run base64_walk_lines(const unsigned char *in, size_t n, unsigned char *out,
                                                                  size_t groups)
{
    const unsigned char *s = in, *end = in + n;
    size_t done = 0;
    for (;;) {
        size_t whole = static_cast<size_t>(end - s) / 4;
        size_t want = whole < groups - done ? whole : groups - done;
        size_t got = Groups(s, want, out + 3 * done);
        s += 4 * got;
        done += got;
        const unsigned char *next = got < want ? base64_next_line(s, end) : nullptr;
        if (!next)
            return {static_cast<size_t>(s - in), 3 * done};
        s = next;
    }
}

#endif
