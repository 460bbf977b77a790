// Assembly of a split uuencoded file. The pieces are read in order as one
// run of lines; a line-length rule tells data lines from the text around
// them (headers, signatures, cut marks), so decoding pauses over foreign
// text and resumes at the next full-length data line. The first line met
// while decoding fixes the data line length for the whole file.
//
// The decoder's states:
//
//   AWAITING_BEGIN  no "begin" line yet. "begin MODE NAME" opens the output
//                   file -> DECODING; the BinHex announcement -> BINHEX.
//   DECODING        an "M" line of the data line length is decoded; a longer
//                   line -> PAUSED; any other line is held (the data's last,
//                   short line) -> TERMINATOR_SEEN when it begins with a
//                   blank or a backquote (the zero-length line), else
//                   SHORT_LINE_SEEN.
//   SHORT_LINE_SEEN the zero-length line -> TERMINATOR_SEEN; else -> PAUSED.
//   TERMINATOR_SEEN "end" -> the held line is decoded and the file is done;
//                   else -> PAUSED.
//   PAUSED          foreign text. A full-length "M" line is decoded ->
//                   DECODING; a "BEGIN" line -> DECODING; else ignored.
//   BINHEX          nothing is decoded; a "---" line ends the piece. When the
//                   settings decode BinHex, its lines of data (64 letters
//                   of its alphabet, or letters and a colon) go to one
//                   decoding, other text is skipped, and its closing colon
//                   makes the file done.
//
// The end of every piece pauses the decoder (BINHEX stays).
#include "collect/assemble.h"

#include "collect/dir.h"
#include "collect/done.h"
#include "collect/pieces.h"
#include "core/outfile.h"
#include "decode/uudecode.h"
#include "core/context.h"
#include "core/formats.h"
#include "core/output.h"
#include "message/reader.h"
#include "platform/platform.h"
#include "dovra/dovra.h"
#include "util/line_tests.h"
#include "util/util.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum class UuState { awaiting_begin, decoding, short_line_seen, terminator_seen, paused, binhex };

const char BINHEX_ANNOUNCEMENT[] = "(This file must be converted with BinHex 4.0)\n";

// What the line just handled means for the rest of the assembly.
enum class LineOutcome { next_line, piece_done, assembly_stopped, file_done };

struct Assembly {
    bool measuring;           // a listing's measure of one piece: no collection, no
                              // call, nothing written (the begin line's name kept)
    Collection *c;            // measuring: null
    int32_t total;
    CallContext *ctx;         // measuring: null
    char *measured_name;      // measuring: the begin line's name
    UuState state;
    size_t data_length;     // of the first line met while decoding; 0 before
    char held[PIECE_LINE];  // the last short line, decoded at "end"
    size_t held_length;
    OutFile *out;
    BinHex *binhex;         // the decoding of a split BinHex file
    bool hopeless;          // a begin line without a name: it never will decode
    DonePiece *noted;       // the pieces read whole, for the done note (see uu_assemble)
    int32_t *noted_count;
};

bool begins_with_zero_count(const char *line)
{
    return line[0] == ' ' || line[0] == '`';
}

// The name of a "begin MODE NAME" line: the third run of non-blank text,
// copied into `name` (PIECE_LINE bytes); empty when there is none.
void begin_line_name(const char *line, char *name)
{
    const char *p = line + 6;
    while (*p && !is_space6(static_cast<unsigned char>(*p)))
        p++;
    while (*p && is_space6(static_cast<unsigned char>(*p)))
        p++;
    size_t n = 0;
    while (p[n] && !is_space6(static_cast<unsigned char>(p[n])))
        n++;
    std::memcpy(name, p, n);
    name[n] = '\0';
}

// The description, when the collection holds one, placed as the output
// places them, ahead of the file (`described` null) or beside it.
void place_description(Assembly &a, const OutFile *described)
{
    if (std::FILE *desc = piece_open(a.c, "0")) {
        output_place_description(a.ctx->output, desc, described);
        std::fclose(desc);
    }
}

// One line of a piece, by the state table.
LineOutcome decode_line(Assembly &a, const char *line, size_t len)
{
    switch (a.state) {
    case UuState::awaiting_begin:
        if (std::strcmp(line, BINHEX_ANNOUNCEMENT) == 0) {
            a.state = UuState::binhex;
            if (a.measuring || !a.ctx->settings->decode_binhex || !a.ctx->settings->formats)
                return LineOutcome::piece_done;
            // The header names the file only later: a description is not kept beside it.
            a.binhex = a.ctx->settings->formats->binhex_start(a.ctx);
            return LineOutcome::next_line;
        }
        if (std::strncmp(line, "begin ", 6) == 0) {
            char name[PIECE_LINE];
            begin_line_name(line, name);
            if (!name[0]) {
                a.hopeless = true;
                return LineOutcome::assembly_stopped;
            }
            if (a.measuring) {
                std::memcpy(a.measured_name, name, std::strlen(name) + 1);
                a.out = outfile_open_counter();
            } else {
                a.out = output_open(a.ctx->output, name, "application/octet-stream");
                if (!a.out)
                    return LineOutcome::assembly_stopped;
                place_description(a, a.out);
            }
            a.state = UuState::decoding;
        }
        return LineOutcome::next_line;
    case UuState::paused:
        if (line[0] == 'M' && len == a.data_length) {
            uu_decode_line_n(line, len, a.out);
            a.state = UuState::decoding;
        } else if (std::strncmp(line, "BEGIN", 5) == 0) {
            a.state = UuState::decoding;
        }
        return LineOutcome::next_line;
    case UuState::decoding:
        if (a.data_length == 0)
            a.data_length = len;
        if (line[0] == 'M' && len == a.data_length) {
            uu_decode_line_n(line, len, a.out);
        } else if (len > a.data_length) {
            a.state = UuState::paused;
        } else {
            std::memcpy(a.held, line, len + 1);
            a.held_length = len;
            a.state = begins_with_zero_count(line) ? UuState::terminator_seen : UuState::short_line_seen;
        }
        return LineOutcome::next_line;
    case UuState::short_line_seen:
        a.state = begins_with_zero_count(line) ? UuState::terminator_seen : UuState::paused;
        return LineOutcome::next_line;
    case UuState::terminator_seen:
        if (std::strncmp(line, "end", 3) == 0 && is_space6(static_cast<unsigned char>(line[3]))) {
            uu_decode_line_n(a.held, a.held_length, a.out);
            if (!a.measuring) {
                outfile_close(a.out);
                a.out = nullptr;
            }
            return LineOutcome::file_done;
        }
        a.state = UuState::paused;
        return LineOutcome::next_line;
    case UuState::binhex:
        // A full data line may begin with "---"; the first and the last
        // line hold a colon.
        const Formats *f = a.binhex ? a.ctx->settings->formats : nullptr;
        if (f && (f->binhex_data_line(line, len) || (f->binhex_text_line(line, len) && std::strchr(line, ':')))) {
            if (!f->binhex_feed(a.binhex, line, len)) {
                f->binhex_finish(a.binhex);
                a.binhex = nullptr;
                return LineOutcome::file_done;
            }
            return LineOutcome::next_line;
        }
        return std::strncmp(line, "---", 3) == 0 ? LineOutcome::piece_done : LineOutcome::next_line;
    }
    return LineOutcome::next_line;
}

// A piece file read for the assembly, hashed on the way for its note.
struct HashedRead {
    std::FILE *file;
    PieceHash hash;
    uint64_t size;
};

int32_t read_hashing(void *data, unsigned char *dest, int32_t size)
{
    HashedRead *h = static_cast<HashedRead *>(data);
    size_t got = std::fread(dest, 1, static_cast<size_t>(size), h->file);
    piece_hash_add(&h->hash, dest, got);
    h->size += got;
    return got == 0 && std::ferror(h->file) ? -1 : static_cast<int32_t>(got);
}

// The rest of a piece after its data ends (the lines after "end"), into its
// hash; false when it cannot be read.
bool hash_rest(HashedRead *h)
{
    unsigned char block[1 << 14];
    while (read_hashing(h, block, sizeof block) > 0) {
    }
    return !std::ferror(h->file);
}

// Reads one piece through the table. The pieces stay where they are: the
// collection is emptied once the assembly is over.
LineOutcome take_piece(Assembly &a, int32_t piece)
{
    char name[PIECE_NAME];
    piece_name(name, piece);
    std::FILE *in = piece_open(a.c, name);
    if (!in) {
        piece_report(a.c, name);
        output_progress_failed(a.ctx->output); // the pieces stay for a later try
        outfile_close(a.out);
        a.out = nullptr;
        output_drop_description(a.ctx->output);
        return LineOutcome::assembly_stopped;
    }
    HashedRead hashed = {in, {}, 0};
    piece_hash_start(&hashed.hash);
    PartReader *r = reader_open_source(read_hashing, &hashed);
    r->negative_is_cut = true;
    LineOutcome outcome = LineOutcome::next_line;
    char line[PIECE_LINE];
    for (int len; outcome == LineOutcome::next_line && (len = reader_getline(line, sizeof line, r)) > 0;)
        outcome = decode_line(a, line, static_cast<size_t>(len));
    bool cut = r->cut;
    reader_close(r);
    if (!cut && a.noted && *a.noted_count == piece - 1 && hash_rest(&hashed))
        a.noted[(*a.noted_count)++] = {piece, hashed.size, piece_hash_end(&hashed.hash)};
    std::fclose(in);
    if (cut && outcome != LineOutcome::file_done) {
        errno = EIO;
        piece_report(a.c, name);
        output_progress_failed(a.ctx->output);
        return LineOutcome::assembly_stopped;
    }
    if (outcome == LineOutcome::next_line && a.state != UuState::binhex)
        a.state = UuState::paused;
    return outcome == LineOutcome::next_line ? LineOutcome::piece_done : outcome;
}

} // namespace

UuAssembled uu_assemble(Collection *c, int32_t total, DonePiece *noted, int32_t *noted_count)
{
    CallContext *ctx = c->ctx;
    Assembly a = {false, c, total, ctx, nullptr, UuState::awaiting_begin, 0, {}, 0, nullptr, nullptr, false,
                  noted, noted_count};
    *noted_count = 0;
    const Settings &settings = *ctx->settings;
    place_description(a, nullptr);
    LineOutcome outcome = LineOutcome::piece_done;
    for (int32_t piece = 1; piece <= total && outcome == LineOutcome::piece_done; piece++)
        outcome = take_piece(a, piece);
    if (a.binhex)
        settings.formats->binhex_finish(a.binhex); // the pieces ended before the closing colon, or one could not be read
    if (outcome == LineOutcome::assembly_stopped) {
        outfile_close(a.out);
        return a.hopeless ? UuAssembled::never : UuAssembled::stopped;
    }
    outfile_close(a.out);
    return UuAssembled::done;
}

bool uu_measure_piece(PartReader *r, const char *first_line, size_t first_length, bool stop_at_end, char *name,
                      uint64_t *size, uint64_t *read)
{
    Assembly a = {true, nullptr, 1, nullptr, name, UuState::awaiting_begin, 0, {}, 0, nullptr, nullptr, false, nullptr, nullptr};
    name[0] = '\0';
    *size = 0;
    LineOutcome outcome = LineOutcome::next_line;
    *read = 0;
    char line[PIECE_LINE];
    if (first_line) {
        size_t n = first_length < sizeof line - 1 ? first_length : sizeof line - 1;
        std::memcpy(line, first_line, n);
        line[n] = '\0';
        *read += first_length;
        outcome = decode_line(a, line, n);
    }
    for (int len; (len = reader_getline(line, sizeof line, r)) > 0;) {
        *read += static_cast<uint64_t>(len);
        if (outcome == LineOutcome::next_line)
            outcome = decode_line(a, line, static_cast<size_t>(len));
        if (stop_at_end && is_bare_end_line(line, len))
            break;
    }
    bool whole = outcome == LineOutcome::file_done;
    if (a.out) {
        outfile_flush(a.out);
        *size = a.out->written;
        outfile_close(a.out);
    }
    return whole;
}
