// The files of a collection directory.
#include "collect/pieces.h"

#include "entry/report.h"
#include "message/reader.h"
#include "platform/platform.h"
#include "util/util.h"

#include <cstdlib>
#include <cstring>

// Builds the paths of a collection's files, moves bytes into and out of them, and answers from the
// directory alone whether a collection is complete. Pieces are stored by copying from the part's
// reader, and joined by appending one file to another. The total travels between calls through the
// count file, and 0 stands for a total not known. Buffers passed to the path functions without
// "dup" must hold PIECE_PATH bytes, the bound used here.
void piece_path(char *dest, const char *dir, const char *name)
{
    std::snprintf(dest, PIECE_PATH, "%s%s", dir, name);
}

void piece_number_path(char *dest, const char *dir, int32_t number)
{
    std::snprintf(dest, PIECE_PATH, "%s%d", dir, static_cast<int>(number));
}

char *piece_path_dup(const char *dir, const char *name)
{
    size_t d = std::strlen(dir), n = std::strlen(name);
    // One byte more for the terminating NUL, which the second copy brings along from `name`.
    char *path = static_cast<char *>(checked_alloc(d + n + 1));
    std::memcpy(path, dir, d);
    std::memcpy(path + d, name, n + 1);
    return path;
}

char *piece_number_path_dup(const char *dir, int32_t number)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", static_cast<int>(number));
    return piece_path_dup(dir, digits);
}

namespace {

// Collection files are read and written whole, in large blocks.
enum { FILE_BUFFER = 1 << 16 };

std::FILE *buffered(std::FILE *f)
{
    // setvbuf must come before any read or write on the stream. A null stream passes through, so
    // callers test only the result.
    if (f)
        std::setvbuf(f, nullptr, _IOFBF, FILE_BUFFER);
    return f;
}

} // namespace

std::FILE *piece_create(const char *path)
{
    return buffered(platform_create_regular(path));
}

std::FILE *piece_open(const char *path)
{
    return buffered(platform_fopen_regular(path));
}

void piece_copy_rest(std::FILE *out, PartReader *r)
{
    char *block = static_cast<char *>(checked_alloc(FILE_BUFFER));
    for (int32_t got; (got = reader_read(r, block, FILE_BUFFER)) > 0;)
        std::fwrite(block, 1, static_cast<size_t>(got), out);
    std::free(block);
}

void piece_copy_file(std::FILE *out, std::FILE *in)
{
    char *block = static_cast<char *>(checked_alloc(FILE_BUFFER));
    for (size_t got; (got = std::fread(block, 1, FILE_BUFFER, in)) > 0;)
        std::fwrite(block, 1, got, out);
    std::free(block);
}

bool piece_append(std::FILE *out, const char *path)
{
    std::FILE *in = piece_open(path);
    if (!in)
        return false;
    piece_copy_file(out, in);
    std::fclose(in);
    return true;
}

int32_t piece_count_value(const char *text)
{
    const char *p = text;
    while (is_space6(static_cast<unsigned char>(*p)))
        p++;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + (*p - '0');
        // One past INT32_MAX is let through so that "-2147483648" still converts; "2147483648" is
        // turned to 0 after the sign is applied. Stopping here also keeps a long run of digits
        // from overflowing the 64-bit value.
        if (value > int64_t{INT32_MAX} + 1)
            return 0;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return 0;
    return static_cast<int32_t>(value);
}

bool piece_write_count(const char *dir, int32_t total)
{
    char path[PIECE_PATH];
    piece_path(path, dir, COLLECT_COUNT_FILE);
    // Creating truncates, so a total announced later replaces the earlier one.
    std::FILE *f = piece_create(path);
    if (!f) {
        report_file_error(path);
        return false;
    }
    std::fprintf(f, "%d\n", static_cast<int>(total));
    std::fclose(f);
    return true;
}

int32_t piece_read_count(const char *dir)
{
    char path[PIECE_PATH];
    piece_path(path, dir, COLLECT_COUNT_FILE);
    std::FILE *f = platform_fopen_regular(path);
    if (!f)
        return 0;
    char line[PIECE_LINE];
    int32_t total = std::fgets(line, sizeof line, f) ? piece_count_value(line) : 0;
    std::fclose(f);
    return total < 0 ? 0 : total;
}

bool pieces_present(const char *dir, int32_t total)
{
    // Counting down, a missing last piece ends the test after one open. A total of 0 would give
    // true, so callers rule it out first.
    for (int32_t n = total; n >= 1; n--) {
        char path[PIECE_PATH];
        piece_number_path(path, dir, n);
        std::FILE *f = platform_fopen_regular(path);
        if (!f)
            return false;
        std::fclose(f);
    }
    return true;
}
