// Worker processes of the dovra command (extract -j N): the command started
// again, talking with this process over pipes on its standard input and
// output, standard error shared, its memory capped. Built into the command
// only.
#ifndef DOVRA_PLATFORM_WORKERS_H
#define DOVRA_PLATFORM_WORKERS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct WorkerProcess;

// How many processors this process may run on (at least 1).
unsigned platform_cores();

// The running program's own file, to start again (`argv0` where the system
// does not say).
std::string platform_self_path(const char *argv0);

// Starts argv[0] with `argv`, its memory capped at `max_memory` bytes (0: no
// cap): the address space on POSIX (not in a sanitizer build, whose shadow
// memory is address space), the committed memory of a Job object on
// Windows, which also ends the worker when this process ends. Null, with
// errno set, when it cannot be started.
WorkerProcess *worker_start(const std::vector<std::string> &argv, uint64_t max_memory);

// Writes all of `data` to the worker's standard input; false when it is
// gone (no signal is raised for that).
bool worker_send(WorkerProcess *worker, const void *data, size_t size);

// Waits until one of `workers` has something on its standard output or has
// closed it, or `timeout_ms` milliseconds have passed (-1: no limit), or a
// signal came. Its index, or -1.
int worker_wait(WorkerProcess *const *workers, size_t count, int timeout_ms);

// Reads what the worker has sent, at least one byte once worker_wait has
// named it; 0 when it has closed its output (it ended).
size_t worker_receive(WorkerProcess *worker, void *dest, size_t size);

// Ends it at once, wherever it is.
void worker_kill(WorkerProcess *worker);

// Asks it to stop as an interrupted run stops (SIGTERM; on Windows it is
// ended at once).
void worker_interrupt(WorkerProcess *worker);

// How a worker ended: its exit code, or the signal that ended it.
struct WorkerEnd {
    int exit_code;
    int signal; // POSIX; 0 when it exited
};

// Closes its input, waits for it to end, frees it.
WorkerEnd worker_finish(WorkerProcess *worker);

// In the worker: its standard input and output carry bytes unchanged.
void worker_binary_stdio();

// Positions the descriptor under `file` at `offset` bytes from its start,
// for platform_read_some (the stream's own buffer is left alone: stdio may
// read ahead from a block boundary on a seek); false on failure.
bool platform_seek(std::FILE *file, uint64_t offset);

// A new file of this user's own in the temporary directory, open for
// writing and reading, its path in `path`. Null on failure (errno set).
std::FILE *platform_temp_file(std::string &path);

#endif
