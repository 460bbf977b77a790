// message/partial (RFC 2046): each piece waits in the directory of its id
// as the file named by its number; piece 1 starts with the rebuilt header
// block. Whether the collection is complete is decided afresh from the
// directory on every call. The call that completes it joins pieces 1 to
// total into one message and dispatches that as if it had arrived whole,
// then removes everything it stored.
#include "collect/partial.h"

#include "collect/dir.h"
#include "collect/pieces.h"
#include "entry/context.h"
#include "entry/dispatch.h"
#include "entry/report.h"
#include "message/fields.h"
#include "message/headers.h"
#include "message/reader.h"
#include "platform/platform.h"
#include "util/util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The enclosing message's fields, less its Content-* and Message-ID fields
// (with their continuation lines), without the block's leading newline.
void write_enclosing_fields(std::FILE *out, const char *block, size_t length)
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
        std::fwrite(p, 1, static_cast<size_t>(run - p), out);
        p = run;
    }
}

bool starts_kept_field(const char *line)
{
    return ci_strncmp(line, "content-", 8) == 0 || ci_strncmp(line, "message-id:", 11) == 0;
}

// The encapsulated message's Content-* and Message-ID fields, then the empty
// line that ends its header block; its other fields are dropped.
void copy_encapsulated_fields(std::FILE *out, PartReader *r, char *line)
{
    bool copying = false;
    for (;;) {
        int len = reader_getline(line, PIECE_LINE, r);
        if (len == 0)
            return;
        if (line[0] == '\n') {
            std::fputc('\n', out);
            return;
        }
        if (starts_kept_field(line))
            copying = true;
        else if (!is_space6(static_cast<unsigned char>(line[0])))
            copying = false;
        for (;;) {
            if (copying)
                std::fwrite(line, 1, static_cast<size_t>(len), out);
            if (line[len - 1] == '\n')
                break;
            len = reader_getline(line, PIECE_LINE, r); // the rest of a long line
            if (len == 0)
                return;
        }
    }
}

void write_encapsulated_fields(std::FILE *out, PartReader *r)
{
    // On the heap: this runs within the recursion through reassembly.
    char *line = static_cast<char *>(checked_alloc(PIECE_LINE));
    copy_encapsulated_fields(out, r, line);
    std::free(line);
}

// Joins pieces 1 to total into the joined file, removing each piece once
// copied. False, after a report, when a file cannot be opened or made.
bool join_pieces(const char *dir, int32_t total)
{
    char *joined = piece_path_dup(dir, COLLECT_JOINED_FILE);
    std::FILE *out = piece_create(joined);
    if (!out) {
        report_file_error(joined);
        std::free(joined);
        return false;
    }
    std::free(joined);
    bool whole = true;
    for (int32_t n = 1; whole && n <= total; n++) {
        char *piece = piece_number_path_dup(dir, n);
        whole = piece_append(out, piece);
        if (whole)
            platform_remove_file(piece);
        else
            report_file_error(piece);
        std::free(piece);
    }
    std::fclose(out);
    return whole;
}

// The joined message, through a reader of its own, one level deeper. False,
// after a report, when the joined file cannot be opened. This is the one
// recursion of reassembly: nothing of size lives on the stack across it.
bool dispatch_joined(const char *dir, CallContext *ctx)
{
    char *joined = piece_path_dup(dir, COLLECT_JOINED_FILE);
    std::FILE *in = piece_open(joined);
    if (!in)
        report_file_error(joined);
    std::free(joined);
    if (!in)
        return false;
    PartReader *whole = reader_open_file(in);
    dispatch_message(whole, "text/plain", ctx);
    reader_close(whole);
    std::fclose(in);
    return true;
}

void remove_collection(char *dir)
{
    static const char *const names[] = {COLLECT_JOINED_FILE, COLLECT_COUNT_FILE};
    for (const char *name : names) {
        char *path = piece_path_dup(dir, name);
        platform_remove_file(path);
        std::free(path);
    }
    collect_dir_remove(dir);
}

// Stores the piece (steps 1 to 8). False when it is given up, its body
// then still unread. *dir receives the directory's path (from
// checked_alloc, also when false), *total the total in force.
bool store_piece(PartReader *r, const HeaderFields &h, char **params, char **dir, int32_t *total)
{
    const char *id = param_get(params, "id");
    if (!id)
        return false;
    const char *dir_made = collect_dir_for_id(id);
    if (!dir_made)
        return false;
    // The dispatch of the joined message may use the shared path buffer.
    *dir = string_dup(dir_made);

    const char *number_text = param_get(params, "number");
    if (!number_text)
        return false;
    int32_t number = piece_count_value(number_text);

    if (const char *total_text = param_get(params, "total")) {
        *total = piece_count_value(total_text);
        if (*total <= 0 || !piece_write_count(*dir, *total))
            return false;
    } else {
        *total = piece_read_count(*dir);
    }
    if (number <= 0 || (*total != 0 && number > *total))
        return false;

    char *piece = piece_number_path_dup(*dir, number);
    std::FILE *out = piece_create(piece);
    if (!out)
        report_file_error(piece);
    std::free(piece);
    if (!out)
        return false;
    if (number == 1) {
        write_enclosing_fields(out, h.block, h.block_length);
        write_encapsulated_fields(out, r);
    }
    piece_copy_rest(out, r);
    std::fclose(out);
    return true;
}

// Stores the piece; when it completes its collection, the message is joined
// and handled, and the collection removed.
void store_and_complete(PartReader *r, const HeaderFields &h, char **params, CallContext *ctx)
{
    char *dir = nullptr;
    int32_t total = 0;
    if (store_piece(r, h, params, &dir, &total) && total != 0 && pieces_present(dir, total)
        && join_pieces(dir, total) && dispatch_joined(dir, ctx))
        remove_collection(dir);
    std::free(dir);
}

// A listing tells of the piece and stores nothing.
void list_piece(PartReader *r, char **params, const Settings &settings)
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
    settings.list_piece("message/partial", id ? id : "", n, t, size, settings.list_context);
    std::free(id);
}

} // namespace

void reassemble_partial(PartReader *r, const HeaderFields &h, char **params, CallContext *ctx)
{
    if (ctx->settings->list_piece) {
        list_piece(r, params, *ctx->settings);
        return;
    }
    store_and_complete(r, h, params, ctx);
    reader_skip_rest(r); // what was given up, or nothing
}
