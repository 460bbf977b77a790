// BinHex 4.0 decoding: characters to bytes, bytes through the run-length
// code, and the byte stream through its stages (header, data fork, resource
// fork), each checked by its CRC.
#include "decode/binhex.h"

#include "core/outfile.h"
#include "core/context.h"
#include "core/output.h"
#include "message/reader.h"
#include "platform/charsets.h"
#include "platform/platform.h"
#include "util/util.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

enum { NOT_LETTER = 0xFF, RUN_ESCAPE = 0x90, NAME_MAX = 63, LINE_SIZE = 1024 };

// The header after the name: version, type, creator, flags, data length,
// resource length.
enum { HEADER_REST = 1 + 4 + 4 + 2 + 4 + 4 };

constexpr char ALPHABET[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";

struct Tables {
    unsigned char value[256];
    uint16_t crc[256];
    constexpr Tables() : value(), crc()
    {
        for (int i = 0; i < 256; i++)
            value[i] = NOT_LETTER;
        for (int i = 0; i < 64; i++)
            value[static_cast<unsigned char>(ALPHABET[i])] = static_cast<unsigned char>(i);
        for (int i = 0; i < 256; i++) {
            uint16_t c = static_cast<uint16_t>(i << 8);
            for (int bit = 0; bit < 8; bit++)
                c = static_cast<uint16_t>(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
            crc[i] = c;
        }
    }
};

constexpr Tables tables;

inline uint16_t crc_add(uint16_t crc, unsigned char byte)
{
    return static_cast<uint16_t>((crc << 8) ^ tables.crc[(crc >> 8) ^ byte]);
}

enum class Stage { name_length, header, header_crc, data, data_crc, rsrc, rsrc_crc, done };

} // namespace

struct BinHex {
    CallContext *ctx;
    bool started;        // the opening colon was met
    bool ended;          // the closing colon or a foreign character was met
    uint32_t bits;       // pending bits of the characters, `nbits` of them
    int nbits;
    bool escape;         // a run escape waits for its count
    int last;            // the byte before, which a run repeats; -1: none
    Stage stage;
    uint16_t crc;        // of the current stage's bytes
    uint16_t stored;     // the CRC read after them
    uint32_t left;       // bytes still to come in this stage
    unsigned char header[1 + NAME_MAX + HEADER_REST]; // the name length byte first
    size_t header_used;
    size_t name_length;
    char *name;          // from the header, from checked_alloc; null before it
    bool header_bad;
    uint32_t data_length, rsrc_length;
    OutFile *out;        // the fork being written
    char *out_name;      // its name (null: generated)
};

namespace {

uint32_t be32(const unsigned char *p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The name a problem is reported under: the file's path, else its name.
void report(const BinHex &b, const char *reason)
{
    const char *name = b.out && b.out->path ? b.out->path : b.out_name ? b.out_name : "(generated name)";
    output_problem(b.ctx ? b.ctx->output : nullptr, name, reason);
}

void open_fork(BinHex &b, bool resource)
{
    const char *base = b.name && b.name[0] ? b.name : nullptr;
    if (resource && base) {
        size_t n = std::strlen(base);
        b.out_name = static_cast<char *>(checked_alloc(n + sizeof ".rsrc"));
        std::memcpy(b.out_name, base, n);
        std::memcpy(b.out_name + n, ".rsrc", sizeof ".rsrc");
    } else {
        b.out_name = base ? string_dup(base) : nullptr;
    }
    CallContext *ctx = b.ctx;
    b.out = ctx ? output_open(ctx->output, b.out_name, "application/mac-binhex40") : outfile_open_counter();
}

void close_fork(BinHex &b)
{
    outfile_close(b.out);
    b.out = nullptr;
    std::free(b.out_name);
    b.out_name = nullptr;
}

// The header's name, Mac OS Roman, as UTF-8 when the settings decode names
// (and the system converts it); else its bytes as they are.
char *header_name(const BinHex &b)
{
    const char *bytes = reinterpret_cast<const char *>(b.header + 1);
    size_t n = b.name_length;
    bool ascii = true;
    for (size_t i = 0; i < n; i++)
        ascii = ascii && static_cast<unsigned char>(bytes[i]) < 0x80;
    if (!ascii && b.ctx && b.ctx->settings->decode_names) {
        size_t length;
        if (char *utf8 = platform_to_utf8("MACINTOSH", bytes, n, &length))
            return utf8;
    }
    char *name = static_cast<char *>(checked_alloc(n + 1));
    std::memcpy(name, bytes, n);
    name[n] = '\0';
    return name;
}

// The header is whole: its fields, then the data fork.
void header_read(BinHex &b)
{
    b.name = header_name(b);
    const unsigned char *rest = b.header + 1 + b.name_length;
    b.data_length = be32(rest + 11);
    b.rsrc_length = be32(rest + 15);
}

void fork_done(BinHex &b, const char *reason)
{
    if (b.stored != b.crc && b.out)
        report(b, reason);
    close_fork(b);
}

void start_resource(BinHex &b)
{
    b.stage = Stage::rsrc;
    b.left = b.rsrc_length;
    b.crc = 0;
    if (b.left > 0)
        open_fork(b, true);
    else
        b.stage = Stage::rsrc_crc, b.left = 2;
}

// One byte of the decoded stream.
void take_byte(BinHex &b, unsigned char byte)
{
    switch (b.stage) {
    case Stage::name_length:
        b.name_length = byte <= NAME_MAX ? size_t{byte} : size_t{NAME_MAX};
        b.header[0] = byte;
        b.header_used = 1;
        b.crc = crc_add(0, byte);
        b.left = static_cast<uint32_t>(b.name_length + HEADER_REST);
        b.stage = Stage::header;
        if (byte > NAME_MAX)
            b.header_bad = true;
        return;
    case Stage::header:
        b.header[b.header_used++] = byte;
        b.crc = crc_add(b.crc, byte);
        if (--b.left == 0) {
            header_read(b);
            b.stage = Stage::header_crc;
            b.left = 2;
            b.stored = 0;
        }
        return;
    case Stage::header_crc:
    case Stage::data_crc:
    case Stage::rsrc_crc:
        b.stored = static_cast<uint16_t>(b.stored << 8 | byte);
        if (--b.left > 0)
            return;
        if (b.stage == Stage::header_crc) {
            if (b.stored != b.crc)
                b.header_bad = true;
            open_fork(b, false);
            if (b.header_bad)
                report(b, "BinHex header CRC does not match");
            b.stage = Stage::data;
            b.left = b.data_length;
            b.crc = 0;
            if (b.left == 0)
                b.stage = Stage::data_crc, b.left = 2, b.stored = 0;
        } else if (b.stage == Stage::data_crc) {
            fork_done(b, "BinHex data fork CRC does not match");
            b.stored = 0;
            start_resource(b);
        } else {
            fork_done(b, "BinHex resource fork CRC does not match");
            b.stage = Stage::done;
        }
        return;
    case Stage::data:
    case Stage::rsrc:
        if (b.out) // null when the file could not be made
            outfile_putc(b.out, byte);
        b.crc = crc_add(b.crc, byte);
        if (--b.left == 0) {
            b.stage = b.stage == Stage::data ? Stage::data_crc : Stage::rsrc_crc;
            b.left = 2;
            b.stored = 0;
        }
        return;
    case Stage::done:
        return;
    }
}

// One byte before the run-length code.
void take_coded(BinHex &b, unsigned char byte)
{
    if (b.escape) {
        b.escape = false;
        if (byte == 0) {
            b.last = RUN_ESCAPE;
            take_byte(b, RUN_ESCAPE);
        } else if (b.last >= 0) {
            // The byte before counts as one of the run.
            for (int i = 1; i < byte && b.stage != Stage::done; i++)
                take_byte(b, static_cast<unsigned char>(b.last));
        }
    } else if (byte == RUN_ESCAPE) {
        b.escape = true;
    } else {
        b.last = byte;
        take_byte(b, byte);
    }
}

} // namespace

BinHex *binhex_start(CallContext *ctx)
{
    BinHex *b = static_cast<BinHex *>(checked_alloc(sizeof(BinHex)));
    std::memset(b, 0, sizeof *b);
    b->ctx = ctx;
    b->last = -1;
    b->stage = Stage::name_length;
    return b;
}

bool binhex_feed(BinHex *b, const char *text, size_t length)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *end = p + length;
    if (!b->started) {
        const void *colon = std::memchr(p, ':', length);
        if (!colon)
            return !b->ended;
        b->started = true;
        p = static_cast<const unsigned char *>(colon) + 1;
    }
    for (; p < end && !b->ended; p++) {
        unsigned v = tables.value[*p];
        if (v == NOT_LETTER) {
            if (*p == '\n' || *p == '\r' || *p == ' ' || *p == '\t')
                continue;
            b->ended = true;
            break;
        }
        b->bits = (b->bits << 6 | v) & 0xFFFFFF;
        b->nbits += 6;
        if (b->nbits >= 8) {
            b->nbits -= 8;
            take_coded(*b, static_cast<unsigned char>(b->bits >> b->nbits));
        }
    }
    return !b->ended;
}

void binhex_finish(BinHex *b)
{
    // Data that ends inside its header made no file: nothing to report.
    if (b->stage > Stage::header && b->stage != Stage::done) {
        // The header's CRC was cut off: the data fork is empty. Past it the
        // fork was opened already, or its creation failed and was reported.
        if (b->stage == Stage::header_crc)
            open_fork(*b, false);
        report(*b, "BinHex data ends before the lengths its header gives");
    }
    close_fork(*b);
    std::free(b->name);
    std::free(b);
}

namespace {

// The characters before the line end, all of the alphabet (or colons).
size_t text_length(const char *line, size_t length, bool colons)
{
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        length--;
    for (size_t i = 0; i < length; i++)
        if (tables.value[static_cast<unsigned char>(line[i])] == NOT_LETTER && !(colons && line[i] == ':'))
            return 0;
    return length;
}

} // namespace

bool binhex_data_line(const char *line, size_t length)
{
    // A rule of 64 dashes is no data.
    if (text_length(line, length, false) != 64)
        return false;
    for (size_t i = 0; i < 64; i++)
        if (line[i] != '-')
            return true;
    return false;
}

bool binhex_text_line(const char *line, size_t length)
{
    return text_length(line, length, true) > 0;
}

void binhex_decode(PartReader *r, CallContext *ctx)
{
    BinHex *b = binhex_start(ctx);
    char line[LINE_SIZE];
    for (int len; (len = reader_getline(line, sizeof line, r)) > 0;)
        if (!binhex_feed(b, line, static_cast<size_t>(len)))
            break;
    binhex_finish(b);
}
