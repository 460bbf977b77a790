// Worker processes on POSIX systems: fork and exec, the address space
// capped with setrlimit in between, pipes on the worker's descriptors 0
// and 1.
#include "platform/workers.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DOVRA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define DOVRA_SANITIZED 1
#endif
#endif

// Starts a worker with a pipe in each direction and keeps this side's ends with its pid.
// worker_send writes to one end; worker_wait polls the others and names a worker for
// worker_receive to read. worker_kill and worker_interrupt only send a signal, so worker_finish
// must still follow them: it closes the pipes, reaps the process and deletes the struct, after
// which the pointer is dead.
struct WorkerProcess {
    pid_t pid;
    int input;  // its standard input, written here
    int output; // its standard output, read here
};

unsigned platform_cores()
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

std::string platform_self_path(const char *argv0)
{
    char path[PATH_MAX];
    // readlink writes no NUL, so one byte is left for it. Where /proc has no such link the call
    // fails and argv0 is returned.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) {
        path[n] = '\0';
        return path;
    }
    return argv0;
}

WorkerProcess *worker_start(const std::vector<std::string> &argv, uint64_t max_memory)
{
    int to_child[2], from_child[2];
    // Close-on-exec keeps these ends out of workers started later; one holding a copy of this
    // write end would keep this worker from seeing end of file. The copies dup2 makes on 0 and 1
    // lack the flag and survive exec.
    if (pipe2(to_child, O_CLOEXEC) != 0)
        return nullptr;
    if (pipe2(from_child, O_CLOEXEC) != 0) {
        int e = errno;
        close(to_child[0]);
        close(to_child[1]);
        errno = e;
        return nullptr;
    }
    // Built before the fork, because allocating is not async-signal-safe. The pointers lead into
    // the strings of `argv`.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
#ifdef __linux__
    pid_t parent = getpid();
#endif
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        if (dup2(to_child[0], 0) < 0 || dup2(from_child[1], 1) < 0)
            _exit(127);
#ifdef __linux__
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended before prctl took effect, no death signal would come; a changed
        // parent pid shows that case.
        if (getppid() != parent)
            _exit(127);
#endif
#ifndef DOVRA_SANITIZED
        if (max_memory) {
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(max_memory);
            setrlimit(RLIMIT_AS, &limit);
        }
#else
        (void)max_memory;
#endif
        execv(args[0], args.data());
        // worker_start has already succeeded in the parent by then, so a failed exec shows only as
        // closed output and exit code 127.
        _exit(127);
    }
    int e = errno;
    // The worker's ends must go here: with from_child[1] still open in this process, reading would
    // never reach end of file.
    close(to_child[0]);
    close(from_child[1]);
    if (pid < 0) {
        close(to_child[1]);
        close(from_child[0]);
        errno = e;
        return nullptr;
    }
    return new WorkerProcess{pid, to_child[1], from_child[0]};
}

bool worker_send(WorkerProcess *w, const void *data, size_t size)
{
    if (w->input < 0)
        return false;
    // A worker that is gone raises SIGPIPE: held back for the write, and
    // taken if it came, so that it never ends this process.
    sigset_t pipe_only, old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    // The mask is this thread's own, and SIGPIPE from a write goes to the writing thread, so it
    // stays pending here.
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    const char *p = static_cast<const char *>(data);
    bool ok = true;
    while (size > 0) {
        ssize_t n = write(w->input, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    if (!ok) {
        struct timespec zero = {0, 0};
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE))
            sigtimedwait(&pipe_only, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

int worker_wait(WorkerProcess *const *workers, size_t count, int timeout_ms)
{
    std::vector<pollfd> fds(count);
    for (size_t i = 0; i < count; i++)
        fds[i] = {workers[i]->output, POLLIN, 0};
    if (poll(fds.data(), fds.size(), timeout_ms) <= 0)
        return -1;
    // poll reports a hang-up or an error in revents though only POLLIN was asked for, so closed
    // output counts as well. The lowest index wins.
    for (size_t i = 0; i < count; i++)
        if (fds[i].revents)
            return static_cast<int>(i);
    return -1;
}

size_t worker_receive(WorkerProcess *w, void *dest, size_t size)
{
    for (;;) {
        ssize_t n = read(w->output, dest, size);
        if (n >= 0)
            return static_cast<size_t>(n);
        if (errno != EINTR)
            return 0;
    }
}

void worker_kill(WorkerProcess *w)
{
    kill(w->pid, SIGKILL);
}

void worker_interrupt(WorkerProcess *w)
{
    kill(w->pid, SIGTERM);
}

WorkerEnd worker_finish(WorkerProcess *w)
{
    // Both pipes are closed before the wait: a worker reading its input gets end of file, and one
    // blocked writing to a full pipe fails instead of blocking for ever.
    if (w->input >= 0)
        close(w->input);
    close(w->output);
    int status = 0;
    while (waitpid(w->pid, &status, 0) < 0 && errno == EINTR) {
    }
    delete w;
    if (WIFSIGNALED(status))
        return {0, WTERMSIG(status)};
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 0, 0};
}

void worker_binary_stdio()
{
}

bool platform_seek(std::FILE *file, uint64_t offset)
{
    // Tested before the cast, since an offset such as 2^63 would turn negative as a signed number.
    return offset <= static_cast<uint64_t>(LLONG_MAX)
           && lseek(fileno(file), static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

std::FILE *platform_temp_file(std::string &path)
{
    const char *dir = std::getenv("TMPDIR");
    path = std::string(dir && *dir ? dir : "/tmp") + "/dovra-stdin-XXXXXX";
    // mkostemp replaces the X's in place, so `path` then holds the real name.
    int fd = mkostemp(&path[0], O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::FILE *file = fdopen(fd, "w+b");
    if (!file) {
        int e = errno;
        close(fd);
        unlink(path.c_str());
        errno = e;
    }
    return file;
}
