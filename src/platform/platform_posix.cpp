// Platform layer for POSIX systems.
#include "platform/platform.h"
#include "util/util.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iconv.h>
#include <initializer_list>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Null and empty text give false before any system call, so an unset variable from getenv can be
// passed in directly. Creating an entry needs both write and search permission, hence W_OK with
// X_OK.
bool usable_dir(const char *dir)
{
    struct stat st;
    return dir && *dir && stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && access(dir, W_OK | X_OK) == 0;
}

} // namespace

// The caller's directory comes first, then TMPDIR, then /tmp, which is taken without a test. The
// name is only checked for being free and nothing is created at it; an exclusive create such as
// platform_create_new still notices if it has been taken since.
char *platform_tempnam(const char *dir, const char *prefix)
{
    // Like _tempnam: the given directory, else TMP/TEMP's, else /tmp.
    const char *base = dir;
    if (!usable_dir(base))
        base = std::getenv("TMPDIR");
    if (!usable_dir(base))
        base = "/tmp";

    static unsigned long long sequence = 0;
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    size_t base_len = std::strlen(base);
    size_t prefix_len = prefix ? std::strlen(prefix) : 0;
    // The 8 extra bytes are a possible '/', six generated characters and the NUL: "/tmp" with
    // prefix "ab" needs 4 + 2 + 8 = 14.
    char *name = static_cast<char *>(checked_alloc(base_len + prefix_len + 8));

    for (int attempt = 0; attempt < 1000; attempt++) {
        // Time and process id separate runs and processes; the counter separates attempts within
        // the same second, so a retry gets a different value.
        unsigned long long x = (static_cast<unsigned long long>(std::time(nullptr)) << 20)
                               ^ (static_cast<unsigned long long>(getpid()) << 40)
                               ^ (++sequence * 0x9E3779B97F4A7C15ull);
        // The shifts and the odd multiplier map distinct 64-bit values to distinct ones, and
        // spread the differences into the low part that the six base-62 digits are taken from.
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 32;
        std::memcpy(name, base, base_len);
        size_t n = base_len;
        if (n == 0 || name[n - 1] != '/')
            name[n++] = '/';
        if (prefix_len)
            std::memcpy(name + n, prefix, prefix_len);
        n += prefix_len;
        for (int i = 0; i < 6; i++, x /= 62)
            name[n++] = alphabet[x % 62];
        name[n] = '\0';
        struct stat st;
        // Only ENOENT counts as free. Using lstat makes a dangling link count as taken, and
        // another error, such as a refused search, uses up an attempt.
        if (lstat(name, &st) != 0 && errno == ENOENT)
            return name;
    }
    std::free(name);
    return nullptr;
}

int platform_mkdir(const char *path, int mode)
{
    return mkdir(path, static_cast<mode_t>(mode));
}

bool platform_is_link(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// lstat looks at the name itself, so a link to a private directory is still refused. Mode 0700
// passes; 0750 leaves 050 after the mask and gives EPERM.
int platform_private_dir_check(const char *path)
{
    struct stat st;
    if (lstat(path, &st) != 0)
        return -1;
    if (S_ISLNK(st.st_mode))
        errno = ELOOP;
    else if (!S_ISDIR(st.st_mode))
        errno = ENOTDIR;
    else if (st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        errno = EPERM;
    else
        return 0;
    return -1;
}

namespace {

// The descriptor `fd` as a stream for binary writing; null (errno set, the
// descriptor closed) when none can be made.
std::FILE *write_stream(int fd)
{
    std::FILE *file = fdopen(fd, "wb");
    if (!file) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return file;
}

// A new file `name` in the directory `dir_fd` (AT_FDCWD: relative to the
// current directory), never through a link.
std::FILE *create_new_at(int dir_fd, const char *name)
{
    int fd = openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    std::FILE *file = write_stream(fd);
    if (!file) {
        int saved = errno;
        unlinkat(dir_fd, name, 0);
        errno = saved;
    }
    return file;
}

} // namespace

std::FILE *platform_create_new(const char *path)
{
    return create_new_at(AT_FDCWD, path);
}

int platform_remove_file(const char *path)
{
    struct stat st;
    if (lstat(path, &st) != 0)
        return -1;
    // A symbolic link is not a regular file to lstat, so it is refused with EISDIR like a
    // directory and stays in place.
    if (!S_ISREG(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    return unlink(path);
}

int platform_rmdir(const char *path)
{
    return rmdir(path);
}

bool platform_path_exists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

struct PlatformDir {
    int fd;
    // How an unnamed file is given a name here: not asked yet, by its
    // descriptor (AT_EMPTY_PATH), by its /proc/self/fd link, or not at all.
    // Atomic: a thread making files ahead reads it (platform_open_unnamed_in).
    enum class Naming : char { unknown, by_descriptor, by_proc_link, none };
    std::atomic<Naming> naming;
};

PlatformDir *platform_dir_open(const char *dir, bool)
{
    int fd = open(*dir ? dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    PlatformDir *d = static_cast<PlatformDir *>(checked_alloc(sizeof(PlatformDir)));
    d->fd = fd;
    d->naming.store(PlatformDir::Naming::unknown, std::memory_order_relaxed);
    return d;
}

void platform_dir_close(PlatformDir *d)
{
    if (d) {
        close(d->fd);
        std::free(d);
    }
}

// dir_len must cover the separator as well: "out/a.txt" with 4 leaves "a.txt". A remainder
// starting with '/' would be absolute, and openat would then ignore the descriptor.
std::FILE *platform_create_new_in(PlatformDir *d, const char *path, size_t dir_len, bool)
{
    return d ? create_new_at(d->fd, path + dir_len) : platform_create_new(path);
}

bool platform_path_exists_in(PlatformDir *d, const char *path, size_t dir_len, bool)
{
    if (!d)
        return platform_path_exists(path);
    struct stat st;
    return fstatat(d->fd, path + dir_len, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

namespace {

// `to` made a name of `from` when no file has it, where renameat2 cannot
// say so itself: a second link, then `from` removed; on a file system
// without hard links, a new empty file reserves the name and the rename
// replaces that file alone.
int link_new_at(int dir_fd, const char *from, const char *to)
{
    if (linkat(dir_fd, from, dir_fd, to, 0) == 0) {
        unlinkat(dir_fd, from, 0);
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS)
        return -1;
    int fd = openat(dir_fd, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    close(fd);
    if (renameat(dir_fd, from, dir_fd, to) == 0)
        return 0;
    int error = errno;
    unlinkat(dir_fd, to, 0);
    errno = error;
    return -1;
}

} // namespace

namespace {

// Links the unnamed file `fd` as `name` in `dir_fd`, the way `naming` says.
int link_unnamed(PlatformDir::Naming naming, int fd, int dir_fd, const char *name)
{
#if defined(__linux__) && defined(AT_EMPTY_PATH)
    if (naming == PlatformDir::Naming::by_descriptor)
        return linkat(fd, "", dir_fd, name, AT_EMPTY_PATH);
    if (naming == PlatformDir::Naming::by_proc_link) {
        char link[32];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        return linkat(AT_FDCWD, link, dir_fd, name, AT_SYMLINK_FOLLOW);
    }
#else
    (void)naming, (void)fd, (void)dir_fd, (void)name;
#endif
    errno = ENOTSUP;
    return -1;
}

// Which way of naming an unnamed file works here: a link as "." fails with
// EEXIST only once the file itself was found, so it tries a way and makes
// nothing (AT_EMPTY_PATH wants a privilege on older kernels; /proc may be
// missing).
PlatformDir::Naming naming_that_works(int fd, int dir_fd)
{
    for (PlatformDir::Naming naming : {PlatformDir::Naming::by_descriptor, PlatformDir::Naming::by_proc_link})
        if (link_unnamed(naming, fd, dir_fd, ".") != 0 && errno == EEXIST)
            return naming;
    return PlatformDir::Naming::none;
}

} // namespace

namespace {

#if defined(__linux__) && defined(O_TMPFILE)
// An unnamed file in `d` as a stream, its descriptor in `*fd_out`; null
// (errno set) when none can be made, with -1 there when the system
// refused it.
std::FILE *open_unnamed(const PlatformDir *d, int *fd_out)
{
    int fd = openat(d->fd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
    *fd_out = fd;
    return fd < 0 ? nullptr : write_stream(fd);
}
#endif

} // namespace

std::FILE *platform_create_unnamed_in(PlatformDir *d, bool *unsupported)
{
    *unsupported = true;
#if defined(__linux__) && defined(O_TMPFILE)
    PlatformDir::Naming naming = d ? d->naming.load(std::memory_order_relaxed) : PlatformDir::Naming::none;
    if (naming == PlatformDir::Naming::none)
        return nullptr;
    int fd;
    std::FILE *file = open_unnamed(d, &fd);
    if (!file) {
        // A file system without unnamed files (or a kernel that takes
        // O_TMPFILE for O_DIRECTORY) says so; anything else is the
        // directory's refusal.
        bool none_here = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOSYS;
        if (fd < 0 && none_here && naming == PlatformDir::Naming::unknown)
            d->naming.store(PlatformDir::Naming::none, std::memory_order_relaxed);
        else
            *unsupported = false;
        return nullptr;
    }
    if (naming == PlatformDir::Naming::unknown) {
        naming = naming_that_works(fd, d->fd);
        d->naming.store(naming, std::memory_order_relaxed);
    }
    if (naming == PlatformDir::Naming::none) {
        std::fclose(file);
        return nullptr;
    }
    *unsupported = false;
    return file;
#else
    (void)d;
    return nullptr;
#endif
}

std::FILE *platform_open_unnamed_in(const PlatformDir *d)
{
#if defined(__linux__) && defined(O_TMPFILE)
    PlatformDir::Naming naming = d->naming.load(std::memory_order_relaxed);
    if (naming != PlatformDir::Naming::by_descriptor && naming != PlatformDir::Naming::by_proc_link)
        return nullptr;
    int fd;
    return open_unnamed(d, &fd);
#else
    (void)d;
    return nullptr;
#endif
}

int platform_name_unnamed_in(PlatformDir *d, std::FILE *file, const char *path, size_t dir_len, bool)
{
    if (!d) {
        errno = ENOENT; // the directory could not be opened again
        return -1;
    }
    // A directory opened again since the file was made has yet to learn.
    PlatformDir::Naming naming = d->naming.load(std::memory_order_relaxed);
    if (naming == PlatformDir::Naming::unknown) {
        naming = naming_that_works(fileno(file), d->fd);
        d->naming.store(naming, std::memory_order_relaxed);
    }
    return link_unnamed(naming, fileno(file), d->fd, path + dir_len);
}

int platform_rename_new_in(PlatformDir *d, const char *from, const char *to, size_t dir_len, bool)
{
    int dir_fd = d ? d->fd : AT_FDCWD;
    if (d) {
        from += dir_len;
        to += dir_len;
    }
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (renameat2(dir_fd, from, dir_fd, to, RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL: a file system that cannot promise not to replace.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
#endif
    return link_new_at(dir_fd, from, to);
}

int platform_rename_over_in(PlatformDir *d, const char *from, const char *to, size_t dir_len, bool)
{
    int dir_fd = d ? d->fd : AT_FDCWD;
    if (d) {
        from += dir_len;
        to += dir_len;
    }
    return renameat(dir_fd, from, dir_fd, to);
}

int platform_remove_file_in(PlatformDir *d, const char *path, size_t dir_len, bool)
{
    if (!d)
        return platform_remove_file(path);
    struct stat st;
    if (fstatat(d->fd, path + dir_len, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    return unlinkat(d->fd, path + dir_len, 0);
}

std::FILE *platform_create_new_utf8(const char *path)
{
    return platform_create_new(path);
}

bool platform_path_exists_utf8(const char *path)
{
    return platform_path_exists(path);
}

int platform_remove_file_utf8(const char *path)
{
    return platform_remove_file(path);
}

unsigned long platform_process_id()
{
    return static_cast<unsigned long>(getpid());
}

char *platform_ordinary_name(const char *component)
{
    // Every byte but '/' and NUL is an ordinary name character here.
    return string_dup(component);
}

char *platform_ordinary_dir_name(const char *component)
{
    return string_dup(component);
}

bool platform_reserved_name(const char *)
{
    return false;
}

void platform_release_memory()
{
#if defined(__GLIBC__)
    // glibc keeps freed heap below its trim threshold (which rises to 32 MB
    // once large blocks were freed) mapped in the process.
    malloc_trim(0);
#endif
}
