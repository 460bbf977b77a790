// Collection directories: "$TMPDIR/m-prts-$USER/<identifier>/". The
// identifier keeps only printable bytes that no shell or file system reads
// as special, so no identifier names a path outside the per-user directory.
#include "collect/dir.h"
#include "collect/waiting.h"

#include "core/outfile.h"
#include "core/context.h"
#include "core/output.h"
#include "platform/held_dir.h"
#include "platform/platform.h"
#include "util/util.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The path buffer is process-wide: the layout of the system has callers
// hold the path only until their next call.
char collect_path[COLLECT_PATH_SIZE];

// The identifier is copied only while the path is shorter than ID_CUT, and
// only as many bytes as a file system takes in one name (ext4, NTFS).
enum { ID_CUT = COLLECT_PATH_SIZE - 10, NAME_MAX_BYTES = 255, DIR_MODE = 0700 };

const char EXCLUDED[] = "!$&*()|'\";<>[]{}?/`\\ \t";

bool id_byte_kept(unsigned char c)
{
    return std::isprint(c) && !std::strchr(EXCLUDED, c);
}

// Appends `text` to the `*len` bytes in `dest`; false when it would not fit.
bool append(char *dest, size_t size, size_t *len, const char *text)
{
    size_t n = std::strlen(text);
    if (*len + n >= size)
        return false;
    std::memcpy(dest + *len, text, n + 1);
    *len += n;
    return true;
}

// The per-user directory: the temporary directory (TMPDIR, else
// "/usr/tmp") and "/m-prts-" with the user's name (USER, else LOGNAME,
// else "x"). An empty value counts as set.
bool form_user_dir(char *dest, size_t size, size_t *len)
{
    const char *tmp = std::getenv("TMPDIR");
    const char *user = std::getenv("USER");
    if (!user)
        user = std::getenv("LOGNAME");
    *len = 0;
    dest[0] = '\0';
    return append(dest, size, len, tmp ? tmp : "/usr/tmp") && append(dest, size, len, "/m-prts-")
           && append(dest, size, len, user ? user : "x");
}

void report_too_long(const Output *o)
{
    errno = ENAMETOOLONG;
    const char *tmp = std::getenv("TMPDIR");
    output_error(o, tmp ? tmp : "/usr/tmp");
}

} // namespace

char *collect_dir_for_id(const char *id)
{
    const Output *o = nullptr; // reports on stderr
    size_t len;
    // The per-user directory and at least "/", one byte and "/" must fit.
    if (!form_user_dir(collect_path, sizeof collect_path, &len) || len + 1 >= ID_CUT) {
        report_too_long(o);
        return nullptr;
    }
    // Usually there already. When it is missing because it could not be
    // made (a read-only temporary directory), that failure is the reason told.
    int made = platform_mkdir(collect_path, DIR_MODE) == 0 ? 0 : errno;
    if (platform_private_dir_check(collect_path) != 0) {
        if (errno == ENOENT && made != 0 && made != EEXIST)
            errno = made;
        output_error(o, collect_path);
        return nullptr;
    }

    collect_path[len++] = '/';
    size_t id_start = len;
    size_t id_end = id_start + NAME_MAX_BYTES < size_t{ID_CUT} ? id_start + NAME_MAX_BYTES : size_t{ID_CUT};
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(id); *p && len < id_end; p++)
        if (id_byte_kept(*p))
            collect_path[len++] = static_cast<char>(*p);
    collect_path[len] = '\0';
    const char *name = collect_path + id_start;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return nullptr;
    // What this platform's file system cannot take in a name is replaced.
    if (*name) {
        char *ordinary = platform_ordinary_dir_name(name);
        bool device = platform_reserved_name(ordinary);
        size_t n = std::strlen(ordinary);
        if (device && id_start + n + 1 < id_end)
            collect_path[id_start++] = '_';
        std::memcpy(collect_path + id_start, ordinary, n + 1);
        len = id_start + n;
        std::free(ordinary);
    }

    if (platform_mkdir(collect_path, DIR_MODE) != 0 && errno != EEXIST) {
        output_error(o, collect_path);
        return nullptr;
    }
    // A link with the id's name would take the pieces, the count and the
    // joined file wherever it points: refused, the link left as it is.
    if (platform_is_link(collect_path)) {
        errno = ELOOP;
        output_error(o, collect_path);
        return nullptr;
    }
    collect_path[len++] = '/';
    collect_path[len] = '\0';
    return collect_path;
}

void collect_dir_remove(char *path)
{
    size_t len = std::strlen(path);
    if (len == 0)
        return;
    path[len - 1] = '\0';
    platform_rmdir(path);
}

bool collect_user_dir(char *dest, size_t size)
{
    size_t len;
    return size > 0 && form_user_dir(dest, size, &len);
}

// ---- Held collections -----------------------------------------------------

// What one call holds: the per-user directory, opened when the first
// collection is, and the collections open around the current one (a joined
// message's dispatch may store pieces of other series). Released when the
// outermost collection closes.
struct CollectCall {
    HeldDir *user;
    char user_path[COLLECT_PATH_SIZE];
    Collection *innermost;
    int depth;
};

namespace {

// A collection held around the current one waits this long for another's
// lock, so that two joined messages holding each other's pieces cannot wait
// for each other for ever.
enum { NESTED_WAIT_MS = 10000 };

// Opens the temporary directory and, in it, the per-user directory (made
// when missing, unless `probe`: then only whether it could be made is
// checked, and the temporary directory is returned in its place); the
// per-user directory's path in `path`. Null after a report.
HeldDir *open_user_dir(const Output *o, char *path, bool probe = false)
{
    size_t len;
    if (!form_user_dir(path, COLLECT_PATH_SIZE, &len) || len + 1 >= ID_CUT) {
        report_too_long(o);
        return nullptr;
    }
    const char *tmp = std::getenv("TMPDIR");
    if (!tmp)
        tmp = "/usr/tmp";
    HeldDir *temp = held_temp_open(tmp);
    if (!temp) {
        if (errno == EPERM)
            output_problem(o, *tmp ? tmp : "/",
                                "temporary directory refused: another user owns it or may rename in it");
        else
            output_error(o, *tmp ? tmp : "/");
        return nullptr;
    }
    const char *user_name = path + std::strlen(tmp) + 1;
    if (probe && held_stat(temp, user_name).kind == HeldKind::missing) {
        if (held_writable(temp))
            return temp;
        output_error(o, path[0] ? path : "/");
        held_close(temp);
        return nullptr;
    }
    bool made;
    HeldDir *user = held_subdir_open(temp, user_name, DIR_MODE, true, &made);
    int error = errno;
    held_close(temp);
    if (!user) {
        if (error == EPERM) {
            output_problem(o, path, "per-user directory refused: another user owns it or it is open to others");
        } else {
            errno = error;
            output_error(o, path);
        }
    }
    return user;
}

// The identifier's directory name, as collect_dir_for_id forms it, for a
// per-user directory of `user_len` bytes. False when it names none.
bool collection_name(const char *id, size_t user_len, char *name)
{
    size_t room = ID_CUT - user_len - 1 < size_t{NAME_MAX_BYTES} ? ID_CUT - user_len - 1 : size_t{NAME_MAX_BYTES};
    size_t n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(id); *p && n < room; p++)
        if (id_byte_kept(*p))
            name[n++] = static_cast<char>(*p);
    name[n] = '\0';
    if (n == 0 || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    char *ordinary = platform_ordinary_dir_name(name);
    bool device = platform_reserved_name(ordinary);
    size_t len = std::strlen(ordinary);
    size_t at = 0;
    if (device && len + 1 < room)
        name[at++] = '_';
    std::memcpy(name + at, ordinary, len + 1);
    std::free(ordinary);
    return true;
}

struct Usage {
    HeldDir *user;
    uint64_t bytes;
    uint32_t collections;
};

bool add_file_size(const char *name, void *data)
{
    Usage *u = static_cast<Usage *>(data);
    HeldStat st = held_stat(u->user, name);
    if (st.kind == HeldKind::file)
        u->bytes += st.size;
    return true;
}

bool add_collection(const char *name, void *data)
{
    Usage *u = static_cast<Usage *>(data);
    if (name[0] == '!' || held_stat(u->user, name).kind != HeldKind::dir)
        return true;
    u->collections++;
    bool made;
    if (HeldDir *d = held_subdir_open(u->user, name, -1, true, &made)) {
        Usage inner = {d, 0, 0};
        held_list(d, add_file_size, &inner);
        u->bytes += inner.bytes;
        held_close(d);
    }
    return true;
}

// Whether a new collection stays within the settings' caps; reported when
// not. Where the file system counts a directory's subdirectories in its
// link count (ext4, XFS, tmpfs) the number of collections is known at once,
// and a flood of new identifiers past the cap is refused without a scan;
// the bytes need one, over at most the cap's number of collections.
bool within_caps(const Collection *c, HeldDir *user)
{
    const Output *o = c->ctx->output;
    const Settings &s = *c->ctx->settings;
    if (!s.collect_max_bytes && !s.collect_max_collections)
        return true;
    char reason[128];
    uint32_t links = held_stat(user, ".").links;
    if (s.collect_max_collections && links > 2) {
        uint32_t subdirs = links - 2 - (held_stat(user, "!done").kind == HeldKind::dir ? 1 : 0);
        if (subdirs > s.collect_max_collections) {
            std::snprintf(reason, sizeof reason, "more than %u collections would wait; piece dropped",
                          static_cast<unsigned>(s.collect_max_collections));
            output_problem(o, c->path, reason);
            return false;
        }
        if (!s.collect_max_bytes)
            return true;
    }
    Usage u = {user, 0, 0};
    held_list(user, add_collection, &u);
    if (s.collect_max_collections && u.collections > s.collect_max_collections) {
        std::snprintf(reason, sizeof reason, "more than %u collections would wait; piece dropped",
                      static_cast<unsigned>(s.collect_max_collections));
    } else if (s.collect_max_bytes && u.bytes >= s.collect_max_bytes) {
        std::snprintf(reason, sizeof reason, "waiting collections hold %llu bytes already; piece dropped",
                      static_cast<unsigned long long>(u.bytes));
    } else {
        return true;
    }
    output_problem(o, c->path, reason);
    return false;
}

bool remove_temp(const char *name, void *data)
{
    if (std::strncmp(name, COLLECT_TEMP_PREFIX, sizeof COLLECT_TEMP_PREFIX - 1) == 0)
        held_remove(static_cast<HeldDir *>(data), name);
    return true;
}

void release_call(CallContext *ctx)
{
    CollectCall *cc = ctx->collect;
    if (cc && cc->depth == 0) {
        held_close(cc->user);
        std::free(cc);
        ctx->collect = nullptr;
    }
}

Collection *open_collection(CallContext *ctx, const char *id, bool by_name, bool quiet)
{
    if (!collect_user_held_for(ctx))
        return nullptr;
    CollectCall *cc = ctx->collect;
    const Output *o = ctx->output;
    Collection *c = static_cast<Collection *>(checked_alloc(sizeof(Collection)));
    std::memset(c, 0, sizeof *c);
    c->ctx = ctx;
    size_t user_len = std::strlen(cc->user_path);
    bool named = by_name ? std::strlen(id) < sizeof c->name : collection_name(id, user_len, c->name);
    if (by_name && named)
        std::memcpy(c->name, id, std::strlen(id) + 1);
    size_t name_len = std::strlen(c->name);
    if (user_len + name_len + 3 > sizeof c->path)
        name_len = sizeof c->path - user_len - 3; // only a report's text: the name fits (ID_CUT)
    std::memcpy(c->path, cc->user_path, user_len);
    c->path[user_len] = '/';
    std::memcpy(c->path + user_len + 1, c->name, name_len);
    c->path[user_len + 1 + name_len] = '\0';

    const char *refusal = nullptr;
    if (!named)
        refusal = "the identifier names no collection directory; piece dropped";
    for (Collection *h = cc->innermost; named && h && !refusal; h = h->outer)
        if (held_same_name(h->name, c->name))
            refusal = "a piece of the collection whose message holds it; dropped";
    if (!refusal && cc->depth >= COLLECT_NEST_MAX)
        refusal = "pieces of split messages nested too deeply; piece dropped";
    if (refusal) {
        if (!quiet)
            output_problem(o, named ? c->path : cc->user_path, refusal);
        std::free(c);
        release_call(ctx);
        return nullptr;
    }

    bool made = false;
    c->dir = held_collection_open(cc->user, c->name, by_name ? -1 : DIR_MODE, cc->innermost ? NESTED_WAIT_MS : -1,
                                  &made);
    if (!c->dir) {
        if (!quiet)
            output_error(o, c->path);
        if (cc->innermost)
            output_progress_failed(ctx->output); // the message around it is not done with yet
        std::free(c);
        release_call(ctx);
        return nullptr;
    }
    c->user = cc->user;
    c->outer = cc->innermost;
    cc->innermost = c;
    cc->depth++;
    std::strcat(c->path, "/");
    // Under the lock nobody writes here but us: a temporary file is what a
    // process that died in the middle of a write left.
    held_list(c->dir, remove_temp, c->dir);
    if (held_stat(c->dir, COLLECT_DONE_FILE).kind == HeldKind::file)
        collection_remove_all(c, CollectFiles::pieces); // a finished completion that was being removed
    if (held_stat(c->dir, COLLECT_YENC_DONE).kind == HeldKind::file)
        collection_remove_all(c, CollectFiles::yenc); // the same for a yEnc file's
    if (made && !within_caps(c, cc->user)) {
        if (c->outer)
            output_progress_failed(ctx->output);
        collection_close(c);
        return nullptr;
    }
    return c;
}

} // namespace

Collection *collection_open(CallContext *ctx, const char *id)
{
    return open_collection(ctx, id, false, false);
}

Collection *collection_open_named(CallContext *ctx, const char *name, bool quiet)
{
    return open_collection(ctx, name, true, quiet);
}

void collection_close(Collection *c)
{
    if (!c)
        return;
    CallContext *ctx = c->ctx;
    CollectCall *cc = ctx->collect;
    cc->innermost = c->outer;
    cc->depth--;
    held_close(c->dir, cc->user, c->name, true);
    std::free(c);
    release_call(ctx);
}

namespace {

// Whether `name` is one the collection layout gives its files: a number,
// "count", "joined", "claim", "progress", "done", a yEnc file's "ydata",
// "yindex", "yclaim", "yprogress" and "ydone", an earlier version's "yN" and
// "yN.range", or a temporary file.
bool layout_name(const char *name)
{
    const char *p = name;
    if (*p == 'y')
        p++;
    const char *digits = p;
    while (*p >= '0' && *p <= '9')
        p++;
    if (p > digits && (!*p || (name[0] == 'y' && std::strcmp(p, ".range") == 0)))
        return true;
    return std::strcmp(name, COLLECT_COUNT_FILE) == 0 || std::strcmp(name, COLLECT_JOINED_FILE) == 0
           || std::strcmp(name, COLLECT_CLAIM_FILE) == 0 || std::strcmp(name, "progress") == 0
           || std::strcmp(name, COLLECT_DONE_FILE) == 0 || std::strcmp(name, COLLECT_YENC_DATA) == 0
           || std::strcmp(name, COLLECT_YENC_INDEX) == 0 || std::strcmp(name, COLLECT_YENC_CLAIM) == 0
           || std::strcmp(name, COLLECT_YENC_PROGRESS) == 0 || std::strcmp(name, COLLECT_YENC_DONE) == 0
           || std::strncmp(name, COLLECT_TEMP_PREFIX, sizeof COLLECT_TEMP_PREFIX - 1) == 0;
}

struct Removal {
    HeldDir *dir;
    CollectFiles which;
};

// Only the library's own files go: what else lies here (a link, a FIFO, a
// directory, a file of another name) was put there by someone else. The
// parts of a yEnc file (the names beginning with "y") and the pieces of a split file or
// message of the same name are told apart, so that one's end removes
// nothing of the other. The mark of a finished completion goes last.
bool remove_entry(const char *name, void *data)
{
    const Removal *r = static_cast<const Removal *>(data);
    bool yenc = name[0] == 'y';
    bool wanted = r->which == CollectFiles::all || (r->which == CollectFiles::yenc) == yenc
                  || std::strcmp(name, "0") == 0;
    if (wanted && layout_name(name) && std::strcmp(name, COLLECT_DONE_FILE) != 0
        && std::strcmp(name, COLLECT_YENC_DONE) != 0 && held_stat(r->dir, name).kind == HeldKind::file)
        held_remove(r->dir, name);
    return true;
}

} // namespace

void collection_remove_all(Collection *c, CollectFiles which)
{
    Removal r = {c->dir, which};
    held_list(c->dir, remove_entry, &r);
    if (which != CollectFiles::yenc && held_stat(c->dir, COLLECT_DONE_FILE).kind == HeldKind::file)
        held_remove(c->dir, COLLECT_DONE_FILE);
    if (which != CollectFiles::pieces && held_stat(c->dir, COLLECT_YENC_DONE).kind == HeldKind::file)
        held_remove(c->dir, COLLECT_YENC_DONE);
}

void collection_retire(Collection *c)
{
    // One rename marks it: a process killed while it removes the files
    // leaves the mark, and whoever opens the collection next only removes.
    if (held_rename(c->dir, COLLECT_CLAIM_FILE, COLLECT_DONE_FILE) != 0) {
        char temp[HELD_TEMP_NAME];
        if (std::FILE *mark = held_create_temp(c->dir, COLLECT_TEMP_PREFIX, temp)) {
            if (held_finish_file(mark, false) != 0 || held_rename(c->dir, temp, COLLECT_DONE_FILE) != 0)
                held_remove(c->dir, temp);
        }
    }
    collection_remove_all(c, CollectFiles::pieces);
}

namespace {

bool is_piece_name(const char *name, void *found)
{
    bool digits = *name != '\0';
    for (const char *p = name; *p; p++)
        digits = digits && *p >= '0' && *p <= '9';
    if (digits)
        *static_cast<bool *>(found) = true;
    return !digits;
}

} // namespace

bool collection_holds_pieces(Collection *c)
{
    bool found = false;
    held_list(c->dir, is_piece_name, &found);
    return found;
}

HeldDir *collect_user_held_for(CallContext *ctx)
{
    if (!ctx->collect) {
        if (ctx->settings->collect_gate)
            ctx->settings->collect_gate(ctx->settings->collect_gate_context);
        CollectCall *made_call = static_cast<CollectCall *>(checked_alloc(sizeof(CollectCall)));
        std::memset(made_call, 0, sizeof *made_call);
        made_call->user = open_user_dir(ctx->output, made_call->user_path);
        if (!made_call->user) {
            std::free(made_call);
            return nullptr;
        }
        ctx->collect = made_call;
    }
    return ctx->collect->user;
}

void collect_user_release(CallContext *ctx)
{
    release_call(ctx);
}

bool collect_user_usable(const Output *o)
{
    char path[COLLECT_PATH_SIZE];
    HeldDir *user = open_user_dir(o, path, true);
    held_close(user);
    return user != nullptr;
}

bool collect_each(const Output *o, bool (*each)(const char *name, void *data), void *data)
{
    char path[COLLECT_PATH_SIZE];
    HeldDir *user = open_user_dir(o, path);
    if (!user)
        return false;
    struct Filter {
        HeldDir *user;
        bool (*each)(const char *, void *);
        void *data;
    } f = {user, each, data};
    held_list(user, [](const char *name, void *p) {
        Filter *filter = static_cast<Filter *>(p);
        if (name[0] == '!' || held_stat(filter->user, name).kind != HeldKind::dir)
            return true;
        return filter->each(name, filter->data);
    }, &f);
    held_close(user);
    return true;
}
