// yEnc single-part files and the parts of multi-part ones. A part is kept
// decoded; its range file holds "BEGIN LENGTH SIZE TOTAL CRC32 OWN" in
// decimal (CRC32 is the whole file's from the part's trailer, OWN the CRC-32
// of the LENGTH bytes kept; -1 when not known) and is written last, so that a part counts as there only once its
// data is. The file is complete when parts 1 to the announced total are
// there, or with no total when parts 1, 2, ... cover the size without a gap.
// Joining writes the parts in the order of their offsets; bytes that an
// earlier part covered already are skipped, so overlapping or repeated
// parts write nothing twice, and a gap shortens the file, which the size
// check then reports.
#include "collect/yenc_parts.h"

#include "collect/dir.h"
#include "collect/pieces.h"
#include "core/outfile.h"
#include "decode/yenc.h"
#include "core/context.h"
#include "core/output.h"
#include "message/reader.h"
#include "util/util.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A part's number must fit the collection's decimal file names.
const uint64_t PART_MAX = 1000000;

struct Range {
    int32_t part;
    uint64_t begin, length, size, total;
    int64_t crc32;
    int64_t own_crc32;
};

void data_name(char *dest, int32_t part)
{
    std::snprintf(dest, PIECE_NAME + 8, "y%d", static_cast<int>(part));
}

void range_name(char *dest, int32_t part)
{
    std::snprintf(dest, PIECE_NAME + 8, "y%d.range", static_cast<int>(part));
}

bool read_range(Collection *c, int32_t part, Range *r)
{
    char name[PIECE_NAME + 8];
    range_name(name, part);
    std::FILE *f = piece_open(c, name);
    if (!f)
        return false;
    unsigned long long begin, length, size, total;
    long long crc, own;
    bool ok = std::fscanf(f, "%llu %llu %llu %llu %lld %lld", &begin, &length, &size, &total, &crc, &own) == 6;
    std::fclose(f);
    if (!ok)
        return false;
    if (begin == 0 || begin > YENC_NUMBER_MAX || length > YENC_NUMBER_MAX)
        return false;
    *r = {part, begin, length, size, total, crc, own};
    return true;
}

// "NAME part N" for reports about one part.
void report_part(const Output *o, const char *name, uint64_t part, const char *reason)
{
    char what[YENC_LINE + 32];
    std::snprintf(what, sizeof what, "%s part %" PRIu64, name, part);
    output_problem(o, what, reason);
}

void report_size(const Output *o, const char *path, uint64_t got, uint64_t expected)
{
    char reason[96];
    std::snprintf(reason, sizeof reason, "yEnc size %" PRIu64 " where %" PRIu64 " was announced", got, expected);
    output_problem(o, path, reason);
}

void report_crc(const Output *o, const char *path, uint32_t got, uint32_t expected)
{
    char reason[96];
    std::snprintf(reason, sizeof reason, "yEnc CRC-32 %08x where %08x was announced", got, expected);
    output_problem(o, path, reason);
}

// Ends an OutFile that writes into a collection file: its first write
// error goes to the piece.
void close_piece(OutFile *f, PieceOut *piece)
{
    outfile_flush(f);
    if (f->error && !piece->error)
        piece->error = f->error;
    outfile_close(f);
}

// The size, and the CRC-32 when given, of a single-part file.
void check_single(const Output *o, const char *path, const YencKeys &head, const YencData &data)
{
    YencKeys tail;
    yenc_read_keys(data.trailer, data.trailer_length, &tail);
    if (!data.ended)
        output_problem(o, path, "yEnc data cut short (no =yend line)");
    if (head.has_size && data.size != head.size)
        report_size(o, path, data.size, head.size);
    else if (tail.has_size && data.size != tail.size)
        report_size(o, path, data.size, tail.size);
    if (tail.has_crc32 && data.crc32 != tail.crc32)
        report_crc(o, path, data.crc32, tail.crc32);
    else if (!tail.has_crc32 && tail.has_pcrc32 && data.crc32 != tail.pcrc32)
        report_crc(o, path, data.crc32, tail.pcrc32);
}

void take_single(PartReader *r, const YencKeys &head, CallContext *ctx)
{
    OutFile *out = output_open(ctx->output, head.name[0] ? head.name : nullptr, "application/octet-stream");
    if (!out) {
        reader_skip_rest(r);
        return;
    }
    YencData data;
    yenc_decode(r, out, &data);
    if (output_lists(ctx->output)) {
        outfile_close(out);
        return;
    }
    char *path = string_dup(out->path ? out->path : ctx->output->path);
    outfile_close(out);
    check_single(ctx->output, path, head, data);
    std::free(path);
}

// Whether the parts from 1 on are all there: up to `total`, or with no
// total, until they cover `size`. The ranges, sorted by offset, in *ranges.
bool collect_ranges(Collection *c, const Range &latest, Range **ranges, int32_t *count)
{
    int32_t cap = 16, n = 0;
    Range *list = static_cast<Range *>(checked_alloc(sizeof(Range) * static_cast<size_t>(cap)));
    bool complete = false;
    uint64_t covered = 0; // parts 1..n in part order, as long as each starts within what came before
    bool gapless = true;
    for (int32_t part = 1; static_cast<uint64_t>(part) <= PART_MAX; part++) {
        if (latest.total && static_cast<uint64_t>(part) > latest.total) {
            complete = true;
            break;
        }
        Range r;
        if (!read_range(c, part, &r))
            break;
        if (n == cap) {
            cap *= 2;
            list = static_cast<Range *>(checked_realloc(list, sizeof(Range) * static_cast<size_t>(cap)));
        }
        list[n++] = r;
        if (r.begin > covered + 1)
            gapless = false;
        if (r.begin + r.length - 1 > covered)
            covered = r.begin + r.length - 1;
        if (!latest.total && gapless && latest.size && covered >= latest.size) {
            complete = true;
            break;
        }
    }
    if (!complete) {
        std::free(list);
        return false;
    }
    // Insertion sort by offset, then by part: the counts are small.
    for (int32_t i = 1; i < n; i++) {
        Range key = list[i];
        int32_t j = i - 1;
        while (j >= 0 && list[j].begin > key.begin) {
            list[j + 1] = list[j];
            j--;
        }
        list[j + 1] = key;
    }
    *ranges = list;
    *count = n;
    return true;
}

void join_parts(Collection *c, const char *name, const Range *ranges, int32_t count, CallContext *ctx)
{
    OutFile *out = output_open(ctx->output, name, "application/octet-stream");
    if (!out)
        return;
    uint64_t next = 1; // the offset the next byte written has
    uint32_t crc = 0;
    uint64_t size = 0;
    int64_t announced_crc = -1;
    bool whole_crc_lost = false;
    unsigned char block[1 << 16];
    for (int32_t i = 0; i < count; i++) {
        const Range &r = ranges[i];
        if (r.size > size)
            size = r.size;
        if (r.crc32 >= 0)
            announced_crc = r.crc32;
        if (r.length == 0 || r.begin + r.length <= next)
            continue; // all of it written already
        uint64_t skip = next > r.begin ? next - r.begin : 0;
        char data[PIECE_NAME + 8];
        data_name(data, r.part);
        std::FILE *in = piece_open(c, data);
        if (!in) {
            piece_report(c, data);
            continue;
        }
        // A part written whole adds its own CRC-32 to the file's without a
        // pass over its bytes.
        bool whole = skip == 0 && r.own_crc32 >= 0;
        uint64_t left = r.length;
        for (size_t got; left > 0 && (got = std::fread(block, 1, sizeof block, in)) > 0;) {
            if (got > left)
                got = static_cast<size_t>(left);
            left -= got;
            size_t from = skip < got ? static_cast<size_t>(skip) : got;
            skip -= from;
            outfile_write(out, block + from, got - from);
            if (!whole)
                crc = yenc_crc32(crc, block + from, got - from);
        }
        std::fclose(in);
        if (whole && left == 0)
            crc = yenc_crc32_combine(crc, static_cast<uint32_t>(r.own_crc32), r.length);
        else if (whole)
            whole_crc_lost = true; // the part file is shorter than it was
        uint64_t reached = r.begin + (r.length - left);
        if (reached > next)
            next = reached;
    }
    outfile_flush(out);
    uint64_t written = out->written;
    char *path = string_dup(out->path);
    outfile_close(out);
    if (size != 0 && written != size) // 0: no part announced a size
        report_size(ctx->output, path, written, size);
    if (whole_crc_lost)
        output_problem(ctx->output, path, "yEnc part file cut short; CRC-32 not checked");
    else if (announced_crc >= 0 && crc != static_cast<uint32_t>(announced_crc))
        report_crc(ctx->output, path, crc, static_cast<uint32_t>(announced_crc));
    std::free(path);
}

// A part: its "=ypart" line, then its data, into the collection.
void take_part(PartReader *r, const YencKeys &head, CallContext *ctx)
{
    const char *name = head.name[0] ? head.name : "unknown";
    char line[YENC_LINE];
    int len = reader_getline(line, sizeof line, r);
    YencKeys range;
    bool ranged = len > 6 && std::strncmp(line, "=ypart ", 7) == 0;
    if (ranged) {
        yenc_drop_line_rest(r, line, static_cast<size_t>(len));
        yenc_read_keys(line, static_cast<size_t>(len), &range);
    }
    if (!ranged || !range.has_begin || !range.has_end || range.begin == 0 || range.end < range.begin
        || (head.has_size && range.end > head.size) || head.part == 0 || head.part > PART_MAX
        || (head.has_total && head.part > head.total)) {
        report_part(ctx->output, name, head.part, "yEnc part without a usable =ypart range; dropped");
        reader_skip_rest(r);
        return;
    }
    uint64_t length = range.end - range.begin + 1;
    int32_t part = static_cast<int32_t>(head.part);

    if (output_lists(ctx->output)) {
        OutFile *counter = outfile_open_counter();
        YencData data;
        yenc_decode(r, counter, &data);
        outfile_close(counter);
        int32_t total = head.has_total && head.total <= PART_MAX ? static_cast<int32_t>(head.total) : 0;
        output_piece(ctx->output, "application/x-yenc", name, part, total, data.size);
        return;
    }

    Collection *c = collection_open(ctx, name);
    if (!c) {
        reader_skip_rest(r);
        return;
    }
    char file_name[PIECE_NAME + 8];
    range_name(file_name, part);
    piece_remove(c, file_name); // a part stored again counts only once its data is
    char data_file[PIECE_NAME + 8];
    data_name(data_file, part);
    PieceOut piece;
    if (!piece_out_begin(c, &piece, data_file)) {
        reader_skip_rest(r);
        collection_close(c);
        return;
    }
    OutFile *out = outfile_open_stream(piece.file);
    YencData data;
    yenc_decode(r, out, &data);
    close_piece(out, &piece);
    data_name(file_name, part);
    if (r->cut) {
        piece_out_abandon(c, &piece);
        collection_close(c);
        return;
    }
    if (!piece_out_commit(c, &piece, file_name)) {
        collection_close(c);
        return;
    }

    YencKeys tail;
    yenc_read_keys(data.trailer, data.trailer_length, &tail);
    if (!data.ended)
        report_part(ctx->output, name, head.part, "yEnc data cut short (no =yend line)");
    else if (data.size != length)
        report_part(ctx->output, name, head.part, "yEnc part size does not match its =ypart range");
    if (tail.has_pcrc32 && tail.pcrc32 != data.crc32)
        report_part(ctx->output, name, head.part, "yEnc part CRC-32 does not match");
    // The part's bytes keep its offset; a longer part than its range claims
    // stops at the range's end.
    Range latest = {part, range.begin, data.size < length ? data.size : length, head.has_size ? head.size : 0,
                    head.has_total ? head.total : 0, tail.has_crc32 ? int64_t{tail.crc32} : -1,
                    data.size == length ? int64_t{data.crc32} : -1};
    char range_line[160];
    std::snprintf(range_line, sizeof range_line, "%" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 "\n",
                  latest.begin, latest.length, latest.size, latest.total, latest.crc32, latest.own_crc32);
    range_name(file_name, part);
    PieceOut rf;
    if (!piece_out_begin(c, &rf, file_name)) {
        collection_close(c);
        return;
    }
    piece_out_write(&rf, range_line, std::strlen(range_line));
    if (!piece_out_commit(c, &rf, file_name)) {
        collection_close(c);
        return;
    }

    output_piece_stored(ctx->output, c->name, "application/x-yenc", part, static_cast<int32_t>(latest.total <= PART_MAX ? latest.total : 0));
    Range *ranges;
    int32_t count;
    if (collect_ranges(c, latest, &ranges, &count)) {
        join_parts(c, name, ranges, count, ctx);
        // Text ahead of the data of a posting numbered 1 by its subject was
        // kept as a split file's description; a yEnc file has no use for it.
        collection_remove_all(c, CollectFiles::yenc);
        std::free(ranges);
    }
    collection_close(c);
}

} // namespace

void yenc_take(PartReader *r, const char *begin_line, size_t length, CallContext *ctx)
{
    YencKeys head;
    yenc_read_keys(begin_line, length, &head);
    yenc_drop_line_rest(r, begin_line, length);
    if (head.has_part)
        take_part(r, head, ctx);
    else
        take_single(r, head, ctx);
}

void yenc_keep(PartReader *r, const char *begin_line, size_t length, CallContext *ctx)
{
    YencKeys head;
    yenc_read_keys(begin_line, length, &head);
    size_t name_length = std::strlen(head.name);
    char *name = static_cast<char *>(checked_alloc(name_length + sizeof ".yenc"));
    std::memcpy(name, head.name, name_length);
    std::memcpy(name + name_length, name_length ? ".yenc" : "yenc", sizeof ".yenc");
    OutFile *out = output_open(ctx->output, name, "application/x-yenc");
    if (!out) {
        reader_skip_rest(r);
        std::free(name);
        return;
    }
    outfile_write(out, begin_line, length);
    char line[YENC_LINE];
    bool line_start = length > 0 && begin_line[length - 1] == '\n';
    bool last_line = false; // the "=yend" line is being copied
    for (int len; (len = reader_getline(line, sizeof line, r)) > 0;) {
        outfile_write(out, line, static_cast<size_t>(len));
        last_line = last_line || (line_start && std::strncmp(line, "=yend", 5) == 0);
        line_start = line[len - 1] == '\n';
        if (last_line && line_start)
            break;
    }
    outfile_close(out);
    std::free(name);
}
