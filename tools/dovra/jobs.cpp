// The parent of extract -j N. The inputs are walked as one process walks
// them; each file becomes tasks: a message file one, an mbox ranges of
// bytes, whose worker reads the messages that begin in its range
// (mbox_split.h), so that the parent never reads the messages themselves.
// Tasks are queued in input order and sent to the workers, two at a time
// each. Every task has a slot,
// in input order, that holds what its worker told until the slots before
// it are done; the oldest slot's frames are printed as they come, and the
// messages of an mbox are numbered then (PATH#N), in order. A worker that
// asks for the collections (GATE) is let through (GO) once its slot is the
// oldest: every message before its own is done, so pieces of split content
// are stored in input order, as one process stores them. A worker that
// ends in the middle of a task is told as the loss of the message it had
// begun, and the rest of its range (from just past that message's start)
// is queued again.
#include "jobs.h"

#include "job_frames.h"
#include "listing.h"
#include "progress.h"
#include "walk.h"

#include "embed/embed.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Tasks queued ahead of the workers, per worker.
constexpr size_t QUEUED_PER_WORKER = 4;
// Tasks sent to a worker at once: the next waits in its pipe, so that it
// never waits for the parent between messages.
constexpr size_t IN_FLIGHT = 2;

// An mbox is cut into ranges of this size, two a worker when it is small.
constexpr uint64_t RANGE_MIN = 4 << 20;
constexpr uint64_t RANGE_MAX = 8 << 20;
constexpr uint64_t TO_THE_END = UINT64_MAX;

// One file of the input: how its messages are named.
struct Source {
    std::string path;   // what the workers open
    std::string name;   // the name its messages are told under
    bool mbox;
    bool numbered;      // an mbox's messages are NAME#N
    unsigned long count = 0; // messages numbered so far, as printed
};

struct Task {
    uint64_t seq;
    size_t source;
    uint64_t offset;
    uint64_t length;    // TO_THE_END: to the end of the file
    uint64_t end;       // where it ends, for the progress line
    bool retried = false;
};

struct Record {
    FrameKind kind;
    std::string payload;
};

struct Slot {
    size_t source = SIZE_MAX; // none: a report of the walk
    std::string name;         // of the message being printed
    std::vector<Record> records;
    bool done = false;
    bool failed = false;
};

struct Worker {
    WorkerProcess *process = nullptr;
    bool ready = false;
    bool gated = false;         // waiting for GO
    std::deque<Task> tasks;     // sent, in order; the first is the one it reads
    uint64_t message_at = TO_THE_END; // where the message it reads began; none yet
    Clock::time_point deadline; // of that message
    Clock::time_point gated_at;
    std::string killed;         // why it was killed, when it was
    std::string incoming;
    bool busy() const { return !tasks.empty(); }
};

std::string bytes_text(uint64_t bytes)
{
    if (bytes % (uint64_t{1} << 30) == 0)
        return std::to_string(bytes >> 30) + "G";
    if (bytes % (uint64_t{1} << 20) == 0)
        return std::to_string(bytes >> 20) + "M";
    return std::to_string(bytes) + " bytes";
}

class Runner {
public:
    explicit Runner(const JobRun &run) : run_(run), workers_(run.options.count) {}

    // Walk's reader and reporter.
    bool read_file(const std::string &path, bool numbered);
    void note(const std::string &what, const std::string &reason);
    // Serves the workers until every task is done.
    void finish();
    bool failed() const { return failed_; }

private:
    void add_task(size_t source, uint64_t offset, uint64_t length, uint64_t end);
    bool split_mbox(size_t source, uint64_t size);
    Slot &slot(uint64_t seq) { return slots_[static_cast<size_t>(seq - head_)]; }
    std::string stderr_line(const std::string &what, const std::string &reason) const;
    void serve();
    void dispatch();
    bool start(Worker &w);
    void send_task(Worker &w, const Task &task);
    void take_frames(Worker &w);
    void frame(Worker &w, FrameKind kind, const char *payload, size_t size);
    void message_begins(Worker &w, uint64_t at, uint64_t task_end);
    void ended(Worker &w);
    void record(uint64_t seq, FrameKind kind, std::string payload);
    void apply(Slot &s, const Record &r);
    void advance();
    void let_through();
    void stop_all();
    bool busy() const;
    void say(const std::string &text);

    const JobRun &run_;
    std::vector<Worker> workers_;
    std::vector<Source> sources_;
    std::deque<Task> queue_;
    std::deque<Slot> slots_;
    uint64_t head_ = 0; // seq of slots_.front()
    bool failed_ = false;
    bool broken_ = false; // no worker can be started
    bool stopping_ = false;
    std::vector<std::string> spool_; // standard input's copies
};

std::string Runner::stderr_line(const std::string &what, const std::string &reason) const
{
    std::string text = "dovra: ";
    if (run_.stderr_escapes)
        escape_append(text, what.data(), what.size());
    else
        text += what;
    return text + ": " + reason + "\n";
}

void Runner::say(const std::string &text)
{
    run_.progress->clear();
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void Runner::note(const std::string &what, const std::string &reason)
{
    slots_.emplace_back();
    Slot &s = slots_.back();
    FrameOut f(FrameKind::stderr_line);
    f.text(stderr_line(what, reason));
    s.records.push_back({FrameKind::stderr_line, f.end().substr(FRAME_HEAD)});
    FrameOut entry(FrameKind::input);
    entry.text(what).text(reason).number(1);
    s.records.push_back({FrameKind::input, entry.end().substr(FRAME_HEAD)});
    s.done = s.failed = true;
    failed_ = true;
    advance();
}

void Runner::add_task(size_t source, uint64_t offset, uint64_t length, uint64_t end)
{
    uint64_t seq = head_ + slots_.size();
    slots_.emplace_back();
    slots_.back().source = source;
    slots_.back().name = sources_[source].name;
    queue_.push_back({seq, source, offset, length, end});
    while (!stopping_ && !broken_ && queue_.size() > QUEUED_PER_WORKER * workers_.size())
        serve();
}

// Ranges of bytes: each worker reads the messages that begin in its own
// (the parent reads nothing of them).
bool Runner::split_mbox(size_t source, uint64_t size)
{
    uint64_t range = size / (2 * workers_.size());
    range = range < RANGE_MIN ? RANGE_MIN : range > RANGE_MAX ? RANGE_MAX : range;
    for (uint64_t start = 0;; start += range) {
        if (start + range >= size || run_.interrupted()) {
            add_task(source, start, TO_THE_END, size);
            return true;
        }
        add_task(source, start, range, start + range);
    }
}

bool Runner::read_file(const std::string &path, bool numbered)
{
    std::string source = path;
    if (path == "-") {
        // Standard input is read whole into a file the workers can open,
        // removed at the end of the run.
        platform_binary_stdin();
        std::FILE *spool = platform_temp_file(source);
        if (!spool) {
            note("-", std::strerror(errno));
            return false;
        }
        spool_.push_back(source);
        std::vector<char> buffer(1 << 20);
        int error = 0;
        for (;;) {
            size_t got = run_.interrupted() ? 0 : platform_read_some(stdin, buffer.data(), buffer.size(), &error);
            if (got == 0)
                break;
            if (std::fwrite(buffer.data(), 1, got, spool) != got) {
                error = errno;
                break;
            }
        }
        if (std::fclose(spool) != 0 && !error)
            error = errno;
        if (error && !run_.interrupted()) {
            note("-", std::strerror(error));
            return false;
        }
    }
    std::FILE *file = platform_fopen(source.c_str(), "rb");
    if (!file) {
        note(path, std::strerror(errno));
        return false;
    }
    char head[5];
    size_t got = std::fread(head, 1, sizeof head, file);
    bool mbox = got == sizeof head && std::memcmp(head, "From ", 5) == 0;
    if (std::ferror(file)) {
        int e = errno;
        std::fclose(file);
        note(path, std::strerror(e));
        return false;
    }
    std::error_code ec;
    uintmax_t size = fs::file_size(source, ec);
    sources_.push_back({source, path, mbox, numbered});
    size_t index = sources_.size() - 1;
    bool ok = true;
    if (mbox && !ec)
        ok = split_mbox(index, static_cast<uint64_t>(size));
    else
        add_task(index, 0, TO_THE_END, ec ? 0 : static_cast<uint64_t>(size));
    std::fclose(file);
    return ok;
}

bool Runner::busy() const
{
    for (const Worker &w : workers_)
        if (w.busy())
            return true;
    return false;
}

bool Runner::start(Worker &w)
{
    w = Worker();
    w.process = worker_start(run_.worker_argv, run_.options.max_memory);
    if (!w.process) {
        broken_ = failed_ = true;
        say("dovra: " + run_.worker_argv[0] + ": cannot start a worker: " + std::strerror(errno) + "\n");
        return false;
    }
    return true;
}

void Runner::send_task(Worker &w, const Task &task)
{
    const Source &source = sources_[task.source];
    FrameOut f(FrameKind::task);
    f.text(source.path).number(task.offset).number(task.length).number(source.mbox ? 1 : 0).text(source.name);
    const std::string &bytes = f.end();
    if (w.tasks.empty()) {
        w.message_at = TO_THE_END;
        w.deadline = Clock::now() + std::chrono::seconds(run_.options.timeout);
    }
    w.tasks.push_back(task);
    if (!worker_send(w.process, bytes.data(), bytes.size()))
        worker_kill(w.process); // its end is seen as it ends
}

void Runner::dispatch()
{
    for (size_t round = 0; round < IN_FLIGHT; round++)
        for (Worker &w : workers_) {
            if (queue_.empty() || stopping_ || broken_)
                return;
            if (w.tasks.size() > round || !w.killed.empty())
                continue;
            if (!w.process && !start(w))
                return;
            Task task = queue_.front();
            queue_.pop_front();
            send_task(w, task);
        }
}

void Runner::record(uint64_t seq, FrameKind kind, std::string payload)
{
    Slot &s = slot(seq);
    Record r = {kind, std::move(payload)};
    if (seq == head_)
        apply(s, r);
    else
        s.records.push_back(std::move(r));
}

void Runner::apply(Slot &s, const Record &r)
{
    FrameIn in(r.payload.data(), r.payload.size());
    Listing &listing = *run_.listing;
    RunSummary &summary = *run_.summary;
    switch (r.kind) {
    case FrameKind::message: {
        Source &source = sources_[s.source];
        s.name = source.mbox && source.numbered ? source.name + "#" + std::to_string(++source.count) : source.name;
        summary.messages++;
        break;
    }
    case FrameKind::file: {
        std::string path = in.text();
        uint64_t size = in.number();
        std::string error;
        bool lost = in.maybe_text(error);
        bool incomplete = in.number() != 0;
        std::string part = in.text();
        listing.file(s.name, path.c_str(), size, lost ? error.c_str() : nullptr, incomplete, part.c_str());
        if (lost) {
            summary.failures++;
        } else {
            summary.files++;
            summary.incomplete += incomplete ? 1 : 0;
        }
        break;
    }
    case FrameKind::listed: {
        std::string file_name, type;
        bool named = in.maybe_text(file_name);
        type = in.text();
        uint64_t size = in.number();
        bool incomplete = in.number() != 0;
        std::string part = in.text();
        listing.listed(s.name, named ? file_name.c_str() : nullptr, type.c_str(), size, incomplete, part.c_str());
        summary.files++;
        summary.incomplete += incomplete ? 1 : 0;
        break;
    }
    case FrameKind::stored: {
        StoredPiece p;
        p.kind = in.text();
        p.id = in.text();
        p.collection = in.text();
        p.number = static_cast<int32_t>(static_cast<uint32_t>(in.number()));
        p.total = static_cast<int32_t>(static_cast<uint32_t>(in.number()));
        p.complete = in.number() != 0;
        uint64_t missing = in.number();
        for (uint64_t i = 0; i < missing && !in.bad(); i++)
            p.missing.push_back(static_cast<int32_t>(static_cast<uint32_t>(in.number())));
        listing.stored(s.name, p);
        summary.pieces_stored++;
        std::vector<std::string> &c = *run_.collections;
        if (std::find(c.begin(), c.end(), p.id) == c.end())
            c.push_back(p.id);
        break;
    }
    case FrameKind::input: {
        std::string input = in.text(), text = in.text();
        bool error = in.number() != 0;
        listing.input(input, text, error);
        summary.failures += error ? 1 : 0;
        break;
    }
    case FrameKind::piece: {
        std::string type = in.text(), id = in.text();
        int32_t number = static_cast<int32_t>(static_cast<uint32_t>(in.number()));
        int32_t total = static_cast<int32_t>(static_cast<uint32_t>(in.number()));
        uint64_t size = in.number();
        listing.piece(s.name, type.c_str(), id.c_str(), number, total, size);
        break;
    }
    case FrameKind::error:
        listing.error(s.name, in.text());
        summary.failures++;
        break;
    case FrameKind::stderr_line:
        say(in.text());
        break;
    case FrameKind::lost:
        say(stderr_line(s.name, r.payload));
        listing.error(s.name, s.name + ": " + r.payload);
        summary.failures++;
        break;
    default:
        break;
    }
}

// Pops the slots that are done from the front, printing what the next one
// holds so far.
void Runner::advance()
{
    while (!slots_.empty() && slots_.front().done) {
        slots_.pop_front();
        head_++;
        if (!slots_.empty()) {
            Slot &s = slots_.front();
            for (const Record &r : s.records)
                apply(s, r);
            s.records.clear();
        }
    }
    let_through();
}

void Runner::let_through()
{
    for (Worker &w : workers_) {
        if (w.busy() && w.gated && w.tasks.front().seq == head_) {
            w.gated = false;
            w.deadline += Clock::now() - w.gated_at; // the wait is not the message's time
            FrameOut go(FrameKind::go);
            const std::string &bytes = go.end();
            if (!worker_send(w.process, bytes.data(), bytes.size()))
                worker_kill(w.process);
        }
    }
}

// The worker goes on to the message at `at` (TO_THE_END: past the last one
// of its task, which ends at `task_end`), having done the one before.
void Runner::message_begins(Worker &w, uint64_t at, uint64_t task_end)
{
    if (w.message_at != TO_THE_END) {
        uint64_t end = at == TO_THE_END ? task_end : at;
        run_.progress->bytes_read(end > w.message_at ? end - w.message_at : 0);
        run_.progress->message_done();
    }
    w.message_at = at;
    w.deadline = Clock::now() + std::chrono::seconds(run_.options.timeout);
}

void Runner::frame(Worker &w, FrameKind kind, const char *payload, size_t size)
{
    if (kind == FrameKind::ready) {
        w.ready = true;
        return;
    }
    if (!w.busy()) {
        worker_kill(w.process); // a frame out of place: a worker gone wrong
        return;
    }
    uint64_t seq = w.tasks.front().seq;
    FrameIn in(payload, size);
    switch (kind) {
    case FrameKind::gate:
        w.gated = true;
        w.gated_at = Clock::now();
        let_through();
        return;
    case FrameKind::message:
        message_begins(w, in.number(), w.tasks.front().end);
        record(seq, kind, {});
        return;
    case FrameKind::done: {
        Slot &s = slot(seq);
        s.failed |= in.number() != 0;
        s.done = true;
        failed_ |= s.failed;
        w.gated = false;
        message_begins(w, TO_THE_END, w.tasks.front().end);
        w.tasks.pop_front();
        w.message_at = TO_THE_END;
        advance();
        return;
    }
    case FrameKind::file:
    case FrameKind::listed: {
        FrameIn fields(payload, size);
        std::string text;
        if (kind == FrameKind::listed) {
            run_.progress->file_written();
        } else {
            fields.text();
            fields.number();
            if (!fields.maybe_text(text))
                run_.progress->file_written(); // not lost
        }
        record(seq, kind, std::string(payload, size));
        return;
    }
    case FrameKind::piece:
    case FrameKind::stored:
    case FrameKind::input:
    case FrameKind::error:
    case FrameKind::stderr_line:
        record(seq, kind, std::string(payload, size));
        return;
    default:
        worker_kill(w.process);
    }
}

void Runner::take_frames(Worker &w)
{
    char buffer[1 << 16];
    size_t got = worker_receive(w.process, buffer, sizeof buffer);
    if (got == 0) {
        ended(w);
        return;
    }
    w.incoming.append(buffer, got);
    size_t at = 0;
    for (;;) {
        FrameKind kind;
        const char *payload;
        size_t size, used;
        bool broken;
        if (!frame_take(w.incoming.data() + at, w.incoming.size() - at, &kind, &payload, &size, &used, &broken)) {
            if (broken)
                worker_kill(w.process);
            break;
        }
        frame(w, kind, payload, size);
        at += used;
    }
    w.incoming.erase(0, at);
}

// Its output closed: it ended. The message it had begun is told as lost,
// and what its tasks hold past it goes back to the queue.
void Runner::ended(Worker &w)
{
    WorkerEnd end = worker_finish(w.process);
    w.process = nullptr;
    std::string killed = w.killed;
    w.killed.clear();
    w.incoming.clear();
    w.gated = false;
    if (!w.ready && !run_.interrupted()) {
        // It never started (exec failed): none will.
        broken_ = failed_ = true;
        say("dovra: " + run_.worker_argv[0] + ": a worker ended as it started (exit status "
            + std::to_string(end.exit_code) + ")\n");
    }
    if (!w.busy())
        return;
    std::deque<Task> tasks;
    tasks.swap(w.tasks);
    Task task = tasks.front();
    tasks.pop_front();
    if (run_.interrupted() || broken_) {
        slot(task.seq).done = true; // the rest will never come
        advance();
        return;
    }
    for (auto t = tasks.rbegin(); t != tasks.rend(); ++t)
        queue_.push_front(*t); // not begun
    if (w.message_at == TO_THE_END && !task.retried) {
        // It ended before its first message: that one goes again.
        task.retried = true;
        queue_.push_front(task);
        return;
    }
    std::string reason = killed;
    if (reason.empty() && end.signal)
        reason = "its worker crashed (signal " + std::to_string(end.signal) + ")";
    else if (reason.empty() && end.exit_code == 1)
        reason = run_.options.max_memory ? "stopped at the memory limit (" + bytes_text(run_.options.max_memory) + ")"
                                         : "its worker ran out of memory";
    else if (reason.empty())
        reason = "its worker crashed (exit status " + std::to_string(end.exit_code) + ")";
    record(task.seq, FrameKind::lost, reason);
    Slot &s = slot(task.seq);
    s.failed = failed_ = true;
    uint64_t lost_at = w.message_at;
    message_begins(w, TO_THE_END, task.end);
    // The messages after the lost one that begin in its range: its worker
    // finds the first.
    const Source &source = sources_[task.source];
    uint64_t task_end = task.length == TO_THE_END ? TO_THE_END : task.offset + task.length;
    if (source.mbox && lost_at != TO_THE_END && lost_at + 1 < task_end) {
        Task rest = task;
        rest.offset = lost_at + 1;
        rest.length = task_end == TO_THE_END ? TO_THE_END : task_end - rest.offset;
        rest.retried = false;
        queue_.push_front(rest);
        return;
    }
    s.done = true;
    advance();
}

void Runner::serve()
{
    if (run_.interrupted() && !stopping_)
        stop_all();
    dispatch();
    std::vector<WorkerProcess *> live;
    std::vector<Worker *> owner;
    for (Worker &w : workers_)
        if (w.process) {
            live.push_back(w.process);
            owner.push_back(&w);
        }
    if (live.empty()) {
        queue_.clear(); // no worker can be started, or the run stops
        return;
    }
    bool timed = run_.options.timeout > 0;
    int timeout_ms = 250; // the interrupt is looked at this often at least
    auto now = Clock::now();
    for (Worker *w : owner)
        if (timed && w->busy() && !w->gated && w->killed.empty()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(w->deadline - now).count() + 1;
            if (left < timeout_ms)
                timeout_ms = left < 0 ? 0 : static_cast<int>(left);
        }
    int i = worker_wait(live.data(), live.size(), timeout_ms);
    if (i >= 0)
        take_frames(*owner[static_cast<size_t>(i)]);
    if (!timed)
        return;
    now = Clock::now();
    for (Worker &w : workers_)
        if (w.process && w.busy() && !w.gated && w.killed.empty() && now >= w.deadline) {
            w.killed = "killed after " + std::to_string(run_.options.timeout) + " s";
            worker_kill(w.process);
        }
}

void Runner::stop_all()
{
    stopping_ = true;
    queue_.clear();
    for (Worker &w : workers_)
        if (w.process && w.busy())
            worker_interrupt(w.process);
}

void Runner::finish()
{
    while (busy() || (!queue_.empty() && !stopping_ && !broken_))
        serve();
    for (Worker &w : workers_)
        if (w.process) {
            worker_finish(w.process);
            w.process = nullptr;
        }
    for (const std::string &path : spool_)
        std::remove(path.c_str());
}

} // namespace

int jobs_run(const JobRun &run, const std::vector<std::string> &inputs)
{
    Runner runner(run);
    Walk walk = {
        [](void *context, const std::string &path, bool numbered) {
            return static_cast<Runner *>(context)->read_file(path, numbered);
        },
        [](void *context, const std::string &what, const std::string &reason) {
            static_cast<Runner *>(context)->note(what, reason);
        },
        run.interrupted, &runner};
    int status = 0;
    for (const std::string &input : inputs) {
        if (run.interrupted())
            break;
        if (!walk_input(walk, input))
            status = 1;
    }
    runner.finish();
    return runner.failed() ? 1 : status;
}
