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

std::FILE *platform_fopen(const char *path, const char *mode)
{
    char not_inherited[8];
    std::snprintf(not_inherited, sizeof not_inherited, "%sN", mode);
    return std::fopen(path, not_inherited);
}

std::FILE *platform_fopen_regular(const char *path)
{
    return platform_fopen(path, "rb"); // a directory cannot be opened as a file here
}

std::FILE *platform_create_regular(const char *path)
{
    return platform_fopen(path, "wb"); // nor written: fopen fails on a directory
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

namespace {

// The path the system resolves an open handle to ("\\?\C:\out\a.txt"),
// from the heap; null when it cannot say.
wchar_t *final_path_of(HANDLE h)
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
    wchar_t *path = fh == INVALID_HANDLE_VALUE ? nullptr : final_path_of(fh);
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
    d->final_path = final_path_of(h);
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

void platform_utf8_console()
{
    if (_isatty(1) || _isatty(2))
        SetConsoleOutputCP(CP_UTF8);
}

char *platform_native_to_utf8(const char *text)
{
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0)
        return string_dup(text);
    wchar_t *wide = static_cast<wchar_t *>(checked_alloc(sizeof(wchar_t) * static_cast<size_t>(n)));
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide, n);
    int len = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    char *out = static_cast<char *>(checked_alloc(len > 0 ? static_cast<size_t>(len) : 1));
    out[0] = '\0';
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, len, nullptr, nullptr);
    std::free(wide);
    return out;
}

bool platform_reserved_name(const char *name)
{
    return windows_reserved_name(name);
}

char *platform_ordinary_name(const char *component)
{
    return windows_ordinary_name(component);
}

const char *platform_lasting_temp_dir()
{
    static char dir[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof dir, dir);
    if (n == 0 || n >= sizeof dir)
        return nullptr;
    if (n > 3 && dir[n - 1] == '\\')
        dir[n - 1] = '\0'; // the folder, without its final separator
    return dir;
}

int platform_setenv(const char *name, const char *value)
{
    // getenv reads the runtime's copy of the environment, which _putenv sets.
    size_t n = std::strlen(name), v = std::strlen(value);
    char *entry = static_cast<char *>(checked_alloc(n + v + 2));
    std::memcpy(entry, name, n);
    entry[n] = '=';
    std::memcpy(entry + n + 1, value, v + 1);
    int rc = _putenv(entry);
    std::free(entry);
    return rc;
}

namespace {

// The Windows code page of a charset name, or 0.
unsigned code_page(const char *charset)
{
    static const struct {
        const char *name;
        unsigned page;
    } pages[] = {
        {"UTF-8", CP_UTF8},   {"US-ASCII", 20127}, {"KOI8-R", 20866},     {"KOI8-U", 21866},
        {"GB18030", 54936},   {"BIG5", 950},       {"CP932", 932},        {"EUC-JP", 20932},
        {"ISO-2022-JP", 50220}, {"CP949", 949},   {"MACINTOSH", 10000},
    };
    for (const auto &p : pages)
        if (ci_strcmp(charset, p.name) == 0)
            return p.page;
    char *end;
    if (ci_strncmp(charset, "ISO-8859-", 9) == 0) {
        unsigned long n = std::strtoul(charset + 9, &end, 10);
        if (*end || n < 1 || n > 16 || n == 12)
            return 0;
        return n == 11 ? 874 : static_cast<unsigned>(28590 + n); // 8859-11 is Thai, code page 874
    }
    if (ci_strncmp(charset, "WINDOWS-", 8) == 0) {
        unsigned long n = std::strtoul(charset + 8, &end, 10);
        return !*end && n >= 1250 && n <= 1258 ? static_cast<unsigned>(n) : 0;
    }
    return 0;
}

// ISO-2022-JP as EUC-JP (code page 20932), for systems without code page
// 50220: the escapes switch between ASCII (ESC ( B, ESC ( J), JIS X 0208
// (ESC $ @, ESC $ B), whose bytes gain the high bit, and half-width katakana
// (ESC ( I), which EUC-JP writes after 0x8E. Null on a byte out of place.
char *iso2022jp_as_eucjp(const char *bytes, size_t length, size_t *out_length)
{
    char *out = static_cast<char *>(checked_alloc(length * 2 + 1));
    size_t n = 0;
    enum { ascii, kanji, kana } mode = ascii;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80 || (c == 0x1B && i + 2 >= length)) {
            std::free(out);
            return nullptr;
        }
        if (c == 0x1B) {
            char a = bytes[i + 1], b = bytes[i + 2];
            if (a == '(' && (b == 'B' || b == 'J'))
                mode = ascii;
            else if (a == '$' && (b == '@' || b == 'B'))
                mode = kanji;
            else if (a == '(' && b == 'I')
                mode = kana;
            else {
                std::free(out);
                return nullptr;
            }
            i += 2;
            continue;
        }
        if (mode == ascii || c < 0x21 || c > 0x7E) {
            out[n++] = static_cast<char>(c);
        } else if (mode == kana) {
            out[n++] = static_cast<char>(0x8E);
            out[n++] = static_cast<char>(c | 0x80);
        } else {
            out[n++] = static_cast<char>(c | 0x80);
        }
    }
    *out_length = n;
    out[n] = '\0';
    return out;
}

} // namespace

char *platform_to_utf8(const char *charset, const char *bytes, size_t length, size_t *out_length)
{
    unsigned page = code_page(charset);
    if (page == 54936 && !IsValidCodePage(page))
        page = 936; // GBK, which GB18030 extends
    if (page == 50220 && !IsValidCodePage(page)) {
        size_t euc_length;
        char *euc = iso2022jp_as_eucjp(bytes, length, &euc_length);
        char *out = euc ? platform_to_utf8("EUC-JP", euc, euc_length, out_length) : nullptr;
        std::free(euc);
        return out;
    }
    if (!page || length > 0x3fffffff || !IsValidCodePage(page))
        return nullptr;
    char *out;
    if (length == 0) {
        out = static_cast<char *>(checked_alloc(1));
        out[0] = '\0';
        *out_length = 0;
        return out;
    }
    // The ISO-2022 pages take no flags; the others refuse invalid input.
    DWORD flags = page >= 50220 && page <= 50229 ? 0 : MB_ERR_INVALID_CHARS;
    int n = static_cast<int>(length);
    int wide_len = MultiByteToWideChar(page, flags, bytes, n, nullptr, 0);
    if (wide_len <= 0)
        return nullptr;
    wchar_t *wide = static_cast<wchar_t *>(checked_alloc(sizeof(wchar_t) * static_cast<size_t>(wide_len)));
    MultiByteToWideChar(page, flags, bytes, n, wide, wide_len);
    int len = WideCharToMultiByte(CP_UTF8, 0, wide, wide_len, nullptr, 0, nullptr, nullptr);
    out = len > 0 ? static_cast<char *>(checked_alloc(static_cast<size_t>(len) + 1)) : nullptr;
    if (out) {
        WideCharToMultiByte(CP_UTF8, 0, wide, wide_len, out, len, nullptr, nullptr);
        out[len] = '\0';
        *out_length = static_cast<size_t>(len);
    }
    std::free(wide);
    return out;
}

char *platform_ordinary_dir_name(const char *component)
{
    return platform_ordinary_name(component);
}

bool platform_stderr_is_terminal()
{
    return _isatty(2) != 0;
}

bool platform_stdout_is_terminal()
{
    return _isatty(1) != 0;
}

bool platform_stdin_is_terminal()
{
    return _isatty(0) != 0;
}

size_t platform_read_some(std::FILE *file, void *dest, size_t size, int *error)
{
    *error = 0;
    unsigned int want = size > 0x40000000 ? 0x40000000u : static_cast<unsigned int>(size);
    int got = _read(_fileno(file), dest, want);
    if (got < 0) {
        *error = errno;
        return 0;
    }
    return static_cast<size_t>(got);
}

void platform_on_interrupt(void (*handler)(int))
{
    std::signal(SIGINT, handler);
    std::signal(SIGTERM, handler);
}

void platform_binary_stdin()
{
    _setmode(_fileno(stdin), _O_BINARY);
}

void platform_release_memory()
{
    _heapmin();
}
