// Compressed RTF: a 16-byte header (compressed size, raw size, "LZFu" or
// "MELA", CRC-32), then for "LZFu" groups of a control byte and eight
// items, lowest bit first: a 0 bit a literal byte, a 1 bit a big-endian
// 16-bit reference (12 bits of offset into a 4096-byte ring that starts
// with a fixed RTF prefix, 4 bits of length - 2). A reference to the
// current write position ends the data.
#include "tnef/tnef.h"

#include "decode/yenc.h"

#include "util/grow.h"
#include "util/util.h"

#include <cstring>

namespace {

const char PREFIX[] = "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern "
                      "\\fscript \\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0"
                      "\\blue0\r\n\\par \\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
enum : uint32_t { MAGIC_COMPRESSED = 0x75465A4C, MAGIC_STORED = 0x414C454D, RING = 4096 };

uint32_t le32(const unsigned char *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// CRC-32 (reflected 0xEDB88320) with the register started at 0 and no final
// inversion: the one CRC-32 with both inversions undone.
uint32_t lzfu_crc(const unsigned char *p, size_t n)
{
    return ~yenc_crc32(0xFFFFFFFFu, p, n);
}

struct Out {
    unsigned char *bytes;
    size_t size, capacity, limit;
};

bool put(Out *out, unsigned char byte)
{
    if (out->size == out->limit)
        return false;
    grow_to(&out->bytes, &out->capacity, out->size + 1, 4096, out->limit);
    out->bytes[out->size++] = byte;
    return true;
}

// False when the data ran out before the end reference.
bool decompress(const unsigned char *p, size_t n, Out *out)
{
    unsigned char ring[RING] = {};
    const size_t prefix_len = sizeof PREFIX - 1;
    std::memcpy(ring, PREFIX, prefix_len);
    size_t write = prefix_len;
    size_t at = 0;
    while (at < n) {
        unsigned control = p[at++];
        for (int bit = 0; bit < 8; bit++) {
            if (control & (1u << bit)) {
                if (n - at < 2)
                    return false;
                unsigned word = static_cast<unsigned>(p[at]) << 8 | p[at + 1];
                at += 2;
                size_t offset = word >> 4;
                size_t length = (word & 0xF) + 2;
                if (offset == write % RING)
                    return true;
                for (size_t i = 0; i < length; i++) {
                    unsigned char byte = ring[(offset + i) % RING];
                    ring[write++ % RING] = byte;
                    if (!put(out, byte))
                        return true;
                }
            } else {
                if (at == n)
                    return false;
                unsigned char byte = p[at++];
                ring[write++ % RING] = byte;
                if (!put(out, byte))
                    return true;
            }
        }
    }
    return false;
}

} // namespace

unsigned char *tnef_rtf_decompress(const unsigned char *data, size_t size, size_t limit, size_t *out_size,
                                   const char **damage)
{
    *damage = nullptr;
    if (size < 16) {
        *damage = "compressed RTF shorter than its header";
        return nullptr;
    }
    uint32_t compressed = le32(data);
    uint32_t raw = le32(data + 4);
    uint32_t magic = le32(data + 8);
    uint32_t crc = le32(data + 12);
    // The compressed size counts what follows its own field.
    size_t body = size - 16;
    if (compressed < 12 || compressed - 12 > body)
        *damage = "compressed RTF longer than its property";
    else
        body = compressed - 12;
    const unsigned char *p = data + 16;
    Out out = {nullptr, 0, 0, raw < limit ? raw : limit};
    if (magic == MAGIC_STORED) {
        size_t take = body < out.limit ? body : out.limit;
        out.bytes = static_cast<unsigned char *>(checked_alloc(take ? take : 1));
        std::memcpy(out.bytes, p, take);
        out.size = take;
        // Short only when the property holds less than both the size the
        // header gives and the limit (a cut at the limit is told below).
        if (take < out.limit && !*damage)
            *damage = "stored RTF shorter than its size";
    } else if (magic == MAGIC_COMPRESSED) {
        if (lzfu_crc(p, body) != crc && !*damage)
            *damage = "compressed RTF fails its CRC";
        if (!decompress(p, body, &out) && !*damage)
            *damage = "compressed RTF cut short";
        if (!out.bytes)
            out.bytes = static_cast<unsigned char *>(checked_alloc(1));
    } else {
        *damage = "RTF neither compressed (LZFu) nor stored (MELA)";
        return nullptr;
    }
    if (raw > limit && out.size == limit && !*damage)
        *damage = "RTF cut at its size limit";
    *out_size = out.size;
    return out.bytes;
}
