// The library's reports, on standard error: a failed file operation, and a
// file kept though its data is damaged.
#ifndef DOVRA_REPORT_H
#define DOVRA_REPORT_H

#include <cstdint>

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

// Two reports only a program that links the library's code hears; with no
// sink set nothing is printed, so the export says nothing of them.
//
// A piece stored in the collection `collection` (its directory's name in the
// per-user directory) that waits there: its kind ("message/partial",
// "application/x-uuencode", "application/x-yenc"), its number and the total
// in force (0: not known yet).
typedef void (*PieceSink)(const char *collection, const char *kind, int32_t number, int32_t total);
void report_piece_stored(const char *collection, const char *kind, int32_t number, int32_t total);
void report_set_piece_sink(PieceSink sink);

// A part cut off by the end of its message (no closing boundary came, or
// its encoded data stops inside a group or before its end line), told just
// before the file it gives (`path`, as the path buffer holds it) is closed
// or listed; `why` says which.
typedef void (*CutSink)(const char *path, const char *why);
void report_part_cut(const char *path, const char *why);
void report_set_cut_sink(CutSink sink);

#endif
