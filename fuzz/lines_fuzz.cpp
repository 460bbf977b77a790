// libFuzzer target: the scanner's line tests (scan/lines.h), line by line.
//
// The input is cut into lines after every line feed; each line, with a NUL
// after it, lies in a block of exactly that size, so a read past the line
// (or before it) is an AddressSanitizer report. A line holding a NUL is
// read up to it by the text tests and by length by the boundary test, as
// the scanner reads them. Besides the sanitizers, an input fails when a
// test breaks its promise:
//   read_marker, read_uuenview_marker
//                 not_marker leaves the line unchanged; found gives a name
//                 that ends inside the line, a number >= 1 and a total of 0
//                 or at least the number; only NULs are put in.
//   positive_number  true gives a value > 0; false leaves the value.
//   is_x_header, is_content_header  imply is_header_line.
//   is_boundary_line  the line starts with "--" and ends with its newline.
#include "scan/lines.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void fail(const char *what, const char *line)
{
    std::fprintf(stderr, "lines_fuzz: %s: %s\n", what, line);
    std::abort();
}

void check_marker(const char *line, size_t block, MarkerRead (*read)(char *, Marker *))
{
    char *copy = static_cast<char *>(std::malloc(block));
    std::memcpy(copy, line, block);
    Marker m = {nullptr, -7, -7};
    MarkerRead r = read(copy, &m);
    for (size_t i = 0; i < block; i++)
        if (copy[i] != line[i] && (copy[i] != '\0' || r == MarkerRead::not_marker))
            fail("the marker test changed the line", line);
    if (r == MarkerRead::found) {
        if (!m.name || m.name < copy || m.name >= copy + block
            || !std::memchr(m.name, '\0', static_cast<size_t>(copy + block - m.name)))
            fail("a marker's name outside the line", line);
        if (m.number < 1 || m.total < 0 || (m.total > 0 && m.number > m.total))
            fail("a marker's number or total out of range", line);
    }
    std::free(copy);
}

void check_number(const char *line, size_t block)
{
    char *copy = static_cast<char *>(std::malloc(block));
    std::memcpy(copy, line, block);
    int32_t value = -7;
    bool ok = positive_number(copy, &value);
    if (ok ? value <= 0 : value != -7)
        fail("positive_number broke its promise", line);
    if (std::memcmp(copy, line, block) != 0)
        fail("positive_number changed the line", line);
    std::free(copy);
}

void check_line(const uint8_t *data, size_t len)
{
    size_t block = len + 1;
    char *line = static_cast<char *>(std::malloc(block));
    std::memcpy(line, data, len);
    line[len] = '\0';

    check_marker(line, block, read_marker);
    check_marker(line, block, read_uuenview_marker);
    check_number(line, block);
    bool header = is_header_line(line);
    if ((is_x_header(line) || is_content_header(line)) && !header)
        fail("a named header that is no header line", line);
    (void)is_begin_line(line);
    (void)desc_stop_line(line);
    if (len <= INT32_MAX && is_boundary_line(line, static_cast<int>(len))
        && (len < 4 || line[0] != '-' || line[1] != '-' || line[len - 1] != '\n'))
        fail("a boundary line without its dashes or newline", line);
    std::free(line);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t start = 0;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == '\n') {
            check_line(data + start, i + 1 - start);
            start = i + 1;
        }
    }
    if (start < size)
        check_line(data + start, size - start);
    return 0;
}
