/*
 * Finds dovramain through dlopen and dlsym, leaving the library loaded so the returned pointer
 * stays callable.
 */
#include "host_loader.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

int host_setenv(char *assignment)
{
    return putenv(assignment);
}

dovra_entry load_dovramain(const char *library)
{
    void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        fprintf(stderr, "%s\n", dlerror());
        return NULL;
    }
    void *symbol = dlsym(handle, "dovramain");
    /* ISO C defines no cast from void * to a function pointer, so the bits are stored through its
       address. */
    dovra_entry entry;
    *(void **)&entry = symbol;
    return entry;
}
