// The index of a yEnc file's parts in its collection.
#include "collect/part_index.h"

#include "platform/held_dir.h"
#include "util/grow.h"
#include "util/util.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The largest number a slot may hold (YENC_NUMBER_MAX in decode/yenc.h).
#define SLOT_NUMBER_MAX (int64_t{1} << 48)

// Turns part records into fixed-size text slots and back, so that a part's place in the index
// follows from its number alone and a damaged slot costs one part, not the whole index.
// part_slot_format and part_slot_parse handle plain numbers with a trailing check; part_range_slot
// and part_slot_range lay a PartRange over them in a field order both have to share.
// part_index_read walks the file a block at a time and keeps the slots that pass.
enum { SLOT = PART_SLOT, BLOCK = 1 << 16 };

namespace {

uint32_t text_check(const char *text, size_t count)
{
    uint32_t h = 0x811c9dc5u;
    for (size_t i = 0; i < count; i++)
        h = (h ^ static_cast<unsigned char>(text[i])) * 0x01000193u;
    return h;
}

} // namespace

// `count` numbers and their check, blanks and a newline: SLOT bytes.
void part_slot_format(char *slot, const int64_t *values, int count)
{
    char text[SLOT];
    size_t n = 0;
    for (int i = 0; i < count; i++)
        n += static_cast<size_t>(std::snprintf(text + n, sizeof text - n, i ? " %" PRId64 : "%" PRId64, values[i]));
    // The check covers the numbers without the blank before it: for 5 and 12 it is taken over the
    // four bytes "5 12", the length the parser finds again as end - 9.
    n += static_cast<size_t>(std::snprintf(text + n, sizeof text - n, " %08x", text_check(text, n)));
    std::memcpy(slot, text, n);
    std::memset(slot + n, ' ', SLOT - 1 - n);
    slot[SLOT - 1] = '\n';
}

// The `count` numbers of a slot whose check holds; false for an empty one
// (a hole reads as zeros) or one torn by a crash.
bool part_slot_parse(const char *slot, int64_t *values, int count)
{
    if (slot[SLOT - 1] != '\n' || std::memchr(slot, '\0', SLOT))
        return false;
    size_t end = SLOT - 1;
    while (end > 0 && slot[end - 1] == ' ')
        end--;
    if (end < 10 || slot[end - 9] != ' ')
        return false;
    char text[SLOT];
    std::memcpy(text, slot, end);
    text[end] = '\0';
    char *stop;
    unsigned long check = std::strtoul(text + end - 8, &stop, 16);
    if (*stop || check != text_check(text, end - 9))
        return false;
    text[end - 9] = '\0';
    const char *p = text;
    for (int i = 0; i < count; i++) {
        values[i] = std::strtoll(p, &stop, 10);
        if (stop == p)
            return false;
        p = stop;
    }
    // Text left over means more numbers than asked for, so a slot written with a larger count is
    // refused even when its check holds.
    return *p == '\0';
}

void part_range_slot(char *slot, const PartRange &r)
{
    int64_t v[7] = {r.part, static_cast<int64_t>(r.begin), static_cast<int64_t>(r.length),
                    static_cast<int64_t>(r.size), static_cast<int64_t>(r.total), r.crc32, r.own_crc32};
    part_slot_format(slot, v, 7);
}

bool part_slot_range(const char *slot, int32_t part, PartRange *r)
{
    int64_t v[7];
    const int64_t most = SLOT_NUMBER_MAX;
    // The slot's own number has to match its place, and signs are tested before the values become
    // unsigned. A length of 0 passes; the two CRCs are not tested here, as -1 may stand for one
    // not known.
    if (!part_slot_parse(slot, v, 7) || v[0] != part || v[1] < 1 || v[1] > most || v[2] < 0 || v[2] > most || v[3] < 0
        || v[4] < 0)
        return false;
    *r = {part, static_cast<uint64_t>(v[1]), static_cast<uint64_t>(v[2]), static_cast<uint64_t>(v[3]),
          static_cast<uint64_t>(v[4]), v[5], v[6]};
    return true;
}

PartRange *part_index_read(HeldFile *index, int32_t most, int32_t *count)
{
    uint64_t size = held_file_size(index);
    int32_t cap = 16, n = 0;
    PartRange *list = static_cast<PartRange *>(checked_alloc(sizeof(PartRange) * static_cast<size_t>(cap)));
    char *block = static_cast<char *>(checked_alloc(BLOCK));
    for (uint64_t at = SLOT; at < size && at / SLOT <= static_cast<uint64_t>(most); at += BLOCK - BLOCK % SLOT) {
        int64_t got = held_file_read_at(index, block, BLOCK - BLOCK % SLOT, at);
        if (got <= 0)
            break;
        for (int64_t i = 0; i + SLOT <= got; i += SLOT) {
            // BLOCK is 512 whole slots, so no slot straddles two reads. The second read starts at
            // 65664; the slot 256 bytes into it is 65920 / 128, part 515.
            int32_t part = static_cast<int32_t>((at + static_cast<uint64_t>(i)) / SLOT);
            if (part > most)
                break;
            PartRange r;
            if (!part_slot_range(block + i, part, &r))
                continue;
            grow_to(&list, &cap, static_cast<size_t>(n) + 1, 16, INT32_MAX);
            list[n++] = r;
        }
    }
    std::free(block);
    *count = n;
    return list;
}
