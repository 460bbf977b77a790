// yEnc run kernels for SSE2, AVX2 and AVX-512 BW (yenc_kernels.h): a block
// is compared with '=', CR and LF at once and stored less 42; the block
// holding the first of them keeps the bytes before it.
#include "decode/simd_kernels.h"
#include "decode/yenc_kernels.h"

#if defined(DOVRA_KERNELS_SSSE3) || defined(DOVRA_KERNELS_AVX)
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#if defined(DOVRA_KERNELS_SSSE3)
// Whole 16-byte blocks are handled here and the tail goes to the scalar kernel, so no load or
// store reaches past n.
size_t yenc_run_sse2(const unsigned char *in, size_t n, unsigned char *out)
{
    const __m128i eq = _mm_set1_epi8('='), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), k = _mm_set1_epi8(42);
    size_t i = 0;
    // i never exceeds n, so the unsigned n - i cannot wrap.
    for (; n - i >= 16; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, eq), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, lf));
        // One bit per byte, bit 0 for in[i], so the lowest set bit marks the earliest special
        // byte.
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
        // The subtraction wraps modulo 256: 16 becomes 230.
        __m128i bytes = _mm_sub_epi8(v, k);
        if (mask) {
            alignas(16) unsigned char block[16];
            _mm_store_si128(reinterpret_cast<__m128i *>(block), bytes);
            // The count of trailing zeros is undefined for 0, hence the test above. With '=' at
            // offset 3 and LF at 5 the mask is 0x28, so plain is 3 and three bytes are copied.
            size_t plain = static_cast<size_t>(__builtin_ctz(mask));
            std::memcpy(out + i, block, plain);
            return i + plain;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), bytes);
    }
    // The scalar kernel counts from in + i, so i is added back to give a count from in.
    return i + yenc_run_scalar(in + i, n - i, out + i);
}
#endif

#if defined(DOVRA_KERNELS_AVX)
// The target attribute lets this body use AVX2 whatever the build flags, so it may only be called
// once the processor is known to have it, as find_kernels checks.
__attribute__((target("avx2"))) size_t yenc_run_avx2(const unsigned char *in, size_t n, unsigned char *out)
{
    const __m256i eq = _mm256_set1_epi8('='), cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n');
    const __m256i k = _mm256_set1_epi8(42);
    size_t i = 0;
    for (; n - i >= 32; i += 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
        __m256i special = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, eq), _mm256_cmpeq_epi8(v, cr)),
                                          _mm256_cmpeq_epi8(v, lf));
        uint32_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(special));
        __m256i bytes = _mm256_sub_epi8(v, k);
        if (mask) {
            // The bytes before the first special one; a masked store would
            // want AVX-512, so the block goes through memory.
            alignas(32) unsigned char block[32];
            _mm256_store_si256(reinterpret_cast<__m256i *>(block), bytes);
            size_t plain = static_cast<size_t>(__builtin_ctz(mask));
            std::memcpy(out + i, block, plain);
            return i + plain;
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), bytes);
    }
    // At most 31 bytes remain. For n = 60, one block here leaves 28: the SSE2 kernel takes 16 and
    // the scalar one 12, unless a special byte stops them sooner.
    return i + yenc_run_sse2(in + i, n - i, out + i);
}

__attribute__((target("avx512f,avx512bw"))) size_t yenc_run_avx512bw(const unsigned char *in, size_t n, unsigned char *out)
{
    const __m512i eq = _mm512_set1_epi8('='), cr = _mm512_set1_epi8('\r'), lf = _mm512_set1_epi8('\n');
    const __m512i k = _mm512_set1_epi8(42);
    size_t i = 0;
    for (; n - i >= 64; i += 64) {
        __m512i v = _mm512_loadu_si512(in + i);
        uint64_t mask = _mm512_cmpeq_epi8_mask(v, eq) | _mm512_cmpeq_epi8_mask(v, cr) | _mm512_cmpeq_epi8_mask(v, lf);
        __m512i bytes = _mm512_sub_epi8(v, k);
        if (mask) {
            size_t plain = static_cast<size_t>(__builtin_ctzll(mask));
            // plain is at most 63, so the shift stays in range. With plain 5 the mask is 0x1F and
            // five bytes are written; with plain 0 nothing is.
            _mm512_mask_storeu_epi8(out + i, (__mmask64{1} << plain) - 1, bytes);
            return i + plain;
        }
        _mm512_storeu_si512(out + i, bytes);
    }
    // The rest in one masked block: nothing at or past n is touched.
    size_t left = n - i;
    if (left == 0)
        return i;
    __mmask64 live = (__mmask64{1} << left) - 1; // left < 64
    // Bytes outside the mask are neither read nor able to fault, and come back as zero.
    __m512i v = _mm512_maskz_loadu_epi8(live, in + i);
    uint64_t mask = (_mm512_cmpeq_epi8_mask(v, eq) | _mm512_cmpeq_epi8_mask(v, cr) | _mm512_cmpeq_epi8_mask(v, lf)) & live;
    // With no special byte all that is left counts as plain. With left 10 and LF at offset 4,
    // plain is 4 and the store mask is 0xF.
    size_t plain = mask ? static_cast<size_t>(__builtin_ctzll(mask)) : left;
    _mm512_mask_storeu_epi8(out + i, (__mmask64{1} << plain) - 1, _mm512_sub_epi8(v, k));
    return i + plain;
}
#endif

#endif
