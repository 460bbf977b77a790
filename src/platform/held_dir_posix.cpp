// Held directories on POSIX: descriptors, and flock on a collection
// directory's own descriptor.
#include "platform/held_dir.h"

#include "util/util.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

struct HeldDir {
    int fd;
};

namespace {

HeldDir *hold(int fd)
{
    HeldDir *d = static_cast<HeldDir *>(checked_alloc(sizeof(HeldDir)));
    d->fd = fd;
    return d;
}

int fail_closing(int fd, int error)
{
    close(fd);
    errno = error;
    return -1;
}

// Opens `name` in `parent` as a directory, never through a link, and checks
// its owner (and with `private_only` its mode). The descriptor, or -1.
int open_subdir(int parent, const char *name, bool private_only)
{
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // O_NOFOLLOW on a link gives ELOOP; O_DIRECTORY on a file ENOTDIR.
        struct stat st;
        if (errno == ENOTDIR && fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            errno = ELOOP;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0)
        return fail_closing(fd, errno);
    if (st.st_uid != geteuid() || (private_only && (st.st_mode & 077) != 0))
        return fail_closing(fd, EPERM);
    return fd;
}

// Whether `name` in `parent` is still the directory `fd` holds.
bool still_named(int parent, const char *name, int fd)
{
    struct stat named, held;
    return fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &held) == 0
           && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// flock, waiting at most wait_ms (negative: as long as it takes).
int lock_waiting(int fd, int wait_ms)
{
    if (wait_ms < 0) {
        while (flock(fd, LOCK_EX) != 0)
            if (errno != EINTR)
                return -1;
        return 0;
    }
    for (int waited = 0;; waited += 10) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return -1;
        if (waited >= wait_ms) {
            errno = EWOULDBLOCK;
            return -1;
        }
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

// Whether `gid` is this user's primary group with no other members listed.
bool own_group(gid_t gid)
{
    if (gid != getegid())
        return false;
    struct group g, *found = nullptr;
    char buffer[4096];
    if (getgrgid_r(gid, &g, buffer, sizeof buffer, &found) != 0 || !found)
        return false;
    return !found->gr_mem || !found->gr_mem[0];
}

} // namespace

HeldDir *held_temp_open(const char *path)
{
    int fd = open(*path ? path : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        fail_closing(fd, errno);
        return nullptr;
    }
    // Another user who owns it, or who may rename in it, could swap the
    // per-user directory under us. A group of the user's own (the private
    // group of a umask 002 system: the primary group, no other members) is
    // no other user.
    bool owner_ok = st.st_uid == geteuid() || st.st_uid == 0;
    bool writable = (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && !own_group(st.st_gid));
    bool open_to_others = writable && (st.st_mode & S_ISVTX) == 0;
    if (!owner_ok || open_to_others) {
        fail_closing(fd, EPERM);
        return nullptr;
    }
    return hold(fd);
}

HeldDir *held_subdir_open(HeldDir *parent, const char *name, int mode, bool private_only, bool *made)
{
    int made_error = 0;
    *made = mode >= 0 && mkdirat(parent->fd, name, static_cast<mode_t>(mode)) == 0;
    if (mode >= 0 && !*made)
        made_error = errno;
    int fd = open_subdir(parent->fd, name, private_only);
    if (fd < 0 && errno == ENOENT && made_error && made_error != EEXIST)
        errno = made_error; // why it is missing: it could not be made
    return fd < 0 ? nullptr : hold(fd);
}

HeldDir *held_collection_open(HeldDir *parent, const char *name, int mode, int wait_ms, bool *made)
{
    for (int vanished = 0;;) {
        HeldDir *d = held_subdir_open(parent, name, mode, true, made);
        // Found there by mkdirat and removed by its holder before the open:
        // made again (a bounded number of times, against a loop of removals).
        if (!d && errno == ENOENT && mode >= 0 && ++vanished < 100)
            continue;
        if (!d)
            return nullptr;
        if (lock_waiting(d->fd, wait_ms) != 0) {
            int error = errno;
            held_close(d);
            errno = error;
            return nullptr;
        }
        // The holder before us may have removed it (and another made it anew).
        if (still_named(parent->fd, name, d->fd))
            return d;
        held_close(d);
    }
}

void held_close(HeldDir *d, HeldDir *parent, const char *name, bool remove)
{
    if (!d)
        return;
    if (remove && parent && name)
        unlinkat(parent->fd, name, AT_REMOVEDIR);
    close(d->fd); // the lock goes with the last descriptor
    std::free(d);
}

std::FILE *held_create_temp(HeldDir *d, const char *prefix, char *name)
{
    static unsigned sequence = 0;
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned long long x = (static_cast<unsigned long long>(getpid()) << 32)
                               ^ (static_cast<unsigned long long>(std::time(nullptr)) << 12)
                               ^ (++sequence * 0x9E3779B97F4A7C15ull);
        x ^= x >> 31;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 29;
        std::snprintf(name, HELD_TEMP_NAME, "%s%012llx", prefix, x & 0xFFFFFFFFFFFFull);
        int fd = openat(d->fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return nullptr;
        }
        std::FILE *f = fdopen(fd, "wb");
        if (!f) {
            int error = errno;
            close(fd);
            unlinkat(d->fd, name, 0);
            errno = error;
        }
        return f;
    }
    errno = EEXIST;
    return nullptr;
}

int held_finish_file(std::FILE *f, bool durable)
{
    int error = std::ferror(f) ? (errno ? errno : EIO) : 0;
    if (std::fflush(f) != 0 && !error)
        error = errno ? errno : EIO;
    if (durable && !error && fsync(fileno(f)) != 0 && errno != EINVAL)
        error = errno;
    if (std::fclose(f) != 0 && !error)
        error = errno ? errno : EIO;
    if (error) {
        errno = error;
        return -1;
    }
    return 0;
}

int held_rename(HeldDir *d, const char *from, const char *to)
{
    struct stat st;
    if (fstatat(d->fd, to, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    return renameat(d->fd, from, d->fd, to);
}

namespace {

// `name` in `d` opened with `flags`, only as a regular file with one link
// (not a link, a FIFO, a device or a hard link to a file elsewhere); -1
// with errno set. O_NONBLOCK: a FIFO without a writer does not hold the
// open up; it is cleared again for the reads and writes.
int open_regular_at(HeldDir *d, const char *name, int flags)
{
    int fd = openat(d->fd, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return fail_closing(fd, errno);
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
        return fail_closing(fd, S_ISREG(st.st_mode) ? ELOOP : EISDIR);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

std::FILE *held_open_file(HeldDir *d, const char *name)
{
    int fd = open_regular_at(d, name, O_RDONLY);
    if (fd < 0)
        return nullptr;
    std::FILE *f = fdopen(fd, "rb");
    if (!f)
        fail_closing(fd, errno);
    return f;
}

int held_remove(HeldDir *d, const char *name, bool directory)
{
    if (!directory) {
        struct stat st;
        if (fstatat(d->fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return -1;
        }
    }
    return unlinkat(d->fd, name, directory ? AT_REMOVEDIR : 0);
}

HeldStat held_stat(HeldDir *d, const char *name)
{
    HeldStat s = {HeldKind::missing, 0, 0, 0};
    struct stat st;
    if (fstatat(d->fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return s;
    s.kind = S_ISREG(st.st_mode) ? HeldKind::file : S_ISDIR(st.st_mode) ? HeldKind::dir : HeldKind::other;
    s.size = static_cast<uint64_t>(st.st_size);
    s.mtime = static_cast<int64_t>(st.st_mtime);
    s.links = static_cast<uint32_t>(st.st_nlink);
    return s;
}

bool held_list(HeldDir *d, bool (*each)(const char *name, void *data), void *data)
{
    int fd = openat(d->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        fail_closing(fd, errno);
        return false;
    }
    while (struct dirent *e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        if (!each(e->d_name, data))
            break;
    }
    closedir(dir);
    return true;
}

bool held_same_name(const char *a, const char *b)
{
    return std::strcmp(a, b) == 0;
}

int held_sync(HeldDir *d)
{
    return fsync(d->fd);
}

bool held_writable(HeldDir *d)
{
    return faccessat(d->fd, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

int64_t held_now()
{
    return static_cast<int64_t>(std::time(nullptr));
}

// ---- Files written at offsets -------------------------------------------

// What a stream of held_file_stream writes through: pwrite at the place
// reached, up to the limit; the first failure is kept for the end, and the
// stream itself never fails. One stream at a time.
struct PlacedWrites {
    uint64_t at, end;
    int error;
};

struct HeldFile {
    int fd;
    PlacedWrites placed;
};

HeldFile *held_file_open(HeldDir *d, const char *name, bool make)
{
    int fd = open_regular_at(d, name, O_RDWR | (make ? O_CREAT : 0));
    if (fd < 0)
        return nullptr;
    HeldFile *f = static_cast<HeldFile *>(checked_alloc(sizeof(HeldFile)));
    *f = {fd, {0, 0, 0}};
    return f;
}

void held_file_close(HeldFile *f)
{
    if (!f)
        return;
    close(f->fd);
    std::free(f);
}

int held_file_write_at(HeldFile *f, const void *bytes, size_t count, uint64_t offset)
{
    const char *p = static_cast<const char *>(bytes);
    while (count > 0) {
        ssize_t n = pwrite(f->fd, p, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return -1;
        }
        p += n;
        count -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return 0;
}

int64_t held_file_read_at(HeldFile *f, void *dest, size_t count, uint64_t offset)
{
    char *p = static_cast<char *>(dest);
    size_t got = 0;
    while (got < count) {
        ssize_t n = pread(f->fd, p + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(got);
}

int held_file_sync(HeldFile *f)
{
    return fdatasync(f->fd) != 0 && errno != EINVAL ? -1 : 0;
}

uint64_t held_file_size(HeldFile *f)
{
    struct stat st;
    return fstat(f->fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

namespace {

ssize_t placed_write(void *cookie, const char *bytes, size_t count)
{
    HeldFile *f = static_cast<HeldFile *>(cookie);
    PlacedWrites &w = f->placed;
    size_t take = w.at >= w.end ? 0 : w.end - w.at < count ? static_cast<size_t>(w.end - w.at) : count;
    if (take && !w.error && held_file_write_at(f, bytes, take, w.at) != 0)
        w.error = errno ? errno : EIO;
    w.at += take;
    return static_cast<ssize_t>(count);
}

} // namespace

std::FILE *held_file_stream(HeldFile *f, uint64_t offset, uint64_t limit)
{
    f->placed = {offset, offset + limit, 0};
    cookie_io_functions_t io = {nullptr, placed_write, nullptr, nullptr};
    std::FILE *stream = fopencookie(f, "w", io);
    if (stream)
        std::setvbuf(stream, nullptr, _IONBF, 0); // the writer's blocks go straight through
    return stream;
}

int held_file_stream_end(HeldFile *f, std::FILE *stream)
{
    std::fclose(stream);
    if (f->placed.error) {
        errno = f->placed.error;
        return -1;
    }
    return 0;
}

namespace {

// The extended attributes of a descriptor (ACLs, security labels), names
// and values, sorted by name; false when they cannot be read.
bool xattrs_of(int fd, std::string *out)
{
    out->clear();
    ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0)
        return errno == ENOTSUP;
    std::string names(static_cast<size_t>(size), '\0');
    size = flistxattr(fd, &names[0], names.size());
    if (size < 0)
        return false;
    names.resize(static_cast<size_t>(size));
    std::vector<std::string> sorted;
    for (size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1)
        sorted.push_back(names.c_str() + at);
    std::sort(sorted.begin(), sorted.end());
    for (const std::string &name : sorted) {
        ssize_t length = fgetxattr(fd, name.c_str(), nullptr, 0);
        if (length < 0)
            return false;
        std::string value(static_cast<size_t>(length), '\0');
        length = fgetxattr(fd, name.c_str(), &value[0], value.size());
        if (length < 0)
            return false;
        value.resize(static_cast<size_t>(length));
        *out += name + '\0' + std::to_string(value.size()) + ':' + value;
    }
    return true;
}

} // namespace

std::FILE *held_file_stream_as(HeldFile *f, std::FILE *unnamed)
{
    // Only a file that, but for its bytes, is what the output folder made:
    // one file system, one owner, its group (a setgid folder's), and the
    // same extended attributes (a default ACL, a security label).
    int out_fd = fileno(unnamed);
    struct stat own, out;
    if (fstat(f->fd, &own) != 0 || fstat(out_fd, &out) != 0 || own.st_dev != out.st_dev || own.st_uid != out.st_uid)
        return nullptr;
    std::string own_attributes, out_attributes;
    if (!xattrs_of(f->fd, &own_attributes) || !xattrs_of(out_fd, &out_attributes) || own_attributes != out_attributes)
        return nullptr;
    int fd = fcntl(f->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    std::FILE *stream = fdopen(fd, "r+b");
    if (!stream) {
        close(fd);
        return nullptr;
    }
    if ((own.st_gid != out.st_gid && fchown(fd, static_cast<uid_t>(-1), out.st_gid) != 0)
        || fchmod(fd, out.st_mode & 07777) != 0) {
        std::fclose(stream);
        return nullptr;
    }
    return stream;
}

uint64_t held_file_copy_to(HeldFile *f, uint64_t offset, uint64_t length, std::FILE *dest)
{
    if (std::fflush(dest) != 0)
        return 0;
    int out = fileno(dest);
    off_t at = static_cast<off_t>(offset);
    uint64_t done = 0;
    // In the kernel: within a file system (a reflink where it has them),
    // else sendfile, which takes any file as its source.
    bool ranges = true, sends = true;
    while (done < length && (ranges || sends)) {
        size_t step = length - done > (size_t{1} << 30) ? size_t{1} << 30 : static_cast<size_t>(length - done);
        ssize_t n = ranges ? copy_file_range(f->fd, &at, out, nullptr, step, 0) : sendfile(out, f->fd, &at, step);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP
                      || errno == EBADF || errno == ETXTBSY) && done == 0) {
            (ranges ? ranges : sends) = false;
            continue;
        }
        if (n < 0)
            return done;
        if (n == 0)
            break; // the file ends early
        done += static_cast<uint64_t>(n);
    }
    if (done == length || ranges || sends)
        return done;
    // Through a buffer.
    enum { BLOCK = 1 << 20 };
    char *block = static_cast<char *>(checked_alloc(BLOCK));
    while (done < length) {
        size_t want = length - done > BLOCK ? size_t{BLOCK} : static_cast<size_t>(length - done);
        int64_t got = held_file_read_at(f, block, want, offset + done);
        if (got <= 0)
            break;
        if (std::fwrite(block, 1, static_cast<size_t>(got), dest) != static_cast<size_t>(got))
            break;
        done += static_cast<uint64_t>(got);
    }
    std::free(block);
    if (std::fflush(dest) != 0)
        return 0;
    return done;
}
