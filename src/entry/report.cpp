#include "entry/report.h"

#include <cstdio>

void report_file_error(const char *name)
{
    std::perror(name);
}
