// Collection directories: "$TMPDIR/m-prts-$USER/<identifier>/". The
// identifier keeps only printable bytes that no shell or file system reads
// as special, so no identifier names a path outside the per-user directory.
#include "collect/dir.h"

#include "entry/report.h"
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

void report_too_long()
{
    errno = ENAMETOOLONG;
    const char *tmp = std::getenv("TMPDIR");
    report_file_error(tmp ? tmp : "/usr/tmp");
}

} // namespace

char *collect_dir_for_id(const char *id)
{
    size_t len;
    // The per-user directory and at least "/", one byte and "/" must fit.
    if (!form_user_dir(collect_path, sizeof collect_path, &len) || len + 1 >= ID_CUT) {
        report_too_long();
        return nullptr;
    }
    // Usually there already. When it is missing because it could not be
    // made (a read-only temporary directory), that failure is the reason told.
    int made = platform_mkdir(collect_path, DIR_MODE) == 0 ? 0 : errno;
    if (platform_private_dir_check(collect_path) != 0) {
        if (errno == ENOENT && made != 0 && made != EEXIST)
            errno = made;
        report_file_error(collect_path);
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
        report_file_error(collect_path);
        return nullptr;
    }
    // A link with the id's name would take the pieces, the count and the
    // joined file wherever it points: refused, the link left as it is.
    if (platform_is_link(collect_path)) {
        errno = ELOOP;
        report_file_error(collect_path);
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
