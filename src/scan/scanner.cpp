// The plain-body scanner. Each line is tested once, in this order, the first
// test that holds deciding:
//
//   1  "begin NNN "                  a uuencoded file starts: store it
//      a line of BinHex data         when the settings decode BinHex and the
//                                    subject numbers a later piece: store it
//   2  "section N of ... of file F"  posting markers: the piece of F that
//      "section N/M file F"          follows is stored
//   3  "POST V... F (Part N/M)"
//   4  "File: F -- part N of M -- "
//   5  "[Section: N/M File: F "
//   6  "[F ... - part N of M]"
//   7  "BEGIN", "--- BEGIN ---", a   the data of a piece the subject or the
//      full-length "M" line          posting headers numbered: store it
//   8  "x-file-name: ", "x-part: ",  posting headers: name, part and total
//      "x-part-total: "
//   9  "x-file-desc: "               a one-line description
//  10  the BinHex announcement       the scan ends; when the settings decode
//                                    BinHex, the data after it is decoded, or
//                                    stored when the subject numbers piece 1
//                                    of several
//  11  "Content-...:"                MIME text: dispatched as a message
//  12  "--boundary" + a header line  MIME text: dispatched as a message
//  13  anything else                 description text, or dropped
//
// With the yEnc setting, a "=ybegin " line comes before all of them: the
// yEnc file that starts there is taken (collect/yenc_parts.h).
//
// A line that starts like a marker (2-6) but does not fit is dropped. After
// a hand-over nothing more of the body is read here.
//
// The description is the text a poster writes ahead of the data of piece 1:
//
//   waiting  the subject says part 1; blank lines and "x-" header lines
//            pass. The first other line that reaches step 13 starts the
//            description (-> writing), unless it is a stop line or the
//            description file cannot be made (-> off).
//   writing  lines reaching step 13 are written; a stop line -> off.
//   off      no description starts any more.
#include "scan/scanner.h"

#include "collect/store.h"
#include "collect/yenc_parts.h"
#include "decode/binhex.h"
#include "entry/context.h"
#include "entry/dispatch.h"
#include "message/reader.h"
#include "scan/subject.h"
#include "util/util.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Lines are handled in pieces of at most 1023 bytes; a name from an
// "x-file-name: " line keeps at most 79.
enum { LINE_SIZE = 1024, NAME_SIZE = 80, PART_NONE = -1, BOUNDARY_LONGEST = 70 };

const char BINHEX_ANNOUNCEMENT[] = "(This file must be converted with BinHex 4.0)\n";

struct Scan {
    PartReader *reader;
    CallContext *ctx;
    const char *name;       // the file's name: in the subject copy or name_buf; null: none
    int32_t part;           // this piece's number; PART_NONE when nothing numbered it
    int32_t total;          // 0: not announced
    bool desc_waiting;      // a description may still start
    std::FILE *desc;        // the description being written
    char name_buf[NAME_SIZE];
};

// How a scan of the lines ended.
enum class ScanEnd { done, dispatch };

// What a marker test made of a line.
enum class MarkerRead { not_marker, no_fit, found };

struct Marker {
    const char *name; // cut out of the line in place
    int32_t number;
    int32_t total;
};

inline bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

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

template <size_t N>
inline bool starts_with(const char *line, const char (&prefix)[N])
{
    return std::strncmp(line, prefix, N - 1) == 0;
}

template <size_t N>
inline bool starts_with_any_case(const char *line, const char (&prefix)[N])
{
    return ci_strncmp(line, prefix, N - 1) == 0;
}

// Reads the digit run at *p (an empty one reads 0) and moves past it. False
// when the value does not fit an int32_t: such a number fits no marker.
bool read_number(char **p, int32_t *value)
{
    int64_t v = 0;
    char *s = *p;
    for (; is_digit(*s); s++) {
        v = v * 10 + (*s - '0');
        if (v > INT32_MAX)
            v = int64_t{INT32_MAX} + 1; // saturated: no overflow however long the run
    }
    *p = s;
    *value = static_cast<int32_t>(v <= INT32_MAX ? v : 0);
    return v <= INT32_MAX;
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

// "begin", a blank, exactly three mode digits and a blank.
bool is_begin_line(const char *line)
{
    return starts_with(line, "begin ") && is_digit(line[6]) && is_digit(line[7]) && is_digit(line[8])
           && line[9] == ' ';
}

// The data of a piece whose name, part and total are known.
bool starts_known_piece(const Scan &s, const char *line, int len)
{
    if (!s.name || s.part <= 0 || s.total <= 0 || s.part > s.total)
        return false;
    return starts_with(line, "BEGIN") || starts_with(line, "--- BEGIN ---") || (line[0] == 'M' && len == 62);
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

bool is_header_line(const char *line)
{
    const char *p = line;
    while (is_header_name_char(*p))
        p++;
    return p > line && *p == ':';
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

void close_desc(Scan &s)
{
    if (s.desc) {
        std::fclose(s.desc);
        s.desc = nullptr;
    }
}

void store(Scan &s, const char *name, int32_t number, int32_t total, const char *first_line, int first_length)
{
    close_desc(s);
    uu_store_piece(s.reader, name, number, total, first_line, static_cast<size_t>(first_length), s.ctx);
}

// The description file of the scan's named file; a listing stores none.
std::FILE *open_desc(Scan &s)
{
    return s.ctx->settings->list_piece ? nullptr : desc_file_open(s.name);
}

// Posting-program headers: the file's name, this piece's number, the total.
bool take_posting_header(Scan &s, char *line)
{
    if (starts_with_any_case(line, "x-file-name: ")) {
        const char *value = line + 13;
        size_t n = 0;
        while (n < NAME_SIZE - 1 && value[n] && !is_space6(value[n]))
            n++;
        std::memcpy(s.name_buf, value, n);
        s.name_buf[n] = '\0';
        s.name = s.name_buf;
        return true;
    }
    if (starts_with_any_case(line, "x-part: ")) {
        positive_number(line + 8, &s.part);
        return true;
    }
    if (starts_with_any_case(line, "x-part-total: ")) {
        positive_number(line + 14, &s.total);
        return true;
    }
    return false;
}

// "x-file-desc: TEXT" while piece 1 of a named file is read and no
// description is being written: TEXT is the description, unless one is
// stored already. True when the line is taken.
bool take_file_desc(Scan &s, const char *line, int len)
{
    if (!starts_with_any_case(line, "x-file-desc: ") || s.part != 1 || !s.name || s.desc)
        return false;
    if (std::FILE *f = open_desc(s)) {
        std::fwrite(line + 13, 1, static_cast<size_t>(len - 13), f);
        std::fclose(f);
    }
    return true;
}

void take_description(Scan &s, const char *line, int len)
{
    if (s.desc_waiting) {
        int i = 0;
        while (i < len && is_space6(line[i]))
            i++;
        if (i == len || is_header_named(line + i, "x-"))
            return; // blank lines and posting headers come before a description
        s.desc_waiting = false;
        if (!desc_stop_line(line) && s.name)
            s.desc = open_desc(s);
        if (s.desc)
            std::fwrite(line, 1, static_cast<size_t>(len), s.desc);
    } else if (s.desc) {
        if (desc_stop_line(line))
            close_desc(s);
        else
            std::fwrite(line, 1, static_cast<size_t>(len), s.desc);
    }
}

// After a boundary line: whether a header line follows. The line read is
// put back either way.
bool header_line_follows(PartReader *reader)
{
    char next[LINE_SIZE];
    int len = reader_getline(next, sizeof next, reader);
    if (len == 0)
        return false;
    reader_unread_bytes(next, len, reader);
    return is_header_line(next);
}

// One line through the tests. `line` holds `len` bytes and a NUL after
// them; the marker and header tests read it up to its first NUL, and lines
// are written and put back whole.
enum class LineEnd { next, scan_done, dispatch };

LineEnd take_line(Scan &s, char *line, int len)
{
    if (s.ctx->settings->decode_yenc && starts_with(line, "=ybegin ")) {
        close_desc(s);
        yenc_take(s.reader, line, static_cast<size_t>(len), s.ctx);
        return LineEnd::scan_done;
    }
    if (is_begin_line(line)) {
        if (s.part == PART_NONE)
            store(s, nullptr, 1, 0, line, len);
        else
            store(s, s.name, s.part, s.total, line, len);
        return LineEnd::scan_done;
    }
    if (s.ctx->settings->decode_binhex && s.name && s.part > 1 && s.part <= s.total && binhex_data_line(line, len)) {
        // A later piece of a split BinHex file.
        store(s, s.name, s.part, s.total, line, len);
        return LineEnd::scan_done;
    }
    Marker m;
    switch (read_marker(line, &m)) {
    case MarkerRead::found:
        store(s, m.name, m.number, m.total, nullptr, 0);
        return LineEnd::scan_done;
    case MarkerRead::no_fit:
        return LineEnd::next;
    case MarkerRead::not_marker:
        break;
    }
    if (starts_known_piece(s, line, len)) {
        store(s, s.name, s.part, s.total, line, len);
        return LineEnd::scan_done;
    }
    if (take_posting_header(s, line) || take_file_desc(s, line, len))
        return LineEnd::next;
    if (len == sizeof BINHEX_ANNOUNCEMENT - 1 && std::memcmp(line, BINHEX_ANNOUNCEMENT, sizeof BINHEX_ANNOUNCEMENT - 1) == 0) {
        if (s.ctx->settings->decode_binhex) {
            if (s.name && s.part >= 1 && s.total > 1) // piece 1 of a split BinHex file
                store(s, s.name, s.part, s.total, line, len);
            else
                binhex_decode(s.reader, s.ctx);
        }
        return LineEnd::scan_done;
    }
    if (is_header_named(line, "content-")) {
        // The line opens the new message's header block.
        reader_unread_bytes(line, len, s.reader);
        return LineEnd::dispatch;
    }
    // A boundary line whose multipart header is missing: the part after it
    // becomes a message of its own. Only the header line that followed is
    // put back; the boundary line stays consumed. The new header block then
    // starts with that header line, and a dispatch never meets this boundary
    // line again: put back, it would end the header block at once, and a
    // part of a "text/" type without a file name would come straight back
    // here to the same line, over and over. Every hand-over thus consumes
    // input, and a later boundary line of the same text is met one level
    // deeper, by the scan of the part before it.
    if (is_boundary_line(line, len) && header_line_follows(s.reader))
        return LineEnd::dispatch;
    take_description(s, line, len);
    return LineEnd::next;
}

ScanEnd scan_lines(PartReader *reader, char *subject, CallContext *ctx)
{
    Scan s;
    s.reader = reader;
    s.ctx = ctx;
    s.name = nullptr;
    s.part = PART_NONE;
    s.total = 0;
    s.desc = nullptr;
    char *name;
    int32_t part, total;
    if (subject_part_number(subject, &name, &part, &total) == 0) {
        s.name = name;
        s.part = part;
        s.total = total;
    }
    if (s.part == 0) {
        // The description posting of a split file: its whole body.
        uu_store_piece(reader, s.name, 0, s.total, nullptr, 0, ctx);
        return ScanEnd::done;
    }
    s.desc_waiting = s.part == 1;

    char line[LINE_SIZE];
    for (int len; (len = reader_getline(line, sizeof line, reader)) > 0;) {
        switch (take_line(s, line, len)) {
        case LineEnd::next:
            continue;
        case LineEnd::scan_done:
            close_desc(s);
            return ScanEnd::done;
        case LineEnd::dispatch:
            close_desc(s);
            return ScanEnd::dispatch;
        }
    }
    close_desc(s);
    return ScanEnd::done;
}

// The subject's first line, the only one the numbering reads, copied: the
// names it finds are cut out in place and must last the scan.
char *first_line_copy(const char *subject)
{
    if (!subject)
        return nullptr;
    size_t len = std::strcspn(subject, "\n");
    char *copy = static_cast<char *>(checked_alloc(len + 1));
    std::memcpy(copy, subject, len);
    copy[len] = '\0';
    return copy;
}

} // namespace

void scan_plain_body(PartReader *reader, const char *subject, CallContext *ctx)
{
    char *copy = first_line_copy(subject);
    ScanEnd end = scan_lines(reader, copy, ctx);
    std::free(copy);
    // Dispatched once the scan's buffers are gone: MIME text found here may
    // hold plain text that is scanned again, level after level.
    if (end == ScanEnd::dispatch)
        dispatch_message(reader, "text/plain", ctx);
}

bool desc_stop_line(const char *line)
{
    return starts_with(line, "---") || starts_with(line, "#!") || starts_with_any_case(line, "part=")
           || starts_with_any_case(line, "begin");
}
