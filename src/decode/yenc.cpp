// yEnc decoding over whole runs of the reader's buffer: literal bytes go
// a vector at a time (yenc_kernels.h) up to an '=', a carriage return or a
// newline, escapes one by one. The CRC-32 is taken over the file's buffer before each
// flush: folded with carry-less multiplication where the processor has it,
// else by slicing-by-16 tables.
#include "decode/yenc.h"

#include "core/outfile.h"
#include "decode/yenc_kernels.h"
#include "message/reader.h"
#include "util/decimal.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Slicing-by-16 tables of the reflected polynomial 0xEDB88320.
struct CrcTables {
    uint32_t t[16][256];
    constexpr CrcTables() : t()
    {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (int s = 1; s < 16; s++)
            for (uint32_t i = 0; i < 256; i++)
                t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
};

constexpr CrcTables crc_tables;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the CRC and byte-group code assume a little-endian target");

inline uint32_t crc_byte(uint32_t crc, unsigned char b)
{
    return crc_tables.t[0][(crc ^ b) & 0xFF] ^ (crc >> 8);
}

#if defined(__x86_64__)
// Folding with carry-less multiplication (Gopal et al., "Fast CRC
// Computation for Generic Polynomials Using PCLMULQDQ Instruction", Intel
// 2009): four 128-bit lanes folded 64 bytes at a time, then into one, then
// the Barrett reduction to 32 bits. `n` is at least 64 and a multiple of 16;
// `crc` and the result are the register before its final inversion.
#define DOVRA_CLMUL __attribute__((target("pclmul,sse4.1")))

DOVRA_CLMUL inline __m128i load(const unsigned char *at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

// x times k, folded onto `next`.
DOVRA_CLMUL inline __m128i fold(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00)), next);
}

DOVRA_CLMUL uint32_t crc_fold(uint32_t crc, const unsigned char *p, size_t n)
{
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
    p += 64;
    n -= 64;
    for (; n >= 64; p += 64, n -= 64) {
        x1 = fold(x1, k1k2, load(p));
        x2 = fold(x2, k1k2, load(p + 16));
        x3 = fold(x3, k1k2, load(p + 32));
        x4 = fold(x4, k1k2, load(p + 48));
    }
    x1 = fold(x1, k3k4, x2);
    x1 = fold(x1, k3k4, x3);
    x1 = fold(x1, k3k4, x4);
    for (; n >= 16; p += 16, n -= 16)
        x1 = fold(x1, k3k4, load(p));

    // 128 bits to 64.
    __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00));
    // Barrett reduction.
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

bool has_clmul()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    return has;
}
#endif

// The CRC before its final inversion, over `n` bytes.
uint32_t crc_update(uint32_t crc, const unsigned char *p, size_t n)
{
#if defined(__x86_64__)
    if (n >= 64 && has_clmul()) {
        size_t whole = n & ~size_t{15};
        crc = crc_fold(crc, p, whole);
        p += whole;
        n -= whole;
    }
#endif
    const auto &t = crc_tables.t;
    for (; n >= 16; n -= 16, p += 16) {
        uint32_t w[4];
        std::memcpy(w, p, 16);
        w[0] ^= crc;
        crc = t[15][w[0] & 0xFF] ^ t[14][(w[0] >> 8) & 0xFF] ^ t[13][(w[0] >> 16) & 0xFF] ^ t[12][w[0] >> 24]
              ^ t[11][w[1] & 0xFF] ^ t[10][(w[1] >> 8) & 0xFF] ^ t[9][(w[1] >> 16) & 0xFF] ^ t[8][w[1] >> 24]
              ^ t[7][w[2] & 0xFF] ^ t[6][(w[2] >> 8) & 0xFF] ^ t[5][(w[2] >> 16) & 0xFF] ^ t[4][w[2] >> 24]
              ^ t[3][w[3] & 0xFF] ^ t[2][(w[3] >> 8) & 0xFF] ^ t[1][(w[3] >> 16) & 0xFF] ^ t[0][w[3] >> 24];
    }
    for (; n > 0; n--)
        crc = crc_byte(crc, *p++);
    return crc;
}

// Products of polynomials modulo the CRC's, bit-reflected as its values
// are: x^0 is the top bit.
constexpr uint32_t mult_mod_p(uint32_t a, uint32_t b)
{
    uint32_t m = 1u << 31, p = 0;
    for (;;) {
        if (a & m) {
            p ^= b;
            if ((a & (m - 1)) == 0)
                return p;
        }
        m >>= 1;
        b = b & 1 ? (b >> 1) ^ 0xEDB88320u : b >> 1;
    }
}

// x^(2^k) modulo the polynomial, k = 0 to 63.
struct PowerTable {
    uint32_t x2k[64];
    constexpr PowerTable() : x2k()
    {
        uint32_t p = 1u << 30; // x^1
        for (int k = 0; k < 64; k++) {
            x2k[k] = p;
            p = mult_mod_p(p, p);
        }
    }
};

constexpr PowerTable powers;

struct Decoder {
    OutFile *out;
    uint32_t crc;  // not yet inverted
    uint64_t size;
    bool escape;   // the last byte was an '='
    size_t crc_at; // the bytes of the file's buffer from here on are not in crc and size yet
};

// The CRC and the size take in what the file's buffer gained: whole
// buffers at a time, where the folding is fast.
void catch_up(Decoder &d)
{
    size_t used = d.out->used;
    d.crc = crc_update(d.crc, d.out->buffer + d.crc_at, used - d.crc_at);
    d.size += used - d.crc_at;
    d.crc_at = used;
}

void flush(Decoder &d)
{
    catch_up(d);
    outfile_flush(d.out);
    d.crc_at = 0;
}

inline void put_byte(Decoder &d, int c)
{
    if (d.escape) {
        d.escape = false;
        c -= 64;
    } else if (c == '=') {
        d.escape = true;
        return;
    } else if (c == '\r') {
        return;
    }
    if (d.out->used == OUTFILE_BUFFER)
        flush(d);
    d.out->buffer[d.out->used++] = static_cast<unsigned char>(c - 42);
}

// Decodes the buffered bytes straight into the file's buffer: literal runs
// by the kernel, escapes and carriage returns here, and the line ends after
// which the next line is buffered and cannot be a keyword or boundary line
// (it begins with neither '=' nor '-') as yenc_decode would take them.
// Stops at any other line end, which the caller reads.
void decode_runs(PartReader *r, Decoder &d)
{
    const unsigned char *p;
    int32_t avail = reader_buffered(r, &p);
    const unsigned char *s = p;
    const unsigned char *end = p + avail;
    OutFile *f = d.out;
    YencKernel kernel = yenc_kernel();
    while (s < end) {
        if (f->used == OUTFILE_BUFFER)
            flush(d);
        unsigned char c = *s;
        if (d.escape && c != '\n') {
            d.escape = false;
            f->buffer[f->used++] = static_cast<unsigned char>(c - 64 - 42);
            s++;
            continue;
        }
        if (c == '=') {
            d.escape = true;
            s++;
            continue;
        }
        if (c == '\r') {
            s++;
            continue;
        }
        if (c == '\n') {
            if (end - s < 2 || s[1] == '=' || s[1] == '-')
                break;
            d.escape = false;
            s++;
            continue;
        }
        // Output never outruns input, so the window bounds both.
        size_t window = OUTFILE_BUFFER - f->used;
        size_t n = static_cast<size_t>(end - s) < window ? static_cast<size_t>(end - s) : window;
        size_t plain = kernel(s, n, f->buffer + f->used);
        f->used += plain;
        s += plain;
    }
    reader_consume(r, static_cast<int32_t>(s - p));
}

bool is_keyword_line(const char *line, const char *word)
{
    size_t n = std::strlen(word);
    return std::strncmp(line, word, n) == 0 && (line[n] == ' ' || line[n] == '\r' || line[n] == '\n' || !line[n]);
}

// The decimal digits at p (at most `end`), saturating at YENC_NUMBER_MAX.
uint64_t read_decimal(const char *p, const char *end, bool *any)
{
    Decimal d = decimal_read(p, end, YENC_NUMBER_MAX);
    *any = d.digits > 0;
    return d.value;
}

// Up to eight hex digits; false when there are none or a non-digit follows
// them within the word.
bool read_hex32(const char *p, const char *end, uint32_t *value)
{
    uint32_t v = 0;
    int digits = 0;
    for (; p < end && *p != ' ' && *p != '\r' && *p != '\n'; p++) {
        char c = *p;
        int h = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (h < 0 || ++digits > 8)
            return false;
        v = v << 4 | static_cast<uint32_t>(h);
    }
    *value = v;
    return digits > 0;
}

} // namespace

uint32_t yenc_crc32(uint32_t crc, const unsigned char *bytes, size_t count)
{
    return ~crc_update(~crc, bytes, count);
}

uint32_t yenc_crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b)
{
    // crc_a times x^(8 * length_b), plus crc_b.
    uint32_t factor = 1u << 31;
    uint64_t bits = length_b;
    for (int k = 3; bits && k < 64; bits >>= 1, k++)
        if (bits & 1)
            factor = mult_mod_p(powers.x2k[k], factor);
    return mult_mod_p(factor, crc_a) ^ crc_b;
}

void yenc_read_keys(const char *line, size_t length, YencKeys *k)
{
    std::memset(k, 0, sizeof *k);
    const char *end = line + length;
    const char *p = line;
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\t'))
            p++;
        const char *key = p;
        while (p < end && *p != '=' && *p != ' ' && *p != '\t')
            p++;
        if (p >= end || *p != '=') {
            while (p < end && *p != ' ' && *p != '\t')
                p++;
            continue;
        }
        size_t key_len = static_cast<size_t>(p - key);
        const char *value = ++p;
        if (key_len == 4 && std::strncmp(key, "name", 4) == 0) {
            const char *stop = end;
            while (stop > value && (stop[-1] == '\n' || stop[-1] == '\r' || stop[-1] == ' ' || stop[-1] == '\t'))
                stop--;
            size_t n = static_cast<size_t>(stop - value);
            if (n > sizeof k->name - 1)
                n = sizeof k->name - 1;
            std::memcpy(k->name, value, n);
            k->name[n] = '\0';
            return;
        }
        while (p < end && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
            p++;
        bool any;
        auto key_is = [&](const char *w) { return key_len == std::strlen(w) && std::strncmp(key, w, key_len) == 0; };
        if (key_is("part")) {
            k->part = read_decimal(value, p, &any);
            k->has_part = any;
        } else if (key_is("total")) {
            k->total = read_decimal(value, p, &any);
            k->has_total = any;
        } else if (key_is("size")) {
            k->size = read_decimal(value, p, &any);
            k->has_size = any;
        } else if (key_is("begin")) {
            k->begin = read_decimal(value, p, &any);
            k->has_begin = any;
        } else if (key_is("end")) {
            k->end = read_decimal(value, p, &any);
            k->has_end = any;
        } else if (key_is("crc32")) {
            k->has_crc32 = read_hex32(value, p, &k->crc32);
        } else if (key_is("pcrc32")) {
            k->has_pcrc32 = read_hex32(value, p, &k->pcrc32);
        }
    }
}

void yenc_drop_line_rest(PartReader *r, const char *line, size_t length)
{
    if (length > 0 && line[length - 1] == '\n')
        return;
    char rest[YENC_LINE];
    for (int len; (len = reader_getline(rest, sizeof rest, r)) > 0;)
        if (rest[len - 1] == '\n')
            return;
}

void yenc_decode(PartReader *r, OutFile *out, YencData *data)
{
    Decoder d = {out, 0xFFFFFFFFu, 0, false, out->used};
    data->ended = false;
    data->trailer_length = 0;
    data->trailer[0] = '\0';
    for (;;) {
        // A line's start: "=y" opens a keyword line.
        d.escape = false;
        int c = reader_getc(r);
        if (c == READER_END)
            break;
        if (c == '=') {
            int e = reader_getc(r);
            if (e == READER_END)
                break;
            if (e == '\n')
                continue;
            if (e == 'y') {
                char *t = data->trailer;
                t[0] = '=';
                t[1] = 'y';
                int len = reader_getline(t + 2, YENC_LINE - 2, r);
                size_t length = 2 + static_cast<size_t>(len);
                t[length] = '\0';
                yenc_drop_line_rest(r, t, length);
                if (is_keyword_line(t, "=yend")) {
                    data->ended = true;
                    data->trailer_length = length;
                    break;
                }
                t[0] = '\0';
                continue;
            }
            d.escape = true;
            put_byte(d, e);
        } else if (c != '\n') {
            put_byte(d, c);
        } else {
            continue;
        }
        for (;;) {
            decode_runs(r, d);
            c = reader_getc(r);
            if (c == READER_END || c == '\n')
                break;
            put_byte(d, c);
        }
        if (c == READER_END)
            break;
    }
    catch_up(d);
    data->size = d.size;
    data->crc32 = ~d.crc;
}
