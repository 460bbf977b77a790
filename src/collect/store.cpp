// Pieces of split encoded files wait in the collection directory of the
// file's name. Each call decides afresh, from the directory, whether the
// file is complete: with the announced total, else the one in the count
// file, which the piece ending in "end" writes when no total was announced.
#include "collect/store.h"

#include "collect/assemble.h"
#include "collect/dir.h"
#include "collect/pieces.h"
#include "entry/report.h"
#include "message/reader.h"
#include "platform/platform.h"

#include <cstring>

namespace {

bool is_end_line(const char *line, int len)
{
    return len == 4 && std::memcmp(line, "end\n", 4) == 0;
}

} // namespace

void uu_store_piece(PartReader *r, const char *name, int32_t number, int32_t total, const char *first_line,
                    size_t first_length, CallContext *ctx)
{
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

    char line[PIECE_LINE];
    for (int len; (len = reader_getline(line, sizeof line, r)) > 0;) {
        std::fwrite(line, 1, static_cast<size_t>(len), out);
        if (total == 0 && is_end_line(line, len)) {
            // The last piece of a file whose total was not announced.
            total = number;
            std::fclose(out);
            out = nullptr;
            piece_write_count(dir, total);
            break;
        }
    }
    if (out)
        std::fclose(out);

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
    if (std::FILE *existing = platform_fopen(path, "rb")) {
        std::fclose(existing);
        return nullptr; // the first description stays
    }
    std::FILE *f = piece_create(path);
    if (!f)
        report_file_error(path);
    return f;
}
