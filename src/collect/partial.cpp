// message/partial (RFC 2046): each piece waits in the collection of its id
// as the file named by its number; piece 1 starts with the rebuilt header
// block. Whether the collection is complete is decided afresh from the
// directory on every call, under its lock. The call that completes it joins
// pieces 1 to total into one message and dispatches that as if it had
// arrived whole, then removes everything stored.
#include "collect/partial.h"

#include "collect/complete.h"
#include "collect/dir.h"
#include "collect/done.h"
#include "collect/pieces.h"
#include "core/outfile.h"
#include "core/context.h"
#include "entry/dispatch.h"
#include "core/output.h"
#include "message/fields.h"
#include "message/headers.h"
#include "message/reader.h"
#include "util/util.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The enclosing message's fields, less its Content-* and Message-ID fields
// (with their continuation lines), without the block's leading newline.
void write_enclosing_fields(PieceOut *out, const char *block, size_t length)
{
    const char *end = block + length;
    bool first = true;
    const char *p = block;
    while (p < end) {
        if (*p == '\n' && (ci_strncmp(p + 1, "content-", 8) == 0 || ci_strncmp(p + 1, "message-id:", 11) == 0)) {
            // Skip to the newline that starts the next field (or the end).
            p++;
            while (p < end && !(*p == '\n' && (p + 1 == end || !is_space6(p[1]))))
                p++;
            continue;
        }
        // The first byte written is the newline that opens the first kept field.
        const char *run = p + 1;
        while (run < end && *run != '\n')
            run++;
        if (first) {
            first = false;
            p++;
        }
        piece_out_write(out, p, static_cast<size_t>(run - p));
        p = run;
    }
}

bool starts_kept_field(const char *line)
{
    return ci_strncmp(line, "content-", 8) == 0 || ci_strncmp(line, "message-id:", 11) == 0;
}

// The encapsulated message's Content-* and Message-ID fields, then the empty
// line that ends its header block; its other fields are dropped.
void copy_encapsulated_fields(PieceOut *out, PartReader *r, char *line)
{
    bool copying = false;
    for (;;) {
        int len = reader_getline(line, PIECE_LINE, r);
        if (len == 0)
            return;
        if (line[0] == '\n') {
            piece_out_write(out, "\n", 1);
            return;
        }
        if (starts_kept_field(line))
            copying = true;
        else if (!is_space6(static_cast<unsigned char>(line[0])))
            copying = false;
        for (;;) {
            if (copying)
                piece_out_write(out, line, static_cast<size_t>(len));
            if (line[len - 1] == '\n')
                break;
            len = reader_getline(line, PIECE_LINE, r); // the rest of a long line
            if (len == 0)
                return;
        }
    }
}

void write_encapsulated_fields(PieceOut *out, PartReader *r)
{
    // On the heap: this runs within the recursion through reassembly.
    char *line = static_cast<char *>(checked_alloc(PIECE_LINE));
    copy_encapsulated_fields(out, r, line);
    std::free(line);
}

// Joins pieces 1 to total into the joined file. False, after a report, when
// a piece cannot be read or the joined file cannot be stored.
bool join_pieces(Collection *c, int32_t total)
{
    PieceOut out;
    if (!piece_out_begin(c, &out, COLLECT_JOINED_FILE))
        return false;
    char *block = static_cast<char *>(checked_alloc(1 << 16));
    bool whole = true;
    for (int32_t n = 1; whole && n <= total; n++) {
        char name[PIECE_NAME];
        piece_name(name, n);
        std::FILE *in = piece_open(c, name);
        if (!in) {
            piece_report(c, name);
            whole = false;
            break;
        }
        for (size_t got; (got = std::fread(block, 1, 1 << 16, in)) > 0;)
            piece_out_write(&out, block, got);
        if (std::ferror(in)) {
            piece_report(c, name);
            whole = false;
        }
        std::fclose(in);
    }
    std::free(block);
    if (!whole) {
        piece_out_abandon(c, &out);
        return false;
    }
    return piece_out_commit(c, &out, COLLECT_JOINED_FILE, false); // the pieces are kept until it is handled
}

// The joined message, through a reader of its own, one level deeper. False,
// after a report, when the joined file cannot be opened or read to its end.
// This is the one recursion of reassembly: nothing of size lives on the
// stack across it.
bool dispatch_joined(Collection *c)
{
    std::FILE *in = piece_open(c, COLLECT_JOINED_FILE);
    if (!in) {
        piece_report(c, COLLECT_JOINED_FILE);
        return false;
    }
    PartReader *whole = reader_open_file(in);
    // The joined message numbers its own parts.
    Output *o = c->ctx->output;
    char *part = string_dup(o->part);
    bool at_message = c->ctx->at_message;
    o->part[0] = '\0';
    c->ctx->at_message = true;
    dispatch_message(whole, "text/plain", c->ctx);
    c->ctx->at_message = at_message;
    std::strcpy(o->part, part);
    std::free(part);
    bool cut = whole->cut;
    reader_close(whole);
    std::fclose(in);
    if (cut) {
        errno = EIO;
        piece_report(c, COLLECT_JOINED_FILE);
    }
    return !cut;
}

// What a piece needs of its header block and parameters, copied: finishing
// an interrupted completion first dispatches a message, which overwrites
// the process-wide header and parameter buffers.
struct PieceFields {
    char *id;
    char *number;       // null when absent
    char *total;        // null when absent
    char *block;        // the enclosing header block (piece 1 only)
    size_t block_length;
};

char *dup_or_null(const char *text)
{
    return text ? string_dup(text) : nullptr;
}

// Stores the piece (steps 1 to 8) in the open collection. False when it is
// given up (its body then still unread). *total receives the total in force.
bool store_piece(Collection *c, PartReader *r, const PieceFields &f, int32_t *total)
{
    if (!f.number)
        return false;
    int32_t number = piece_count_value(f.number);

    if (f.total) {
        *total = piece_count_value(f.total);
        if (*total <= 0 || !piece_write_count(c, *total, *total != 1))
            return false;
    } else {
        *total = piece_read_count(c);
    }
    if (number <= 0 || (*total != 0 && number > *total))
        return false;

    char name[PIECE_NAME];
    piece_name(name, number);
    PieceOut out;
    if (!piece_out_begin(c, &out, name))
        return false;
    if (number == 1) {
        write_enclosing_fields(&out, f.block, f.block_length);
        write_encapsulated_fields(&out, r);
    }
    piece_copy_rest(&out, r);
    if (r->cut) {
        // Not the whole piece: storing it would complete the collection
        // with a piece cut short.
        piece_out_abandon(c, &out);
        return true;
    }
    if (out.hashed && done_has(c, number, out.size, piece_hash_end(&out.hash))) {
        piece_out_abandon(c, &out);
        output_note(c->ctx->output, c->path, "a piece of a message completed already; the copy is dropped");
        if (!collection_holds_pieces(c))
            collection_remove_all(c, CollectFiles::pieces); // the count it wrote starts nothing
        *total = 0;
        return true;
    }
    if (!piece_out_commit(c, &out, name, *total != 1)) // a single piece does not wait
        return false;
    if (*total != 1)
        output_piece_stored(c->ctx->output, c->name, "message/partial", number, *total);
    return true;
}

void store_and_complete(PartReader *r, const HeaderFields &h, char **params, CallContext *ctx)
{
    PieceFields f = {};
    f.id = dup_or_null(param_get(params, "id"));
    f.number = dup_or_null(param_get(params, "number"));
    f.total = dup_or_null(param_get(params, "total"));
    if (f.number && piece_count_value(f.number) == 1) {
        f.block = static_cast<char *>(checked_alloc(h.block_length + 1));
        std::memcpy(f.block, h.block, h.block_length);
        f.block[h.block_length] = '\0'; // the field tests read up to a NUL, as in the original
        f.block_length = h.block_length;
    }
    if (Collection *c = f.id ? collection_open(ctx, f.id) : nullptr) {
        collection_finish_claim(c);
        int32_t total = 0;
        if (store_piece(c, r, f, &total) && total != 0 && !r->cut && pieces_present(c, total))
            partial_complete(c, total);
        collection_close(c);
    }
    std::free(f.id);
    std::free(f.number);
    std::free(f.total);
    std::free(f.block);
}

// A listing tells of the piece and stores nothing.
void list_piece(PartReader *r, char **params, Output *output)
{
    const char *id_value = param_get(params, "id");
    char *id = id_value ? string_dup(id_value) : nullptr;
    const char *number = param_get(params, "number");
    int32_t n = number ? piece_count_value(number) : 0;
    const char *total = param_get(params, "total");
    int32_t t = total ? piece_count_value(total) : 0;
    uint64_t size = 0;
    while (reader_getc(r) != READER_END)
        size++;
    output_piece(output, "message/partial", id ? id : "", n, t, size);
    std::free(id);
}

} // namespace

bool partial_complete(Collection *c, int32_t total)
{
    if (!piece_write_claim(c, "partial", total))
        return false;
    if (!piece_exists(c, COLLECT_JOINED_FILE) && !join_pieces(c, total))
        return false;
    OutProgress progress;
    OutProgress *outer = piece_begin_progress(c, &progress);
    bool handled = dispatch_joined(c) && progress.failed == 0;
    piece_end_progress(c, &progress, outer);
    if (!handled)
        return false; // reported; the claim stays, and a later try makes what is missing
    // A series, or a piece inside a message being completed (whose next try
    // would bring it again), leaves a note that drops a copy.
    if (total > 1 || c->outer)
        done_note(c, total);
    collection_retire(c);
    return true;
}

void reassemble_partial(PartReader *r, const HeaderFields &h, char **params, CallContext *ctx)
{
    if (output_lists(ctx->output)) {
        list_piece(r, params, ctx->output);
        return;
    }
    store_and_complete(r, h, params, ctx);
    reader_skip_rest(r); // what was given up, or nothing
}
