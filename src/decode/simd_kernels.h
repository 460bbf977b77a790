// The vector kernels of the decoders, each built for its own target with a
// function attribute (the rest of the build keeps its flags); which of them
// the processor runs is asked of cpuid at run time. CMake sets which are
// built: DOVRA_KERNELS_SSSE3 on x86-64, DOVRA_KERNELS_AVX (AVX2, AVX-512)
// where the compiler keeps 32- and 64-byte spills aligned (not MinGW-w64).
#ifndef DOVRA_SIMD_KERNELS_H
#define DOVRA_SIMD_KERNELS_H

#include "decode/base64_kernels.h"

#include <cstddef>

#if defined(DOVRA_KERNELS_SSSE3)
// base64_kernels.h's contract.
Base64Run base64_lines_ssse3(const unsigned char *in, size_t n, unsigned char *out, size_t groups);
// yenc_kernels.h's contract (SSE2, which every x86-64 processor has).
size_t yenc_run_sse2(const unsigned char *in, size_t n, unsigned char *out);
// uu_kernels.h's contract.
void uu_groups_ssse3(const unsigned char *in, size_t groups, unsigned char *out);
#endif
#if defined(DOVRA_KERNELS_AVX)
Base64Run base64_lines_avx2(const unsigned char *in, size_t n, unsigned char *out, size_t groups);
Base64Run base64_lines_avx512vbmi(const unsigned char *in, size_t n, unsigned char *out, size_t groups);
size_t yenc_run_avx2(const unsigned char *in, size_t n, unsigned char *out);
size_t yenc_run_avx512bw(const unsigned char *in, size_t n, unsigned char *out);
void uu_groups_avx2(const unsigned char *in, size_t groups, unsigned char *out);
#endif

#endif
