// Pieces of split encoded files wait in the collection directory of the
// file's name. Each call decides afresh, from the directory, whether the
// file is complete: with the announced total, else the one in the count
// file, which the piece ending in "end" writes when no total was announced.
#include "collect/store.h"

#include "collect/assemble.h"
#include "collect/complete.h"
#include "collect/dir.h"
#include "collect/done.h"
#include "collect/pieces.h"
#include "core/outfile.h"
#include "core/context.h"
#include "core/output.h"
#include "message/reader.h"
#include "util/line_tests.h"
#include "util/util.h"

#include <cstdlib>
#include <cstring>

namespace {

// Copies lines up to and including one that is exactly "end"; true when it
// came (the rest of the part then stays unread). Lines gather in a block
// that is written whole.
bool copy_to_end_line(PieceOut *out, PartReader *r)
{
    enum { BLOCK = 1 << 16 };
    char *block = static_cast<char *>(checked_alloc(BLOCK));
    size_t used = 0;
    bool ended = false;
    for (;;) {
        if (BLOCK - used < PIECE_LINE) {
            piece_out_write(out, block, used);
            used = 0;
        }
        int len = reader_getline(block + used, PIECE_LINE, r);
        if (len == 0)
            break;
        ended = is_bare_end_line(block + used, len);
        used += static_cast<size_t>(len);
        if (ended)
            break;
    }
    piece_out_write(out, block, used);
    std::free(block);
    return ended;
}

// A listing reads the piece as far as storing would and stores nothing: a
// file that begins and ends in it is told as a file, anything else as a
// piece. A file that only a collection would give is promised only when
// collections can be kept.
void list_piece(PartReader *r, const char *name, int32_t number, int32_t total, const char *first_line,
                size_t first_length, Output *output)
{
    char file_name[PIECE_LINE];
    uint64_t size = 0, read = 0;
    bool whole = uu_measure_piece(r, first_line, first_length, total == 0, file_name, &size, &read);
    if (!collect_user_usable(output))
        return;
    if (whole && number == 1 && total <= 1) {
        output_list_file(output, file_name, "application/octet-stream", size);
    } else {
        output_piece(output, "application/x-uuencode", name ? name : "unknown", number, total, read);
    }
}

// Stores the piece in the open collection. The total in force afterwards
// in *total (0: not known); false when nothing was stored.
bool store_piece(Collection *c, PartReader *r, int32_t number, int32_t *total, const char *first_line,
                 size_t first_length)
{
    char name[PIECE_NAME];
    piece_name(name, number);
    PieceOut out;
    if (!piece_out_begin(c, &out, name))
        return false;
    if (first_line)
        piece_out_write(&out, first_line, first_length);
    bool ended = false;
    if (*total != 0)
        piece_copy_rest(&out, r);
    else
        ended = copy_to_end_line(&out, r);
    if (r->cut) {
        piece_out_abandon(c, &out);
        return false;
    }
    if (out.hashed && done_has(c, number, out.size, piece_hash_end(&out.hash))) {
        piece_out_abandon(c, &out);
        output_note(c->ctx->output, c->path, "a piece of a file completed already; the copy is dropped");
        return false;
    }
    // A whole file in one message does not wait: nothing to sync.
    bool whole = number == 1 && (*total == 1 || ended);
    if (!piece_out_commit(c, &out, name, !whole))
        return false;
    if (ended) {
        // The last piece of a file whose total was not announced.
        *total = number;
        piece_write_count(c, *total, !whole);
    } else if (*total > 1 && c->ctx->settings->keep_announced_total && piece_read_count(c) != *total) {
        piece_write_count(c, *total);
    }
    if (!whole)
        output_piece_stored(c->ctx->output, c->name, "application/x-uuencode", number, *total ? *total : piece_read_count(c));
    return true;
}

} // namespace

void uu_store_piece(PartReader *r, const char *name, int32_t number, int32_t total, const char *first_line,
                    size_t first_length, CallContext *ctx)
{
    if (output_lists(ctx->output)) {
        list_piece(r, name, number, total, first_line, first_length, ctx->output);
        return;
    }
    Collection *c = collection_open(ctx, name ? name : "unknown");
    if (!c)
        return;
    collection_finish_claim(c);
    if (store_piece(c, r, number, &total, first_line, first_length)) {
        if (total == 0)
            total = piece_read_count(c);
        if (total != 0 && pieces_present(c, total))
            uu_complete(c, total);
    }
    collection_close(c);
}

bool uu_complete(Collection *c, int32_t total)
{
    if (!piece_write_claim(c, "uuencode", total))
        return false;
    OutProgress progress;
    OutProgress *outer = piece_begin_progress(c, &progress);
    DonePiece *noted = static_cast<DonePiece *>(checked_alloc(sizeof(DonePiece) * static_cast<size_t>(total)));
    int32_t noted_count = 0;
    UuAssembled end = uu_assemble(c, total, noted, &noted_count);
    bool failed = progress.failed != 0;
    piece_end_progress(c, &progress, outer);
    // Stopped with no failure a later try may not meet, the output file was
    // refused for good (its name names a directory): like a begin line
    // without a name, it never will decode.
    if (end == UuAssembled::stopped && !failed)
        end = UuAssembled::never;
    if (end == UuAssembled::stopped || (end == UuAssembled::done && failed)) {
        std::free(noted);
        return false; // reported; the claim stays for a later try
    }
    // A series, or a file inside a message being completed (whose next try
    // would bring it again), leaves a note that drops a copy.
    if (end == UuAssembled::done && (total > 1 || c->outer))
        done_note_known(c, total, noted, noted_count);
    std::free(noted);
    collection_retire(c);
    return true;
}

struct DescFile {
    Collection *c;
    PieceOut out;
};

DescFile *desc_file_open(const char *name, CallContext *ctx)
{
    Collection *c = collection_open(ctx, name);
    if (!c)
        return nullptr;
    if (piece_exists(c, "0")) {
        collection_close(c);
        return nullptr; // the first description stays
    }
    DescFile *d = static_cast<DescFile *>(checked_alloc(sizeof(DescFile)));
    d->c = c;
    if (!piece_out_begin(c, &d->out, "0")) {
        collection_close(c);
        std::free(d);
        return nullptr;
    }
    return d;
}

void desc_file_write(DescFile *d, const char *text, size_t length)
{
    piece_out_write(&d->out, text, length);
}

void desc_file_close(DescFile *d, bool drop)
{
    if (!d)
        return;
    if (drop || piece_exists(d->c, "0"))
        piece_out_abandon(d->c, &d->out);
    else
        piece_out_commit(d->c, &d->out, "0");
    collection_close(d->c);
    std::free(d);
}
