// What only the command needs of the system, on POSIX systems.
#include "platform/command.h"

#include "util/util.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

// Answers the command's questions about its process straight from POSIX calls. Descriptors 0, 1
// and 2 are queried directly, and what outlives a call is the process's own state: its environment
// and signal handling.
std::FILE *platform_fopen(const char *path, const char *mode)
{
    char with_cloexec[8];
    // fopen's "e" flag sets close-on-exec, so "rb" becomes "rbe"; the buffer fits a mode of up to
    // six characters.
    std::snprintf(with_cloexec, sizeof with_cloexec, "%se", mode);
    return std::fopen(path, with_cloexec);
}

void platform_utf8_console()
{
}

char *platform_native_to_utf8(const char *text)
{
    return string_dup(text);
}

const char *platform_lasting_temp_dir()
{
    struct stat st;
    // stat follows links, so a link to a directory counts too.
    if (stat("/usr/tmp", &st) == 0 && S_ISDIR(st.st_mode))
        return nullptr;
    return "/var/tmp";
}

int platform_setenv(const char *name, const char *value)
{
    return setenv(name, value, 1);
}

bool platform_stderr_is_terminal()
{
    return isatty(2) != 0;
}

bool platform_stdout_is_terminal()
{
    return isatty(1) != 0;
}

bool platform_stdin_is_terminal()
{
    return isatty(0) != 0;
}

bool platform_stdin_file_size(uint64_t *size)
{
    struct stat st;
    // A pipe or terminal leaves *size untouched.
    if (fstat(0, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

size_t platform_read_some(std::FILE *file, void *dest, size_t size, int *error)
{
    *error = 0;
    // Goes past the stream's buffer, so bytes an earlier fread left there would be missed.
    ssize_t got = read(fileno(file), dest, size);
    if (got < 0) {
        *error = errno;
        return 0;
    }
    return static_cast<size_t>(got);
}

void platform_on_interrupt(void (*handler)(int))
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    // Neither signal holds back the other while the handler runs.
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocked read returns
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void platform_binary_stdin()
{
}

void platform_binary_stdout()
{
}
