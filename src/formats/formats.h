// The formats library: the command's formats beyond the library's own,
// handed to the core as one table.
#ifndef DOVRA_FORMATS_FORMATS_H
#define DOVRA_FORMATS_FORMATS_H

#include "core/formats.h"

const Formats *formats_table();

#endif
