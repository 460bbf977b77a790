// libFuzzer target: each input after its first byte is a header block (and
// what follows it), read by headers_read through a reader whose source
// hands out chunks of 1 to 64 bytes (the first byte says how many) from a
// copy of the input in a block of exactly its size. The values found, and
// the text after the colon of every Content-Transfer-Encoding line, are
// each copied, from where they begin to the block's end, into a block of
// exactly that size with its NUL, and read by the field parsers there, so
// that a read past the text is an ASan report.
//
// Besides the sanitizers, an input fails when the block does not begin with
// a newline or holds a field outside it, when the encoding found is not
// the one the last Content-Transfer-Encoding line gives, or when a parser
// returns text without its NUL.
#include "message/fields.h"
#include "message/headers.h"
#include "message/reader.h"
#include "util/util.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Source {
    const unsigned char *data;
    size_t size;
    size_t pos;
    size_t chunk;
};

int32_t source_read(void *data, unsigned char *dest, int32_t size)
{
    Source *s = static_cast<Source *>(data);
    size_t n = s->size - s->pos;
    if (n > s->chunk)
        n = s->chunk;
    if (n > static_cast<size_t>(size))
        n = static_cast<size_t>(size);
    std::memcpy(dest, s->data + s->pos, n);
    s->pos += n;
    return static_cast<int32_t>(n);
}

// The text from `p` to the block's end, with its NUL, in a block of exactly
// that size (freed by the caller).
char *exact_copy(const char *p, const HeaderFields &f)
{
    size_t n = static_cast<size_t>(f.block + f.block_length - p);
    char *copy = static_cast<char *>(std::malloc(n + 1));
    std::memcpy(copy, p, n);
    copy[n] = '\0';
    return copy;
}

void inside(const char *p, const HeaderFields &f)
{
    if (p && (p < f.block || p > f.block + f.block_length))
        std::abort(); // a field outside the block
}

void parse_value(const char *value)
{
    const char *type = value;
    char **params = content_type_parse(&type);
    if (std::strlen(type) > (1u << 30))
        std::abort();
    for (const char *name : {"name", "boundary", "id", "number", "total", "charset", "filename*"})
        if (const char *v = param_get(params, name))
            (void)std::strlen(v);
    if (const char *name = disposition_filename(value))
        (void)std::strlen(name);
    (void)encoding_parse(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    std::vector<unsigned char> text(data + 1, data + size);
    unsigned char *exact = static_cast<unsigned char *>(std::malloc(text.size() + 1));
    if (!text.empty())
        std::memcpy(exact, text.data(), text.size());
    Source s{exact, text.size(), 0, 1 + static_cast<size_t>(data[0] % 64)};
    PartReader *r = reader_open_source(source_read, &s);
    HeaderFields f = headers_read(r);

    if (f.block_length < 1 || f.block[0] != '\n' || f.block[f.block_length] != '\0')
        std::abort();
    inside(f.subject, f);
    inside(f.content_type, f);
    inside(f.disposition, f);

    TransferEncoding last = TransferEncoding::none;
    const char *end = f.block + f.block_length;
    for (const char *p = f.block; p; p = static_cast<const char *>(std::memchr(p + 1, '\n', static_cast<size_t>(end - p - 1)))) {
        if (end - p > 26 && ci_strncmp(p + 1, "content-transfer-encoding:", 26) == 0) {
            char *copy = exact_copy(p + 27, f);
            last = encoding_parse(copy);
            std::free(copy);
        }
    }
    if (last != f.encoding)
        std::abort(); // the last Content-Transfer-Encoding line decides

    for (const char *value : {f.subject, f.content_type, f.disposition})
        if (value) {
            char *copy = exact_copy(value, f);
            parse_value(copy);
            std::free(copy);
        }

    char body[512];
    while (reader_read(r, body, sizeof body) > 0) {
    }
    reader_close(r);
    headers_trim();
    fields_trim();
    std::free(exact);
    return 0;
}
