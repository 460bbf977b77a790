// The library's one report: a failed file operation, on standard error.
#ifndef DOVRA_REPORT_H
#define DOVRA_REPORT_H

// Writes "name: <the runtime's message for the last error>" to stderr.
void report_file_error(const char *name);

#endif
