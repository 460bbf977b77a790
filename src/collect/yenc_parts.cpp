// yEnc single-part files and the parts of multi-part ones. A part is
// decoded straight into the collection's data file at its offset, and counts
// as there only once its slot in the index holds its record
// (collect/part_index.h), written after its bytes are durable; a part stored
// again has its slot emptied first. Slot 0's hints (parts 1 to which were
// all there, and what they cover) decide only when every slot is read, so
// a part costs the same however many came before it, in whatever order. The file
// is complete when parts 1 to the announced total are there, or with no
// total when parts 1, 2, ... cover the size without a gap; it is then
// claimed and becomes the output. Where the parts tile it, its CRC-32 is
// combined from theirs, and the data file itself is linked under the
// output's name when the output is an unnamed file on the same file system
// (nothing copied), else copied by the system in one run; otherwise the parts in the
// order of their offsets, bytes an earlier part covered skipped (so
// overlapping or repeated parts write nothing twice), a gap shortening the
// file, which the size check then reports.
//
// Collections of earlier versions ("yN" and "yN.range" per part) are moved
// into this layout, part by part, when their next part arrives.
#include "collect/yenc_parts.h"

#include "collect/dir.h"
#include "collect/done.h"
#include "collect/pieces.h"
#include "collect/part_index.h"
#include "core/outfile.h"
#include "decode/yenc.h"
#include "core/context.h"
#include "core/output.h"
#include "message/reader.h"
#include "platform/held_dir.h"
#include "util/grow.h"
#include "util/decimal.h"
#include "util/util.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A part's number must fit the collection's decimal file names.
const uint64_t PART_MAX = 1000000;

enum { SLOT = PART_SLOT, BLOCK = 1 << 16 };

using Range = PartRange;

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

// The files of a yEnc file's collection, held for the call.
struct Parts {
    Collection *c;
    HeldFile *data, *index;
};

bool parts_open(Collection *c, Parts *p)
{
    *p = {c, held_file_open(c->dir, COLLECT_YENC_DATA), nullptr};
    if (p->data)
        p->index = held_file_open(c->dir, COLLECT_YENC_INDEX);
    if (!p->index) {
        piece_report(c, p->data ? COLLECT_YENC_INDEX : COLLECT_YENC_DATA);
        held_file_close(p->data);
        p->data = nullptr;
        return false;
    }
    return true;
}

void parts_close(Parts *p)
{
    held_file_close(p->data);
    held_file_close(p->index);
    p->data = p->index = nullptr;
}

bool read_slot(const Parts &p, int32_t n, char *slot)
{
    return held_file_read_at(p.index, slot, SLOT, static_cast<uint64_t>(n) * SLOT) == SLOT;
}

bool part_recorded(const Parts &p, int32_t part, Range *r)
{
    char slot[SLOT];
    return read_slot(p, part, slot) && part_slot_range(slot, part, r);
}

// Slot 0: parts 1 to `prefix` were all recorded when last looked at,
// covering the file up to byte `covered`, with a gap among them or not. A
// hint for when to read every slot: one too low costs a longer scan, one
// too high (a write lost in a crash) only a reading that finds the parts
// incomplete and sets it right.
struct Hints {
    int64_t prefix;
    uint64_t covered;
    bool gap;
};

Hints read_hints(const Parts &p)
{
    char slot[SLOT];
    int64_t v[4];
    if (!read_slot(p, 0, slot) || !part_slot_parse(slot, v, 4) || v[0] != 0 || v[1] < 0 || v[2] < 0)
        return {0, 0, false};
    return {v[1], static_cast<uint64_t>(v[2]), v[3] != 0};
}

void write_hints(const Parts &p, const Hints &h)
{
    int64_t v[4] = {0, h.prefix, static_cast<int64_t>(h.covered), h.gap};
    char slot[SLOT];
    part_slot_format(slot, v, 4);
    held_file_write_at(p.index, slot, SLOT, 0); // a hint: lost, it costs a scan
}

// Takes part r, the one after the prefix, into the hints.
void add_to_prefix(Hints *h, const Range &r)
{
    if (r.begin > h->covered + 1)
        h->gap = true;
    if (r.begin + r.length - 1 > h->covered)
        h->covered = r.begin + r.length - 1;
    h->prefix = r.part;
}

// Extends the prefix over the parts recorded after it, by the rule of the
// part that came last: up to its total, or with none until the parts
// cover its size. Whether parts 1 on may then make the file whole. Each
// slot is looked at once however the parts arrive, as the prefix only
// grows.
bool extend_prefix(const Parts &p, Hints *h, const Range &latest)
{
    uint64_t most = latest.total ? latest.total : PART_MAX;
    Range r;
    while (static_cast<uint64_t>(h->prefix) < most && !(!latest.total && latest.size && h->covered >= latest.size)
           && part_recorded(p, static_cast<int32_t>(h->prefix + 1), &r))
        add_to_prefix(h, r);
    if (latest.total)
        return static_cast<uint64_t>(h->prefix) >= latest.total;
    return latest.size && !h->gap && h->covered >= latest.size;
}

// Records part `r.part`, durably: its bytes first, then its slot. 0, or
// an errno (after a report).
int record_part(const Parts &p, const Range &r)
{
    bool first = held_file_size(p.index) == 0;
    char slot[SLOT];
    part_range_slot(slot, r);
    uint64_t at = static_cast<uint64_t>(r.part) * SLOT;
    const char *failed = nullptr;
    if (held_file_sync(p.data) != 0)
        failed = COLLECT_YENC_DATA;
    else if (held_file_write_at(p.index, slot, SLOT, at) != 0
             || held_file_sync(p.index) != 0 || (first && held_sync(p.c->dir) != 0))
        failed = COLLECT_YENC_INDEX;
    if (failed) {
        int error = errno ? errno : EIO;
        std::memset(slot, 0, SLOT);
        held_file_write_at(p.index, slot, SLOT, at); // whatever reached the slot counts for nothing
        errno = error;
        piece_report(p.c, failed);
        return error;
    }
    return 0;
}

// Empties slot `part` durably (a part stored again counts only once its
// new bytes are there): 0, or an errno after a report.
int withdraw_part(const Parts &p, int32_t part)
{
    char slot[SLOT];
    std::memset(slot, 0, SLOT);
    if (held_file_write_at(p.index, slot, SLOT, static_cast<uint64_t>(part) * SLOT) != 0
        || held_file_sync(p.index) != 0) {
        int error = errno;
        piece_report(p.c, COLLECT_YENC_INDEX);
        return error ? error : EIO;
    }
    return 0;
}

// Every recorded part numbered up to `most`, by part number, and how many.
Range *read_parts(const Parts &p, int32_t most, int32_t *count)
{
    return part_index_read(p.index, most, count);
}

// Whether the parts (by part number) make the file whole by the rule of
// the part that came last: parts 1 to its total, or without one, parts 1,
// 2, ... covering its size without a gap. How many of them count, in *used.
bool complete_by(const Range *list, int32_t count, const Range &latest, int32_t *used)
{
    if (latest.total) {
        int32_t n = 0;
        while (n < count && static_cast<uint64_t>(list[n].part) <= latest.total)
            n++;
        *used = n;
        return static_cast<uint64_t>(n) == latest.total;
    }
    uint64_t covered = 0; // parts 1..n in part order, as long as each starts within what came before
    for (int32_t n = 0; n < count && list[n].part == n + 1 && latest.size; n++) {
        const Range &r = list[n];
        if (r.begin > covered + 1)
            return false;
        if (r.begin + r.length - 1 > covered)
            covered = r.begin + r.length - 1;
        if (covered >= latest.size) {
            *used = n + 1;
            return true;
        }
    }
    return false;
}

// ---- Completion -------------------------------------------------------------

// A small file of the collection, written whole ("yclaim", "yprogress").
bool write_small(Collection *c, const char *name, const char *text)
{
    PieceOut out;
    if (!piece_out_begin(c, &out, name))
        return false;
    piece_out_write(&out, text, std::strlen(text));
    return piece_out_commit(c, &out, name, false);
}

void note_progress(OutProgress *p)
{
    char line[32];
    std::snprintf(line, sizeof line, "%d\n", static_cast<int>(p->made));
    // Not synced: a lost count at worst makes the file again, under a suffix.
    write_small(static_cast<Collection *>(p->data), COLLECT_YENC_PROGRESS, line);
}

int32_t read_progress(Collection *c)
{
    char line[PIECE_LINE];
    std::FILE *f = piece_open(c, COLLECT_YENC_PROGRESS);
    bool got = f && std::fgets(line, sizeof line, f);
    if (f)
        std::fclose(f);
    int32_t made = got ? piece_count_value(line) : 0;
    return made < 0 ? 0 : made;
}

// Runs of the data file copied whole, and the CRC-32 of what was written.
struct Join {
    OutFile *out;
    HeldFile *data;
    uint64_t run_from, run_length; // a copy not made yet
    uint32_t crc;
    bool taken; // the data file is the output itself: nothing is copied
};

void copy_run(Join &j)
{
    if (j.run_length && !j.taken)
        outfile_copy_from(j.out, j.data, j.run_from, j.run_length);
    j.run_length = 0;
}

// Whether the parts (by offset) lie one after another from the start of
// the data file to its end, each with its own CRC-32: the file then is the
// output as it stands.
bool one_run(const Range *ranges, int32_t count, uint64_t have)
{
    uint64_t next = 0;
    for (int32_t i = 0; i < count; i++) {
        const Range &r = ranges[i];
        if (r.length == 0)
            continue;
        if (r.begin - 1 != next || r.own_crc32 < 0)
            return false;
        next += r.length;
    }
    return next > 0 && next == have;
}

// Bytes whose CRC-32 is not known: through the buffer.
void copy_read(Join &j, uint64_t from, uint64_t length, unsigned char *block)
{
    copy_run(j);
    while (length > 0) {
        size_t want = length > BLOCK ? size_t{BLOCK} : static_cast<size_t>(length);
        int64_t got = held_file_read_at(j.data, block, want, from);
        if (got <= 0)
            break;
        outfile_write(j.out, block, static_cast<size_t>(got));
        j.crc = yenc_crc32(j.crc, block, static_cast<size_t>(got));
        from += static_cast<uint64_t>(got);
        length -= static_cast<uint64_t>(got);
    }
}

// Writes the parts, sorted by offset, as the file `name`. False when the
// output file could not be made.
bool join_parts(const Parts &p, const char *name, const Range *ranges, int32_t count, CallContext *ctx)
{
    OutFile *out = output_open(ctx->output, name, "application/octet-stream");
    if (!out)
        return false;
    if (!out->file) {
        outfile_close(out); // made whole by an earlier try: only counted
        return true;
    }
    uint64_t have = held_file_size(p.data);
    Join j = {out, p.data, 0, 0, 0, false};
    j.taken = one_run(ranges, count, have) && outfile_take_over(out, p.data);
    unsigned char *block = static_cast<unsigned char *>(checked_alloc(BLOCK));
    uint64_t next = 1; // the offset the next byte written has
    uint64_t size = 0;
    int64_t announced_crc = -1;
    bool cut = false;
    for (int32_t i = 0; i < count; i++) {
        const Range &r = ranges[i];
        if (r.size > size)
            size = r.size;
        if (r.crc32 >= 0)
            announced_crc = r.crc32;
        if (r.length == 0 || r.begin + r.length <= next)
            continue; // all of it written already
        uint64_t skip = next > r.begin ? next - r.begin : 0;
        uint64_t from = r.begin - 1 + skip, length = r.length - skip;
        if (from + length > have) {
            cut = true; // the data file is shorter than its parts say
            length = have > from ? have - from : 0;
        }
        if (skip == 0 && r.own_crc32 >= 0 && length == r.length) {
            // A part written whole adds its own CRC-32 to the file's
            // without a pass over its bytes.
            if (j.run_length && j.run_from + j.run_length != from)
                copy_run(j);
            if (!j.run_length)
                j.run_from = from;
            j.run_length += length;
            j.crc = yenc_crc32_combine(j.crc, static_cast<uint32_t>(r.own_crc32), length);
        } else {
            copy_read(j, from, length, block);
        }
        if (from + length + 1 > next)
            next = from + length + 1;
    }
    copy_run(j);
    std::free(block);
    outfile_flush(out);
    uint64_t written = out->written;
    char *path = string_dup(out->path);
    outfile_close(out);
    if (size != 0 && written != size) // 0: no part announced a size
        report_size(ctx->output, path, written, size);
    if (cut)
        output_problem(ctx->output, path, "yEnc part file cut short; CRC-32 not checked");
    else if (announced_crc >= 0 && j.crc != static_cast<uint32_t>(announced_crc))
        report_crc(ctx->output, path, j.crc, static_cast<uint32_t>(announced_crc));
    std::free(path);
    return true;
}

// The collection of a file made of the parts `list` goes. A posting's, or
// that of a message being completed, leaves a note of its parts, so that a
// part delivered again is dropped.
void retire_parts(Collection *c, const Range *list, int32_t count)
{
    if (count > 1 || c->outer) {
        DonePiece *pieces = static_cast<DonePiece *>(checked_alloc(sizeof(DonePiece) * static_cast<size_t>(count)));
        for (int32_t i = 0; i < count; i++)
            pieces[i] = {list[i].part, list[i].length, 0x79656e6300000000ull | static_cast<uint32_t>(list[i].own_crc32)};
        done_note_pieces(c, pieces, count);
        std::free(pieces);
    }
    // One rename marks it over: a process killed while the files go
    // leaves the mark, and whoever opens the collection next only removes.
    held_rename(c->dir, COLLECT_YENC_CLAIM, COLLECT_YENC_DONE);
    // Text ahead of the data of a posting numbered 1 by its subject was
    // kept as a split file's description; a yEnc file has no use for it.
    collection_remove_all(c, CollectFiles::yenc);
}

// Makes the file of the claimed parts (by part number; sorted here) and
// retires the collection. False when it stopped (reported), the claim left
// for a later try; the parts' files are closed either way.
bool finish_parts(Parts &p, const char *name, Range *list, int32_t count)
{
    Collection *c = p.c;
    for (int32_t i = 1; i < count; i++) // by offset, then by part
        for (int32_t k = i; k > 0 && (list[k - 1].begin > list[k].begin
                                      || (list[k - 1].begin == list[k].begin && list[k - 1].part > list[k].part));
             k--) {
            Range t = list[k];
            list[k] = list[k - 1];
            list[k - 1] = t;
        }
    OutProgress progress = {read_progress(c), 0, note_progress, c, 0, nullptr, 0, 0};
    OutProgress *outer = output_set_progress(c->ctx->output, &progress);
    join_parts(p, name, list, count, c->ctx);
    bool failed = progress.failed != 0;
    output_set_progress(c->ctx->output, outer);
    std::free(progress.closed);
    parts_close(&p);
    if (failed)
        return false; // reported; the claim stays for a later try
    // An output refused for good (a name that names a directory) never
    // will be made: the parts go as well.
    retire_parts(c, list, count);
    return true;
}

// The claim: "yenc N" (parts 1 to N make the file), then the file's name.
bool write_claim(Collection *c, int32_t most, const char *name)
{
    char *text = static_cast<char *>(checked_alloc(std::strlen(name) + 32));
    std::sprintf(text, "yenc %d\n%s\n", static_cast<int>(most), name);
    bool ok = write_small(c, COLLECT_YENC_CLAIM, text);
    std::free(text);
    return ok;
}

// Finishes the completion a claim found in the collection names; true
// when there was one and it finished.
bool finish_claimed(Collection *c)
{
    if (held_stat(c->dir, COLLECT_YENC_CLAIM).kind != HeldKind::file)
        return false;
    std::FILE *f = piece_open(c, COLLECT_YENC_CLAIM);
    if (!f)
        return false;
    char line[PIECE_LINE], name[YENC_LINE + 2];
    bool read = std::fgets(line, sizeof line, f) && std::strncmp(line, "yenc ", 5) == 0 && std::fgets(name, sizeof name, f);
    std::fclose(f);
    int32_t most = read ? piece_count_value(line + 5) : 0;
    if (most <= 0)
        return false;
    name[std::strcspn(name, "\n")] = '\0';
    // A data file of a second link was made the output itself (by a link
    // to it), and the try that did so was cut short before the collection
    // went: the file stands, and only the collection is left to go.
    if (held_stat(c->dir, COLLECT_YENC_DATA).links > 1) {
        Parts p = {c, nullptr, held_file_open(c->dir, COLLECT_YENC_INDEX)};
        if (!p.index) {
            piece_report(c, COLLECT_YENC_INDEX);
            return false;
        }
        int32_t count;
        Range *list = read_parts(p, most, &count);
        parts_close(&p);
        retire_parts(c, list, count);
        std::free(list);
        return true;
    }
    Parts p;
    if (!parts_open(c, &p))
        return false;
    int32_t count;
    Range *list = read_parts(p, most, &count);
    bool done = finish_parts(p, name[0] ? name : "unknown", list, count);
    std::free(list);
    return done;
}

// ---- Collections of earlier versions ------------------------------------------

void old_data_name(char *dest, int32_t part)
{
    std::snprintf(dest, PIECE_NAME + 8, "y%d", static_cast<int>(part));
}

void old_range_name(char *dest, int32_t part)
{
    std::snprintf(dest, PIECE_NAME + 8, "y%d.range", static_cast<int>(part));
}

bool old_range(Collection *c, int32_t part, Range *r)
{
    char name[PIECE_NAME + 8];
    old_range_name(name, part);
    std::FILE *f = piece_open(c, name);
    if (!f)
        return false;
    unsigned long long begin, length, size, total;
    long long crc, own;
    bool ok = std::fscanf(f, "%llu %llu %llu %llu %lld %lld", &begin, &length, &size, &total, &crc, &own) == 6;
    std::fclose(f);
    if (!ok || begin == 0 || begin > YENC_NUMBER_MAX || length > YENC_NUMBER_MAX || size > YENC_NUMBER_MAX
        || total > PART_MAX)
        return false;
    *r = {part, begin, length, size, total, crc, own};
    return true;
}

struct OldParts {
    int32_t *numbers;
    int32_t count, capacity;
};

bool find_old(const char *name, void *data)
{
    OldParts *o = static_cast<OldParts *>(data);
    size_t len = std::strlen(name);
    if (name[0] != 'y' || len < 8 || len > 13 || std::strcmp(name + len - 6, ".range") != 0)
        return true;
    Decimal d = decimal_read(name + 1, name + len - 6, PART_MAX + 1);
    if (d.digits != len - 7 || d.value < 1 || d.value > PART_MAX)
        return true;
    grow_to(&o->numbers, &o->capacity, static_cast<size_t>(o->count) + 1, 16, INT32_MAX);
    o->numbers[o->count++] = static_cast<int32_t>(d.value);
    return true;
}

// Moves the parts an earlier version kept ("yN", "yN.range") into the data
// file and the index; each goes once it is recorded, so a kill meanwhile
// only moves it again.
void move_old_parts(const Parts &p)
{
    Collection *c = p.c;
    OldParts old = {nullptr, 0, 0};
    held_list(c->dir, find_old, &old);
    unsigned char *block = old.count ? static_cast<unsigned char *>(checked_alloc(BLOCK)) : nullptr;
    for (int32_t i = 0; i < old.count; i++) {
        int32_t part = old.numbers[i];
        char data_name[PIECE_NAME + 8], range_name[PIECE_NAME + 8];
        old_data_name(data_name, part);
        old_range_name(range_name, part);
        Range r;
        std::FILE *in = old_range(c, part, &r) ? piece_open(c, data_name) : nullptr;
        if (in) {
            uint64_t moved = 0;
            int error = 0;
            for (size_t got; !error && moved < r.length && (got = std::fread(block, 1, BLOCK, in)) > 0;) {
                if (got > r.length - moved)
                    got = static_cast<size_t>(r.length - moved);
                if (held_file_write_at(p.data, block, got, r.begin - 1 + moved) != 0)
                    error = errno;
                moved += got;
            }
            std::fclose(in);
            if (error) {
                errno = error;
                piece_report(c, COLLECT_YENC_DATA);
                break;
            }
            if (moved < r.length) {
                r.length = moved; // the part file is shorter than it was
                r.own_crc32 = -1;
            }
            if (record_part(p, r) != 0)
                break;
        }
        piece_remove(c, range_name); // a part counted only while its range was there
        piece_remove(c, data_name);
    }
    std::free(block);
    std::free(old.numbers);
}

// After a part was not stored: a data file and index that hold no part
// go, so that no collection waits for nothing.
void drop_if_empty(Parts &p)
{
    int32_t count;
    std::free(read_parts(p, static_cast<int32_t>(PART_MAX), &count));
    if (count)
        return;
    parts_close(&p);
    piece_remove(p.c, COLLECT_YENC_DATA);
    piece_remove(p.c, COLLECT_YENC_INDEX);
}

// Stores the part (its =ypart range `begin` to `end`) in the open
// collection and, when it makes the file whole, completes it.
void store_part(Parts &p, PartReader *r, const YencKeys &head, uint64_t begin, uint64_t end, const char *name)
{
    Collection *c = p.c;
    int32_t part = static_cast<int32_t>(head.part);
    uint64_t length = end - begin + 1;
    if (held_file_size(p.index) == 0)
        move_old_parts(p); // only a collection new to this layout may hold them
    Hints hints = read_hints(p);
    Range before;
    bool had = part_recorded(p, part, &before);
    if (had && withdraw_part(p, part) != 0) {
        reader_skip_rest(r);
        return;
    }
    if (had && part <= hints.prefix)
        hints = {0, 0, false}; // looked at again from part 1
    // Decoded straight to its offset; bytes past its range are dropped.
    std::FILE *stream = held_file_stream(p.data, begin - 1, length);
    if (!stream) {
        piece_report(c, COLLECT_YENC_DATA);
        reader_skip_rest(r);
        return;
    }
    OutFile *out = outfile_open_stream(stream);
    YencData data;
    yenc_decode(r, out, &data);
    outfile_close(out);
    if (held_file_stream_end(p.data, stream) != 0) {
        piece_report(c, COLLECT_YENC_DATA);
        drop_if_empty(p);
        return;
    }
    if (r->cut) {
        drop_if_empty(p);
        return;
    }
    // The part's bytes keep its offset; a longer part than its range claims
    // stops at the range's end.
    uint64_t kept = data.size < length ? data.size : length;
    int64_t own = data.size == length ? int64_t{data.crc32} : -1;
    if (!had && done_has(c, part, kept, 0x79656e6300000000ull | static_cast<uint32_t>(own))) {
        output_note(c->ctx->output, c->path, "a part of a file completed already; the copy is dropped");
        drop_if_empty(p);
        return;
    }

    YencKeys tail;
    yenc_read_keys(data.trailer, data.trailer_length, &tail);
    if (!data.ended)
        report_part(c->ctx->output, name, head.part, "yEnc data cut short (no =yend line)");
    else if (data.size != length)
        report_part(c->ctx->output, name, head.part, "yEnc part size does not match its =ypart range");
    if (tail.has_pcrc32 && tail.pcrc32 != data.crc32)
        report_part(c->ctx->output, name, head.part, "yEnc part CRC-32 does not match");
    Range latest = {part, begin, kept, head.has_size ? head.size : 0, head.has_total ? head.total : 0,
                    tail.has_crc32 ? int64_t{tail.crc32} : -1, own};
    if (record_part(p, latest) != 0) {
        drop_if_empty(p);
        return;
    }
    // Every slot is read only when parts 1 on may all be there.
    bool may = extend_prefix(p, &hints, latest);
    write_hints(p, hints);
    output_piece_stored(c->ctx->output, c->name, "application/x-yenc", part,
                        static_cast<int32_t>(latest.total <= PART_MAX ? latest.total : 0));
    if (!may)
        return;
    int32_t count, used = 0;
    Range *list = read_parts(p, static_cast<int32_t>(PART_MAX), &count);
    if (complete_by(list, count, latest, &used)) {
        if (write_claim(c, list[used - 1].part, name))
            finish_parts(p, name, list, used);
    } else {
        // The hints said more than the slots do: set right from them.
        hints = {0, 0, false};
        for (int32_t i = 0; i < count && list[i].part == hints.prefix + 1; i++)
            add_to_prefix(&hints, list[i]);
        write_hints(p, hints);
    }
    std::free(list);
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
    finish_claimed(c);
    Parts p;
    if (!parts_open(c, &p)) {
        reader_skip_rest(r);
        collection_close(c);
        return;
    }
    store_part(p, r, head, range.begin, range.end, name);
    parts_close(&p);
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

bool yenc_finish_claim(Collection *c)
{
    return finish_claimed(c);
}
