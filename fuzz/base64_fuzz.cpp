// libFuzzer target: base64, every group kernel and the decoder over them.
//
// Input byte 0 picks the reads' size (1-64 bytes, or the reader's whole
// buffer) and the text flag, byte 1 how full the output buffer starts (up to
// 255 bytes short of full, so that flushes fall at every offset); the rest is
// the text. Each kernel this processor runs decodes the text, from each of
// its first four bytes on, out of a block of exactly its size (a read past it
// is an AddressSanitizer report), with room for all its groups and for a
// few, and must read and write what the scalar kernel does. Then the text is the first part of a multipart ("--b" lines)
// read through a PartReader and decoded by decode_base64, which must give
// what the rules give, byte by byte: the part ends at the newline before the
// first line that begins with "--b"; bytes outside the alphabet are skipped
// but for '-' at a group's start and '=' (which end the data); a group cut
// short writes nothing; with the text flag carriage returns are dropped.
#include "decode/base64_kernels.h"
#include "core/outfile.h"
#include "decode/save.h"
#include "message/reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void fail(const char *what)
{
    std::fprintf(stderr, "base64_fuzz: %s\n", what);
    std::abort();
}

void check_kernels(const unsigned char *text, size_t size, size_t room)
{
    const Base64KernelEntry *kernels;
    size_t count = base64_kernels(&kernels);
    for (size_t skip = 0; skip < 4 && skip <= size; skip++) {
        size_t length = size - skip, groups = room < length / 4 ? room : length / 4;
        unsigned char *in = static_cast<unsigned char *>(std::malloc(length + 1));
        std::memcpy(in, text + skip, length);
        std::vector<unsigned char> want(3 * groups + BASE64_KERNEL_SLACK), got(want.size());
        Base64Run w = base64_lines_scalar(in, length, want.data(), groups);
        for (size_t k = 1; k < count; k++) {
            Base64Run g = kernels[k].decode(in, length, got.data(), groups);
            if (g.read != w.read || g.written != w.written || std::memcmp(got.data(), want.data(), w.written) != 0) {
                std::fprintf(stderr, "base64_fuzz: kernel %s\n", kernels[k].name);
                fail("a kernel differs from the scalar one");
            }
        }
        std::free(in);
    }
}

int value(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52 : c == '+' ? 62 : c == '/' ? 63 : -1;
}

std::string reference(const std::string &message, bool text)
{
    // The part: from after the first line to the newline before "--b".
    size_t start = message.find('\n') + 1;
    size_t end = message.find("\n--b", start - 1);
    std::string out;
    unsigned char group[4];
    int count = 0;
    auto put = [&](int byte) {
        if (!(text && byte == '\r'))
            out += static_cast<char>(byte);
    };
    for (size_t i = start; i < end; i++) {
        unsigned char c = static_cast<unsigned char>(message[i]);
        if (count == 0 && c == '-')
            break;
        if (value(c) < 0 && c != '=')
            continue;
        group[count++] = c;
        if (count < 4)
            continue;
        count = 0;
        if (group[0] == '=' || group[1] == '=')
            break;
        put((value(group[0]) << 2 | value(group[1]) >> 4) & 0xFF);
        if (group[2] == '=')
            break;
        put((value(group[1]) << 4 | value(group[2]) >> 2) & 0xFF);
        if (group[3] == '=')
            break;
        put((value(group[2]) << 6 | value(group[3])) & 0xFF);
    }
    return out;
}

struct Source {
    const std::string *message;
    size_t at;
    int32_t chunk; // 0: as much as asked
};

int32_t read_source(void *data, unsigned char *dest, int32_t size)
{
    Source *s = static_cast<Source *>(data);
    size_t left = s->message->size() - s->at;
    size_t n = static_cast<size_t>(s->chunk > 0 && s->chunk < size ? s->chunk : size);
    if (n > left)
        n = left;
    std::memcpy(dest, s->message->data() + s->at, n);
    s->at += n;
    return static_cast<int32_t>(n);
}

void check_decoder(const unsigned char *text, size_t size, int32_t chunk, bool text_flag, size_t short_of_full)
{
    std::string message = "--b\n" + std::string(reinterpret_cast<const char *>(text), size) + "\n--b--\n";
    Source source = {&message, 0, chunk};
    PartReader *r = reader_open_source(read_source, &source);
    reader_push_boundary(r, "b");
    reader_skip_rest(r);
    if (reader_end_boundary(r) != BoundaryEnd::next_part)
        fail("no first part");

    char *bytes = nullptr;
    size_t length = 0;
    std::FILE *sink = open_memstream(&bytes, &length);
    if (!sink)
        fail("no memory");
    OutFile *f = outfile_open_stream(sink);
    f->used = OUTFILE_BUFFER - short_of_full;
    std::memset(f->buffer, 'x', f->used);
    std::string expected(f->used, 'x');
    expected += reference(message, text_flag);

    decode_base64(r, f, text_flag);
    if (reader_getc(r) != READER_END)
        fail("the decoder stopped before the end of the part");
    reader_close(r);
    outfile_flush(f);
    std::fflush(sink);
    if (length != expected.size() || std::memcmp(bytes, expected.data(), length) != 0)
        fail("the bytes decoded differ from the rules");
    std::fclose(sink);
    std::free(bytes);
    std::free(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    int32_t chunk = data[0] & 0x40 ? 0 : (data[0] & 0x3F) + 1;
    check_kernels(data + 2, size - 2, size);
    check_kernels(data + 2, size - 2, data[1] % 32);
    check_decoder(data + 2, size - 2, chunk, data[0] & 0x80, data[1]);
    return 0;
}
