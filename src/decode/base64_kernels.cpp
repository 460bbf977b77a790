// The scalar base64 kernel and the choice among the kernels.
#include "decode/base64_kernels.h"

#include "decode/simd_kernels.h"

#include <cstdint>
#include <cstring>

namespace {

// Alphabet values shifted into their place among a group's 24 bits; a byte
// outside the alphabet sets bit 31.
struct GroupTables {
    uint32_t at[4][256];
    constexpr GroupTables() : at()
    {
        for (int k = 0; k < 4; k++)
            for (int i = 0; i < 256; i++) {
                int v = i >= 'A' && i <= 'Z' ? i - 'A'
                        : i >= 'a' && i <= 'z' ? i - 'a' + 26
                        : i >= '0' && i <= '9' ? i - '0' + 52
                        : i == '+' ? 62 : i == '/' ? 63 : -1;
                // The shifts are 18, 12, 6 and 0, so a group's four entries fill separate bits and
                // can simply be ORed: 'B' gives 0x40000 in the first place and 1 in the last.
                at[k][i] = v < 0 ? 0x80000000u : uint32_t(v) << (18 - 6 * k);
            }
    }
};

constexpr GroupTables group_tables;

// The group store below writes the 24 bits with one byte-swapped word.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the base64 group store assumes a little-endian target");

struct KernelList {
    // One slot for each kernel find_kernels can add; a further kernel needs a larger array.
    Base64KernelEntry entries[4];
    size_t count;
};

KernelList find_kernels()
{
    KernelList list = {{{"scalar", base64_lines_scalar}}, 1};
#if defined(DOVRA_KERNELS_SSSE3) || defined(DOVRA_KERNELS_AVX)
    __builtin_cpu_init();
#endif
#if defined(DOVRA_KERNELS_SSSE3)
    // Kernels are appended from slowest to fastest, because base64_kernel takes the last entry.
    if (__builtin_cpu_supports("ssse3"))
        list.entries[list.count++] = {"ssse3", base64_lines_ssse3};
#endif
#if defined(DOVRA_KERNELS_AVX)
    if (__builtin_cpu_supports("avx2"))
        list.entries[list.count++] = {"avx2", base64_lines_avx2};
    if (__builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw"))
        list.entries[list.count++] = {"avx512vbmi", base64_lines_avx512vbmi};
#endif
    return list;
}

const KernelList &kernels()
{
    // Built on the first call and kept for the program's life, so the pointer base64_kernels hands
    // out stays valid.
    static const KernelList list = find_kernels();
    return list;
}

} // namespace

size_t base64_groups_scalar(const unsigned char *in, size_t groups, unsigned char *out)
{
    const uint32_t(*at)[256] = group_tables.at;
    size_t done = 0;
    for (; done < groups; done++, in += 4, out += 3) {
        uint32_t bits = at[0][in[0]] | at[1][in[1]] | at[2][in[2]] | at[3][in[3]];
        // Tested before the store, so a group with a foreign byte writes nothing and is not
        // counted.
        if (bits & 0x80000000u)
            break;
        // "TWFu" merges to 0x4D616E; shifted and swapped it is 0x006E614D, stored as 4D 61 6E 00.
        // The next group overwrites the zero, and the last group's zero is the one byte past the
        // output.
        uint32_t bytes = __builtin_bswap32(bits << 8);
        std::memcpy(out, &bytes, 4);
    }
    return done;
}

Base64Run base64_lines_scalar(const unsigned char *in, size_t n, unsigned char *out, size_t groups)
{
    return base64_walk_lines<base64_groups_scalar>(in, n, out, groups);
}

size_t base64_kernels(const Base64KernelEntry **list)
{
    *list = kernels().entries;
    return kernels().count;
}

Base64Kernel base64_kernel()
{
    const KernelList &list = kernels();
    // The scalar entry is unconditional, so count is at least 1.
    return list.entries[list.count - 1].decode;
}
