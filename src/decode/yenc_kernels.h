// The yEnc literal-run kernels: bytes up to the first '=', carriage return
// or newline, each stored less 42, scalar and with the vector units the
// processor has, all giving the same bytes. The decoder picks the fastest at
// run time.
#ifndef DOVRA_YENC_KERNELS_H
#define DOVRA_YENC_KERNELS_H

#include <cstddef>

// Returns how many of in[0, n) come before the first '=', CR or LF (n when
// none), each stored at `out` less 42 (modulo 256). Reads and writes
// nothing at or past n.
typedef size_t (*YencKernel)(const unsigned char *in, size_t n, unsigned char *out);

struct YencKernelEntry {
    const char *name;
    YencKernel decode;
};

// The kernels this processor can run, the scalar one first, the fastest
// last; returns how many.
size_t yenc_kernels(const YencKernelEntry **list);

// The fastest of them.
YencKernel yenc_kernel();

size_t yenc_run_scalar(const unsigned char *in, size_t n, unsigned char *out);

#endif
