// The file name of a part, from the Content-Disposition or the Content-Type
// parameters.
#include "message/names.h"

#include "message/rfc2231.h"

#include <cstdlib>

namespace {

// An empty name is none: the part gets a generated one.
char *non_empty(char *name)
{
    if (name && !name[0]) {
        std::free(name);
        return nullptr;
    }
    return name;
}

} // namespace

char *names_part_filename(const char *disposition, char **type_params)
{
    if (disposition) {
        char *name = non_empty(rfc2231_field_param(disposition, "filename"));
        if (name)
            return name;
    }
    if (type_params) {
        char *name = non_empty(rfc2231_entries_param(type_params, "name"));
        if (name)
            return name;
    }
    return nullptr;
}
