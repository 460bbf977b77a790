// Pieces of split encoded files wait in the collection directory of the
// file's name. Each call decides afresh, from the directory, whether the
// file is complete: with the announced total, else the one in the count
// file, which the piece ending in "end" writes when no total was announced.
#include "collect/store.h"

#include "collect/assemble.h"
#include "collect/dir.h"
#include "collect/pieces.h"
#include "decode/outfile.h"
#include "entry/context.h"
#include "entry/report.h"
#include "message/reader.h"
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>

namespace {

bool is_end_line(const char *line, int len)
{
    return len == 4 && std::memcmp(line, "end\n", 4) == 0;
}

// Copies lines up to and including one that is exactly "end"; true when it
// came (the rest of the part then stays unread). Lines gather in a block
// that is written whole.
bool copy_to_end_line(std::FILE *out, PartReader *r)
{
    enum { BLOCK = 1 << 16 };
    char block[BLOCK];
    size_t used = 0;
    bool ended = false;
    for (;;) {
        if (BLOCK - used < PIECE_LINE) {
            std::fwrite(block, 1, used, out);
            used = 0;
        }
        int len = reader_getline(block + used, PIECE_LINE, r);
        if (len == 0)
            break;
        ended = is_end_line(block + used, len);
        used += static_cast<size_t>(len);
        if (ended)
            break;
    }
    std::fwrite(block, 1, used, out);
    return ended;
}

} // namespace

void uu_store_piece(PartReader *r, const char *name, int32_t number, int32_t total, const char *first_line,
                    size_t first_length, CallContext *ctx)
{
    const Settings &settings = *ctx->settings;
    if (settings.list_piece) {
        // A listing reads the piece as far as storing would and stores
        // nothing: a file that begins and ends in it is told as a file,
        // anything else as a piece.
        char file_name[PIECE_LINE];
        uint64_t size = 0, read = 0;
        bool whole = uu_measure_piece(r, first_line, first_length, total == 0, file_name, &size, &read);
        if (whole && number == 1 && total <= 1) {
            char *shown = outfile_final_name(file_name);
            settings.list_file(shown, "application/octet-stream", size, settings.list_context);
            std::free(shown);
        } else {
            settings.list_piece("application/x-uuencode", name ? name : "unknown", number, total, read,
                                settings.list_context);
        }
        return;
    }
    char *made = collect_dir_for_id(name ? name : "unknown");
    if (!made)
        return;
    char dir[COLLECT_PATH_SIZE];
    std::memcpy(dir, made, std::strlen(made) + 1);

    char piece[PIECE_PATH];
    piece_number_path(piece, dir, number);
    std::FILE *out = piece_create(piece);
    if (!out) {
        report_file_error(piece);
        return;
    }
    if (first_line)
        std::fwrite(first_line, 1, first_length, out);

    if (total != 0) {
        piece_copy_rest(out, r);
        std::fclose(out);
    } else if (copy_to_end_line(out, r)) {
        // The last piece of a file whose total was not announced.
        total = number;
        std::fclose(out);
        piece_write_count(dir, total);
    } else {
        std::fclose(out);
    }

    if (total == 0)
        total = piece_read_count(dir);
    if (total == 0 || !pieces_present(dir, total))
        return;
    uu_assemble(dir, total, ctx);
}

std::FILE *desc_file_open(const char *name)
{
    char *dir = collect_dir_for_id(name);
    if (!dir)
        return nullptr;
    char path[PIECE_PATH];
    piece_path(path, dir, "0");
    if (std::FILE *existing = platform_fopen_regular(path)) {
        std::fclose(existing);
        return nullptr; // the first description stays
    }
    std::FILE *f = piece_create(path);
    if (!f)
        report_file_error(path);
    return f;
}
