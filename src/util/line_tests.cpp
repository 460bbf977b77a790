// Single-line tests shared by the rooms.
#include "util/line_tests.h"

#include "util/util.h"

#include <cstring>

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

bool is_header_line(const char *line)
{
    const char *p = line;
    // The NUL lies below 0x21, so the scan also stops at the string's end.
    while (*p >= 0x21 && *p <= 0x7e && *p != ':')
        p++;
    return p > line && *p == ':';
}

bool is_begin_line(const char *line)
{
    // Each test guards the next, so a short line is not read past its NUL. "begin 0644 x" fails:
    // line[9] is '4'.
    return std::strncmp(line, "begin ", 6) == 0 && is_digit(line[6]) && is_digit(line[7]) && is_digit(line[8])
           && line[9] == ' ';
}

bool is_octal_begin_line(const char *line)
{
    if (std::strncmp(line, "begin ", 6) != 0)
        return false;
    const char *p = line + 6;
    // "begin 0644 x" passes; "begin 689 x" fails, as 8 ends the run.
    while (*p >= '0' && *p <= '7')
        p++;
    return p > line + 6 && (*p == ' ' || *p == '\t');
}

bool is_end_line(const char *line, int len)
{
    if (len < 3 || std::strncmp(line, "end", 3) != 0)
        return false;
    // "end \r\n" passes, "ending" does not.
    for (int i = 3; i < len; i++)
        if (!is_space6(static_cast<unsigned char>(line[i])))
            return false;
    return true;
}

bool is_bare_end_line(const char *line, int len)
{
    // "end\r\n" fails, being five bytes.
    return len == 4 && std::memcmp(line, "end\n", 4) == 0;
}
