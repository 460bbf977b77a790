// The index of a yEnc file's parts in its collection ("yindex", beside the
// file's bytes in "ydata"): slot N (from 1) is the PART_SLOT bytes at N *
// PART_SLOT, "PART BEGIN LENGTH SIZE TOTAL CRC32 OWN CHECK" in decimal,
// blanks and a newline (CRC32 the whole file's from the part's trailer, OWN
// the CRC-32 of the LENGTH bytes kept, -1 when not known; CHECK the FNV-1a,
// in hex, of the text before it). A slot whose check fails (torn by a
// crash) or that reads as zeros (a hole: never written, or emptied) holds
// no part. Slot 0 holds hints of the writer's (collect/yenc_parts.cpp).
#ifndef DOVRA_COLLECT_PART_INDEX_H
#define DOVRA_COLLECT_PART_INDEX_H

#include <cstdint>

struct HeldFile;

enum { PART_SLOT = 128 };

// A part as its slot records it.
struct PartRange {
    int32_t part;
    uint64_t begin, length, size, total;
    int64_t crc32;
    int64_t own_crc32;
};

// A slot of `count` numbers and their check.
void part_slot_format(char *slot, const int64_t *values, int count);
// Its `count` numbers; false when it holds none or its check fails.
bool part_slot_parse(const char *slot, int64_t *values, int count);

void part_range_slot(char *slot, const PartRange &range);
// The part a slot of part number `part` records; false when none.
bool part_slot_range(const char *slot, int32_t part, PartRange *range);

// Every part recorded, numbered up to `most`, by part number, from
// checked_alloc, and how many in *count.
PartRange *part_index_read(HeldFile *index, int32_t most, int32_t *count);

#endif
