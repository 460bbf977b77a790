// The files of a held collection.
#include "collect/pieces.h"

#include "collect/done.h"
#include "core/context.h"
#include "core/outfile.h"
#include "core/output.h"
#include "message/reader.h"
#include "util/decimal.h"
#include "util/util.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Collection files are read and written whole, in large blocks.
enum { FILE_BUFFER = 1 << 16 };

// Passes null through, so an open can be wrapped directly and its failure still reaches the
// caller. The buffer size has to be set before the first read or write on the stream.
std::FILE *buffered(std::FILE *f)
{
    if (f)
        std::setvbuf(f, nullptr, _IOFBF, FILE_BUFFER);
    return f;
}

} // namespace

namespace {

const uint64_t K1 = 0x9E3779B97F4A7C15ull, K2 = 0xBF58476D1CE4E5B9ull;

// `k` must stay between 1 and 63: a shift by 64 is undefined.
inline uint64_t rotl(uint64_t v, int k)
{
    return (v << k) | (v >> (64 - k));
}

// One word of eight bytes, taken little-endian whatever the machine.
inline uint64_t word_at(const unsigned char *p)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w;
}

inline void mix_word(PieceHash *h, uint64_t w)
{
    h->state = rotl(h->state ^ (w * K1), 31) * K2;
}

} // namespace

void piece_hash_start(PieceHash *h)
{
    *h = {0x6a09e667f3bcc908ull, 0, 0, {}};
}

// The result does not depend on how the bytes are split over calls. Adding 5 bytes and then 6
// holds 5, takes 3 more to fill and mix one word, and leaves 3 in `tail`, just as one call with
// all 11 would.
void piece_hash_add(PieceHash *h, const void *bytes, size_t count)
{
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    h->length += count;
    // The bytes held from the last call complete a word first.
    while (h->held > 0 && h->held < 8 && count > 0) {
        h->tail[h->held++] = *p++;
        count--;
    }
    // If the input ran out before the word was full, `held` stays below 8 and both loops below
    // find `count` at 0.
    if (h->held == 8) {
        mix_word(h, word_at(h->tail));
        h->held = 0;
    }
    for (; count >= 8; p += 8, count -= 8)
        mix_word(h, word_at(p));
    for (; count > 0; count--)
        h->tail[h->held++] = *p++;
}

uint64_t piece_hash_end(const PieceHash *h)
{
    // Finishing works on a copy, so the running hash is unchanged and can take more bytes.
    PieceHash last = *h;
    uint64_t w = 0;
    for (uint32_t k = 0; k < last.held; k++)
        w |= uint64_t{last.tail[k]} << (8 * k);
    // At most 7 bytes are held, filling bits 0 to 55, so their count fits in the top byte without
    // overlap. It tells a tail that ends in zero bytes from a shorter one.
    mix_word(&last, w ^ (uint64_t{last.held} << 56));
    // splitmix64's finish, over the length too.
    uint64_t x = last.state ^ last.length;
    x = (x ^ (x >> 30)) * K2;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

void piece_name(char *dest, int32_t number)
{
    std::snprintf(dest, PIECE_NAME, "%d", static_cast<int>(number));
}

// No separator is put between the two, so `c->path` has to end in its own.
void piece_path(char *dest, const Collection *c, const char *name)
{
    std::snprintf(dest, PIECE_PATH, "%s%s", c->path, name);
}

void piece_report(const Collection *c, const char *name)
{
    // snprintf may change errno, so the caller's value is put back before the report is made.
    int error = errno;
    char path[PIECE_PATH];
    piece_path(path, c, name);
    errno = error;
    output_error(c->ctx ? c->ctx->output : nullptr, path);
}

bool piece_out_begin(Collection *c, PieceOut *out, const char *name)
{
    // Clears `error` and `size`; the hash is started afterwards because this would wipe its
    // initial state.
    std::memset(out, 0, sizeof *out);
    piece_hash_start(&out->hash);
    out->hashed = done_noted(c);
    out->file = buffered(held_create_temp(c->dir, COLLECT_TEMP_PREFIX, out->temp));
    if (!out->file) {
        piece_report(c, name);
        return false;
    }
    return true;
}

// After the first failure nothing more is written, but size and hash go on counting. The caller
// need not check each write: the error is kept until piece_out_commit returns it.
void piece_out_write(PieceOut *out, const void *bytes, size_t count)
{
    if (count == 0)
        return;
    if (!out->error && std::fwrite(bytes, 1, count, out->file) != count)
        out->error = errno ? errno : EIO;
    out->size += count;
    if (out->hashed)
        piece_hash_add(&out->hash, bytes, count);
}

bool piece_out_commit(Collection *c, PieceOut *out, const char *name, bool waits)
{
    // The earliest error wins: a failed write is reported even when finishing the file fails too,
    // and it also prevents the rename.
    int error = out->error;
    if (held_finish_file(out->file, waits) != 0 && !error)
        error = errno;
    out->file = nullptr;
    if (!error && held_rename(c->dir, out->temp, name) != 0)
        error = errno;
    // The name too, for a file that waits, so that a crash of the machine
    // does not lose the rename (at best: the piece is stored either way).
    if (!error && waits)
        held_sync(c->dir);
    if (error) {
        // Removing the temporary file may change errno, hence the reset before the report.
        held_remove(c->dir, out->temp);
        errno = error;
        piece_report(c, name);
        return false;
    }
    return true;
}

void piece_out_abandon(Collection *c, PieceOut *out)
{
    if (out->file)
        std::fclose(out->file);
    out->file = nullptr;
    held_remove(c->dir, out->temp);
}

// A failed write does not stop the loop, so the part is still read to its end. A cut input is not
// told from a normal end here; store_piece tests `r->cut` afterwards.
void piece_copy_rest(PieceOut *out, PartReader *r)
{
    char *block = static_cast<char *>(checked_alloc(FILE_BUFFER));
    for (int32_t got; (got = reader_read(r, block, FILE_BUFFER)) > 0;)
        piece_out_write(out, block, static_cast<size_t>(got));
    std::free(block);
}

std::FILE *piece_open(Collection *c, const char *name)
{
    return buffered(held_open_file(c->dir, name));
}

bool piece_exists(Collection *c, const char *name)
{
    std::FILE *f = held_open_file(c->dir, name);
    if (f)
        std::fclose(f);
    return f != nullptr;
}

void piece_remove(Collection *c, const char *name)
{
    held_remove(c->dir, name);
}

// The limit is one above INT32_MAX so that "-2147483648" is still read; the same digits without
// the minus pass decimal_read and are turned to 0 by the last test.
int32_t piece_count_value(const char *text)
{
    const char *p = text;
    while (is_space6(static_cast<unsigned char>(*p)))
        p++;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    Decimal d = decimal_read(p, nullptr, uint64_t{INT32_MAX} + 1);
    if (d.over)
        return 0;
    int64_t value = static_cast<int64_t>(d.value);
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return 0;
    return static_cast<int32_t>(value);
}

namespace {

// A small file of one line, stored whole.
bool write_line_file(Collection *c, const char *name, const char *line, bool waits)
{
    PieceOut out;
    if (!piece_out_begin(c, &out, name))
        return false;
    // A failure here is kept in `out` and comes back from the commit.
    piece_out_write(&out, line, std::strlen(line));
    return piece_out_commit(c, &out, name, waits);
}

// The first line of a small file into `line` (PIECE_LINE bytes); false
// when there is none.
bool read_line_file(Collection *c, const char *name, char *line)
{
    std::FILE *f = held_open_file(c->dir, name);
    if (!f)
        return false;
    // An empty file gives null here and so counts as having no line.
    bool got = std::fgets(line, PIECE_LINE, f) != nullptr;
    std::fclose(f);
    return got;
}

} // namespace

bool piece_write_count(Collection *c, int32_t total, bool waits)
{
    char line[32];
    std::snprintf(line, sizeof line, "%d\n", static_cast<int>(total));
    return write_line_file(c, COLLECT_COUNT_FILE, line, waits);
}

int32_t piece_read_count(Collection *c)
{
    char line[PIECE_LINE];
    int32_t total = read_line_file(c, COLLECT_COUNT_FILE, line) ? piece_count_value(line) : 0;
    return total < 0 ? 0 : total;
}

// Going from the top, a series still lacking its last piece fails on the first open. A total of 0
// gives true, so callers must rule that out first, as uu_store_piece does.
bool pieces_present(Collection *c, int32_t total)
{
    for (int32_t n = total; n >= 1; n--) {
        char name[PIECE_NAME];
        piece_name(name, n);
        if (!piece_exists(c, name))
            return false;
    }
    return true;
}

bool piece_write_claim(Collection *c, const char *kind, int32_t total)
{
    char line[64];
    std::snprintf(line, sizeof line, "%s %d\n", kind, static_cast<int>(total));
    // Not synced: the pieces are, and without the claim they complete again.
    return write_line_file(c, COLLECT_CLAIM_FILE, line, false);
}

// For "uuencode 3" the kind is the first 8 characters and the number is read from the space on,
// giving 3. `kind` and `total` may have been written even when the result is false.
bool piece_read_claim(Collection *c, char *kind, int32_t *total)
{
    char line[PIECE_LINE];
    if (!read_line_file(c, COLLECT_CLAIM_FILE, line))
        return false;
    size_t n = std::strcspn(line, " \n");
    // 15 characters and the closing zero are all that `kind` holds.
    if (n == 0 || n >= 16)
        return false;
    std::memcpy(kind, line, n);
    kind[n] = '\0';
    *total = piece_count_value(line + n);
    return *total > 0;
}

namespace {

const char PROGRESS_FILE[] = "progress";

// Called through the OutProgress that piece_begin_progress fills in, whose `data` is the
// collection. Each call replaces the whole file, so it holds one number.
void note_progress(OutProgress *p)
{
    char line[32];
    std::snprintf(line, sizeof line, "%d\n", static_cast<int>(p->made));
    // Not synced: a lost count at worst makes a file again, under a suffix.
    write_line_file(static_cast<Collection *>(p->data), PROGRESS_FILE, line, false);
}

} // namespace

int32_t piece_read_progress(Collection *c)
{
    char line[PIECE_LINE];
    int32_t made = read_line_file(c, PROGRESS_FILE, line) ? piece_count_value(line) : 0;
    return made < 0 ? 0 : made;
}

// `progress` stays registered with the output until piece_end_progress, so it must live that long.
// The returned value has to be handed back there, which lets completions nest.
OutProgress *piece_begin_progress(Collection *c, OutProgress *progress)
{
    *progress = {piece_read_progress(c), 0, note_progress, c, 0, nullptr, 0, 0};
    return output_set_progress(c->ctx->output, progress);
}

// The earlier counter is put back before `closed` is freed, so the output no longer refers to this
// one by then.
void piece_end_progress(Collection *c, OutProgress *progress, OutProgress *before)
{
    output_set_progress(c->ctx->output, before);
    std::free(progress->closed);
}
