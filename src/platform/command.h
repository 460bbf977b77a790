// What only the command needs of the system: terminals, standard input,
// signals, the environment and the encoding of its arguments. Built into the
// command, not into the shared library or the DLL.
#ifndef DOVRA_PLATFORM_COMMAND_H
#define DOVRA_PLATFORM_COMMAND_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// fopen with a binary `mode` ("rb", "wb"), the file not inherited by
// child processes.
std::FILE *platform_fopen(const char *path, const char *mode);

// Makes a console show the UTF-8 that is written to it (Windows: the
// console's output code page; elsewhere nothing to do).
void platform_utf8_console();

// `text` in the encoding the platform gives command-line arguments, as
// UTF-8 (a copy on POSIX). A new string from checked_alloc.
char *platform_native_to_utf8(const char *text);

// For a host: a temporary directory that outlasts a reboot, to offer the
// library as TMPDIR when none is set; null when the library's own fallback
// serves (Linux: "/usr/tmp" exists). Linux: "/var/tmp"; Windows: the user's
// temporary folder.
const char *platform_lasting_temp_dir();

// Sets an environment variable for this process and its children.
int platform_setenv(const char *name, const char *value);

// Whether standard error, standard output, standard input is a terminal.
bool platform_stderr_is_terminal();
bool platform_stdout_is_terminal();
bool platform_stdin_is_terminal();
// The size of standard input when it is a regular file; false when not.
bool platform_stdin_file_size(uint64_t *size);

// One read of at most `size` bytes from the file's descriptor, returning
// what has arrived (a pipe's bytes as they come). 0 at the end, or with
// *error set (EINTR when a signal came).
size_t platform_read_some(std::FILE *file, void *dest, size_t size, int *error);

// Calls `handler` with the signal's number on SIGINT and SIGTERM; a read
// in progress is interrupted (EINTR), not restarted.
void platform_on_interrupt(void (*handler)(int));

// Makes standard input deliver, standard output take, bytes unchanged (no
// line-end translation).
void platform_binary_stdin();
void platform_binary_stdout();

#endif
