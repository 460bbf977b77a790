/*
 * Hands each report to a sink held in a process-wide pointer, which its setter replaces for all
 * later reports. With no sink set, file errors and problems are printed to stderr, while stored
 * pieces and cut parts go unreported. Notes have no sink and go straight to stderr.
 */
#include "entry/report.h"

#include <cerrno>
#include <cstdio>

namespace {

ReportSink report_sink = nullptr;
ProblemSink problem_sink = nullptr;
PieceSink piece_sink = nullptr;
CutSink cut_sink = nullptr;

} // namespace

void report_file_error(const char *name)
{
    // Both branches depend on errno, so call this before anything else can change it.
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

void report_piece_stored(const char *collection, const char *kind, int32_t number, int32_t total)
{
    if (piece_sink)
        piece_sink(collection, kind, number, total);
}

void report_set_piece_sink(PieceSink sink)
{
    piece_sink = sink;
}

void report_part_cut(const char *path, const char *why)
{
    if (cut_sink)
        cut_sink(path, why);
}

void report_set_cut_sink(CutSink sink)
{
    cut_sink = sink;
}
