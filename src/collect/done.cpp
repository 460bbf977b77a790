// Notes of completed collections.
#include "collect/done.h"

#include "collect/dir.h"
#include "collect/pieces.h"
#include "platform/held_dir.h"
#include "util/util.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Keeps a short-lived record of finished collections, one small text file for each, in a directory
// beside them. Writing runs from done_note through done_note_known, which gathers number, size and
// hash per piece, to done_note_pieces, which stores them and then sweeps out expired notes.
// Lookups test the note's modification time themselves, so an expired note that no sweep has
// reached counts for nothing.
const char DONE_DIR[] = "!done";

HeldDir *open_done(Collection *c, bool make)
{
    bool made;
    return held_subdir_open(c->user, DONE_DIR, make ? 0700 : -1, true, &made);
}

// The size and hash of a stored piece; false when it cannot be read.
bool hash_file(Collection *c, const char *name, uint64_t *size, uint64_t *hash)
{
    std::FILE *f = piece_open(c, name);
    if (!f)
        return false;
    *size = 0;
    PieceHash h;
    piece_hash_start(&h);
    enum { BLOCK = 1 << 18 };
    unsigned char *block = static_cast<unsigned char *>(checked_alloc(BLOCK));
    for (size_t got; (got = std::fread(block, 1, BLOCK, f)) > 0;) {
        *size += got;
        piece_hash_add(&h, block, got);
    }
    *hash = piece_hash_end(&h);
    // fread gives 0 at the end and on an error alike, so the stream is asked which it was before
    // it is closed; after an error the size and hash cover only part of the piece.
    bool ok = !std::ferror(f);
    std::fclose(f);
    std::free(block);
    return ok;
}

struct Sweep {
    HeldDir *dir;
    int64_t before;
};

bool drop_old(const char *name, void *data)
{
    Sweep *s = static_cast<Sweep *>(data);
    HeldStat st = held_stat(s->dir, name);
    if (st.kind == HeldKind::file && st.mtime < s->before)
        held_remove(s->dir, name);
    return true;
}

} // namespace

void done_note(Collection *c, int32_t total)
{
    done_note_known(c, total, nullptr, 0);
}

void done_note_known(Collection *c, int32_t total, const DonePiece *known, int32_t known_count)
{
    DonePiece *pieces = static_cast<DonePiece *>(checked_alloc(sizeof(DonePiece) * static_cast<size_t>(total)));
    int32_t count = 0;
    for (int32_t n = 1; n <= total; n++) {
        if (n <= known_count) {
            pieces[count++] = known[n - 1];
            continue;
        }
        char name[PIECE_NAME];
        piece_name(name, n);
        // The slot is taken only once the hash succeeds: with a total of 3 and piece 2 unreadable,
        // piece 3 overwrites its slot and the note lists 1 and 3.
        DonePiece &p = pieces[count];
        p.number = n;
        if (hash_file(c, name, &p.size, &p.hash))
            count++;
    }
    done_note_pieces(c, pieces, count);
    std::free(pieces);
}

void done_note_pieces(Collection *c, const DonePiece *pieces, int32_t count)
{
    HeldDir *dir = open_done(c, true);
    if (!dir)
        return; // only a retried delivery would notice
    char temp[HELD_TEMP_NAME];
    if (std::FILE *f = held_create_temp(dir, COLLECT_TEMP_PREFIX, temp)) {
        for (int32_t i = 0; i < count; i++)
            std::fprintf(f, "%d %" PRIu64 " %016" PRIx64 "\n", static_cast<int>(pieces[i].number), pieces[i].size,
                         pieces[i].hash);
        // The note takes the collection's name only after it is finished without error, so a
        // lookup finds no half-written one; otherwise the temporary file goes.
        if (held_finish_file(f) != 0 || held_rename(dir, temp, c->name) != 0)
            held_remove(dir, temp);
    }
    Sweep s = {dir, held_now() - DONE_SECONDS};
    held_list(dir, drop_old, &s);
    held_close(dir);
}

bool done_noted(Collection *c)
{
    HeldDir *dir = open_done(c, false);
    if (!dir)
        return false;
    HeldStat st = held_stat(dir, c->name);
    held_close(dir);
    return st.kind == HeldKind::file && st.mtime >= held_now() - DONE_SECONDS;
}

bool done_has(Collection *c, int32_t number, uint64_t size, uint64_t hash)
{
    HeldDir *dir = open_done(c, false);
    if (!dir)
        return false;
    bool found = false;
    HeldStat st = held_stat(dir, c->name);
    std::FILE *f = st.kind == HeldKind::file && st.mtime >= held_now() - DONE_SECONDS ? held_open_file(dir, c->name)
                                                                                      : nullptr;
    if (f) {
        int n;
        uint64_t s, h;
        while (!found && std::fscanf(f, "%d %" SCNu64 " %" SCNx64, &n, &s, &h) == 3)
            found = n == number && s == size && h == hash;
        std::fclose(f);
    }
    held_close(dir);
    return found;
}
