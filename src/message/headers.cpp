// Collecting a header block into one process-wide text, and picking out
// Subject, Content-Type, Content-Transfer-Encoding and Content-Disposition.
#include "message/headers.h"

#include "message/fields.h"
#include "message/reader.h"
#include "util/grow.h"
#include "util/line_tests.h"
#include "util/util.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

enum { BLOCK_STEP = 1000, MIN_ROOM = 200, SCRATCH = 128, DROP_LINE = 1024 };

// What one header block may make the library hold; the rest of a longer
// block is read and dropped. Far above any real message's, and the bound of
// every field value and file name, which are copied out of the block.
const size_t BLOCK_MAX = size_t{HEADER_BLOCK_MAX};
// A block that grew past this is given back at the end of the call.
const size_t BLOCK_KEPT = 64 * 1024;

char *header_block = nullptr;
size_t header_size = 0;

// Quote repair: a Content-Type line whose "name" value opens a double quote
// that the line never closes.
bool has_open_name_quote(const char *line)
{
    if (!std::strstr(line, "Content-Type:"))
        return false;
    const char *name = std::strstr(line, "name");
    if (!name)
        return false;
    const char *quote = std::strchr(name + 4, '"');
    return quote && !std::strchr(quote + 1, '"');
}

// Past the bound: reads the rest of the block by the same end rules and
// drops it. `at_line_start`: the next byte begins a line.
void drop_rest_of_block(PartReader *r, bool at_line_start)
{
    char line[DROP_LINE];
    for (;;) {
        int len = reader_getline(line, sizeof line, r);
        if (len == 0)
            return;
        if (at_line_start) {
            if (len == 1 && line[0] == '\n')
                return; // the empty line that ends the block
            if (!is_header_line(line) && line[0] != ' ' && line[0] != '\t') {
                reader_unread_bytes(line, len, r);
                return;
            }
        }
        at_line_start = line[len - 1] == '\n';
    }
}

// Collects the block; returns the length of its text (which may hold NULs).
size_t collect_block(PartReader *r)
{
    if (!header_block) {
        header_block = static_cast<char *>(checked_alloc(BLOCK_STEP));
        header_size = BLOCK_STEP;
    }
    header_block[0] = '\n';
    size_t pos = 1;
    size_t room = header_size - 2;
    char scratch[SCRATCH];

    for (;;) {
        if (pos >= BLOCK_MAX) {
            drop_rest_of_block(r, header_block[pos - 1] == '\n');
            break;
        }
        char *line = header_block + pos;
        size_t fits = room < BLOCK_MAX + 1 - pos ? room : BLOCK_MAX + 1 - pos;
        int size = fits < INT_MAX ? static_cast<int>(fits) : INT_MAX;
        int len = reader_getline(line, size, r);
        if (len == 0)
            break;
        bool whole_line = header_block[pos - 1] == '\n';
        if (whole_line && len == 1 && line[0] == '\n')
            break; // the empty line that ends the block
        if (whole_line) {
            if (has_open_name_quote(line)) {
                // The next line is dropped if it closes the quote.
                int next = reader_getline(scratch, SCRATCH, r);
                if (next > 0 && !std::memchr(scratch, '"', static_cast<size_t>(next)))
                    reader_unread_bytes(scratch, next, r);
            } else if (std::strstr(line, "X-MAPIrenderingpos=")) {
                // A stray line: drop it and take the next line in its place.
                reader_unread_bytes(line, len, r);
                reader_getline(scratch, SCRATCH, r);
                len = reader_getline(line, size, r);
                if (len == 0)
                    break;
            }
            if (!is_header_line(line) && (pos == 1 || (line[0] != ' ' && line[0] != '\t'))) {
                reader_unread_bytes(line, len, r);
                break;
            }
        }
        pos += static_cast<size_t>(len);
        room -= static_cast<size_t>(len);
        if (room < MIN_ROOM && header_size < BLOCK_MAX + 2) {
            // Never past what the bound needs.
            size_t before = header_size;
            grow_to(&header_block, &header_size, header_size + 1, BLOCK_STEP, BLOCK_MAX + 2);
            room += header_size - before;
        }
    }
    header_block[pos] = '\0';
    return pos;
}

// The newline that ends the line after newline `p`, or null.
const char *next_line(const char *p, const char *end)
{
    return static_cast<const char *>(std::memchr(p + 1, '\n', static_cast<size_t>(end - p - 1)));
}

void take_value(const char *after_colon, const char **field)
{
    const char *value = skip_space_and_comments(after_colon);
    if (value)
        *field = value;
}

} // namespace

bool headers_trim()
{
    if (header_size <= BLOCK_KEPT)
        return false;
    std::free(header_block);
    header_block = nullptr;
    header_size = 0;
    return true;
}

HeaderFields headers_read(PartReader *r)
{
    size_t len = collect_block(r);
    HeaderFields f = {header_block, len, nullptr, nullptr, TransferEncoding::none, nullptr, nullptr};
    const char *end = header_block + len;
    for (const char *p = header_block; p; p = next_line(p, end)) {
        const char *name = p + 2;
        if (p[1] == 'C' || p[1] == 'c') {
            if (ci_strncmp(name, "ontent-type:", 12) == 0) {
                take_value(name + 12, &f.content_type);
            } else if (ci_strncmp(name, "ontent-transfer-encoding:", 25) == 0) {
                f.encoding = encoding_parse(name + 25);
                take_value(name + 25, &f.encoding_value);
            } else if (ci_strncmp(name, "ontent-disposition:", 19) == 0) {
                take_value(name + 19, &f.disposition);
            }
        } else if (p[1] == 'S' || p[1] == 's') {
            if (ci_strncmp(name, "ubject:", 7) == 0)
                take_value(name + 7, &f.subject);
        }
    }
    return f;
}

const char *skip_space_and_comments(const char *p)
{
    for (;;) {
        char c = *p;
        if (c == '\n') {
            if (p[1] != ' ' && p[1] != '\t')
                return nullptr; // the field has ended
            p++;
        } else if (c == '(') {
            int nesting = 1;
            for (p++; nesting > 0; p++) {
                c = *p;
                if (c == '\0')
                    return nullptr;
                if (c == '\\') {
                    if (*++p == '\0')
                        return nullptr;
                } else if (c == '\n') {
                    if (p[1] != ' ' && p[1] != '\t')
                        return nullptr;
                } else if (c == '(') {
                    nesting++;
                } else if (c == ')') {
                    nesting--;
                }
            }
        } else if (is_space6(c)) {
            p++;
        } else {
            break;
        }
    }
    return *p ? p : nullptr;
}
