/*
 * failwrite: an LD_PRELOAD shim for the collection tests (faults.py,
 * kill.py). It watches the calls a process makes on files under one
 * directory and makes one chosen call fail, or kills the process there.
 *
 *   DOVRA_FAIL_DIR    absolute, resolved directory; only calls on files under
 *                     it count (none at all when unset)
 *   DOVRA_FAIL_AT     k >= 1: the k-th counted call fails, with the errno
 *                     DOVRA_FAIL_ERRNO (a name: ENOSPC, EIO, EDQUOT; or a
 *                     number; default ENOSPC). 0: count only.
 *                     Counted: write, writev, pwrite, copy_file_range and
 *                     sendfile (by the file written), fsync, fdatasync,
 *                     linkat (by the new name); and close when
 *                     DOVRA_FAIL_CLOSE=1.
 *   DOVRA_KILL_AT     k >= 1: just before the k-th counted call the process
 *                     sends itself SIGKILL. 0: count only. Counted: the calls
 *                     above (close excepted), opens that create or truncate,
 *                     rename, renameat, renameat2, link, linkat, unlink,
 *                     unlinkat, remove, mkdir, mkdirat, rmdir. Overrides
 *                     DOVRA_FAIL_AT.
 *   DOVRA_SHIM_LOG    a file that gets one line per counted call,
 *                     "N<TAB>CALL<TAB>PATH", and "N<TAB>FAIL ..." or
 *                     "N<TAB>KILL ..." for the one chosen: the number of
 *                     lines without a mark is the count.
 *
 * stdio writes through libc's own internal write, which no preload can
 * catch, so a writable stream opened by fopen or fdopen on a watched file is
 * made a fopencookie stream whose callbacks make the calls here (its data
 * still goes out in the buffer-sized writes stdio makes); fileno gives the
 * real descriptor of such a stream.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/sendfile.h>
#include <sys/uio.h>
#include <unistd.h>

enum { CLASS_WRITE = 1, CLASS_CLOSE = 2, CLASS_NAMES = 4 };

static pthread_once_t once = PTHREAD_ONCE_INIT;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static char watched[PATH_MAX];
static size_t watched_len;
static long chosen;      /* the call to fail or kill at; 0: none */
static int killing;      /* DOVRA_KILL_AT given */
static int counted_classes;
static int fail_errno = ENOSPC;
static long calls;
static int log_fd = -1;

static void setup(void)
{
    const char *dir = getenv("DOVRA_FAIL_DIR");
    if (!dir || dir[0] != '/' || strlen(dir) >= sizeof watched)
        return;
    strcpy(watched, dir);
    watched_len = strlen(watched);
    while (watched_len > 1 && watched[watched_len - 1] == '/')
        watched[--watched_len] = '\0';
    const char *kill_at = getenv("DOVRA_KILL_AT");
    const char *fail_at = getenv("DOVRA_FAIL_AT");
    if (kill_at) {
        killing = 1;
        chosen = atol(kill_at);
        counted_classes = CLASS_WRITE | CLASS_NAMES;
    } else {
        chosen = fail_at ? atol(fail_at) : 0;
        counted_classes = CLASS_WRITE;
        const char *close_too = getenv("DOVRA_FAIL_CLOSE");
        if (close_too && strcmp(close_too, "1") == 0)
            counted_classes |= CLASS_CLOSE;
    }
    const char *e = getenv("DOVRA_FAIL_ERRNO");
    if (e && *e) {
        static const struct { const char *name; int value; } names[] = {
            {"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EDQUOT", EDQUOT}, {"EFBIG", EFBIG}, {"EROFS", EROFS}};
        fail_errno = atoi(e);
        for (size_t i = 0; i < sizeof names / sizeof names[0]; i++)
            if (strcmp(e, names[i].name) == 0)
                fail_errno = names[i].value;
        if (fail_errno <= 0)
            fail_errno = ENOSPC;
    }
    const char *log = getenv("DOVRA_SHIM_LOG");
    if (log)
        log_fd = (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

static int active(void)
{
    pthread_once(&once, setup);
    return watched_len > 0;
}

static int under_watched(const char *path)
{
    return strncmp(path, watched, watched_len) == 0 && (path[watched_len] == '/' || path[watched_len] == '\0');
}

static int fd_path(int fd, char *dest)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, dest, PATH_MAX - 1);
    if (n < 0)
        return 0;
    dest[n] = '\0';
    return 1;
}

static int fd_watched(int fd, char *path)
{
    return active() && fd_path(fd, path) && under_watched(path);
}

/* `path` as seen from `dirfd`, made absolute (not normalised). */
static int at_path(int dirfd, const char *path, char *dest)
{
    if (!path)
        return 0;
    if (path[0] == '/') {
        snprintf(dest, PATH_MAX, "%s", path);
        return 1;
    }
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD ? !getcwd(base, sizeof base) : !fd_path(dirfd, base))
        return 0;
    return snprintf(dest, PATH_MAX, "%s/%s", base, path) < PATH_MAX;
}

static int path_watched(int dirfd, const char *path, char *dest)
{
    return active() && at_path(dirfd, path, dest) && under_watched(dest);
}

static void log_line(long n, const char *mark, const char *call, const char *path)
{
    if (log_fd < 0)
        return;
    char line[PATH_MAX + 128];
    int len = snprintf(line, sizeof line, "%ld\t%s%s\t%s\n", n, mark, call, path);
    if (len > (int)sizeof line - 1)
        len = (int)sizeof line - 1;
    syscall(SYS_write, log_fd, line, (size_t)len);
}

/* Counts a call of `cls` on `path`; true when it is the one to fail (errno
 * then set). The one to kill at does not return. */
static int hit(int cls, const char *call, const char *path)
{
    if (!(counted_classes & cls))
        return 0;
    pthread_mutex_lock(&lock);
    long n = ++calls;
    int is_chosen = chosen > 0 && n == chosen;
    log_line(n, is_chosen ? (killing ? "KILL " : "FAIL ") : "", call, path);
    pthread_mutex_unlock(&lock);
    if (!is_chosen)
        return 0;
    if (killing) {
        kill(getpid(), SIGKILL);
        for (;;)
            pause();
    }
    errno = fail_errno;
    return 1;
}

#define REAL(name) \
    static __typeof__(name) *real_##name; \
    if (!real_##name) \
        real_##name = (__typeof__(name) *)dlsym(RTLD_NEXT, #name)

/* ---- descriptors ---- */

ssize_t write(int fd, const void *buf, size_t count)
{
    char path[PATH_MAX];
    if (fd_watched(fd, path) && hit(CLASS_WRITE, "write", path))
        return -1;
    return syscall(SYS_write, fd, buf, count);
}

ssize_t writev(int fd, const struct iovec *iov, int iovcnt)
{
    char path[PATH_MAX];
    if (fd_watched(fd, path) && hit(CLASS_WRITE, "writev", path))
        return -1;
    return syscall(SYS_writev, fd, iov, iovcnt);
}

ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset)
{
    char path[PATH_MAX];
    if (fd_watched(fd, path) && hit(CLASS_WRITE, "pwrite", path))
        return -1;
    return syscall(SYS_pwrite64, fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void *buf, size_t count, off_t offset)
{
    return pwrite(fd, buf, count, offset);
}

ssize_t copy_file_range(int in, off64_t *in_at, int out, off64_t *out_at, size_t count, unsigned int flags)
{
    char path[PATH_MAX];
    if (fd_watched(out, path) && hit(CLASS_WRITE, "copy_file_range", path))
        return -1;
    return syscall(SYS_copy_file_range, in, in_at, out, out_at, count, flags);
}

ssize_t sendfile(int out, int in, off_t *in_at, size_t count)
{
    char path[PATH_MAX];
    if (fd_watched(out, path) && hit(CLASS_WRITE, "sendfile", path))
        return -1;
    return syscall(SYS_sendfile, out, in, in_at, count);
}

ssize_t sendfile64(int out, int in, off_t *in_at, size_t count)
{
    return sendfile(out, in, in_at, count);
}

int fsync(int fd)
{
    char path[PATH_MAX];
    if (fd_watched(fd, path) && hit(CLASS_WRITE, "fsync", path))
        return -1;
    return (int)syscall(SYS_fsync, fd);
}

int fdatasync(int fd)
{
    char path[PATH_MAX];
    if (fd_watched(fd, path) && hit(CLASS_WRITE, "fdatasync", path))
        return -1;
    return (int)syscall(SYS_fdatasync, fd);
}

int close(int fd)
{
    char path[PATH_MAX];
    if (active() && (counted_classes & CLASS_CLOSE) && fd_watched(fd, path) && hit(CLASS_CLOSE, "close", path)) {
        syscall(SYS_close, fd);
        errno = fail_errno;
        return -1;
    }
    return (int)syscall(SYS_close, fd);
}

static int creates(int flags)
{
    return (flags & (O_CREAT | O_TRUNC)) != 0;
}

static int open_mode(int flags, va_list ap)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, int) : 0;
}

static int named_call(int dirfd, const char *path, const char *call)
{
    char abs[PATH_MAX];
    if (path_watched(dirfd, path, abs) && hit(CLASS_NAMES, call, abs))
        return 1;
    return 0;
}

int openat(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    int mode = open_mode(flags, ap);
    va_end(ap);
    if (creates(flags))
        named_call(dirfd, path, "open");
    return (int)syscall(SYS_openat, dirfd, path, flags, mode);
}

int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    int mode = open_mode(flags, ap);
    va_end(ap);
    if (creates(flags))
        named_call(AT_FDCWD, path, "open");
    return (int)syscall(SYS_openat, AT_FDCWD, path, flags, mode);
}

int open64(const char *path, int flags, ...) __attribute__((alias("open")));
int openat64(int dirfd, const char *path, int flags, ...) __attribute__((alias("openat")));

int creat(const char *path, mode_t mode)
{
    return open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

/* ---- names ---- */

int renameat2(int olddirfd, const char *oldpath, int newdirfd, const char *newpath, unsigned int flags)
{
    char abs[PATH_MAX];
    if ((path_watched(olddirfd, oldpath, abs) || path_watched(newdirfd, newpath, abs)) && hit(CLASS_NAMES, "rename", abs))
        return -1;
    return (int)syscall(SYS_renameat2, olddirfd, oldpath, newdirfd, newpath, flags);
}

int renameat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath)
{
    return renameat2(olddirfd, oldpath, newdirfd, newpath, 0);
}

int rename(const char *oldpath, const char *newpath)
{
    return renameat2(AT_FDCWD, oldpath, AT_FDCWD, newpath, 0);
}

int linkat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath, int flags)
{
    char abs[PATH_MAX];
    /* Where only writes are counted, a new name in a watched directory is
     * one (it takes room there: an unnamed file given its name). */
    if (!(counted_classes & CLASS_NAMES)) {
        if (path_watched(newdirfd, newpath, abs) && hit(CLASS_WRITE, "link", abs))
            return -1;
    } else if ((path_watched(olddirfd, oldpath, abs) || path_watched(newdirfd, newpath, abs))
               && hit(CLASS_NAMES, "link", abs)) {
        return -1;
    }
    return (int)syscall(SYS_linkat, olddirfd, oldpath, newdirfd, newpath, flags);
}

int link(const char *oldpath, const char *newpath)
{
    return linkat(AT_FDCWD, oldpath, AT_FDCWD, newpath, 0);
}

int unlinkat(int dirfd, const char *path, int flags)
{
    if (named_call(dirfd, path, flags & AT_REMOVEDIR ? "rmdir" : "unlink"))
        return -1;
    return (int)syscall(SYS_unlinkat, dirfd, path, flags);
}

int unlink(const char *path)
{
    return unlinkat(AT_FDCWD, path, 0);
}

int rmdir(const char *path)
{
    return unlinkat(AT_FDCWD, path, AT_REMOVEDIR);
}

int remove(const char *path)
{
    struct stat st;
    int directory = lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
    return unlinkat(AT_FDCWD, path, directory ? AT_REMOVEDIR : 0);
}

int mkdirat(int dirfd, const char *path, mode_t mode)
{
    if (named_call(dirfd, path, "mkdir"))
        return -1;
    return (int)syscall(SYS_mkdirat, dirfd, path, mode);
}

int mkdir(const char *path, mode_t mode)
{
    return mkdirat(AT_FDCWD, path, mode);
}

/* ---- streams ---- */

typedef struct {
    int fd;
    FILE *stream;
    char path[PATH_MAX];
} Cookie;

enum { STREAMS = 256 };
static Cookie *streams[STREAMS];

static ssize_t cookie_read(void *c, char *buf, size_t size)
{
    return syscall(SYS_read, ((Cookie *)c)->fd, buf, size);
}

/* What stdio's own file writes do: all of it, or 0 on an error. */
static ssize_t cookie_write(void *c, const char *buf, size_t size)
{
    Cookie *cookie = c;
    if (hit(CLASS_WRITE, "write", cookie->path))
        return 0;
    size_t done = 0;
    while (done < size) {
        ssize_t n = syscall(SYS_write, cookie->fd, buf + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return done ? (ssize_t)done : 0;
        done += (size_t)n;
    }
    return (ssize_t)done;
}

static int cookie_seek(void *c, off64_t *offset, int whence)
{
    off_t at = lseek(((Cookie *)c)->fd, (off_t)*offset, whence);
    if (at < 0)
        return -1;
    *offset = at;
    return 0;
}

static int cookie_close(void *c)
{
    Cookie *cookie = c;
    pthread_mutex_lock(&lock);
    for (int i = 0; i < STREAMS; i++)
        if (streams[i] == cookie)
            streams[i] = NULL;
    pthread_mutex_unlock(&lock);
    int failed = hit(CLASS_CLOSE, "close", cookie->path);
    int rc = (int)syscall(SYS_close, cookie->fd);
    free(cookie);
    if (failed) {
        errno = fail_errno;
        return -1;
    }
    return rc;
}

static int writable(const char *mode)
{
    return strchr(mode, 'w') || strchr(mode, 'a') || strchr(mode, '+');
}

/* A stream on `fd` (a watched file) whose writes come through here; null
 * when there is no room (the caller then makes an ordinary one). */
static FILE *watched_stream(int fd, const char *mode, const char *path)
{
    Cookie *cookie = calloc(1, sizeof *cookie);
    if (!cookie)
        return NULL;
    cookie->fd = fd;
    snprintf(cookie->path, sizeof cookie->path, "%s", path);
    cookie_io_functions_t io = {cookie_read, cookie_write, cookie_seek, cookie_close};
    pthread_mutex_lock(&lock);
    int slot = -1;
    for (int i = 0; i < STREAMS && slot < 0; i++)
        if (!streams[i])
            slot = i;
    if (slot >= 0)
        streams[slot] = cookie;
    pthread_mutex_unlock(&lock);
    if (slot < 0) {
        free(cookie);
        return NULL;
    }
    FILE *f = fopencookie(cookie, mode, io);
    if (!f) {
        streams[slot] = NULL;
        free(cookie);
        return NULL;
    }
    cookie->stream = f;
    return f;
}

FILE *fdopen(int fd, const char *mode)
{
    REAL(fdopen);
    char path[PATH_MAX];
    if (mode && writable(mode) && fd_watched(fd, path)) {
        FILE *f = watched_stream(fd, mode, path);
        if (f)
            return f;
    }
    return real_fdopen(fd, mode);
}

FILE *fopen(const char *path, const char *mode)
{
    REAL(fopen);
    char abs[PATH_MAX];
    if (mode && writable(mode) && path_watched(AT_FDCWD, path, abs)) {
        if (strchr(mode, 'w') || strchr(mode, 'a'))
            hit(CLASS_NAMES, "open", abs);
        FILE *f = real_fopen(path, mode);
        if (!f)
            return NULL;
        int fd = fcntl(fileno(f), F_DUPFD_CLOEXEC, 0);
        FILE *wrapped = fd >= 0 ? watched_stream(fd, mode, abs) : NULL;
        if (!wrapped) {
            if (fd >= 0)
                syscall(SYS_close, fd);
            return f;
        }
        REAL(fclose);
        real_fclose(f);
        return wrapped;
    }
    return real_fopen(path, mode);
}

FILE *fopen64(const char *path, const char *mode) __attribute__((alias("fopen")));

static int stream_fd(FILE *f)
{
    int fd = -1;
    pthread_mutex_lock(&lock);
    for (int i = 0; i < STREAMS; i++)
        if (streams[i] && streams[i]->stream == f)
            fd = streams[i]->fd;
    pthread_mutex_unlock(&lock);
    return fd;
}

int fileno(FILE *f)
{
    REAL(fileno);
    int fd = stream_fd(f);
    return fd >= 0 ? fd : real_fileno(f);
}

int fileno_unlocked(FILE *f)
{
    REAL(fileno_unlocked);
    int fd = stream_fd(f);
    return fd >= 0 ? fd : real_fileno_unlocked(f);
}
