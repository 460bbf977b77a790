#include "mbox_split.h"

#include "embed/embed.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr size_t BLOCK = 64 << 10; // a message begins within a few KB, mostly
constexpr char MARK[] = "\nFrom ";
constexpr size_t MARK_LEN = sizeof MARK - 1;
// Bytes before `from` that are read too: a mark beginning there, and the
// two bytes before it that tell whether it follows an empty line.
constexpr uint64_t BEHIND = 3;

// The next "\nFrom " in [p, end), or null.
const char *find_mark(const char *p, const char *end)
{
    while (end - p >= static_cast<std::ptrdiff_t>(MARK_LEN)) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p) - (MARK_LEN - 1)));
        if (!nl)
            return nullptr;
        if (std::memcmp(nl + 1, MARK + 1, MARK_LEN - 1) == 0)
            return nl;
        p = nl + 1;
    }
    return nullptr;
}

} // namespace

uint64_t mbox_message_from(std::FILE *file, uint64_t from, int *error)
{
    *error = 0;
    if (from == 0)
        return 0; // the file's first "From " line
    uint64_t base = from > BEHIND ? from - BEHIND : 0; // the offset of buffer[0]
    if (!platform_seek(file, base)) {
        *error = errno ? errno : EIO;
        return UINT64_MAX;
    }
    // Blocks, each after the last bytes of the one before (a mark cut by a
    // block's end is searched again whole).
    std::vector<char> buffer(MARK_LEN + 1 + BLOCK);
    size_t have = 0;
    for (;;) {
        size_t got = platform_read_some(file, buffer.data() + have, BLOCK, error);
        if (got == 0)
            return UINT64_MAX;
        have += got;
        const char *b = buffer.data();
        for (const char *nl = find_mark(b, b + have); nl; nl = find_mark(nl + 1, b + have)) {
            size_t i = static_cast<size_t>(nl - b);
            uint64_t at = base + i + 1;
            bool blank = (i >= 1 && b[i - 1] == '\n') || (i >= 2 && b[i - 1] == '\r' && b[i - 2] == '\n');
            if (blank && at >= from)
                return at;
        }
        size_t keep = have < MARK_LEN + 1 ? have : MARK_LEN + 1;
        std::memmove(buffer.data(), buffer.data() + have - keep, keep);
        base += have - keep;
        have = keep;
    }
}
