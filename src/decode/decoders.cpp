// The transfer decoders. Each works on whole runs of the reader's buffer
// where it can (bytes before the next newline may be consumed in place) and
// falls back to reader_getc for newlines, which carry the boundary test.
#include "decode/base64_kernels.h"
#include "core/outfile.h"
#include "decode/save.h"
#include "message/reader.h"

#include <cstdint>
#include <cstring>

namespace {

enum { NOT_DIGIT = 127 };

struct Tables {
    unsigned char base64[256]; // alphabet value 0-63, else NOT_DIGIT
    unsigned char hex[256];    // hex digit value 0-15, else NOT_DIGIT
    constexpr Tables() : base64(), hex()
    {
        for (int i = 0; i < 256; i++)
            base64[i] = hex[i] = NOT_DIGIT;
        for (int i = 0; i < 26; i++) {
            base64['A' + i] = static_cast<unsigned char>(i);
            base64['a' + i] = static_cast<unsigned char>(26 + i);
        }
        for (int i = 0; i < 10; i++) {
            base64['0' + i] = static_cast<unsigned char>(52 + i);
            hex['0' + i] = static_cast<unsigned char>(i);
        }
        base64[int{'+'}] = 62;
        base64[int{'/'}] = 63;
        for (int i = 0; i < 6; i++)
            hex['A' + i] = hex['a' + i] = static_cast<unsigned char>(10 + i);
    }
};

constexpr Tables tables;

// The buffered run before the next newline (possibly empty).
int32_t line_run(PartReader *r, const unsigned char **start)
{
    int32_t avail = reader_buffered(r, start);
    if (avail <= 0)
        return 0;
    const void *nl = std::memchr(*start, '\n', static_cast<size_t>(avail));
    return nl ? static_cast<int32_t>(static_cast<const unsigned char *>(nl) - *start) : avail;
}

inline void put_decoded(OutFile *f, unsigned value, bool text)
{
    value &= 0xFF;
    if (!(text && value == '\r'))
        outfile_putc(f, static_cast<int>(value));
}

// Drops the carriage returns from the `count` bytes at `bytes`; returns the
// count kept.
size_t drop_cr(unsigned char *bytes, size_t count)
{
    unsigned char *cr = static_cast<unsigned char *>(std::memchr(bytes, '\r', count));
    if (!cr)
        return count;
    unsigned char *out = cr;
    for (const unsigned char *s = cr, *end = bytes + count; s < end; s++) {
        *out = *s;
        out += *s != '\r';
    }
    return static_cast<size_t>(out - bytes);
}

// Decodes whole groups of four alphabet characters straight from the
// reader's buffer into the file's, across the line ends (at the end of a
// group) after which no boundary line can come; stops at the first other
// byte outside the alphabet ('=', a line end that ends the buffer or comes
// before a "-", ...), which the caller reads.
void base64_groups(PartReader *r, OutFile *f, bool text)
{
    const unsigned char *p;
    int32_t n = reader_buffered(r, &p);
    const unsigned char *s = p;
    const unsigned char *end = p + n;
    Base64Kernel kernel = base64_kernel();
    while (s < end) {
        if (OUTFILE_BUFFER - f->used >= BASE64_KERNEL_SLACK + 3) {
            size_t room = (OUTFILE_BUFFER - f->used - BASE64_KERNEL_SLACK) / 3;
            unsigned char *out = f->buffer + f->used;
            Base64Run run = kernel(s, static_cast<size_t>(end - s), out, room);
            s += run.read;
            f->used += text ? drop_cr(out, run.written) : run.written;
            if (run.written < 3 * room)
                break; // stopped by the input, not by the room
            continue;
        }
        // The buffer's last bytes a group at a time, so that it is written
        // out full (whole pages).
        unsigned char bytes[4];
        if (end - s >= 4 && base64_groups_scalar(s, 1, bytes) == 1) {
            outfile_write(f, bytes, text ? drop_cr(bytes, 3) : 3);
            s += 4;
        } else if (const unsigned char *next = base64_next_line(s, end)) {
            s = next;
        } else {
            break;
        }
    }
    reader_consume(r, static_cast<int32_t>(s - p));
}

// Whether any of the eight bytes of w is '=' or a newline.
inline bool has_qp_special(uint64_t w)
{
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    uint64_t eq = w ^ (ones * '='), nl = w ^ (ones * '\n');
    return (((eq - ones) & ~eq) | ((nl - ones) & ~nl)) & highs;
}

// Copies literal bytes and decodes valid escapes straight from the reader's
// buffer into the file's, up to a newline, an '=' that is not a complete
// escape in the buffer, or the end of the buffer; the caller reads those.
void quoted_printable_runs(PartReader *r, OutFile *f, bool keep_cr)
{
    const unsigned char *hex = tables.hex;
    const unsigned char *p;
    int32_t n = reader_buffered(r, &p);
    const unsigned char *s = p;
    const unsigned char *end = p + n;
    bool stopped = false;
    while (!stopped && s < end) {
        if (OUTFILE_BUFFER - f->used < 8)
            outfile_flush(f);
        // Output never outruns input here, so this window bounds both.
        size_t window = OUTFILE_BUFFER - f->used;
        const unsigned char *stop = static_cast<size_t>(end - s) < window ? end : s + window;
        unsigned char *out = f->buffer + f->used;
        while (s < stop) {
            if (stop - s >= 8) {
                uint64_t w;
                std::memcpy(&w, s, 8);
                std::memcpy(out, &w, 8);
                if (!has_qp_special(w)) {
                    s += 8;
                    out += 8;
                    continue;
                }
                while (*s != '=' && *s != '\n')
                    s++, out++;
            }
            unsigned char c = *s;
            if (c == '\n') {
                stopped = true;
                break;
            }
            if (c == '=') {
                if (end - s < 3 || ((hex[s[1]] | hex[s[2]]) & 0x40)) {
                    stopped = true;
                    break;
                }
                *out = static_cast<unsigned char>(hex[s[1]] << 4 | hex[s[2]]);
                out += keep_cr || *out != '\r';
                s += 3;
                continue;
            }
            *out++ = c;
            s++;
        }
        f->used = static_cast<size_t>(out - f->buffer);
    }
    reader_consume(r, static_cast<int32_t>(s - p));
}

} // namespace

void copy_unencoded(PartReader *r, OutFile *f)
{
    for (;;) {
        const unsigned char *p;
        int32_t run = line_run(r, &p);
        if (run > 0) {
            outfile_write(f, p, static_cast<size_t>(run));
            reader_consume(r, run);
        }
        int c = reader_getc(r);
        if (c == READER_END)
            return;
        outfile_putc(f, c);
    }
}

void decode_quoted_printable(PartReader *r, OutFile *f, bool keep_cr)
{
    const unsigned char *hex = tables.hex;
    for (;;) {
        quoted_printable_runs(r, f, keep_cr);
        int c = reader_getc(r);
        if (c == READER_END)
            return;
        if (c != '=') {
            outfile_putc(f, c);
            continue;
        }
        int d = reader_getc(r);
        if (d == '\n')
            continue; // soft line break
        if (d == READER_END)
            return; // a soft line break whose newline ends the part
        int e = reader_getc(r);
        if (d == '\r' && (e == '\n' || e == READER_END))
            continue; // soft line break of a CR LF text (its LF may end the part)
        if (hex[d] != NOT_DIGIT && e != READER_END && hex[e] != NOT_DIGIT) {
            int byte = hex[d] * 16 + hex[e];
            if (keep_cr || byte != '\r')
                outfile_putc(f, byte);
            continue;
        }
        // Not an escape: written unchanged.
        outfile_putc(f, '=');
        outfile_putc(f, d);
        if (e == READER_END)
            return;
        outfile_putc(f, e);
    }
}

bool decode_base64(PartReader *r, OutFile *f, bool text)
{
    const unsigned char *v = tables.base64;
    int group[4];
    int count = 0;
    for (;;) {
        if (count == 0)
            base64_groups(r, f, text);
        int c = reader_getc(r);
        if (c == READER_END)
            return count != 0; // a group cut short writes nothing
        if (count == 0 && c == '-')
            break; // the data is over
        if (v[c] == NOT_DIGIT && c != '=')
            continue;
        group[count++] = c;
        if (count < 4)
            continue;
        count = 0;
        if (group[0] == '=' || group[1] == '=')
            break;
        put_decoded(f, v[group[0]] << 2 | v[group[1]] >> 4, text);
        if (group[2] == '=')
            break;
        put_decoded(f, (v[group[1]] & 15) << 4 | v[group[2]] >> 2, text);
        if (group[3] == '=')
            break;
        put_decoded(f, (v[group[2]] & 3) << 6 | v[group[3]], text);
    }
    // Once the data is over, the rest of the part is read and dropped.
    reader_skip_rest(r);
    return false;
}
