// The uuencode group kernels: whole groups of four characters, each standing
// for (c - 0x20) & 0x3F, decoded three bytes each, scalar and with the
// vector units the processor has, all giving the same bytes. The line
// decoder picks the fastest at run time.
#ifndef DOVRA_UU_KERNELS_H
#define DOVRA_UU_KERNELS_H

#include <cstddef>

// Bytes a kernel may store past the output of the groups it decodes.
enum { UU_KERNEL_SLACK = 32 };

// Decodes the `groups` groups at `in` into `out`. Reads nothing past
// in + 4 * groups; `out` must have room for 3 * groups + UU_KERNEL_SLACK.
typedef void (*UuKernel)(const unsigned char *in, size_t groups, unsigned char *out);

struct UuKernelEntry {
    const char *name;
    UuKernel decode;
};

// The kernels this processor can run, the scalar one first, the fastest
// last; returns how many.
size_t uu_kernels(const UuKernelEntry **list);

// The fastest of them.
UuKernel uu_kernel();

void uu_groups_scalar(const unsigned char *in, size_t groups, unsigned char *out);

#endif
