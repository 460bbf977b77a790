#include "host_loader.h"

#include <windows.h>

dovra_entry load_dovramain(const char *library)
{
    HMODULE module = LoadLibraryA(library);
    if (!module)
        return NULL;
    return (dovra_entry)(void *)GetProcAddress(module, "dovramain");
}
