// uuencode group kernels for SSSE3 and AVX2 (uu_kernels.h): each block of
// characters less 0x20, masked to six bits, merged into 24 bits a group by
// two multiply-adds and gathered by a shuffle, as in base64_simd.cpp. The
// last block overlaps the one before it, so any count of groups from one
// block's on is done in whole blocks.
#include "decode/simd_kernels.h"
#include "decode/uu_kernels.h"

#if defined(DOVRA_KERNELS_SSSE3) || defined(DOVRA_KERNELS_AVX)
#include <immintrin.h>

#define DOVRA_PACK 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1

#if defined(DOVRA_KERNELS_SSSE3)
namespace {

__attribute__((target("ssse3"))) inline void block_ssse3(const unsigned char *in, unsigned char *out)
{
    const __m128i pack = _mm_setr_epi8(DOVRA_PACK);
    __m128i values = _mm_and_si128(_mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)), _mm_set1_epi8(0x20)),
                                   _mm_set1_epi8(0x3F));
    __m128i merged = _mm_madd_epi16(_mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140)), _mm_set1_epi32(0x00011000));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(merged, pack));
}

} // namespace

__attribute__((target("ssse3"))) void uu_groups_ssse3(const unsigned char *in, size_t groups, unsigned char *out)
{
    if (groups < 4) {
        uu_groups_scalar(in, groups, out);
        return;
    }
    size_t g = 0;
    for (; groups - g > 4; g += 4)
        block_ssse3(in + 4 * g, out + 3 * g);
    block_ssse3(in + 4 * (groups - 4), out + 3 * (groups - 4));
}
#endif

#if defined(DOVRA_KERNELS_AVX)
__attribute__((target("avx2"))) void uu_groups_avx2(const unsigned char *in, size_t groups, unsigned char *out)
{
    if (groups < 8) {
        uu_groups_ssse3(in, groups, out);
        return;
    }
    const __m256i pack = _mm256_setr_epi8(DOVRA_PACK, DOVRA_PACK);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    const __m256i space = _mm256_set1_epi8(0x20), six_bits = _mm256_set1_epi8(0x3F);
    const __m256i merge_pairs = _mm256_set1_epi32(0x01400140), merge_quads = _mm256_set1_epi32(0x00011000);
    for (size_t g = 0;; g += 8) {
        if (groups - g < 8)
            g = groups - 8; // the last block, overlapping
        __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 4 * g));
        __m256i values = _mm256_and_si256(_mm256_sub_epi8(chars, space), six_bits);
        __m256i merged = _mm256_madd_epi16(_mm256_maddubs_epi16(values, merge_pairs), merge_quads);
        __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(merged, pack), lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 3 * g), bytes);
        if (g + 8 == groups)
            return;
    }
}
#endif

#endif
