// The library's reports, on standard error: a failed file operation, and a
// file kept though its data is damaged.
#ifndef DOVRA_REPORT_H
#define DOVRA_REPORT_H

// Writes "name: <the runtime's message for the last error>" to stderr, or
// hands name and errno to the sink when one is set.
void report_file_error(const char *name);

// For programs that link the library's code and print reports their own
// way (null: back to stderr). The export never sets one.
typedef void (*ReportSink)(const char *name, int error);
void report_set_sink(ReportSink sink);

// Writes "name: reason" for a file that was made but is not what its
// source announced (a checksum or a size that does not match), or hands
// both to the problem sink when one is set.
typedef void (*ProblemSink)(const char *name, const char *reason);
void report_file_problem(const char *name, const char *reason);
void report_set_problem_sink(ProblemSink sink);

// Writes "name: text" for something done that is worth a line but lost
// nothing (a piece delivered again after its collection completed).
void report_file_note(const char *name, const char *text);

#endif
