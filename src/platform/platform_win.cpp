// Platform layer for Windows, on the system's MSVCRT.
#include "platform/platform.h"
#include "util/util.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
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

bool platform_path_exists(const char *path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool platform_reserved_name(const char *name)
{
    // The stem is the text before the first '.', trailing blanks ignored.
    size_t len = std::strcspn(name, ".");
    while (len > 0 && name[len - 1] == ' ')
        len--;
    static const char *const fixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char *device : fixed)
        if (len == std::strlen(device) && ci_strncmp(name, device, len) == 0)
            return true;
    // COM0-COM9 and LPT0-LPT9, also with a superscript digit (code page 1252).
    if (len == 4 && (ci_strncmp(name, "COM", 3) == 0 || ci_strncmp(name, "LPT", 3) == 0)) {
        unsigned char digit = static_cast<unsigned char>(name[3]);
        return (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    }
    return false;
}

char *platform_ordinary_name(const char *component)
{
    char *name = string_dup(component);
    for (char *p = name; *p; p++) {
        // ':' would open an alternate data stream; the rest are refused by NTFS.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 32 || std::strchr(":<>\"|?*", c))
            *p = '_';
    }
    return name;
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
        {"ISO-2022-JP", 50220}, {"CP949", 949},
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

} // namespace

char *platform_to_utf8(const char *charset, const char *bytes, size_t length, size_t *out_length)
{
    unsigned page = code_page(charset);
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

bool platform_stderr_is_terminal()
{
    return _isatty(2) != 0;
}

void platform_binary_stdin()
{
    _setmode(_fileno(stdin), _O_BINARY);
}
