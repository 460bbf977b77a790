// Runs of ASCII digits read as numbers, by one rule for every field that
// holds one (yEnc keys, piece numbers, RFC 2231 sections, subject markers,
// collection file names): the run is read to its end and the value
// saturates at the caller's bound, which says whether it was passed.
#ifndef DOVRA_DECIMAL_H
#define DOVRA_DECIMAL_H

#include <cstddef>
#include <cstdint>

struct Decimal {
    uint64_t value; // the number, or `max` when it is above
    size_t digits;  // the length of the run; 0: no digit at `p`
    bool over;      // the number is above `max`
};

// The digits at `p`, up to `end` (null: up to the first byte that is not one).
Decimal decimal_read(const char *p, const char *end, uint64_t max);

#endif
