// base64 kernels for SSSE3, AVX2 and AVX-512 VBMI (base64_kernels.h): their
// group loops in the common line walk.
// Each block of characters is turned into alphabet values and checked at
// once (nibble lookups, after Muła and Lemire, "Faster Base64 Encoding and
// Decoding Using AVX2 Instructions", 2018; a 128-entry byte permutation with
// VBMI), the values of each group of four merged into 24 bits by two
// multiply-adds, and the three bytes of each group gathered by a shuffle.
// A block holding a byte outside the alphabet still stores what its groups
// before that byte give; their count ends the group loop.
#include "decode/base64_kernels.h"
#include "decode/simd_kernels.h"

#if defined(DOVRA_KERNELS_SSSE3) || defined(DOVRA_KERNELS_AVX)
#include <immintrin.h>

#include <cstdint>

namespace {

// Lookups by the low and the high nibble whose AND is non-zero exactly for
// the bytes outside the alphabet, and the amount to add to each byte by its
// high nibble ('/' apart) to give its value.
#define DOVRA_NIBBLE_LO 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A
#define DOVRA_NIBBLE_HI 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10
#define DOVRA_ROLL 0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0
// Within each 32-bit lane of merged values, the three bytes in stream order.
#define DOVRA_PACK 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1

} // namespace

#if defined(DOVRA_KERNELS_SSSE3)
namespace {

__attribute__((target("ssse3"))) inline size_t groups_ssse3(const unsigned char *in, size_t groups, unsigned char *out)
{
    const __m128i lut_lo = _mm_setr_epi8(DOVRA_NIBBLE_LO), lut_hi = _mm_setr_epi8(DOVRA_NIBBLE_HI);
    const __m128i lut_roll = _mm_setr_epi8(DOVRA_ROLL), pack = _mm_setr_epi8(DOVRA_PACK);
    const __m128i mask_2f = _mm_set1_epi8(0x2F);
    const __m128i merge_pairs = _mm_set1_epi32(0x01400140), merge_quads = _mm_set1_epi32(0x00011000);
    size_t done = 0;
    for (; groups - done >= 4; done += 4) {
        __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 4 * done));
        __m128i hi_nibbles = _mm_and_si128(_mm_srli_epi32(chars, 4), mask_2f);
        __m128i lo_nibbles = _mm_and_si128(chars, mask_2f);
        __m128i bad = _mm_and_si128(_mm_shuffle_epi8(lut_lo, lo_nibbles), _mm_shuffle_epi8(lut_hi, hi_nibbles));
        __m128i roll = _mm_shuffle_epi8(lut_roll, _mm_add_epi8(_mm_cmpeq_epi8(chars, mask_2f), hi_nibbles));
        __m128i values = _mm_add_epi8(chars, roll);
        __m128i merged = _mm_madd_epi16(_mm_maddubs_epi16(values, merge_pairs), merge_quads);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 3 * done), _mm_shuffle_epi8(merged, pack));
        uint32_t invalid = ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128()))) & 0xFFFF;
        if (invalid)
            return done + static_cast<size_t>(__builtin_ctz(invalid)) / 4;
    }
    return done + base64_groups_scalar(in + 4 * done, groups - done, out + 3 * done);
}

} // namespace

__attribute__((target("ssse3"))) Base64Run base64_lines_ssse3(const unsigned char *in, size_t n, unsigned char *out, size_t groups)
{
    return base64_walk_lines<groups_ssse3>(in, n, out, groups);
}
#endif

#if defined(DOVRA_KERNELS_AVX)
namespace {

__attribute__((target("avx2"))) inline size_t groups_avx2(const unsigned char *in, size_t groups, unsigned char *out)
{
    const __m256i lut_lo = _mm256_setr_epi8(DOVRA_NIBBLE_LO, DOVRA_NIBBLE_LO);
    const __m256i lut_hi = _mm256_setr_epi8(DOVRA_NIBBLE_HI, DOVRA_NIBBLE_HI);
    const __m256i lut_roll = _mm256_setr_epi8(DOVRA_ROLL, DOVRA_ROLL);
    const __m256i pack = _mm256_setr_epi8(DOVRA_PACK, DOVRA_PACK);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    const __m256i mask_2f = _mm256_set1_epi8(0x2F);
    const __m256i merge_pairs = _mm256_set1_epi32(0x01400140), merge_quads = _mm256_set1_epi32(0x00011000);
    size_t done = 0;
    for (; groups - done >= 8; done += 8) {
        __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 4 * done));
        __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(chars, 4), mask_2f);
        __m256i lo_nibbles = _mm256_and_si256(chars, mask_2f);
        __m256i bad = _mm256_and_si256(_mm256_shuffle_epi8(lut_lo, lo_nibbles), _mm256_shuffle_epi8(lut_hi, hi_nibbles));
        __m256i roll = _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(_mm256_cmpeq_epi8(chars, mask_2f), hi_nibbles));
        __m256i values = _mm256_add_epi8(chars, roll);
        __m256i merged = _mm256_madd_epi16(_mm256_maddubs_epi16(values, merge_pairs), merge_quads);
        __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(merged, pack), lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 3 * done), bytes);
        uint32_t invalid = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bad, _mm256_setzero_si256())));
        if (invalid)
            return done + static_cast<size_t>(__builtin_ctz(invalid)) / 4;
    }
    return done + base64_groups_scalar(in + 4 * done, groups - done, out + 3 * done);
}

// The value of each ASCII byte, 0x80 for those outside the alphabet.
struct AsciiValues {
    alignas(64) unsigned char of[128];
    constexpr AsciiValues() : of()
    {
        for (int i = 0; i < 128; i++)
            of[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z'   ? i - 'A'
                                               : i >= 'a' && i <= 'z' ? i - 'a' + 26
                                               : i >= '0' && i <= '9' ? i - '0' + 52
                                               : i == '+'             ? 62
                                               : i == '/'             ? 63
                                                                      : 0x80);
    }
};

// For each of the 48 bytes of 16 groups, its byte among the merged lanes.
struct PackIndex {
    alignas(64) unsigned char at[64];
    constexpr PackIndex() : at()
    {
        for (int j = 0; j < 48; j++)
            at[j] = static_cast<unsigned char>(4 * (j / 3) + 2 - j % 3);
    }
};

constexpr AsciiValues ascii_values;
constexpr PackIndex pack_index;

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline size_t groups_avx512vbmi(const unsigned char *in, size_t groups,
                                                                                     unsigned char *out)
{
    const __m512i lut_0 = _mm512_load_si512(ascii_values.of), lut_1 = _mm512_load_si512(ascii_values.of + 64);
    const __m512i pack = _mm512_load_si512(pack_index.at);
    const __m512i merge_pairs = _mm512_set1_epi32(0x01400140), merge_quads = _mm512_set1_epi32(0x00011000);
    size_t done = 0;
    for (; groups - done >= 16; done += 16) {
        __m512i chars = _mm512_loadu_si512(in + 4 * done);
        // Bits 0-6 of each byte pick its entry; bit 7 of the byte or of the
        // entry marks a byte outside the alphabet.
        __m512i values = _mm512_permutex2var_epi8(lut_0, chars, lut_1);
        __m512i merged = _mm512_madd_epi16(_mm512_maddubs_epi16(values, merge_pairs), merge_quads);
        // (The zero-masked form: GCC 12 warns of the undefined source of the plain one.)
        _mm512_storeu_si512(out + 3 * done, _mm512_maskz_permutexvar_epi8(~__mmask64{0}, pack, merged));
        uint64_t invalid = _mm512_movepi8_mask(_mm512_or_si512(values, chars));
        if (invalid)
            return done + static_cast<size_t>(__builtin_ctzll(invalid)) / 4;
    }
    return done + groups_avx2(in + 4 * done, groups - done, out + 3 * done);
}

} // namespace

__attribute__((target("avx2"))) Base64Run base64_lines_avx2(const unsigned char *in, size_t n, unsigned char *out, size_t groups)
{
    return base64_walk_lines<groups_avx2>(in, n, out, groups);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) Base64Run base64_lines_avx512vbmi(const unsigned char *in, size_t n,
                                                                                       unsigned char *out, size_t groups)
{
    return base64_walk_lines<groups_avx512vbmi>(in, n, out, groups);
}
#endif

#endif
