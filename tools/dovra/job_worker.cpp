// The worker of extract -j N: tasks from standard input, one message each,
// and what the message gives as frames on standard output, each frame
// sent as soon as it is made, so that a worker killed in the middle has
// told of every file it finished.
#include "jobs.h"

#include "input.h"
#include "job_frames.h"
#include "listing.h"
#include "mbox_split.h"

#include "embed/embed.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// The worker's ends of its pipes, one per process.
bool serving = false;
bool (*stopped)() = nullptr;    // the run was interrupted
std::string incoming;           // bytes from the parent not yet taken
std::string next_task;          // a task that came while the gate was waited at
bool has_next_task = false;
bool granted = false;           // the current message may use the collections

void send(FrameOut &frame)
{
    const std::string &bytes = frame.end();
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
        std::_Exit(1); // the parent is gone
}

// The next frame from the parent, false at the end of its input. A read
// that a signal cut short is tried again.
bool receive(FrameKind *kind, std::string &payload)
{
    for (;;) {
        const char *data;
        size_t size, used;
        bool broken;
        if (frame_take(incoming.data(), incoming.size(), kind, &data, &size, &used, &broken)) {
            payload.assign(data, size);
            incoming.erase(0, used);
            return true;
        }
        if (broken)
            return false;
        char buffer[1 << 16];
        int error;
        size_t got = platform_read_some(stdin, buffer, sizeof buffer, &error);
        if (got == 0 && (error != EINTR || stopped()))
            return false;
        incoming.append(buffer, got);
    }
}

class Forward : public ListingForward {
public:
    void file(const char *path, uint64_t size, const char *error, bool incomplete, const char *part) override
    {
        FrameOut f(FrameKind::file);
        send(f.text(path, std::strlen(path)).number(size).maybe_text(error).number(incomplete ? 1 : 0)
                 .text(part, std::strlen(part)));
    }
    void listed(const char *name, const char *type, uint64_t size, bool incomplete, const char *part) override
    {
        FrameOut f(FrameKind::listed);
        send(f.maybe_text(name).text(type, std::strlen(type)).number(size).number(incomplete ? 1 : 0)
                 .text(part, std::strlen(part)));
    }
    void stored(const StoredPiece &p) override
    {
        FrameOut f(FrameKind::stored);
        f.text(p.kind).text(p.id).text(p.collection).number(static_cast<uint32_t>(p.number))
            .number(static_cast<uint32_t>(p.total)).number(p.complete ? 1 : 0).number(p.missing.size());
        for (int32_t n : p.missing)
            f.number(static_cast<uint32_t>(n));
        send(f);
    }
    void input(const std::string &input, const std::string &text, bool error) override
    {
        FrameOut f(FrameKind::input);
        send(f.text(input).text(text).number(error ? 1 : 0));
    }
    void piece(const char *type, const char *id, int32_t number, int32_t total, uint64_t size) override
    {
        FrameOut f(FrameKind::piece);
        send(f.text(type, std::strlen(type)).text(id, std::strlen(id)).number(static_cast<uint32_t>(number))
                 .number(static_cast<uint32_t>(total)).number(size));
    }
    void error(const std::string &text) override
    {
        FrameOut f(FrameKind::error);
        send(f.text(text));
    }
};

Forward forward;

// As the library's own allocations do when memory runs out (the exit status
// the parent takes for a worker that reached its memory limit).
void out_of_memory()
{
    std::_Exit(1);
}

std::vector<unsigned char> input_buffer;

// One task: a message file, or the messages of an mbox that begin in a
// range of it (the first found here: the range is cut anywhere), each
// announced before it is read. The last may run past the range's end.
bool run_task(const JobWorker &worker, const std::string &payload)
{
    FrameIn in(payload.data(), payload.size());
    std::string path = in.text();
    uint64_t offset = in.number();
    uint64_t length = in.number();
    bool mbox = in.number() != 0;
    std::string name = in.text();
    if (in.bad())
        return false;
    uint64_t end = length == UINT64_MAX ? UINT64_MAX : offset + length;
    std::FILE *file = platform_fopen(path.c_str(), "rb");
    int error = file ? 0 : errno;
    uint64_t first = 0;
    if (file && mbox) {
        first = mbox_message_from(file, offset, &error);
        if (!error && first >= end) {
            std::fclose(file);
            return true; // inside a message of the range before
        }
    }
    if (!error && !platform_seek(file, first))
        error = errno ? errno : EIO;
    if (error) {
        worker.report(worker.context, name, std::strerror(error));
        if (file)
            std::fclose(file);
        return false;
    }
    Input input(file, input_buffer);
    if (!mbox) {
        FrameOut begins(FrameKind::message);
        send(begins.number(0));
        worker.message(worker.context, input, false, name);
    } else {
        while (!worker.interrupted()) {
            uint64_t at = first + input.consumed();
            if (at >= end || !input.mbox_next() || input.error())
                break;
            FrameOut begins(FrameKind::message);
            send(begins.number(at));
            worker.message(worker.context, input, true, name);
            input.mbox_skip_rest();
        }
    }
    if (input.error() && !worker.interrupted()) {
        worker.report(worker.context, name, std::strerror(input.error()));
        return false;
    }
    return true;
}

} // namespace

ListingForward *jobs_forward()
{
    return &forward;
}

void jobs_gate(void *)
{
    if (granted)
        return;
    FrameOut gate(FrameKind::gate);
    send(gate);
    FrameKind kind;
    std::string payload;
    while (receive(&kind, payload)) {
        if (kind == FrameKind::go) {
            granted = true;
            return;
        }
        if (kind == FrameKind::task) {
            // The parent sends the next task ahead: it waits its turn.
            next_task = payload;
            has_next_task = true;
        }
    }
    if (!stopped())
        std::_Exit(1); // the parent is gone
}

int jobs_serve(const JobWorker &worker)
{
    serving = true;
    stopped = worker.interrupted;
    std::set_new_handler(out_of_memory);
    worker_binary_stdio();
    FrameOut ready(FrameKind::ready);
    send(ready);
    FrameKind kind;
    std::string payload;
    for (;;) {
        if (worker.interrupted())
            break;
        if (has_next_task) {
            kind = FrameKind::task;
            payload.swap(next_task);
            has_next_task = false;
        } else if (!receive(&kind, payload)) {
            break;
        }
        if (kind != FrameKind::task)
            continue;
        granted = false;
        *worker.failed = false;
        bool read = run_task(worker, payload);
        FrameOut done(FrameKind::done);
        send(done.number(*worker.failed || !read ? 1 : 0));
    }
    return 0;
}

void jobs_write_stderr(const std::string &line)
{
    if (serving) {
        FrameOut f(FrameKind::stderr_line);
        send(f.text(line));
    } else {
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
}
