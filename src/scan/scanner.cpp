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
//      "_=_ Part N of M of file F"   with the uuenview setting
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
// With the formats, a "=ybegin " line comes before all of them: the yEnc
// file that starts there is taken, or with the yEnc setting off written as
// it came (collect/yenc_parts.h).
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
#include "core/formats.h"
#include "core/context.h"
#include "core/output.h"
#include "entry/dispatch.h"
#include "message/reader.h"
#include "scan/lines.h"
#include "scan/subject.h"
#include "util/util.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Lines are handled in pieces of at most 1023 bytes; a name from an
// "x-file-name: " line keeps at most 79.
enum { LINE_SIZE = 1024, NAME_SIZE = 80, PART_NONE = -1 };

const char BINHEX_ANNOUNCEMENT[] = "(This file must be converted with BinHex 4.0)\n";

struct Scan {
    PartReader *reader;
    CallContext *ctx;
    const char *name;       // the file's name: in the subject copy or name_buf; null: none
    int32_t part;           // this piece's number; PART_NONE when nothing numbered it
    int32_t total;          // 0: not announced
    bool desc_waiting;      // a description may still start
    DescFile *desc;         // the description being written
    bool desc_ended;        // its text is over: it waits for the piece it belongs to
    char name_buf[NAME_SIZE];
};

// How a scan of the lines ended.
enum class ScanEnd { done, dispatch };

// The data of a piece whose name, part and total are known.
bool starts_known_piece(const Scan &s, const char *line, int len)
{
    if (!s.name || s.part <= 0 || s.total <= 0 || s.part > s.total)
        return false;
    return starts_with(line, "BEGIN") || starts_with(line, "--- BEGIN ---") || (line[0] == 'M' && len == 62);
}

// A description is stored with the piece it comes ahead of (`keep`); a
// posting that brings no piece stores none, which would wait for ever.
void close_desc(Scan &s, bool keep = false)
{
    if (s.desc) {
        desc_file_close(s.desc, !keep || s.reader->cut);
        s.desc = nullptr;
    }
}

void store(Scan &s, const char *name, int32_t number, int32_t total, const char *first_line, int first_length)
{
    close_desc(s, true);
    uu_store_piece(s.reader, name, number, total, first_line, static_cast<size_t>(first_length), s.ctx);
}

// The description file of the scan's named file; a listing stores none.
DescFile *open_desc(Scan &s)
{
    return output_lists(s.ctx->output) ? nullptr : desc_file_open(s.name, s.ctx);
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
    if (DescFile *d = open_desc(s)) {
        desc_file_write(d, line + 13, static_cast<size_t>(len - 13));
        desc_file_close(d, false);
    }
    return true;
}

void take_description(Scan &s, const char *line, int len)
{
    if (s.desc_waiting) {
        int i = 0;
        while (i < len && is_space6(line[i]))
            i++;
        if (i == len || is_x_header(line + i))
            return; // blank lines and posting headers come before a description
        s.desc_waiting = false;
        if (!desc_stop_line(line) && s.name)
            s.desc = open_desc(s);
        if (s.desc)
            desc_file_write(s.desc, line, static_cast<size_t>(len));
    } else if (s.desc && !s.desc_ended) {
        if (desc_stop_line(line))
            s.desc_ended = true;
        else
            desc_file_write(s.desc, line, static_cast<size_t>(len));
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

LineEnd scan_line(Scan &s, char *line, int len)
{
    const Formats *formats = s.ctx->settings->formats;
    if (formats && starts_with(line, "=ybegin ")) {
        close_desc(s);
        if (s.ctx->settings->decode_yenc)
            formats->yenc_take(s.reader, line, static_cast<size_t>(len), s.ctx);
        else
            formats->yenc_keep(s.reader, line, static_cast<size_t>(len), s.ctx);
        return LineEnd::scan_done;
    }
    if (is_begin_line(line)) {
        if (s.part == PART_NONE)
            store(s, nullptr, 1, 0, line, len);
        else
            store(s, s.name, s.part, s.total, line, len);
        return LineEnd::scan_done;
    }
    bool binhex = formats && s.ctx->settings->decode_binhex;
    if (binhex && s.name && s.part > 1 && s.part <= s.total && formats->binhex_data_line(line, len)) {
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
    if (s.ctx->settings->uuenview_parts) {
        switch (read_uuenview_marker(line, &m)) {
        case MarkerRead::found:
            store(s, m.name, m.number, m.total, nullptr, 0);
            return LineEnd::scan_done;
        case MarkerRead::no_fit:
            return LineEnd::next;
        case MarkerRead::not_marker:
            break;
        }
    }
    if (starts_known_piece(s, line, len)) {
        store(s, s.name, s.part, s.total, line, len);
        return LineEnd::scan_done;
    }
    if (take_posting_header(s, line) || take_file_desc(s, line, len))
        return LineEnd::next;
    if (len == sizeof BINHEX_ANNOUNCEMENT - 1 && std::memcmp(line, BINHEX_ANNOUNCEMENT, sizeof BINHEX_ANNOUNCEMENT - 1) == 0) {
        if (binhex) {
            if (s.name && s.part >= 1 && s.total > 1) // piece 1 of a split BinHex file
                store(s, s.name, s.part, s.total, line, len);
            else
                formats->binhex_decode(s.reader, s.ctx);
        }
        return LineEnd::scan_done;
    }
    if (is_content_header(line)) {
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
    s.desc_ended = false;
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
        switch (scan_line(s, line, len)) {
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
