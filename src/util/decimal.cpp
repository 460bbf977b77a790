/*
 * Tests the bound before each multiplication, and goes on counting digits once it is passed.
 */
#include "util/decimal.h"

Decimal decimal_read(const char *p, const char *end, uint64_t max)
{
    Decimal d = {0, 0, false};
    for (; (!end || p + d.digits < end) && p[d.digits] >= '0' && p[d.digits] <= '9'; d.digits++) {
        unsigned digit = static_cast<unsigned>(p[d.digits] - '0');
        // With max 255, "256" trips at 25 > (255 - 6) / 10.
        if (d.over || d.value > (max - digit) / 10) {
            d.over = true;
            d.value = max;
        } else {
            d.value = d.value * 10 + digit;
        }
    }
    return d;
}
