// Worker processes on Windows: CreateProcess with anonymous pipes as the
// worker's standard input and output, in a Job object that caps its
// committed memory and ends it with this process. Anonymous pipes cannot be
// waited on: worker_wait looks at them with PeekNamedPipe, sleeping a
// millisecond at a time on the processes' handles in between.
#include "platform/workers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

// Creates a worker suspended, puts it in its job and only then lets it run. The struct owns the
// process and job handles and this side's two pipe ends, which worker_send, worker_wait and
// worker_receive use. worker_kill and worker_interrupt only terminate the process; worker_finish
// must still follow to collect the exit code, close the handles and delete the struct.
struct WorkerProcess {
    HANDLE process;
    HANDLE input;  // its standard input, written here
    HANDLE output; // its standard output, read here
    HANDLE job;
};

namespace {

// One argument as the C runtime splits a command line: quoted when it holds
// blanks or quotes, backslashes doubled before a quote.
void append_quoted(std::string &line, const std::string &arg)
{
    // An empty argument needs quotes too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += arg;
        return;
    }
    line += '"';
    for (size_t i = 0;; i++) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == '\\') {
            i++;
            backslashes++;
        }
        if (i == arg.size()) {
            line.append(backslashes * 2, '\\');
            break;
        }
        // One backslash before a quote becomes 1 * 2 + 1 = 3: two read as one backslash, the third
        // escapes the quote. Before any other character backslashes are literal and stay as they
        // are.
        if (arg[i] == '"')
            line.append(backslashes * 2 + 1, '\\');
        else
            line.append(backslashes, '\\');
        line += arg[i];
    }
    line += '"';
}

// A duplicate of `h` that child processes inherit, or null on failure. The caller closes it; `h`
// stays open.
HANDLE inheritable(HANDLE h)
{
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

} // namespace

unsigned platform_cores()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

std::string platform_self_path(const char *argv0)
{
    char path[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // When the path does not fit, the call returns the buffer's size, so a cut path is not used
    // and argv0 is returned.
    if (n > 0 && n < sizeof path)
        return std::string(path, n);
    return argv0;
}

WorkerProcess *worker_start(const std::vector<std::string> &argv, uint64_t max_memory)
{
    HANDLE in_read, in_write, out_read, out_write;
    // Null attributes make both ends non-inheritable.
    if (!CreatePipe(&in_read, &in_write, nullptr, 1 << 16)) {
        errno = EMFILE;
        return nullptr;
    }
    if (!CreatePipe(&out_read, &out_write, nullptr, 1 << 16)) {
        CloseHandle(in_read);
        CloseHandle(in_write);
        errno = EMFILE;
        return nullptr;
    }
    // Only these copies are inherited, not the pipes of the other workers.
    HANDLE child_in = inheritable(in_read), child_out = inheritable(out_write);
    HANDLE child_err = inheritable(GetStdHandle(STD_ERROR_HANDLE));
    // The worker's ends are not kept here: with out_write open in this process, the end of the
    // worker's output would never be seen.
    CloseHandle(in_read);
    CloseHandle(out_write);

    std::string line;
    for (const std::string &a : argv) {
        if (!line.empty())
            line += ' ';
        append_quoted(line, a);
    }
    STARTUPINFOA si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = child_in;
    si.hStdOutput = child_out;
    si.hStdError = child_err;
    PROCESS_INFORMATION pi;
    std::memset(&pi, 0, sizeof pi);
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION info;
        std::memset(&info, 0, sizeof info);
        // This process holds the job's handle, so the system closes it when this process ends,
        // however that happens, and that ends the worker.
        info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (max_memory) {
            info.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
            info.ProcessMemoryLimit = static_cast<SIZE_T>(max_memory);
        }
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info);
    }
    // Handle inheritance is on, which is how the standard handles reach the worker. A missing
    // standard error does not stop the start, while a missing input or output does.
    BOOL made = child_in && child_out
                && CreateProcessA(argv[0].c_str(), &line[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                                  nullptr, &si, &pi);
    // Closed whether or not the start worked; left open, these copies would be inherited by the
    // next worker.
    if (child_in)
        CloseHandle(child_in);
    if (child_out)
        CloseHandle(child_out);
    if (child_err)
        CloseHandle(child_err);
    if (!made) {
        CloseHandle(in_write);
        CloseHandle(out_read);
        if (job)
            CloseHandle(job);
        errno = ENOENT;
        return nullptr;
    }
    // Still suspended here, the worker has run none of its own code before it is put in the job.
    if (job)
        AssignProcessToJobObject(job, pi.hProcess);
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    return new WorkerProcess{pi.hProcess, in_write, out_read, job};
}

bool worker_send(WorkerProcess *w, const void *data, size_t size)
{
    if (!w->input)
        return false;
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        // WriteFile takes a 32-bit count, so large data goes in pieces: 0x18000000 bytes as
        // 0x10000000 and then 0x08000000, if each is written whole.
        DWORD chunk = size > 0x10000000 ? 0x10000000u : static_cast<DWORD>(size), written = 0;
        if (!WriteFile(w->input, p, chunk, &written, nullptr) || written == 0)
            return false;
        p += written;
        size -= written;
    }
    return true;
}

int worker_wait(WorkerProcess *const *workers, size_t count, int timeout_ms)
{
    ULONGLONG start = GetTickCount64();
    HANDLE processes[MAXIMUM_WAIT_OBJECTS];
    // The system waits on at most MAXIMUM_WAIT_OBJECTS handles. Workers past that number are still
    // peeked at in each round; only their ending does not cut the sleep short.
    DWORD n = count < MAXIMUM_WAIT_OBJECTS ? static_cast<DWORD>(count) : MAXIMUM_WAIT_OBJECTS;
    for (DWORD i = 0; i < n; i++)
        processes[i] = workers[i]->process;
    for (;;) {
        for (size_t i = 0; i < count; i++) {
            DWORD available = 0;
            if (!PeekNamedPipe(workers[i]->output, nullptr, 0, nullptr, &available, nullptr) || available > 0)
                return static_cast<int>(i); // data, or the pipe is closed
        }
        // Tested after a full look at the pipes, so a timeout of 0 still finds data that is
        // already there.
        if (timeout_ms >= 0 && GetTickCount64() - start >= static_cast<ULONGLONG>(timeout_ms))
            return -1;
        // A wait on no handles is an error, hence the plain Sleep when `count` is 0.
        if (n)
            WaitForMultipleObjects(n, processes, FALSE, 1);
        else
            Sleep(1);
    }
}

size_t worker_receive(WorkerProcess *w, void *dest, size_t size)
{
    DWORD got = 0;
    DWORD want = size > 0x10000000 ? 0x10000000u : static_cast<DWORD>(size);
    // Reading fails once the worker has closed its end and the pipe is empty; that is the 0
    // callers take as the end.
    if (!ReadFile(w->output, dest, want, &got, nullptr))
        return 0;
    return got;
}

void worker_kill(WorkerProcess *w)
{
    TerminateProcess(w->process, 1);
}

void worker_interrupt(WorkerProcess *w)
{
    // worker_finish reports this code, which tells an interrupted worker from a killed one (1).
    TerminateProcess(w->process, 130);
}

WorkerEnd worker_finish(WorkerProcess *w)
{
    if (w->input)
        CloseHandle(w->input);
    CloseHandle(w->output);
    WaitForSingleObject(w->process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(w->process, &code);
    CloseHandle(w->process);
    // Closed only after the wait: closing the job's last handle kills what still runs in it, so
    // earlier it would cut the worker off.
    if (w->job)
        CloseHandle(w->job);
    delete w;
    return {static_cast<int>(code), 0};
}

void worker_binary_stdio()
{
    // In text mode the runtime would turn "\n" into "\r\n" on output and back on input, and take a
    // Ctrl-Z byte as end of file.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

bool platform_seek(std::FILE *file, uint64_t offset)
{
    return offset <= 0x7fffffffffffffffULL
           && _lseeki64(_fileno(file), static_cast<__int64>(offset), SEEK_SET) == static_cast<__int64>(offset);
}

std::FILE *platform_temp_file(std::string &path)
{
    char dir[MAX_PATH + 1], name[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof dir, dir);
    // With 0 as its number GetTempFileNameA picks a unique name and creates the file, so it exists
    // before fopen and has to be deleted if fopen fails.
    if (n == 0 || n >= sizeof dir || !GetTempFileNameA(dir, "dvr", 0, name)) {
        errno = ENOENT;
        return nullptr;
    }
    path = name;
    // The "N" keeps the file's handle from being inherited by workers, which are started with
    // inheritance on.
    std::FILE *file = std::fopen(name, "w+bN");
    if (!file)
        DeleteFileA(name);
    return file;
}
