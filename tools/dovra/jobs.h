// dovra extract -j N, list -j N: the messages are tasks, taken in input
// order by N worker processes (the command started again with --worker),
// each message under a time and a memory limit; an mbox is cut into ranges
// of whole messages, each a task. A worker that crashes, is
// killed or passes a limit is replaced; its message is reported and the run
// goes on. What the workers tell is printed in the order of the messages,
// as one process would print it, and a worker takes the collections of
// split content only once every message before its own is done, so that
// pieces are stored and completed in input order.
#ifndef DOVRA_TOOL_JOBS_H
#define DOVRA_TOOL_JOBS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class Listing;
class ListingForward;
struct RunSummary;
class Progress;

struct JobOptions {
    unsigned count = 0;               // -j N; 0: in this process
    bool worker = false;              // --worker: this process is one
    long long timeout = 60;           // --timeout, seconds a message may take; 0: no limit
    uint64_t max_memory = uint64_t{1} << 30; // --max-memory, bytes a worker may hold; 0: no limit
};

// Whether `arg` is -j, --jobs, --timeout, --max-memory or --worker (with
// its value or not).
bool jobs_is_option(const std::string &arg);
// Takes that option (and its value, argv[i + 1] when it is separate):
// empty, or what is wrong with it.
std::string jobs_take_option(int argc, char **argv, int &i, JobOptions &options);

// The parent's part of the run.
struct JobRun {
    JobOptions options;
    std::vector<std::string> worker_argv; // starts a worker, the program's path first
    Listing *listing;
    Progress *progress;
    bool (*interrupted)();
    bool stderr_escapes;                  // names on standard error are escaped
    RunSummary *summary;                  // counted from what the workers tell
    std::vector<std::string> *collections; // the collections pieces were stored in
};

// Every message of `inputs` through the workers: 0, or 1 when anything
// failed or could not be read.
int jobs_run(const JobRun &run, const std::vector<std::string> &inputs);

// The arguments that start a worker of this command line.
std::vector<std::string> jobs_worker_argv(int argc, char **argv);

class Input;

// The worker's part: what it calls back in the command.
struct JobWorker {
    // One message, read from `input` (of an mbox: its next message).
    void (*message)(void *context, Input &input, bool mbox, const std::string &name);
    void (*report)(void *context, const std::string &what, const std::string &reason);
    bool *failed;   // the run's flag, set by whatever fails
    bool (*interrupted)();
    void *context;
};

// In a worker: where its Listing sends everything, and the gate its
// settings name (collect_gate).
ListingForward *jobs_forward();
void jobs_gate(void *context);

// Takes tasks until the parent closes the worker's input; the exit status.
int jobs_serve(const JobWorker &worker);

// A line for standard error: in a worker it goes to the parent, in order
// with the rest of its message; elsewhere it is written.
void jobs_write_stderr(const std::string &line);

#endif
