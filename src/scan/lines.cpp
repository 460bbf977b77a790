// The line tests of the plain-body scanner (scan/lines.h).
#include "scan/lines.h"

#include "util/decimal.h"
#include "util/util.h"

#include <cstdint>
#include <cstring>

namespace {

enum { BOUNDARY_LONGEST = 70 };

// Printable ASCII but the colon: what header names are made of.
inline bool is_header_name_char(char c)
{
    return c >= 0x21 && c <= 0x7e && c != ':';
}

// The boundary characters of RFC 2046 (the blank included), and "#".
struct BoundaryChars {
    bool of[256];
    constexpr BoundaryChars() : of()
    {
        const char *extra = " #'()+,-./:=?_";
        for (const char *p = extra; *p; p++)
            of[static_cast<unsigned char>(*p)] = true;
        for (int c = '0'; c <= '9'; c++)
            of[c] = true;
        for (int c = 'A'; c <= 'Z'; c++)
            of[c] = of[c - 'A' + 'a'] = true;
    }
};

constexpr BoundaryChars boundary_chars;

// Reads the digit run at *p (an empty one reads 0) and moves past it. False
// when the value does not fit an int32_t: such a number fits no marker.
bool read_number(char **p, int32_t *value)
{
    Decimal d = decimal_read(*p, nullptr, INT32_MAX);
    *p += d.digits;
    *value = d.over ? 0 : static_cast<int32_t>(d.value);
    return !d.over;
}

// N, then `between`, then M, read at *p: N not 0 and not above M.
bool read_pair(char **p, const char *between, int32_t *n, int32_t *m)
{
    if (!read_number(p, n) || *n == 0)
        return false;
    size_t len = std::strlen(between);
    if (std::strncmp(*p, between, len) != 0)
        return false;
    *p += len;
    return read_number(p, m) && *n <= *m;
}

// The name at `name` ends before the next blank, which must exist; it is
// cut there in place.
bool cut_name_at_blank(char *name, Marker *m)
{
    char *blank = std::strchr(name, ' ');
    if (!blank)
        return false;
    *blank = '\0';
    m->name = name;
    return true;
}

// Text that starts with `prefix` (any case), then header-name characters
// up to a colon.
template <size_t N>
bool is_header_named(const char *text, const char (&prefix)[N])
{
    if (!starts_with_any_case(text, prefix))
        return false;
    const char *p = text + N - 1;
    while (is_header_name_char(*p))
        p++;
    return *p == ':';
}

// "section N of uuencode 5.25 of file NAME by ..." (total unknown) and
// "section N/M   file NAME  ...".
MarkerRead section_line(char *line, Marker *m)
{
    char *p = line + 8;
    int32_t n;
    if (!read_number(&p, &n) || n == 0)
        return MarkerRead::no_fit;
    if (starts_with(p, " of ")) {
        char *of_file = std::strstr(p + 4, " of file ");
        if (!of_file || !cut_name_at_blank(of_file + 9, m))
            return MarkerRead::no_fit;
        m->number = n;
        m->total = 0;
        return MarkerRead::found;
    }
    if (p[0] == '/' && is_digit(p[1])) {
        p++;
        int32_t total;
        if (!read_number(&p, &total))
            return MarkerRead::no_fit;
        while (is_space6(*p))
            p++;
        if (!starts_with(p, "file ") || n > total || !cut_name_at_blank(p + 5, m))
            return MarkerRead::no_fit;
        m->number = n;
        m->total = total;
        return MarkerRead::found;
    }
    // No later marker or header test takes a "section " line: the boundary
    // and description tests do.
    return MarkerRead::not_marker;
}

// "POST V2.0 NAME (Part N/M)".
MarkerRead post_line(char *line, Marker *m)
{
    char *blank = std::strchr(line + 6, ' ');
    if (!blank)
        return MarkerRead::no_fit;
    char *name = blank + 1;
    char *end = std::strchr(name, ' ');
    if (!end || !starts_with(end, " (Part "))
        return MarkerRead::no_fit;
    char *p = end + 7;
    if (!read_pair(&p, "/", &m->number, &m->total) || *p != ')')
        return MarkerRead::no_fit;
    *end = '\0';
    m->name = name;
    return MarkerRead::found;
}

// "File: NAME -- part N of M -- ...".
MarkerRead file_line(char *line, Marker *m)
{
    char *name = line + 6;
    char *end = std::strchr(name, ' ');
    if (!end || !starts_with(end, " -- part "))
        return MarkerRead::no_fit;
    char *p = end + 9;
    if (!read_pair(&p, " of ", &m->number, &m->total) || !starts_with(p, " -- "))
        return MarkerRead::no_fit;
    *end = '\0';
    m->name = name;
    return MarkerRead::found;
}

// "[Section: N/M File: NAME ...]": any one character between N and M.
MarkerRead bracket_section_line(char *line, Marker *m)
{
    char *p = line + 10;
    int32_t n, total;
    if (!read_number(&p, &n) || n == 0 || *p == '\n' || *p == '\0')
        return MarkerRead::no_fit;
    p++;
    if (!read_number(&p, &total))
        return MarkerRead::no_fit;
    while (is_space6(*p))
        p++;
    if (!starts_with(p, "File: ") || n > total || !cut_name_at_blank(p + 6, m))
        return MarkerRead::no_fit;
    m->number = n;
    m->total = total;
    return MarkerRead::found;
}

// "[NAME ... - part N of M]": "- part " right after the name's blank or at
// a later hyphen.
MarkerRead bracket_line(char *line, Marker *m)
{
    char *end = std::strchr(line + 1, ' ');
    if (!end)
        return MarkerRead::no_fit;
    char *p = end + 1;
    while (!starts_with(p, "- part ")) {
        p = *p ? std::strchr(p + 1, '-') : nullptr;
        if (!p)
            return MarkerRead::no_fit;
    }
    p += 7;
    if (!read_pair(&p, " of ", &m->number, &m->total) || *p != ']')
        return MarkerRead::no_fit;
    *end = '\0';
    m->name = line + 1;
    return MarkerRead::found;
}

} // namespace

MarkerRead read_marker(char *line, Marker *m)
{
    if (starts_with(line, "section ") && is_digit(line[8]))
        return section_line(line, m);
    if (starts_with(line, "POST V"))
        return post_line(line, m);
    if (starts_with(line, "File: "))
        return file_line(line, m);
    if (starts_with(line, "[Section: "))
        return bracket_section_line(line, m);
    if (line[0] == '[')
        return bracket_line(line, m);
    return MarkerRead::not_marker;
}

MarkerRead read_uuenview_marker(char *line, Marker *m)
{
    if (!starts_with(line, "_=_ Part ") || !is_digit(line[9]))
        return MarkerRead::not_marker;
    char *p = line + 9;
    if (!read_pair(&p, " of ", &m->number, &m->total) || !starts_with(p, " of file "))
        return MarkerRead::no_fit;
    char *name = p + 9;
    char *end = name + std::strlen(name);
    while (end > name && is_space6(end[-1]))
        end--;
    if (end == name)
        return MarkerRead::no_fit;
    *end = '\0';
    m->name = name;
    return MarkerRead::found;
}

// A posting header's number: white space, a sign, digits. True when it is
// above 0 (and fits).
bool positive_number(char *p, int32_t *value)
{
    while (is_space6(*p))
        p++;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    int32_t v;
    if (!read_number(&p, &v) || negative || v <= 0)
        return false;
    *value = v;
    return true;
}

bool is_x_header(const char *text)
{
    return is_header_named(text, "x-");
}

bool is_content_header(const char *text)
{
    return is_header_named(text, "content-");
}

// "--", then boundary characters up to the newline that ends the line; the
// boundary (less its trailing blanks) is 1 to 70 characters long. So "-- ",
// the signature separator, is none.
bool is_boundary_line(const char *line, int len)
{
    if (len < 4 || line[0] != '-' || line[1] != '-' || line[len - 1] != '\n')
        return false;
    int end = len - 1;
    for (int i = 2; i < end; i++)
        if (!boundary_chars.of[static_cast<unsigned char>(line[i])])
            return false;
    while (end > 2 && line[end - 1] == ' ')
        end--;
    return end - 2 >= 1 && end - 2 <= BOUNDARY_LONGEST;
}

bool desc_stop_line(const char *line)
{
    return starts_with(line, "---") || starts_with(line, "#!") || starts_with_any_case(line, "part=")
           || starts_with_any_case(line, "begin");
}
