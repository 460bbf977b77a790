/* Finding dovramain in the built library, one loader per platform. */
#ifndef DOVRA_HOST_LOADER_H
#define DOVRA_HOST_LOADER_H

#include "dovra/dovra.h"

typedef int32_t (*dovra_entry)(HostStream *, char *);

dovra_entry load_dovramain(const char *library);

#endif
