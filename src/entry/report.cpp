#include "entry/report.h"

#include <cerrno>
#include <cstdio>

namespace {

ReportSink report_sink = nullptr;

} // namespace

void report_file_error(const char *name)
{
    if (report_sink)
        report_sink(name, errno);
    else
        std::perror(name);
}

void report_set_sink(ReportSink sink)
{
    report_sink = sink;
}
