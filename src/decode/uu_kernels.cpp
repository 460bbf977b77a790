// The scalar uuencode group kernel and the choice among the kernels.
#include "decode/uu_kernels.h"

#include "decode/simd_kernels.h"

namespace {

struct KernelList {
    // Room for the scalar kernel and both vector ones; another kernel needs a larger array.
    UuKernelEntry entries[3];
    size_t count;
};

KernelList find_kernels()
{
    // The scalar entry is unconditional, so count is at least 1 and uu_kernel's count - 1 cannot
    // wrap. Later entries must go from slower to faster, since the last one is picked.
    KernelList list = {{{"scalar", uu_groups_scalar}}, 1};
#if defined(DOVRA_KERNELS_SSSE3) || defined(DOVRA_KERNELS_AVX)
    __builtin_cpu_init();
#endif
#if defined(DOVRA_KERNELS_SSSE3)
    if (__builtin_cpu_supports("ssse3"))
        list.entries[list.count++] = {"ssse3", uu_groups_ssse3};
#endif
#if defined(DOVRA_KERNELS_AVX)
    if (__builtin_cpu_supports("avx2"))
        list.entries[list.count++] = {"avx2", uu_groups_avx2};
#endif
    return list;
}

const KernelList &kernels()
{
    // Built once, on the first call; being static, it keeps the pointer uu_kernels hands out
    // valid.
    static const KernelList list = find_kernels();
    return list;
}

} // namespace

void uu_groups_scalar(const unsigned char *in, size_t groups, unsigned char *out)
{
    for (; groups > 0; groups--, in += 4, out += 3) {
        unsigned a = (in[0] - 0x20u) & 0x3F, b = (in[1] - 0x20u) & 0x3F, c = (in[2] - 0x20u) & 0x3F, d = (in[3] - 0x20u) & 0x3F;
        // The casts drop bits above the low eight: "0V%T" gives 16, 54, 5, 52, hence bytes 67, 97,
        // 116 ("Cat").
        out[0] = static_cast<unsigned char>(a << 2 | b >> 4);
        out[1] = static_cast<unsigned char>(b << 4 | c >> 2);
        out[2] = static_cast<unsigned char>(c << 6 | d);
    }
}

size_t uu_kernels(const UuKernelEntry **list)
{
    *list = kernels().entries;
    return kernels().count;
}

UuKernel uu_kernel()
{
    const KernelList &list = kernels();
    return list.entries[list.count - 1].decode;
}
