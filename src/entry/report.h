// The library's one report: a failed file operation, on standard error.
#ifndef DOVRA_REPORT_H
#define DOVRA_REPORT_H

// Writes "name: <the runtime's message for the last error>" to stderr, or
// hands name and errno to the sink when one is set.
void report_file_error(const char *name);

// For programs that link the library's code and print reports their own
// way (null: back to stderr). The export never sets one.
typedef void (*ReportSink)(const char *name, int error);
void report_set_sink(ReportSink sink);

#endif
