// Held directories on Windows: handles opened without FILE_SHARE_DELETE, so
// a held directory cannot be renamed or removed, and names below one formed
// from its path ("\\?\" form, so no MAX_PATH limit and no device names). A
// collection's lock is a one-byte LockFileEx range of "!lock" in its parent.
#include "platform/held_dir.h"
#include "platform/win_text.h"

#include "util/util.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

struct HeldDir {
    wchar_t *path;  // "\\?\C:\dir", no final separator but a root's
    HANDLE handle;  // the directory, shared for reading and writing only
    HANDLE lock;    // a collection's "!lock" file, else INVALID_HANDLE_VALUE
    uint64_t lock_at;
};

namespace {

int fail(DWORD error)
{
    errno = platform_errno_of(error);
    return -1;
}

// A path in the "\\?\" form ("\\?\UNC\server\share" for a share), from an
// absolute one; a final separator dropped unless it ends a root ("C:\").
wchar_t *long_form(const wchar_t *full)
{
    const wchar_t *prefix = L"";
    if (std::wcsncmp(full, L"\\\\?\\", 4) != 0 && std::wcsncmp(full, L"\\\\.\\", 4) != 0) {
        prefix = L"\\\\?\\";
        if (full[0] == L'\\' && full[1] == L'\\') {
            prefix = L"\\\\?\\UNC\\";
            full += 2;
        }
    }
    size_t p = std::wcslen(prefix), n = std::wcslen(full);
    wchar_t *path = static_cast<wchar_t *>(checked_alloc(sizeof(wchar_t) * (p + n + 1)));
    std::memcpy(path, prefix, sizeof(wchar_t) * p);
    std::memcpy(path + p, full, sizeof(wchar_t) * (n + 1));
    n += p;
    if (n > 1 && path[n - 1] == L'\\' && path[n - 2] != L':' && path[n - 2] != L'\\')
        path[n - 1] = 0;
    return path;
}

// The absolute "\\?\" form of `path` as the user wrote it; null with errno.
wchar_t *absolute(const char *path)
{
    wchar_t *wide = platform_wide_path(*path ? path : "\\");
    DWORD n = GetFullPathNameW(wide, 0, nullptr, nullptr);
    wchar_t *full = n ? static_cast<wchar_t *>(checked_alloc(sizeof(wchar_t) * (n + 1))) : nullptr;
    DWORD got = full ? GetFullPathNameW(wide, n + 1, full, nullptr) : 0;
    DWORD error = GetLastError();
    std::free(wide);
    if (got == 0 || got > n) {
        std::free(full);
        fail(got ? ERROR_FILENAME_EXCED_RANGE : error);
        return nullptr;
    }
    wchar_t *result = long_form(full);
    std::free(full);
    return result;
}

// The path the system resolves an open handle to, in the "\\?\" form; null
// when it cannot say.
wchar_t *final_path_of(HANDLE h)
{
    wchar_t *path = platform_final_path(h);
    wchar_t *result = path ? long_form(path) : nullptr;
    std::free(path);
    return result;
}

// Whether `name` names an entry of one directory: not empty, "." nor "..",
// and without a separator or the ':' of an NTFS stream.
bool plain_name(const char *name)
{
    return *name && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && !std::strpbrk(name, "\\/:");
}

// `dir`'s path and "\\" and `name`, from checked_alloc; null (EINVAL) when
// `name` is not a plain name.
wchar_t *join(const HeldDir *dir, const char *name)
{
    if (!plain_name(name)) {
        errno = EINVAL;
        return nullptr;
    }
    size_t n = std::wcslen(dir->path);
    bool separator = n == 0 || dir->path[n - 1] != L'\\';
    wchar_t *tail = platform_wide_path(name);
    size_t t = std::wcslen(tail);
    wchar_t *path = static_cast<wchar_t *>(checked_alloc(sizeof(wchar_t) * (n + t + 2)));
    std::memcpy(path, dir->path, sizeof(wchar_t) * n);
    if (separator)
        path[n++] = L'\\';
    std::memcpy(path + n, tail, sizeof(wchar_t) * (t + 1));
    std::free(tail);
    return path;
}

// Whether the name `path` is a reparse point by its attributes. Asked too
// after a handle is opened: Wine's FILE_FLAG_OPEN_REPARSE_POINT follows a
// Unix symbolic link, which its attributes still show as one.
bool link_at(const wchar_t *path)
{
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Opens the directory at `path` to hold it: no FILE_SHARE_DELETE, so nobody
// renames or removes it meanwhile. With `nofollow` a reparse point there (a
// junction, a link) is refused, ELOOP; anything but a directory is ENOTDIR.
HANDLE open_dir(const wchar_t *path, bool nofollow)
{
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (nofollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE h = CreateFileW(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        fail(GetLastError());
        return h;
    }
    BY_HANDLE_FILE_INFORMATION info;
    int error = 0;
    if (!GetFileInformationByHandle(h, &info))
        error = platform_errno_of(GetLastError());
    else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || (nofollow && link_at(path)))
        error = ELOOP;
    else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        error = ENOTDIR;
    if (error) {
        CloseHandle(h);
        errno = error;
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

HeldDir *hold(wchar_t *path, HANDLE h)
{
    HeldDir *d = static_cast<HeldDir *>(checked_alloc(sizeof(HeldDir)));
    d->path = path;
    d->handle = h;
    d->lock = INVALID_HANDLE_VALUE;
    d->lock_at = 0;
    return d;
}

// Where a collection's byte lies in "!lock": 64-bit FNV-1a of its name, ASCII
// letters folded (the file system does not tell "A" from "a"), below 2^62.
uint64_t lock_offset(const char *name)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++) {
        unsigned char c = *p >= 'A' && *p <= 'Z' ? static_cast<unsigned char>(*p + ('a' - 'A')) : *p;
        h = (h ^ c) * 0x100000001b3ull;
    }
    return h & ((uint64_t{1} << 62) - 1);
}

OVERLAPPED at_offset(uint64_t at)
{
    OVERLAPPED where;
    std::memset(&where, 0, sizeof where);
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    return where;
}

// An exclusive lock of the byte at `at`, waiting at most wait_ms (negative:
// as long as it takes). 0, or -1 with errno (EWOULDBLOCK past the wait).
int lock_waiting(HANDLE lock, uint64_t at, int wait_ms)
{
    if (wait_ms < 0) {
        OVERLAPPED where = at_offset(at);
        return LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &where) ? 0 : fail(GetLastError());
    }
    ULONGLONG start = GetTickCount64();
    for (;;) {
        OVERLAPPED where = at_offset(at);
        if (LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where))
            return 0;
        DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING)
            return fail(error);
        if (GetTickCount64() - start >= static_cast<ULONGLONG>(wait_ms)) {
            errno = EWOULDBLOCK;
            return -1;
        }
        Sleep(10);
    }
}

void unlock(HANDLE lock, uint64_t at)
{
    OVERLAPPED where = at_offset(at);
    UnlockFileEx(lock, 0, 1, 0, &where);
    CloseHandle(lock);
}

// A handle as a stdio stream of `mode` ("rb", "wb"); null with errno, the
// handle closed (and with `remove`, the file at `path` deleted).
std::FILE *as_stream(HANDLE h, int flags, const char *mode, const wchar_t *remove)
{
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
    std::FILE *file = fd < 0 ? nullptr : _fdopen(fd, mode);
    if (!file) {
        int error = fd < 0 ? EMFILE : errno;
        if (fd < 0)
            CloseHandle(h);
        else
            _close(fd);
        if (remove)
            DeleteFileW(remove);
        errno = error;
    }
    return file;
}

} // namespace

HeldDir *held_temp_open(const char *path)
{
    // Links on the way are followed; the directory is then known by the path
    // the system resolved it to, so that re-pointing a junction above it
    // later does not move the names formed from it.
    wchar_t *full = absolute(path);
    if (!full)
        return nullptr;
    HANDLE h = open_dir(full, false);
    if (h == INVALID_HANDLE_VALUE) {
        std::free(full);
        return nullptr;
    }
    if (wchar_t *resolved = final_path_of(h)) {
        std::free(full);
        full = resolved;
    }
    return hold(full, h);
}

HeldDir *held_subdir_open(HeldDir *parent, const char *name, int mode, bool, bool *made)
{
    *made = false;
    wchar_t *path = join(parent, name);
    if (!path)
        return nullptr;
    DWORD mkdir_error = 0;
    if (mode >= 0) {
        *made = CreateDirectoryW(path, nullptr) != 0;
        mkdir_error = *made ? 0 : GetLastError();
    }
    HANDLE h = open_dir(path, true);
    if (h == INVALID_HANDLE_VALUE) {
        // Missing because it could not be made: that is the reason told.
        if (errno == ENOENT && mkdir_error && mkdir_error != ERROR_ALREADY_EXISTS)
            errno = platform_errno_of(mkdir_error);
        std::free(path);
        return nullptr;
    }
    return hold(path, h);
}

HeldDir *held_collection_open(HeldDir *parent, const char *name, int mode, int wait_ms, bool *made)
{
    // The lock first: the directory is then made or opened by its holder
    // alone, so a directory removed by the previous holder is made afresh.
    *made = false;
    if (!plain_name(name)) {
        errno = EINVAL;
        return nullptr;
    }
    wchar_t *lock_path = join(parent, "!lock");
    HANDLE lock = CreateFileW(lock_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    std::free(lock_path);
    if (lock == INVALID_HANDLE_VALUE) {
        fail(GetLastError());
        return nullptr;
    }
    uint64_t at = lock_offset(name);
    if (lock_waiting(lock, at, wait_ms) != 0) {
        int error = errno;
        CloseHandle(lock);
        errno = error;
        return nullptr;
    }
    HeldDir *d = held_subdir_open(parent, name, mode, true, made);
    if (!d) {
        int error = errno;
        unlock(lock, at);
        errno = error;
        return nullptr;
    }
    d->lock = lock;
    d->lock_at = at;
    return d;
}

void held_close(HeldDir *d, HeldDir *parent, const char *name, bool remove)
{
    if (!d)
        return;
    // Our own handle would keep the directory from being removed: closed
    // first, the lock kept until the removal is done.
    CloseHandle(d->handle);
    if (remove && parent && name) {
        if (wchar_t *path = join(parent, name)) {
            RemoveDirectoryW(path);
            std::free(path);
        }
    }
    if (d->lock != INVALID_HANDLE_VALUE)
        unlock(d->lock, d->lock_at);
    std::free(d->path);
    std::free(d);
}

std::FILE *held_create_temp(HeldDir *d, const char *prefix, char *name)
{
    static volatile LONG sequence = 0;
    for (int attempt = 0; attempt < 100; attempt++) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        unsigned long long x = (static_cast<unsigned long long>(GetCurrentProcessId()) << 32)
                               ^ static_cast<unsigned long long>(now.QuadPart)
                               ^ (static_cast<unsigned long long>(InterlockedIncrement(&sequence))
                                  * 0x9E3779B97F4A7C15ull);
        x ^= x >> 31;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 29;
        std::snprintf(name, HELD_TEMP_NAME, "%s%012llx", prefix, x & 0xFFFFFFFFFFFFull);
        wchar_t *path = join(d, name);
        if (!path)
            return nullptr;
        HANDLE h = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            std::free(path);
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                continue;
            fail(error);
            return nullptr;
        }
        std::FILE *file = as_stream(h, _O_WRONLY, "wb", path);
        std::free(path);
        return file;
    }
    errno = EEXIST;
    return nullptr;
}

int held_finish_file(std::FILE *file, bool durable)
{
    int error = std::ferror(file) ? (errno ? errno : EIO) : 0;
    if (std::fflush(file) != 0 && !error)
        error = errno ? errno : EIO;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (durable && !error && h != INVALID_HANDLE_VALUE && !FlushFileBuffers(h)) {
        DWORD e = GetLastError();
        if (e != ERROR_INVALID_HANDLE && e != ERROR_INVALID_FUNCTION) // nothing to flush on this kind
            error = platform_errno_of(e);
    }
    if (std::fclose(file) != 0 && !error)
        error = errno ? errno : EIO;
    if (error) {
        errno = error;
        return -1;
    }
    return 0;
}

int held_rename(HeldDir *d, const char *from, const char *to)
{
    wchar_t *source = join(d, from);
    wchar_t *target = source ? join(d, to) : nullptr;
    int rc = -1;
    if (target) {
        // MoveFileEx would not replace a directory either; this says why.
        DWORD attributes = GetFileAttributesW(target);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            errno = EISDIR;
        else
            rc = MoveFileExW(source, target, MOVEFILE_REPLACE_EXISTING) ? 0 : fail(GetLastError());
    }
    std::free(source);
    std::free(target);
    return rc;
}

std::FILE *held_open_file(HeldDir *d, const char *name)
{
    wchar_t *path = join(d, name);
    if (!path)
        return nullptr;
    // A reparse point is opened itself, never followed; a directory opens
    // (backup semantics) so that it can be told apart.
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::free(path);
        fail(GetLastError());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    int error = 0;
    if (GetFileType(h) != FILE_TYPE_DISK)
        error = EISDIR; // a device
    else if (!GetFileInformationByHandle(h, &info))
        error = platform_errno_of(GetLastError());
    else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || link_at(path))
        error = ELOOP;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        error = EISDIR;
    else if (info.nNumberOfLinks != 1)
        error = ELOOP;
    std::free(path);
    if (error) {
        CloseHandle(h);
        errno = error;
        return nullptr;
    }
    return as_stream(h, _O_RDONLY, "rb", nullptr);
}

int held_remove(HeldDir *d, const char *name, bool directory)
{
    wchar_t *path = join(d, name);
    if (!path)
        return -1;
    int rc;
    if (directory) {
        rc = RemoveDirectoryW(path) ? 0 : fail(GetLastError());
    } else {
        // DeleteFile would not remove a directory either; this says why. A
        // link is removed itself.
        DWORD attributes = GetFileAttributesW(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            errno = EISDIR;
            rc = -1;
        } else {
            rc = DeleteFileW(path) ? 0 : fail(GetLastError());
        }
    }
    std::free(path);
    return rc;
}

HeldStat held_stat(HeldDir *d, const char *name)
{
    HeldStat s = {HeldKind::missing, 0, 0, 0};
    wchar_t *path = join(d, name);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!path || !GetFileAttributesExW(path, GetFileExInfoStandard, &data)) {
        std::free(path);
        return s;
    }
    // Attributes of a reparse point are its own: a link is not followed.
    DWORD a = data.dwFileAttributes;
    s.kind = a & FILE_ATTRIBUTE_REPARSE_POINT ? HeldKind::other
             : a & FILE_ATTRIBUTE_DIRECTORY   ? HeldKind::dir
             : a & FILE_ATTRIBUTE_DEVICE      ? HeldKind::other
                                              : HeldKind::file;
    s.size = static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    // FILETIME counts 100 ns from 1601; 11644473600 s lie before 1970.
    int64_t ticks = static_cast<int64_t>(static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32
                                         | data.ftLastWriteTime.dwLowDateTime);
    int64_t seconds = ticks / 10000000;
    s.mtime = seconds - 11644473600ll;
    s.links = 1;
    if (s.kind == HeldKind::file) {
        HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                               nullptr);
        BY_HANDLE_FILE_INFORMATION info;
        if (h != INVALID_HANDLE_VALUE) {
            if (GetFileInformationByHandle(h, &info))
                s.links = info.nNumberOfLinks;
            CloseHandle(h);
        }
    }
    std::free(path);
    return s;
}

bool held_list(HeldDir *d, bool (*each)(const char *name, void *data), void *data)
{
    size_t n = std::wcslen(d->path);
    wchar_t *pattern = static_cast<wchar_t *>(checked_alloc(sizeof(wchar_t) * (n + 3)));
    std::memcpy(pattern, d->path, sizeof(wchar_t) * n);
    if (n == 0 || pattern[n - 1] != L'\\')
        pattern[n++] = L'\\';
    pattern[n++] = L'*';
    pattern[n] = 0;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileExW(pattern, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    std::free(pattern);
    if (find == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES)
            return true;
        fail(error);
        return false;
    }
    char name[sizeof found.cFileName / sizeof found.cFileName[0] * 3 + 1];
    int error = 0;
    for (;;) {
        const wchar_t *w = found.cFileName;
        if (std::wcscmp(w, L".") != 0 && std::wcscmp(w, L"..") != 0) {
            // A name that is not valid UTF-16 has no UTF-8 form that names
            // it (a replacement character would name another file): skipped.
            int got = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w, -1, name, sizeof name, nullptr, nullptr);
            if (got > 0 && !each(name, data))
                break;
        }
        if (!FindNextFileW(find, &found)) {
            DWORD e = GetLastError();
            if (e != ERROR_NO_MORE_FILES)
                error = platform_errno_of(e);
            break;
        }
    }
    FindClose(find);
    if (error) {
        errno = error;
        return false;
    }
    return true;
}

bool held_same_name(const char *a, const char *b)
{
    return ci_strcmp(a, b) == 0; // NTFS and FAT names, ASCII letters folded
}

int held_sync(HeldDir *)
{
    return 0; // a rename is written through with the file system's journal
}

bool held_writable(HeldDir *)
{
    return true;
}

int64_t held_now()
{
    return static_cast<int64_t>(std::time(nullptr));
}

// ---- Files written at offsets -------------------------------------------

struct HeldFile {
    HANDLE handle;
    HeldDir *dir;                  // where a stream gathers its bytes
    char temp[HELD_TEMP_NAME];     // that stream's temporary file
    uint64_t offset, limit;        // where its bytes go, and how many
};

HeldFile *held_file_open(HeldDir *d, const char *name, bool make)
{
    wchar_t *path = join(d, name);
    if (!path)
        return nullptr;
    HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, make ? OPEN_ALWAYS : OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::free(path);
        fail(GetLastError());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    int error = 0;
    if (GetFileType(h) != FILE_TYPE_DISK)
        error = EISDIR;
    else if (!GetFileInformationByHandle(h, &info))
        error = platform_errno_of(GetLastError());
    else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || link_at(path) || info.nNumberOfLinks != 1)
        error = ELOOP;
    std::free(path);
    if (error) {
        CloseHandle(h);
        errno = error;
        return nullptr;
    }
    HeldFile *f = static_cast<HeldFile *>(checked_alloc(sizeof(HeldFile)));
    f->handle = h;
    f->dir = d;
    f->temp[0] = '\0';
    f->offset = f->limit = 0;
    return f;
}

void held_file_close(HeldFile *f)
{
    if (!f)
        return;
    CloseHandle(f->handle);
    std::free(f);
}

int held_file_write_at(HeldFile *f, const void *bytes, size_t count, uint64_t offset)
{
    const char *p = static_cast<const char *>(bytes);
    while (count > 0) {
        DWORD step = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count), wrote = 0;
        OVERLAPPED where = at_offset(offset);
        if (!WriteFile(f->handle, p, step, &wrote, &where))
            return fail(GetLastError());
        if (wrote == 0) {
            errno = EIO;
            return -1;
        }
        p += wrote;
        count -= wrote;
        offset += wrote;
    }
    return 0;
}

int64_t held_file_read_at(HeldFile *f, void *dest, size_t count, uint64_t offset)
{
    char *p = static_cast<char *>(dest);
    size_t got = 0;
    while (got < count) {
        size_t left = count - got;
        DWORD step = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left), read = 0;
        OVERLAPPED where = at_offset(offset + got);
        if (!ReadFile(f->handle, p + got, step, &read, &where)) {
            DWORD e = GetLastError();
            if (e == ERROR_HANDLE_EOF)
                break;
            return fail(e);
        }
        if (read == 0)
            break;
        got += read;
    }
    return static_cast<int64_t>(got);
}

int held_file_sync(HeldFile *f)
{
    return FlushFileBuffers(f->handle) ? 0 : fail(GetLastError());
}

uint64_t held_file_size(HeldFile *f)
{
    LARGE_INTEGER size;
    return GetFileSizeEx(f->handle, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
}

std::FILE *held_file_stream(HeldFile *f, uint64_t offset, uint64_t limit)
{
    f->offset = offset;
    f->limit = limit;
    // The collections' prefix of temporary files: one a dead process left is
    // removed when its collection is next locked.
    return held_create_temp(f->dir, ".tmp-", f->temp);
}

namespace {

// Copies up to `length` bytes of `from` (read from its start) into `to` at
// `offset`: 0, or -1 with errno set.
int copy_in(std::FILE *from, HeldFile *to, uint64_t offset, uint64_t length)
{
    enum { BLOCK = 1 << 18 };
    char *block = static_cast<char *>(checked_alloc(BLOCK));
    int rc = 0;
    for (size_t got; rc == 0 && length > 0 && (got = std::fread(block, 1, BLOCK, from)) > 0;) {
        if (got > length)
            got = static_cast<size_t>(length);
        rc = held_file_write_at(to, block, got, offset);
        offset += got;
        length -= got;
    }
    if (rc == 0 && std::ferror(from)) {
        errno = EIO;
        rc = -1;
    }
    std::free(block);
    return rc;
}

} // namespace

int held_file_stream_end(HeldFile *f, std::FILE *stream)
{
    int rc = held_finish_file(stream, false);
    if (rc == 0) {
        if (std::FILE *back = held_open_file(f->dir, f->temp)) {
            rc = copy_in(back, f, f->offset, f->limit);
            std::fclose(back);
        } else {
            rc = -1;
        }
    }
    int error = errno;
    held_remove(f->dir, f->temp);
    errno = error;
    return rc;
}

std::FILE *held_file_stream_as(HeldFile *, std::FILE *)
{
    return nullptr; // no unnamed output files here
}

uint64_t held_file_copy_to(HeldFile *f, uint64_t offset, uint64_t length, std::FILE *dest)
{
    if (std::fflush(dest) != 0)
        return 0;
    enum { BLOCK = 1 << 20 };
    char *block = static_cast<char *>(checked_alloc(BLOCK));
    uint64_t done = 0;
    while (done < length) {
        size_t want = length - done > BLOCK ? size_t{BLOCK} : static_cast<size_t>(length - done);
        int64_t got = held_file_read_at(f, block, want, offset + done);
        if (got <= 0 || std::fwrite(block, 1, static_cast<size_t>(got), dest) != static_cast<size_t>(got))
            break;
        done += static_cast<uint64_t>(got);
    }
    std::free(block);
    return std::fflush(dest) != 0 ? 0 : done;
}
