// The scalar yEnc run kernel (eight bytes to a word) and the choice among
// the kernels.
#include "decode/yenc_kernels.h"

#include "decode/simd_kernels.h"

#include <cstdint>
#include <cstring>

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the yEnc word loop assumes a little-endian target");

const uint64_t ONES = 0x0101010101010101ull, HIGHS = 0x8080808080808080ull;

// The high bit of each of the eight bytes of w that is '=', CR or LF; bits
// above the first one set may be set for other bytes too.
inline uint64_t specials(uint64_t w)
{
    uint64_t eq = w ^ (ONES * '='), cr = w ^ (ONES * '\r'), lf = w ^ (ONES * '\n');
    return (((eq - ONES) & ~eq) | ((cr - ONES) & ~cr) | ((lf - ONES) & ~lf)) & HIGHS;
}

// Each of the eight bytes less 42, modulo 256.
inline uint64_t less_42(uint64_t w)
{
    const uint64_t k = ONES * 42;
    return ((w | HIGHS) - k) ^ ((w ^ ~k) & HIGHS);
}

struct KernelList {
    YencKernelEntry entries[4];
    size_t count;
};

KernelList find_kernels()
{
    KernelList list = {{{"scalar", yenc_run_scalar}}, 1};
#if defined(DOVRA_KERNELS_SSSE3)
    // SSE2, which every x86-64 processor has.
    list.entries[list.count++] = {"sse2", yenc_run_sse2};
#endif
#if defined(DOVRA_KERNELS_AVX)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        list.entries[list.count++] = {"avx2", yenc_run_avx2};
    if (__builtin_cpu_supports("avx512bw"))
        list.entries[list.count++] = {"avx512bw", yenc_run_avx512bw};
#endif
    return list;
}

const KernelList &kernels()
{
    static const KernelList list = find_kernels();
    return list;
}

} // namespace

size_t yenc_run_scalar(const unsigned char *in, size_t n, unsigned char *out)
{
    size_t i = 0;
    for (; n - i >= 8; i += 8) {
        uint64_t w;
        std::memcpy(&w, in + i, 8);
        uint64_t found = specials(w);
        uint64_t bytes = less_42(w);
        if (found) {
            // Those before the first special one are kept.
            size_t plain = static_cast<size_t>(__builtin_ctzll(found)) / 8;
            std::memcpy(out + i, &bytes, plain);
            return i + plain;
        }
        std::memcpy(out + i, &bytes, 8);
    }
    for (; i < n; i++) {
        unsigned char c = in[i];
        if (c == '=' || c == '\r' || c == '\n')
            break;
        out[i] = static_cast<unsigned char>(c - 42);
    }
    return i;
}

size_t yenc_kernels(const YencKernelEntry **list)
{
    *list = kernels().entries;
    return kernels().count;
}

YencKernel yenc_kernel()
{
    const KernelList &list = kernels();
    return list.entries[list.count - 1].decode;
}
