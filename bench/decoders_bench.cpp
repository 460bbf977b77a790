// The transfer decoders over a few MB held in memory: a PartReader reads an
// in-memory HostStream and the decoder writes into an OutFile on /dev/null.
// Bytes/second counts encoded input bytes.
//
// The second argument of each benchmark is the multipart depth: 0 reads a
// bare body, 1 pushes one boundary first, so that every newline runs the
// boundary test as it does inside a real multipart message.
#include "core/outfile.h"
#include "decode/save.h"
#include "decode/uudecode.h"
#include "dovra/dovra.h"
#include "message/reader.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// What the reader sees as a HostStream, with the read position kept behind it. The string is
// borrowed, so it must outlive every read.
struct MemoryStream {
    HostStream stream; // first, so that the HostStream* is the MemoryStream*
    const std::string *data;
    size_t pos;
};

// Copies at most `size` bytes and returns how many, which is 0 once `pos` has reached the end.
// `size` must not be negative: cast to size_t it would become huge, and all that is left would be
// copied into `dest`.
int32_t memory_read(HostStream *stream, void *dest, int32_t size)
{
    MemoryStream *m = reinterpret_cast<MemoryStream *>(stream);
    size_t left = m->data->size() - m->pos;
    size_t take = left < static_cast<size_t>(size) ? left : static_cast<size_t>(size);
    std::memcpy(dest, m->data->data() + m->pos, take);
    m->pos += take;
    return static_cast<int32_t>(take);
}

// A deterministic generator (splitmix64), so every run sees the same bytes.
struct Random {
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1; `n` must not be 0, since it is the divisor.
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }
};

enum { PAYLOAD = 4 << 20 };

// The accented words and "x=y" are there for qp_encode, which has to escape their bytes; the rest
// passes through it as it is.
const char *const words[] = {
    "the", "message", "carries", "files", "between", "hosts", "and", "every", "part", "has",
    "its", "own", "header", "block", "café", "naïve", "résumé", "Grüße", "façade", "Ærø",
    "a", "of", "to", "in", "is", "for", "with", "on", "that", "by", "price:", "50%", "x=y",
};

// Prose of `size` bytes in paragraphs (one long line each), with `eol` ends.
std::string prose(size_t size, const char *eol)
{
    Random rnd{42};
    std::string out;
    size_t line = 0;
    size_t target = 60 + rnd.below(600);
    // The size is tested between words, so the text can run past `size` by part of a word and its
    // separator, and it may stop in mid-paragraph without a line end.
    while (out.size() < size) {
        const char *w = words[rnd.below(sizeof words / sizeof *words)];
        out += w;
        line += std::strlen(w);
        // The line end takes the place of the space, so no paragraph ends in a blank. With targets
        // of 60 to 659 bytes, a paragraph overshoots by less than its last word.
        if (line >= target) {
            out += eol;
            line = 0;
            target = 60 + rnd.below(600);
        } else {
            out += ' ';
            line++;
        }
    }
    return out;
}

std::string base64_encode(const std::string &data, const char *eol)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for three bytes, up to two line-end bytes for each 57 input bytes (76 / 4 *
    // 3), and 8 spare for the last padded group and its line end.
    out.reserve(data.size() * 4 / 3 + data.size() / 57 * 2 + 8);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(data.data());
    size_t n = data.size();
    size_t col = 0;
    for (size_t i = 0; i < n; i += 3) {
        unsigned a = p[i], b = i + 1 < n ? p[i + 1] : 0, c = i + 2 < n ? p[i + 2] : 0;
        // Three bytes side by side make 24 bits, cut into four 6-bit indexes: "Man" is 0x4D616E,
        // giving 19, 22, 5, 46, or "TWFu".
        unsigned bits = a << 16 | b << 8 | c;
        out += alphabet[bits >> 18 & 63];
        out += alphabet[bits >> 12 & 63];
        // One leftover byte ends in "==", two end in a single "=".
        out += i + 1 < n ? alphabet[bits >> 6 & 63] : '=';
        out += i + 2 < n ? alphabet[bits & 63] : '=';
        if ((col += 4) == 76) {
            out += eol;
            col = 0;
        }
    }
    // Only a line still open needs its end. After an exact multiple of 57 bytes the loop has
    // already written it, and empty input stays empty.
    if (col)
        out += eol;
    return out;
}

// uuencoded lines as uuencode writes them: "M" and 60 characters per 45
// bytes, a backquote for 0, a short last line, then the zero-length line.
std::string uu_encode(const std::string &data)
{
    // Takes 0 to 63. A full line's count of 45 becomes 77, which is 'M'.
    auto ch = [](unsigned v) { return static_cast<char>(v ? v + 0x20 : '`'); };
    std::string out;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(data.data());
    for (size_t i = 0; i < data.size(); i += 45) {
        size_t n = data.size() - i < 45 ? data.size() - i : 45;
        out += ch(static_cast<unsigned>(n));
        // A short last group is filled with zero bytes and still written as four characters; the
        // count at the line's start tells how many bytes are real.
        for (size_t k = 0; k < n; k += 3) {
            unsigned a = p[i + k], b = k + 1 < n ? p[i + k + 1] : 0, c = k + 2 < n ? p[i + k + 2] : 0;
            out += ch(a >> 2);
            out += ch((a << 4 | b >> 4) & 63);
            out += ch((b << 2 | c >> 6) & 63);
            out += ch(c & 63);
        }
        out += '\n';
    }
    return out + "`\n";
}

// Quoted-printable with 76-column lines, "=\n" soft breaks and =XX escapes
// for bytes outside printable ASCII and for '='.
std::string qp_encode(const std::string &text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    size_t col = 0;
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += '\n';
            col = 0;
            continue;
        }
        bool plain = c >= 33 && c <= 126 && c != '=';
        // A space before a newline or at the text's end is written as =20, because transports may
        // strip blanks at a line's end.
        bool space = c == ' ' && i + 1 < text.size() && text[i + 1] != '\n';
        size_t width = plain || space ? 1 : 3;
        // Column 76 is kept for the soft break's '='. At column 73 an escape would reach 76, so
        // the break comes first; at column 74 a plain character still fits.
        if (col + width > 75) {
            out += "=\n";
            col = 0;
        }
        if (plain || space) {
            out += static_cast<char>(c);
        } else {
            out += '=';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        col += width;
    }
    return out;
}

std::string random_bytes(size_t size)
{
    Random rnd{7};
    std::string out(size, '\0');
    // Each number yields eight bytes, lowest first, so the data is the same whatever the host's
    // byte order. The inner bound cuts the last number short when `size` is no multiple of 8.
    for (size_t i = 0; i < size; i += 8) {
        uint64_t x = rnd.next();
        for (size_t k = 0; k < 8 && i + k < size; k++)
            out[i + k] = static_cast<char>(x >> (8 * k));
    }
    return out;
}

// The first call builds all four inputs, whichever is asked for. They last until the program
// exits, so a MemoryStream can point into them.
const std::string &input(int which)
{
    static const std::string base64_binary = base64_encode(random_bytes(PAYLOAD), "\n");
    // CRLF paragraphs give the text flag of decode_base64 carriage returns to work on.
    static const std::string base64_text = base64_encode(prose(PAYLOAD, "\r\n"), "\n");
    static const std::string quoted = qp_encode(prose(PAYLOAD, "\n"));
    static const std::string plain = prose(PAYLOAD, "\n");
    switch (which) {
    case 0: return base64_binary;
    case 1: return base64_text;
    case 2: return quoted;
    default: return plain;
    }
}

// The values index the cases of input(), so the order here must match that switch.
enum Decoder { BASE64_BINARY, BASE64_TEXT, QUOTED_PRINTABLE, UNENCODED };

void run_decoder(benchmark::State &state, Decoder decoder)
{
    // Fetched before the timed loop, so building the inputs is not measured.
    const std::string &data = input(decoder);
    bool in_multipart = state.range(0) != 0;
    std::FILE *sink = std::fopen("/dev/null", "wb");
    if (!sink) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    // Unbuffered, because OutFile has a buffer of its own and stdio would only add another copy.
    std::setvbuf(sink, nullptr, _IONBF, 0);
    OutFile *out = outfile_open_stream(sink);
    uint64_t decoded = 0;

    for (auto _ : state) {
        MemoryStream m;
        // Also sets `pos` to 0, so each iteration reads the data from its start.
        std::memset(&m, 0, sizeof m);
        m.stream.read = memory_read;
        m.data = &data;
        // One OutFile serves all iterations; without the reset `written` would carry over and
        // out_MB would not be one pass's output.
        out->used = 0;
        out->written = 0;
        PartReader *r = reader_open(&m.stream);
        if (in_multipart)
            reader_push_boundary(r, "=_bench_boundary_0");
        switch (decoder) {
        case BASE64_BINARY: decode_base64(r, out, false); break;
        case BASE64_TEXT: decode_base64(r, out, true); break;
        case QUOTED_PRINTABLE: decode_quoted_printable(r, out); break;
        case UNENCODED: copy_unencoded(r, out); break;
        }
        // Flushed inside the loop, so that each iteration pays for its whole output, the tail in
        // the buffer included.
        outfile_flush(out);
        decoded = out->written;
        reader_close(r);
    }
    std::fclose(sink);
    std::free(out);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
    // The output of the last iteration alone, in units of 10^6 bytes: a 4 MiB payload shows as
    // about 4.19.
    state.counters["out_MB"] = static_cast<double>(decoded) / 1e6;
}

// uu_decode_line over the lines of a uuencoded file held in memory, each
// line found with memchr: the line decoder alone, without the piece files.
void BM_uu_decode_line(benchmark::State &state)
{
    // Static, since the library may call this function several times while it settles the
    // iteration count.
    static const std::string data = uu_encode(random_bytes(PAYLOAD));
    std::FILE *sink = std::fopen("/dev/null", "wb");
    if (!sink) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    std::setvbuf(sink, nullptr, _IONBF, 0);
    OutFile *out = outfile_open_stream(sink);
    uint64_t decoded = 0;
    for (auto _ : state) {
        out->used = 0;
        out->written = 0;
        const char *p = data.data(), *end = p + data.size();
        while (p < end) {
            uu_decode_line(p, out);
            // memchr must find a newline, as a null result would break the step. uu_encode ends
            // every line with one, the last included, so `p` lands exactly on `end`.
            p = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p))) + 1;
        }
        outfile_flush(out);
        decoded = out->written;
    }
    std::fclose(sink);
    std::free(out);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
    state.counters["out_MB"] = static_cast<double>(decoded) / 1e6;
}

void BM_decode_base64_binary(benchmark::State &s) { run_decoder(s, BASE64_BINARY); }
void BM_decode_base64_text(benchmark::State &s) { run_decoder(s, BASE64_TEXT); }
void BM_decode_quoted_printable(benchmark::State &s) { run_decoder(s, QUOTED_PRINTABLE); }
void BM_copy_unencoded(benchmark::State &s) { run_decoder(s, UNENCODED); }

} // namespace

// Each Arg is a separate run, whose value run_decoder reads as state.range(0).
BENCHMARK(BM_decode_base64_binary)->ArgName("multipart")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decode_base64_text)->ArgName("multipart")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decode_quoted_printable)->ArgName("multipart")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_copy_unencoded)->ArgName("multipart")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_uu_decode_line)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
