// Character sets through iconv.
#include "platform/charsets.h"

#include "util/grow.h"
#include "util/util.h"

#include <cerrno>
#include <cstdlib>
#include <iconv.h>

// Runs iconv over the whole input, then once more to flush, growing the output as needed; any
// failure other than a full buffer discards everything converted so far.
char *platform_to_utf8(const char *charset, const char *bytes, size_t length, size_t *out_length)
{
    iconv_t cd = iconv_open("UTF-8", charset);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return nullptr;
    // Only a first guess: 10 input bytes give 46, of which 45 are offered to iconv and one is kept
    // for the NUL.
    size_t size = length * 3 + 16;
    char *out = static_cast<char *>(checked_alloc(size));
    char *in = const_cast<char *>(bytes);
    size_t in_left = length;
    size_t used = 0;
    bool ok = true;
    for (bool flushing = false;;) {
        char *dest = out + used;
        size_t room = size - used - 1;
        // A last call with no input ends a stateful encoding's shift state.
        size_t r = flushing ? iconv(cd, nullptr, nullptr, &dest, &room) : iconv(cd, &in, &in_left, &dest, &room);
        // Counted even when iconv fails, since on E2BIG it has already written output and advanced
        // `in`; the retry continues from there.
        used = static_cast<size_t>(dest - out);
        if (r != static_cast<size_t>(-1)) {
            if (flushing)
                break;
            flushing = true;
        } else if (errno == E2BIG) {
            grow_to(&out, &size, size + 1, size, SIZE_MAX);
        } else {
            ok = false; // invalid or incomplete input
            break;
        }
    }
    iconv_close(cd);
    if (!ok) {
        std::free(out);
        return nullptr;
    }
    out[used] = '\0';
    *out_length = used;
    return out;
}
