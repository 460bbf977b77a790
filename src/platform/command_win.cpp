// What only the command needs of the system, on Windows.
#include "platform/command.h"

#include "platform/win_text.h"
#include "util/util.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

// Does the command's system work through the C runtime's descriptors and, for the console, text
// conversion and temporary folder, the Win32 API. Stream modes, environment and signal handlers
// are process-wide, so they are best set before input or output begins.
std::FILE *platform_fopen(const char *path, const char *mode)
{
    char not_inherited[8];
    std::snprintf(not_inherited, sizeof not_inherited, "%sN", mode);
    return std::fopen(path, not_inherited);
}

void platform_utf8_console()
{
    // One output code page serves the whole console, so either stream being a terminal is enough.
    if (_isatty(1) || _isatty(2))
        SetConsoleOutputCP(CP_UTF8);
}

char *platform_native_to_utf8(const char *text)
{
    // Length -1 counts the final null, so even empty text gives 1 and n <= 0 means failure.
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0)
        return string_dup(text);
    wchar_t *wide = static_cast<wchar_t *>(checked_alloc(sizeof(wchar_t) * static_cast<size_t>(n)));
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide, n);
    int len = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    // If the conversion fails, the single byte holds an empty string.
    char *out = static_cast<char *>(checked_alloc(len > 0 ? static_cast<size_t>(len) : 1));
    out[0] = '\0';
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, len, nullptr, nullptr);
    std::free(wide);
    return out;
}

const char *platform_lasting_temp_dir()
{
    static char dir[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof dir, dir);
    // On success n leaves out the null; a value of the buffer's size or more is the room needed,
    // with no path stored.
    if (n == 0 || n >= sizeof dir)
        return nullptr;
    // "C:\" (n = 3) keeps its separator, since "C:" alone means the drive's current directory.
    if (n > 3 && dir[n - 1] == '\\')
        dir[n - 1] = '\0'; // the folder, without its final separator
    return dir;
}

int platform_setenv(const char *name, const char *value)
{
    // getenv reads the runtime's copy of the environment, which _putenv sets.
    size_t n = std::strlen(name), v = std::strlen(value);
    // Two extra bytes: the '=' and the final null, which the second memcpy brings along.
    char *entry = static_cast<char *>(checked_alloc(n + v + 2));
    std::memcpy(entry, name, n);
    entry[n] = '=';
    std::memcpy(entry + n + 1, value, v + 1);
    int rc = _putenv(entry);
    std::free(entry);
    return rc;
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

bool platform_stdin_file_size(uint64_t *size)
{
    struct _stat64 st;
    if (_fstat64(0, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG)
        return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

size_t platform_read_some(std::FILE *file, void *dest, size_t size, int *error)
{
    *error = 0;
    // _read returns an int and refuses counts above INT_MAX, so a 3 GiB request reads at most 1
    // GiB.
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
    // In text mode a Ctrl+Z byte would end the input early.
    _setmode(_fileno(stdin), _O_BINARY);
}

void platform_binary_stdout()
{
    _setmode(_fileno(stdout), _O_BINARY);
}
