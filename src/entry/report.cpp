#include "entry/report.h"

#include <cerrno>
#include <cstdio>

namespace {

ReportSink report_sink = nullptr;
ProblemSink problem_sink = nullptr;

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

void report_file_problem(const char *name, const char *reason)
{
    if (problem_sink)
        problem_sink(name, reason);
    else
        std::fprintf(stderr, "%s: %s\n", name, reason);
}

void report_set_problem_sink(ProblemSink sink)
{
    problem_sink = sink;
}

void report_file_note(const char *name, const char *text)
{
    std::fprintf(stderr, "%s: %s\n", name, text);
}
