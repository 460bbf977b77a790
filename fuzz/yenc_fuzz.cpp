// libFuzzer target: each input is a run of yEnc data lines for yenc_decode.
//
// The first byte sets how many bytes each read of the source gives (1 to
// 64, or all), so the runs the decoder takes from the reader's buffer end
// at every offset; the second sets how full the output buffer starts, so
// its flushes fall everywhere too. The source hands out copies from a block
// of exactly the input's size, and the output is a memory stream; the
// bytes written, their count and CRC-32 are compared with a plain decoding
// of the same lines, the CRC-32 of the bytes cut in two is combined back,
// and the keyword reader runs over every line. Every run kernel the
// processor has must give the scalar one's bytes on the input.
#include "core/outfile.h"
#include "decode/yenc.h"
#include "decode/yenc_kernels.h"
#include "message/reader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void fail(const char *what)
{
    std::fprintf(stderr, "yenc_fuzz: %s\n", what);
    std::abort();
}

struct Source {
    const unsigned char *data;
    size_t size, at, step;
};

int32_t source_read(void *p, unsigned char *dest, int32_t size)
{
    Source *s = static_cast<Source *>(p);
    size_t n = s->size - s->at;
    if (n > s->step)
        n = s->step;
    if (n > static_cast<size_t>(size))
        n = static_cast<size_t>(size);
    std::memcpy(dest, s->data + s->at, n);
    s->at += n;
    return static_cast<int32_t>(n);
}

// The plain decoding: line by line, "=y" lines skipped and "=yend" ending
// the data, an escape never crossing a newline.
void reference(const unsigned char *p, size_t size, std::string *out, bool *ended)
{
    *ended = false;
    size_t at = 0;
    while (at < size) {
        size_t len = 0;
        while (at + len < size && p[at + len] != '\n')
            len++;
        const unsigned char *line = p + at;
        at += len + 1;
        if (len >= 2 && line[0] == '=' && line[1] == 'y') {
            if (len >= 5 && std::memcmp(line, "=yend", 5) == 0
                && (len == 5 || line[5] == ' ' || line[5] == '\r' || line[5] == '\0')) {
                *ended = true;
                return;
            }
            continue;
        }
        bool escape = false;
        for (size_t i = 0; i < len; i++) {
            unsigned char c = line[i];
            if (escape) {
                out->push_back(static_cast<char>(c - 106));
                escape = false;
            } else if (c == '=') {
                escape = true;
            } else if (c != '\r') {
                out->push_back(static_cast<char>(c - 42));
            }
        }
    }
}

// Every run kernel gives the scalar one's count and bytes on the body, from
// each of its first eight bytes on (the body lies in a block of its size).
void check_kernels(const unsigned char *body, size_t size)
{
    const YencKernelEntry *kernels;
    size_t count = yenc_kernels(&kernels);
    std::string want(size, '\0'), got(size, '\0');
    for (size_t skip = 0; skip < 8 && skip <= size; skip++) {
        size_t n = size - skip;
        unsigned char *w = reinterpret_cast<unsigned char *>(&want[0]), *g = reinterpret_cast<unsigned char *>(&got[0]);
        size_t want_count = yenc_run_scalar(body + skip, n, w);
        for (size_t k = 1; k < count; k++) {
            if (kernels[k].decode(body + skip, n, g) != want_count || std::memcmp(g, w, want_count) != 0) {
                std::fprintf(stderr, "yenc_fuzz: kernel %s\n", kernels[k].name);
                fail("a run kernel differs from the scalar one");
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    size_t step = data[0] % 65 == 0 ? size : data[0] % 65;
    size_t fill = data[1] % 128;
    const unsigned char *body = data + 2;
    size_t body_size = size - 2;

    unsigned char *copy = static_cast<unsigned char *>(std::malloc(body_size ? body_size : 1));
    std::memcpy(copy, body, body_size);
    Source src = {copy, body_size, 0, step};
    PartReader *r = reader_open_source(source_read, &src);

    char *bytes = nullptr;
    size_t length = 0;
    std::FILE *sink = open_memstream(&bytes, &length);
    OutFile *f = outfile_open_stream(sink);
    f->used = OUTFILE_BUFFER - fill;
    std::memset(f->buffer, 'x', f->used);
    std::string expected(f->used, 'x');

    YencData got;
    yenc_decode(r, f, &got);
    reader_close(r);
    outfile_flush(f);
    std::fflush(sink);

    bool ended;
    size_t before = expected.size();
    reference(copy, body_size, &expected, &ended);
    const unsigned char *decoded = reinterpret_cast<const unsigned char *>(expected.data()) + before;
    if (got.ended != ended)
        fail("the =yend line is found differently");
    if (got.size != expected.size() - before || length != expected.size())
        fail("the number of bytes written differs from the plain decoding");
    if (std::memcmp(bytes, expected.data(), length) != 0)
        fail("the bytes written differ from the plain decoding");
    if (got.crc32 != yenc_crc32(0, decoded, got.size))
        fail("the CRC-32 differs from the one of the bytes written");
    size_t cut = got.size ? data[1] * 7919u % got.size : 0;
    if (yenc_crc32_combine(yenc_crc32(0, decoded, cut), yenc_crc32(0, decoded + cut, got.size - cut), got.size - cut)
        != got.crc32)
        fail("the CRC-32 of two runs combined differs from the one of both");
    if (got.ended) {
        YencKeys keys;
        yenc_read_keys(got.trailer, got.trailer_length, &keys);
    }
    for (size_t at = 0; at < body_size;) {
        size_t len = 0;
        while (at + len < body_size && copy[at + len] != '\n')
            len++;
        unsigned char *line = static_cast<unsigned char *>(std::malloc(len ? len : 1));
        std::memcpy(line, copy + at, len);
        YencKeys keys;
        yenc_read_keys(reinterpret_cast<char *>(line), len, &keys);
        std::free(line);
        at += len + 1;
    }
    check_kernels(copy, body_size);
    outfile_close(f);
    std::fclose(sink);
    std::free(bytes);
    std::free(copy);
    return 0;
}
