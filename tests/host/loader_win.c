/*
 * Finds dovramain through the Windows loader, returning null if either the library or the export
 * is not found.
 */
#include "host_loader.h"

#include <stdlib.h>
#include <windows.h>

int host_setenv(char *assignment)
{
    return _putenv(assignment);
}

dovra_entry load_dovramain(const char *library)
{
    HMODULE module = LoadLibraryA(library);
    if (!module)
        return NULL;
    return (dovra_entry)(void *)GetProcAddress(module, "dovramain");
}
