// Waiting collections, for programs that show, finish or clear them; and
// the finishing of an interrupted completion, which every opening of a
// collection runs first.
#include "collect/waiting.h"

#include "collect/complete.h"
#include "collect/dir.h"
#include "collect/pieces.h"
#include "collect/part_index.h"
#include "core/context.h"
#include "core/formats.h"
#include "platform/held_dir.h"
#include "util/grow.h"
#include "util/decimal.h"
#include "util/util.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include <cerrno>
#include <cstring>

bool collection_finish_claim(Collection *c)
{
    // A yEnc file's parts have a claim of their own (the formats library's).
    const Formats *formats = c->ctx->settings->formats;
    bool yenc = formats && held_stat(c->dir, COLLECT_YENC_CLAIM).kind == HeldKind::file
                && formats->yenc_finish_claim(c);
    char kind[16];
    int32_t total;
    if (!piece_read_claim(c, kind, &total))
        return yenc;
    if (std::strcmp(kind, "partial") == 0)
        return partial_complete(c, total);
    if (std::strcmp(kind, "uuencode") == 0)
        return uu_complete(c, total);
    return false;
}

bool collect_finish(const char *name, CallContext *ctx)
{
    Collection *c = collection_open_named(ctx, name, false);
    if (!c)
        return false;
    bool finished = collection_finish_claim(c);
    collection_close(c);
    return finished;
}

int collect_clear(const char *name, Output *reports)
{
    CallContext ctx = {reports, 0, &default_settings(), nullptr, false};
    Collection *c = collection_open_named(&ctx, name, false);
    if (!c)
        return errno ? errno : ENOENT;
    collection_remove_all(c);
    collection_close(c);
    return 0;
}

namespace {

// A decimal name without leading zeros that fits: its value, else -1.
int32_t decimal_value(const char *text, const char *end)
{
    if (text == end || (end - text > 1 && text[0] == '0'))
        return -1;
    Decimal d = decimal_read(text, end, INT32_MAX);
    if (d.over || d.digits != static_cast<size_t>(end - text))
        return -1;
    return static_cast<int32_t>(d.value);
}

struct Describe {
    Collection *c;
    WaitingInfo *info;
    int32_t capacity;
};

void add_piece(Describe &d, int32_t n)
{
    WaitingInfo &w = *d.info;
    grow_to(&w.pieces, &d.capacity, static_cast<size_t>(w.piece_count) + 1, 16, INT32_MAX);
    w.pieces[w.piece_count++] = n;
}

// The total a yEnc part's range file gives ("BEGIN LENGTH SIZE TOTAL ...").
int32_t range_total(Collection *c, const char *name)
{
    std::FILE *f = piece_open(c, name);
    if (!f)
        return 0;
    unsigned long long begin, length, size, total = 0;
    bool read = std::fscanf(f, "%llu %llu %llu %llu", &begin, &length, &size, &total) == 4;
    std::fclose(f);
    return read && total > 0 && total <= 1000000 ? static_cast<int32_t>(total) : 0;
}

// The parts a yEnc file's index records (an earlier version's range files
// are counted one by one above).
void add_yenc_parts(Describe &d)
{
    HeldFile *index = held_file_open(d.c->dir, COLLECT_YENC_INDEX, false);
    if (!index)
        return;
    int32_t count;
    PartRange *parts = part_index_read(index, 1000000, &count);
    held_file_close(index);
    for (int32_t i = 0; i < count; i++) {
        add_piece(d, parts[i].part);
        if (!d.info->total && parts[i].total > 0 && parts[i].total <= 1000000)
            d.info->total = static_cast<int32_t>(parts[i].total);
    }
    std::free(parts);
}

bool describe_entry(const char *name, void *data)
{
    Describe &d = *static_cast<Describe *>(data);
    WaitingInfo &w = *d.info;
    HeldStat st = held_stat(d.c->dir, name);
    if (st.kind != HeldKind::file)
        return true; // pieces are regular files
    if (st.mtime > w.changed)
        w.changed = st.mtime;
    size_t len = std::strlen(name);
    int32_t n = decimal_value(name, name + len);
    bool piece = n >= 0;
    if (n < 0 && name[0] == 'y' && len > 7 && std::strcmp(name + len - 6, ".range") == 0) {
        n = decimal_value(name + 1, name + len - 6); // a yEnc part counts once its range is there
        piece = n > 0;
        if (piece && !w.total)
            w.total = range_total(d.c, name);
    }
    if (piece) {
        if (n == 0)
            w.description = true;
        else
            add_piece(d, n);
        if (st.mtime > w.newest)
            w.newest = st.mtime;
    } else if (std::strcmp(name, COLLECT_YENC_INDEX) == 0) {
        add_yenc_parts(d);
        if (st.mtime > w.newest)
            w.newest = st.mtime;
    } else if (std::strcmp(name, COLLECT_CLAIM_FILE) == 0 || std::strcmp(name, COLLECT_DONE_FILE) == 0
               || std::strcmp(name, COLLECT_YENC_CLAIM) == 0 || std::strcmp(name, COLLECT_YENC_DONE) == 0) {
        w.interrupted = true;
    }
    return true;
}

} // namespace

bool collect_describe(const char *name, WaitingInfo *info, Output *reports)
{
    *info = {nullptr, 0, false, 0, -1, 0, false};
    CallContext ctx = {reports, 0, &default_settings(), nullptr, false};
    // Read as it stands, without waiting for a lock: a completion under way
    // shows as it is.
    HeldDir *user = collect_user_held_for(&ctx);
    if (!user)
        return false;
    bool made;
    HeldDir *dir = held_subdir_open(user, name, -1, true, &made);
    if (!dir) {
        collect_user_release(&ctx);
        return false;
    }
    Collection c = {};
    c.dir = dir;
    c.user = user;
    c.ctx = &ctx;
    info->changed = held_stat(dir, ".").mtime;
    Describe d = {&c, info, 0};
    held_list(dir, describe_entry, &d);
    if (int32_t count = piece_read_count(&c))
        info->total = count;
    char kind[16];
    int32_t claimed;
    if (!info->total && piece_read_claim(&c, kind, &claimed))
        info->total = claimed;
    held_close(dir);
    collect_user_release(&ctx);
    // Ascending.
    for (int32_t i = 1; i < info->piece_count; i++)
        for (int32_t j = i; j > 0 && info->pieces[j - 1] > info->pieces[j]; j--) {
            int32_t t = info->pieces[j];
            info->pieces[j] = info->pieces[j - 1];
            info->pieces[j - 1] = t;
        }
    return true;
}
