// uuencoded body parts, line by line through the uuencode line decoder.
#include "decode/uupart.h"

#include "decode/uudecode.h"
#include "message/reader.h"
#include "util/line_tests.h"
#include "util/util.h"

#include <cstring>

namespace {

enum { LINE_SIZE = 1024 };

bool is_blank_line(const char *line, int len)
{
    for (int i = 0; i < len; i++)
        if (!is_space6(line[i]))
            return false;
    return true;
}

// Reads a line of at most LINE_SIZE - 1 bytes; the rest of a longer one is
// read and dropped. Returns the length kept, 0 at the end of the part.
int read_line(PartReader *r, char *line)
{
    int len = reader_getline(line, LINE_SIZE, r);
    if (len > 0 && line[len - 1] != '\n') {
        char rest[LINE_SIZE];
        for (int n; (n = reader_getline(rest, sizeof rest, r)) > 0 && rest[n - 1] != '\n';) {
        }
    }
    return len;
}

} // namespace

char *uu_part_begin(PartReader *r)
{
    char line[LINE_SIZE];
    int len;
    do
        len = read_line(r, line);
    while (len > 0 && is_blank_line(line, len));
    if (len == 0)
        return nullptr;
    if (!is_octal_begin_line(line)) {
        reader_unread_bytes(line, len, r);
        return nullptr;
    }
    // The name: the run of non-blank text after the mode.
    const char *p = line + 6;
    while (*p && !is_space6(*p))
        p++;
    while (*p && is_space6(*p))
        p++;
    size_t n = 0;
    while (p[n] && !is_space6(p[n]))
        n++;
    if (n == 0)
        return nullptr;
    char *name = static_cast<char *>(checked_alloc(n + 1));
    std::memcpy(name, p, n);
    name[n] = '\0';
    return name;
}

bool decode_uuencoded_part(PartReader *r, OutFile *file)
{
    char line[LINE_SIZE];
    bool terminated = false; // the last data line was the zero-length one
    for (int len; (len = read_line(r, line)) > 0;) {
        if (is_end_line(line, len)) {
            reader_skip_rest(r);
            return false;
        }
        // No encoder writes a count character past 'M': a "begin" line is
        // never data.
        if (!is_octal_begin_line(line)) {
            uu_decode_line_n(line, static_cast<size_t>(len), file);
            if (!is_blank_line(line, len))
                terminated = line[0] == '`' || line[0] == ' ';
        }
    }
    return !terminated;
}
