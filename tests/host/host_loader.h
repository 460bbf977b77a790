/* Finding dovramain in the built library, one loader per platform. */
#ifndef DOVRA_HOST_LOADER_H
#define DOVRA_HOST_LOADER_H

#include "dovra/dovra.h"

typedef int32_t (*dovra_entry)(HostStream *, char *);

dovra_entry load_dovramain(const char *library);

/* Sets NAME=VALUE (an empty VALUE unsets NAME on Windows) in the process's
 * environment, where the library's runtime reads it; the text must live on. */
int host_setenv(char *assignment);

#endif
