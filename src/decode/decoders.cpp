// The transfer decoders. Each works on whole runs of the reader's buffer
// where it can (bytes before the next newline may be consumed in place) and
// falls back to reader_getc for newlines, which carry the boundary test.
#include "decode/outfile.h"
#include "decode/save.h"
#include "message/reader.h"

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

// Decodes whole groups of four alphabet characters at the read position;
// stops at the first byte outside the alphabet ('=', newlines and the rest).
void base64_groups(PartReader *r, OutFile *f, bool text)
{
    const unsigned char *p;
    int32_t n = line_run(r, &p);
    const unsigned char *s = p;
    const unsigned char *end = p + n;
    const unsigned char *v = tables.base64;
    while (end - s >= 4) {
        unsigned a = v[s[0]], b = v[s[1]], c = v[s[2]], d = v[s[3]];
        if ((a | b | c | d) & 0x40)
            break;
        if (f->used + 3 > OUTFILE_BUFFER)
            outfile_flush(f);
        unsigned bits = a << 18 | b << 12 | c << 6 | d;
        unsigned char *out = f->buffer + f->used;
        out[0] = static_cast<unsigned char>(bits >> 16);
        out[1] = static_cast<unsigned char>(bits >> 8);
        out[2] = static_cast<unsigned char>(bits);
        if (!text) {
            f->used += 3;
        } else {
            for (int i = 0; i < 3; i++)
                if (out[i] != '\r')
                    f->buffer[f->used++] = out[i];
        }
        s += 4;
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

void decode_quoted_printable(PartReader *r, OutFile *f)
{
    const unsigned char *hex = tables.hex;
    for (;;) {
        // Literal text up to the next '=' or newline goes out as it is.
        const unsigned char *p;
        int32_t run = line_run(r, &p);
        if (run > 0) {
            const void *eq = std::memchr(p, '=', static_cast<size_t>(run));
            if (eq)
                run = static_cast<int32_t>(static_cast<const unsigned char *>(eq) - p);
            outfile_write(f, p, static_cast<size_t>(run));
            reader_consume(r, run);
        }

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
        if (d == READER_END) {
            outfile_putc(f, '=');
            return;
        }
        int e = reader_getc(r);
        if (d == '\r' && (e == '\n' || e == READER_END))
            continue; // soft line break of a CRLF text
        if (hex[d] != NOT_DIGIT && e != READER_END && hex[e] != NOT_DIGIT) {
            int byte = hex[d] * 16 + hex[e];
            if (byte != '\r')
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

void decode_base64(PartReader *r, OutFile *f, bool text)
{
    const unsigned char *v = tables.base64;
    int group[4];
    int count = 0;
    for (;;) {
        if (count == 0)
            base64_groups(r, f, text);
        int c = reader_getc(r);
        if (c == READER_END)
            return; // a group cut short writes nothing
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
}
