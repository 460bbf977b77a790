// Waiting collections, for programs that show, finish or clear them; and
// the finishing of an interrupted completion, which every opening of a
// collection runs first.
#include "collect/waiting.h"

#include "collect/complete.h"
#include "collect/dir.h"
#include "collect/pieces.h"
#include "entry/context.h"

#include <cerrno>
#include <cstring>

bool collection_finish_claim(Collection *c)
{
    char kind[16];
    int32_t total;
    if (!piece_read_claim(c, kind, &total))
        return false;
    if (std::strcmp(kind, "partial") == 0)
        return partial_complete(c, total);
    if (std::strcmp(kind, "uuencode") == 0)
        return uu_complete(c, total);
    return false;
}

bool collect_usable(CallContext *)
{
    return collect_user_usable();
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

bool collect_interrupted(const char *name)
{
    CallContext ctx = {nullptr, 0, &default_settings(), nullptr};
    Collection *c = collection_open_named(&ctx, name, true);
    if (!c)
        return false;
    char kind[16];
    int32_t total;
    bool claimed = piece_read_claim(c, kind, &total) || piece_exists(c, COLLECT_DONE_FILE);
    collection_close(c);
    return claimed;
}

int collect_clear(const char *name)
{
    CallContext ctx = {nullptr, 0, &default_settings(), nullptr};
    Collection *c = collection_open_named(&ctx, name, false);
    if (!c)
        return errno ? errno : ENOENT;
    collection_remove_all(c);
    collection_close(c);
    return 0;
}
