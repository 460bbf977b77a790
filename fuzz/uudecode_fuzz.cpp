// libFuzzer target: each input is a run of lines for uu_decode_line.
//
// The input is cut after each line feed and each NUL; every line goes in a
// block of exactly its size (its line feed or NUL last, nothing after it; a
// last line without either gets a NUL), so reading past a line's end is an
// AddressSanitizer report. All lines are decoded into one output file whose
// write buffer starts part full (the fill comes from the input), so the
// flushes fall at every offset; the output file is a block of exactly its
// size, so writing past its buffer is a report too. An input fails when the
// bytes written differ from a plain decoding of each line by the textbook
// rule, the line's missing characters counting as 0, or when a group kernel
// the processor has gives other bytes than the scalar one on the input.
#include "core/outfile.h"
#include "decode/uudecode.h"
#include "decode/uu_kernels.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void fail(const char *what)
{
    std::fprintf(stderr, "uudecode_fuzz: %s\n", what);
    std::abort();
}

// The textbook decoding of a line of `len` characters (before its line end).
void reference(const unsigned char *line, size_t len, std::string *out)
{
    if (len == 0)
        return;
    auto value = [&](size_t i) -> unsigned { return i < len ? (line[i] - 0x20u) & 0x3Fu : 0u; };
    int n = static_cast<int>(value(0));
    for (size_t i = 1; n > 0; i += 4, n -= 3) {
        unsigned a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
        out->push_back(static_cast<char>((a * 4 + b / 16) % 256));
        if (n - 1 != 0)
            out->push_back(static_cast<char>((b * 16 + c / 4) % 256));
        if (n - 1 != 0 && n - 2 != 0)
            out->push_back(static_cast<char>((c * 64 + d) % 256));
    }
}

// Every group kernel gives the scalar one's bytes on the input's groups,
// from each of its first four bytes on (they lie in a block of their size).
void check_kernels(const uint8_t *data, size_t size)
{
    const UuKernelEntry *kernels;
    size_t count = uu_kernels(&kernels);
    for (size_t skip = 0; skip < 4 && skip <= size; skip++) {
        size_t groups = (size - skip) / 4;
        unsigned char *in = static_cast<unsigned char *>(std::malloc(4 * groups + 1));
        std::memcpy(in, data + skip, 4 * groups);
        std::string want(3 * groups + UU_KERNEL_SLACK, '\0'), got = want;
        uu_groups_scalar(in, groups, reinterpret_cast<unsigned char *>(&want[0]));
        for (size_t k = 1; k < count; k++) {
            kernels[k].decode(in, groups, reinterpret_cast<unsigned char *>(&got[0]));
            if (std::memcmp(got.data(), want.data(), 3 * groups) != 0) {
                std::fprintf(stderr, "uudecode_fuzz: kernel %s\n", kernels[k].name);
                fail("a group kernel differs from the scalar one");
            }
        }
        std::free(in);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char *bytes = nullptr;
    size_t length = 0;
    std::FILE *sink = open_memstream(&bytes, &length);
    if (!sink)
        fail("no memory");
    OutFile *f = outfile_open_stream(sink);

    // The fill: up to 127 bytes short of a full buffer.
    std::string expected;
    f->used = size > 0 ? OUTFILE_BUFFER - data[0] % 128 : 0;
    std::memset(f->buffer, 'x', f->used);
    expected.assign(f->used, 'x');

    for (size_t at = size > 0 ? 1 : 0; at < size;) {
        size_t len = 0;
        while (at + len < size && data[at + len] != '\n' && data[at + len] != '\0')
            len++;
        bool ended = at + len < size;
        char *line = static_cast<char *>(std::malloc(len + 1));
        std::memcpy(line, data + at, len);
        line[len] = ended ? static_cast<char>(data[at + len]) : '\0';
        uu_decode_line(line, f);
        reference(reinterpret_cast<const unsigned char *>(line), len, &expected);
        std::free(line);
        at += len + 1;
    }

    check_kernels(data, size);
    outfile_flush(f);
    std::fflush(sink);
    if (f->written != expected.size() || length != expected.size())
        fail("the number of bytes written differs from the textbook decoding");
    if (std::memcmp(bytes, expected.data(), length) != 0)
        fail("the bytes written differ from the textbook decoding");
    std::fclose(sink);
    std::free(bytes);
    std::free(f);
    return 0;
}
