#include "mbox_split.h"

#include "platform/command.h"

#include <cstring>
#include <vector>

namespace {

constexpr size_t BLOCK = 1 << 20;
constexpr char MARK[] = "\nFrom ";
constexpr size_t MARK_LEN = sizeof MARK - 1;
// Bytes kept from one block to the next: a mark cut by the block's end,
// and the two bytes before it that tell whether it follows an empty line.
constexpr size_t CARRY = MARK_LEN + 2;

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

int mbox_split(std::FILE *file, const MboxSplit &split)
{
    std::vector<char> buffer(CARRY + BLOCK);
    uint64_t base = 0;     // the file offset of buffer[0]
    uint64_t start = 0;    // the offset of the current message's "From " line
    size_t have = 0;       // bytes in the buffer
    size_t from = 0;       // where the search for the next mark goes on
    int error = 0;
    for (;;) {
        if (split.stopped())
            return 0;
        size_t got = platform_read_some(file, buffer.data() + have, BLOCK, &error);
        if (got == 0)
            break;
        have += got;
        const char *b = buffer.data();
        for (const char *nl = find_mark(b + from, b + have); nl; nl = find_mark(nl + 1, b + have)) {
            size_t i = static_cast<size_t>(nl - b);
            bool blank = (i >= 1 && b[i - 1] == '\n') || (i >= 2 && b[i - 1] == '\r' && b[i - 2] == '\n');
            if (blank && base + i + 1 > start) {
                uint64_t next = base + i + 1;
                split.message(split.context, start, next - start);
                start = next;
            }
        }
        // Keep the tail; search again only where a mark could not be
        // seen whole.
        size_t keep = have < CARRY ? have : CARRY;
        size_t unseen = have >= MARK_LEN - 1 ? have - (MARK_LEN - 1) : 0;
        if (unseen < from)
            unseen = from;
        std::memmove(buffer.data(), buffer.data() + have - keep, keep);
        base += have - keep;
        from = unseen - (have - keep);
        have = keep;
    }
    uint64_t end = base + have;
    if (end > start)
        split.message(split.context, start, end - start);
    return error;
}
