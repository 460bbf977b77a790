// Platform layer for Windows, on the system's MSVCRT.
#include "platform/names_windows.h"
#include "platform/platform.h"
#include "platform/win_text.h"
#include "util/util.h"

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <sys/stat.h>
#include <windows.h>

// The loader is asked for no per-thread attach and detach notifications.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    return TRUE;
}

char *platform_tempnam(const char *dir, const char *prefix)
{
    return _tempnam(dir, prefix);
}

int platform_mkdir(const char *path, int)
{
    return _mkdir(path);
}

int platform_private_dir_check(const char *)
{
    return 0; // the directory's access is the user profile's
}

std::FILE *platform_create_new(const char *path)
{
    int fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return nullptr;
    std::FILE *file = _fdopen(fd, "wb");
    if (!file) {
        int saved = errno;
        _close(fd);
        _unlink(path);
        errno = saved;
    }
    return file;
}

int platform_remove_file(const char *path)
{
    // _unlink never removes a directory.
    return _unlink(path);
}

int platform_rmdir(const char *path)
{
    return _rmdir(path);
}

bool platform_is_link(const char *path)
{
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool platform_path_exists(const char *path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

int platform_errno_of(unsigned long error)
{
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
        return ENOENT;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    default:
        return error >= ERROR_WRITE_PROTECT && error <= ERROR_SHARING_BUFFER_EXCEEDED ? EACCES : EINVAL;
    }
}

wchar_t *platform_wide_path(const char *path)
{
    size_t len = std::strlen(path);
    wchar_t *wide = static_cast<wchar_t *>(checked_alloc(sizeof(wchar_t) * (len + 1)));
    size_t n = 0;
    for (size_t start = 0; start < len;) {
        size_t end = start + std::strcspn(path + start, "\\/");
        int bytes = static_cast<int>(end - start);
        int room = static_cast<int>(len + 1 - n);
        int got = bytes ? MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path + start, bytes, wide + n, room) : 0;
        if (bytes && got <= 0)
            got = MultiByteToWideChar(CP_ACP, 0, path + start, bytes, wide + n, room);
        n += got > 0 ? static_cast<size_t>(got) : 0;
        if (end < len)
            wide[n++] = static_cast<wchar_t>(path[end]);
        start = end + 1;
    }
    wide[n] = 0;
    return wide;
}

std::FILE *platform_create_new_utf8(const char *path)
{
    wchar_t *wide = platform_wide_path(path);
    int fd = _wopen(wide, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    std::FILE *file = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (fd >= 0 && !file) {
        int saved = errno;
        _close(fd);
        _wunlink(wide);
        errno = saved;
    }
    std::free(wide);
    return file;
}

namespace {

// CreateFile for a path in UTF-8 (the wide API) or in the ANSI code page.
HANDLE open_handle(const char *path, bool utf8, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    if (!utf8)
        return CreateFileA(path, access, share, nullptr, disposition, flags, nullptr);
    wchar_t *wide = platform_wide_path(path);
    HANDLE h = CreateFileW(wide, access, share, nullptr, disposition, flags, nullptr);
    std::free(wide);
    return h;
}

} // namespace

struct PlatformDir {
    HANDLE handle;
    wchar_t *final_path; // where the handle's directory is, as the system resolves it; null: unknown
};

wchar_t *platform_final_path(void *h)
{
    DWORD n = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0)
        return nullptr;
    wchar_t *path = static_cast<wchar_t *>(checked_alloc(sizeof(wchar_t) * (n + 1)));
    DWORD got = GetFinalPathNameByHandleW(h, path, n + 1, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (got == 0 || got > n) {
        std::free(path);
        return nullptr;
    }
    return path;
}

namespace {

// Whether the file just created lies directly in the directory `d` was
// opened as. Files are created by their whole path, and a junction or a
// link above the directory can be pointed elsewhere during a call without
// renaming the directory itself: this is the check that the path still
// leads into the directory the call holds open. True when either path is
// unknown (nothing to compare).
bool created_in(const PlatformDir *d, std::FILE *file)
{
    if (!d->final_path)
        return true;
    HANDLE fh = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    wchar_t *path = fh == INVALID_HANDLE_VALUE ? nullptr : platform_final_path(fh);
    if (!path)
        return true;
    size_t n = wcslen(d->final_path);
    while (n > 0 && d->final_path[n - 1] == L'\\')
        n--; // a drive's root ends with its separator
    bool inside = wcslen(path) > n + 1 && _wcsnicmp(path, d->final_path, n) == 0 && path[n] == L'\\'
                  && !wcschr(path + n + 1, L'\\');
    std::free(path);
    return inside;
}

} // namespace

PlatformDir *platform_dir_open(const char *dir, bool utf8)
{
    // Without FILE_SHARE_DELETE no one can rename or remove the directory
    // while the handle is open; its files are created by their whole path.
    size_t len = std::strlen(dir);
    char *path = string_dup(len ? dir : ".");
    if (len > 1 && (path[len - 1] == '\\' || path[len - 1] == '/') && path[len - 2] != ':')
        path[len - 1] = '\0';
    HANDLE h = open_handle(path, utf8, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS);
    std::free(path);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    PlatformDir *d = static_cast<PlatformDir *>(checked_alloc(sizeof(PlatformDir)));
    d->handle = h;
    d->final_path = platform_final_path(h);
    return d;
}

void platform_dir_close(PlatformDir *d)
{
    if (d) {
        CloseHandle(d->handle);
        std::free(d->final_path);
        std::free(d);
    }
}

namespace {

void delete_by_handle(HANDLE h)
{
    FILE_DISPOSITION_INFO gone = {TRUE};
    SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
}

} // namespace

// Windows has no unnamed files: a temporary name serves.
std::FILE *platform_create_unnamed_in(PlatformDir *, bool *unsupported)
{
    *unsupported = true;
    return nullptr;
}

std::FILE *platform_open_unnamed_in(const PlatformDir *)
{
    return nullptr;
}

int platform_name_unnamed_in(PlatformDir *, std::FILE *, const char *, size_t, bool)
{
    errno = ENOTSUP;
    return -1;
}

std::FILE *platform_create_new_in(PlatformDir *dir, const char *path, size_t, bool utf8)
{
    if (!dir)
        return utf8 ? platform_create_new_utf8(path) : platform_create_new(path);
    // Made with DELETE access, so that a file found outside the directory
    // held can be deleted through its handle, never again by the path: the
    // path may lead back into the directory by then, to a file that was
    // there before. Not inherited, like the runtime's _O_NOINHERIT.
    HANDLE h = open_handle(path, utf8, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE) {
        errno = platform_errno_of(GetLastError());
        return nullptr;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        delete_by_handle(h);
        CloseHandle(h);
        errno = EMFILE;
        return nullptr;
    }
    std::FILE *file = _fdopen(fd, "wb");
    if (!file || !created_in(dir, file)) {
        // Not made, or made where the path no longer leads into the
        // directory held (ENOENT): the file goes again.
        int saved = file ? ENOENT : errno;
        delete_by_handle(h);
        if (file)
            std::fclose(file);
        else
            _close(fd);
        errno = saved;
        return nullptr;
    }
    return file;
}

bool platform_path_exists_in(PlatformDir *, const char *path, size_t, bool utf8)
{
    return utf8 ? platform_path_exists_utf8(path) : platform_path_exists(path);
}

int platform_rename_new_in(PlatformDir *, const char *from, const char *to, size_t, bool utf8)
{
    // Without MOVEFILE_REPLACE_EXISTING a name that is taken is never replaced.
    BOOL moved;
    if (utf8) {
        wchar_t *wide_from = platform_wide_path(from);
        wchar_t *wide_to = platform_wide_path(to);
        moved = MoveFileExW(wide_from, wide_to, 0);
        std::free(wide_from);
        std::free(wide_to);
    } else {
        moved = MoveFileExA(from, to, 0);
    }
    if (moved)
        return 0;
    DWORD error = GetLastError();
    errno = platform_errno_of(error);
    if (errno != EEXIST && (utf8 ? platform_path_exists_utf8(to) : platform_path_exists(to)))
        errno = EEXIST; // a directory of that name, say
    return -1;
}

unsigned long platform_process_id()
{
    return GetCurrentProcessId();
}

int platform_rename_over_in(PlatformDir *, const char *from, const char *to, size_t, bool utf8)
{
    BOOL moved;
    if (utf8) {
        wchar_t *wide_from = platform_wide_path(from);
        wchar_t *wide_to = platform_wide_path(to);
        moved = MoveFileExW(wide_from, wide_to, MOVEFILE_REPLACE_EXISTING);
        std::free(wide_from);
        std::free(wide_to);
    } else {
        moved = MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING);
    }
    if (moved)
        return 0;
    errno = platform_errno_of(GetLastError());
    return -1;
}

int platform_remove_file_in(PlatformDir *, const char *path, size_t, bool utf8)
{
    return utf8 ? platform_remove_file_utf8(path) : platform_remove_file(path);
}

bool platform_path_exists_utf8(const char *path)
{
    wchar_t *wide = platform_wide_path(path);
    bool exists = GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
    std::free(wide);
    return exists;
}

int platform_remove_file_utf8(const char *path)
{
    wchar_t *wide = platform_wide_path(path);
    int result = _wunlink(wide);
    std::free(wide);
    return result;
}

bool platform_reserved_name(const char *name)
{
    return windows_reserved_name(name);
}

char *platform_ordinary_name(const char *component)
{
    return windows_ordinary_name(component);
}

char *platform_ordinary_dir_name(const char *component)
{
    return platform_ordinary_name(component);
}

void platform_release_memory()
{
    _heapmin();
}
