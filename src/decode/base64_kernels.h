// The base64 group kernels: whole groups of four alphabet characters decoded
// three bytes each, scalar and with the vector units the processor has, all
// giving the same bytes. The decoder picks the fastest at run time.
#ifndef DOVRA_BASE64_KERNELS_H
#define DOVRA_BASE64_KERNELS_H

#include <cstddef>

// Bytes a kernel may store past the output of the groups it decodes.
enum { BASE64_KERNEL_SLACK = 64 };

// Decodes at most `groups` groups from `in` into `out` and stops before the
// first group holding a byte outside the alphabet ('=', a newline, ...);
// returns the groups decoded. Reads nothing past in + 4 * groups; `out` must
// have room for 3 * groups + BASE64_KERNEL_SLACK bytes.
typedef size_t (*Base64Kernel)(const unsigned char *in, size_t groups, unsigned char *out);

struct Base64KernelEntry {
    const char *name;
    Base64Kernel decode;
};

// The kernels this processor can run, the scalar one first, the fastest
// last; returns how many.
size_t base64_kernels(const Base64KernelEntry **list);

// The fastest of them.
Base64Kernel base64_kernel();

size_t base64_groups_scalar(const unsigned char *in, size_t groups, unsigned char *out);

#endif
