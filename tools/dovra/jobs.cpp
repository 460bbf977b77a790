// The parent of extract -j N. The inputs are walked as one process walks
// them; each message becomes a task (a file, an offset, a length and the
// message's name), queued in input order and handed to the next idle
// worker. Every task has a slot, in input order, that holds what its worker
// told until the slots before it are done; the oldest slot's frames are
// printed as they come. A worker that asks for the collections (GATE) is
// let through (GO) once its slot is the oldest: every message before it is
// done, so pieces of split content are stored in input order, as one
// process stores them.
#include "jobs.h"

#include "job_frames.h"
#include "listing.h"
#include "mbox_split.h"
#include "progress.h"
#include "walk.h"

#include "platform/command.h"
#include "platform/platform.h"
#include "platform/workers.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Windows waits on at most 64 handles at once.
constexpr unsigned JOBS_MAX = 64;
// Tasks queued ahead of the workers, per worker.
constexpr size_t QUEUED_PER_WORKER = 4;
// Tasks sent to a worker at once: the next waits in its pipe, so that it
// never waits for the parent between messages.
constexpr size_t IN_FLIGHT = 2;

struct Task {
    uint64_t seq;
    std::string path;
    uint64_t offset;
    uint64_t length; // UINT64_MAX: to the end of the file
    uint64_t size;   // for the progress line
};

struct Record {
    FrameKind kind;
    std::string payload;
};

struct Slot {
    std::string name;
    std::vector<Record> records;
    bool done = false;
    bool failed = false;
};

struct Worker {
    WorkerProcess *process = nullptr;
    bool ready = false;
    bool gated = false;         // waiting for GO
    std::deque<Task> tasks;     // sent, in order; the first is the one it reads
    Clock::time_point deadline; // of the first
    bool busy() const { return !tasks.empty(); }
    Clock::time_point gated_at;
    std::string killed;         // why it was killed, when it was
    std::string incoming;
};

// "45", "30s", "15m", "2h": seconds.
bool take_seconds(const std::string &text, long long *seconds)
{
    std::string digits = text;
    long long unit = 1;
    if (!digits.empty() && (digits.back() == 's' || digits.back() == 'm' || digits.back() == 'h')) {
        unit = digits.back() == 'h' ? 3600 : digits.back() == 'm' ? 60 : 1;
        digits.pop_back();
    }
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *seconds = std::stoll(digits) * unit;
    return true;
}

// "512", "64K", "200M", "2G": bytes.
bool take_bytes(const std::string &text, uint64_t *bytes)
{
    std::string digits = text;
    int shift = 0;
    if (!digits.empty() && std::strchr("KkMmGg", digits.back())) {
        char u = static_cast<char>(digits.back() | 0x20);
        shift = u == 'k' ? 10 : u == 'm' ? 20 : 30;
        digits.pop_back();
    }
    if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *bytes = std::stoull(digits) << shift;
    return true;
}

bool is_count(const char *text)
{
    return *text && std::strlen(text) <= 3 && std::strspn(text, "0123456789") == std::strlen(text);
}

// The workers when -j gives no number: as many as there are processors,
// up to 8 (see tools/dovra/README.md, "Workers").
unsigned default_count()
{
    unsigned cores = platform_cores();
    return cores < 8 ? cores : 8;
}

std::string seconds_text(long long seconds)
{
    return std::to_string(seconds) + " s";
}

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

    // Walk's reader, through `context`.
    bool read_file(const std::string &path, bool numbered);
    void note(const std::string &what, const std::string &reason);
    // Serves the workers until every task is done.
    void finish();
    bool failed() const { return failed_; }

private:
    void add_task(const std::string &path, uint64_t offset, uint64_t length, uint64_t size, const std::string &name);
    Slot &slot(uint64_t seq) { return slots_[static_cast<size_t>(seq - head_)]; }
    void line(Slot &s, const std::string &what, const std::string &reason);
    void serve();
    void dispatch();
    bool start(Worker &w);
    void take_frames(Worker &w);
    void frame(Worker &w, FrameKind kind, const char *payload, size_t size);
    void ended(Worker &w);
    void record(uint64_t seq, FrameKind kind, std::string payload);
    void apply(const std::string &name, const Record &r);
    void advance();
    void let_through();
    void stop_all();
    bool busy() const;

    const JobRun &run_;
    std::vector<Worker> workers_;
    std::deque<Task> queue_;
    std::deque<Slot> slots_;
    uint64_t head_ = 0; // seq of slots_.front()
    bool failed_ = false;
    bool broken_ = false; // no worker can be started
    bool stopping_ = false;
    std::vector<std::string> spool_; // standard input's copies
};

void Runner::line(Slot &s, const std::string &what, const std::string &reason)
{
    std::string text = "dovra: ";
    if (run_.stderr_escapes)
        escape_append(text, what.data(), what.size());
    else
        text += what;
    text += ": " + reason + "\n";
    FrameOut f(FrameKind::stderr_line);
    f.text(text);
    const std::string &bytes = f.end();
    s.records.push_back({FrameKind::stderr_line, bytes.substr(FRAME_HEAD)});
}

void Runner::note(const std::string &what, const std::string &reason)
{
    slots_.emplace_back();
    Slot &s = slots_.back();
    line(s, what, reason);
    s.done = s.failed = true;
    advance();
}

void Runner::add_task(const std::string &path, uint64_t offset, uint64_t length, uint64_t size,
                      const std::string &name)
{
    uint64_t seq = head_ + slots_.size();
    slots_.emplace_back();
    slots_.back().name = name;
    queue_.push_back({seq, path, offset, length, size});
    while (!stopping_ && queue_.size() > QUEUED_PER_WORKER * workers_.size())
        serve();
}

bool Runner::read_file(const std::string &path, bool numbered)
{
    std::string source = path, name = path;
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
        note(name, std::strerror(errno));
        return false;
    }
    char head[5];
    size_t got = std::fread(head, 1, sizeof head, file);
    bool mbox = got == sizeof head && std::memcmp(head, "From ", 5) == 0;
    if (std::ferror(file)) {
        int e = errno;
        std::fclose(file);
        note(name, std::strerror(e));
        return false;
    }
    if (!mbox) {
        std::fclose(file);
        std::error_code ec;
        uintmax_t size = fs::file_size(source, ec);
        add_task(source, 0, UINT64_MAX, ec ? 0 : static_cast<uint64_t>(size), name);
        return true;
    }
    std::rewind(file);
    // The messages are queued as they are found; the scan goes on between.
    struct Found {
        Runner *runner;
        const std::string *source, *name;
        bool numbered;
        unsigned long n;
    } found = {this, &source, &name, numbered, 0};
    MboxSplit split = {
        [](void *context, uint64_t offset, uint64_t length) {
            Found *f = static_cast<Found *>(context);
            f->n++;
            f->runner->add_task(*f->source, offset, length, length,
                                f->numbered ? *f->name + "#" + std::to_string(f->n) : *f->name);
        },
        run_.interrupted, &found};
    int error = mbox_split(file, split);
    std::fclose(file);
    if (error && !run_.interrupted()) {
        note(name, std::strerror(error));
        return false;
    }
    return true;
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
        broken_ = true;
        failed_ = true;
        std::string text = "dovra: " + run_.worker_argv[0] + ": cannot start a worker: " + std::strerror(errno) + "\n";
        run_.progress->clear();
        std::fwrite(text.data(), 1, text.size(), stderr);
        return false;
    }
    return true;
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
            FrameOut f(FrameKind::task);
            f.text(task.path).number(task.offset).number(task.length).text(slot(task.seq).name);
            const std::string &bytes = f.end();
            if (w.tasks.empty())
                w.deadline = Clock::now() + std::chrono::seconds(run_.options.timeout);
            w.tasks.push_back(task);
            if (!worker_send(w.process, bytes.data(), bytes.size()))
                worker_kill(w.process); // its end is seen as it ends
        }
}

void Runner::record(uint64_t seq, FrameKind kind, std::string payload)
{
    Slot &s = slot(seq);
    Record r = {kind, std::move(payload)};
    if (seq == head_)
        apply(s.name, r);
    else
        s.records.push_back(std::move(r));
}

void Runner::apply(const std::string &name, const Record &r)
{
    FrameIn in(r.payload.data(), r.payload.size());
    Listing &listing = *run_.listing;
    switch (r.kind) {
    case FrameKind::file: {
        std::string path = in.text();
        uint64_t size = in.number();
        std::string error;
        bool lost = in.maybe_text(error);
        listing.file(name, path.c_str(), size, lost ? error.c_str() : nullptr);
        break;
    }
    case FrameKind::listed: {
        std::string file_name, type;
        bool named = in.maybe_text(file_name);
        type = in.text();
        uint64_t size = in.number();
        listing.listed(name, named ? file_name.c_str() : nullptr, type.c_str(), size);
        break;
    }
    case FrameKind::piece: {
        std::string type = in.text(), id = in.text();
        int32_t number = static_cast<int32_t>(static_cast<uint32_t>(in.number()));
        int32_t total = static_cast<int32_t>(static_cast<uint32_t>(in.number()));
        uint64_t size = in.number();
        listing.piece(name, type.c_str(), id.c_str(), number, total, size);
        break;
    }
    case FrameKind::error:
        listing.error(name, in.text());
        break;
    case FrameKind::stderr_line: {
        std::string text = in.text();
        run_.progress->clear();
        std::fwrite(text.data(), 1, text.size(), stderr);
        break;
    }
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
                apply(s.name, r);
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
            if (run_.options.timeout > 0)
                w.deadline += Clock::now() - w.gated_at; // the wait is not the message's time
            FrameOut go(FrameKind::go);
            const std::string &bytes = go.end();
            if (!worker_send(w.process, bytes.data(), bytes.size()))
                worker_kill(w.process);
        }
    }
}

void Runner::frame(Worker &w, FrameKind kind, const char *payload, size_t size)
{
    switch (kind) {
    case FrameKind::ready:
        w.ready = true;
        return;
    case FrameKind::gate:
        if (!w.busy())
            break;
        w.gated = true;
        w.gated_at = Clock::now();
        let_through();
        return;
    case FrameKind::done: {
        if (!w.busy())
            break;
        FrameIn in(payload, size);
        Slot &s = slot(w.tasks.front().seq);
        s.failed = in.number() != 0;
        s.done = true;
        failed_ |= s.failed;
        w.gated = false;
        run_.progress->bytes_read(w.tasks.front().size);
        run_.progress->message_done();
        w.tasks.pop_front();
        w.deadline = Clock::now() + std::chrono::seconds(run_.options.timeout);
        advance();
        return;
    }
    case FrameKind::file:
    case FrameKind::listed:
    case FrameKind::piece:
    case FrameKind::error:
    case FrameKind::stderr_line:
        if (!w.busy())
            break;
        if (kind == FrameKind::listed || (kind == FrameKind::file && size > 0 && payload[size - 1] == '\0'))
            run_.progress->file_written();
        record(w.tasks.front().seq, kind, std::string(payload, size));
        return;
    default:
        break;
    }
    worker_kill(w.process); // a frame out of place: a worker gone wrong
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

// Its output closed: it ended. A message it had is told as lost.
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
        std::string text = "dovra: " + run_.worker_argv[0] + ": a worker ended as it started (exit status "
                           + std::to_string(end.exit_code) + ")\n";
        run_.progress->clear();
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
    if (!w.busy())
        return;
    // The first was being read; those behind it were not begun.
    Task task = w.tasks.front();
    w.tasks.pop_front();
    while (!w.tasks.empty() && !stopping_) {
        queue_.push_front(w.tasks.back());
        w.tasks.pop_back();
    }
    w.tasks.clear();
    Slot &s = slot(task.seq);
    if (!run_.interrupted()) {
        std::string reason = killed;
        if (reason.empty() && end.signal)
            reason = "its worker crashed (signal " + std::to_string(end.signal) + ")";
        else if (reason.empty() && end.exit_code == 1)
            reason = run_.options.max_memory ? "stopped at the memory limit (" + bytes_text(run_.options.max_memory) + ")"
                                             : "its worker ran out of memory";
        else if (reason.empty())
            reason = "its worker crashed (exit status " + std::to_string(end.exit_code) + ")";
        Slot before;
        line(before, s.name, reason);
        for (Record &r : before.records)
            record(task.seq, r.kind, r.payload);
        FrameOut entry(FrameKind::error);
        entry.text(s.name + ": " + reason);
        record(task.seq, FrameKind::error, entry.end().substr(FRAME_HEAD));
    }
    s.done = s.failed = true;
    failed_ = true;
    run_.progress->bytes_read(task.size);
    run_.progress->message_done();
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
    int timeout_ms = -1;
    auto now = Clock::now();
    for (Worker *w : owner)
        if (w->busy() && !w->gated && run_.options.timeout > 0 && w->killed.empty()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(w->deadline - now).count() + 1;
            int ms = left < 0 ? 0 : left > 60000 ? 60000 : static_cast<int>(left);
            if (timeout_ms < 0 || ms < timeout_ms)
                timeout_ms = ms;
        }
    if (timeout_ms < 0 || timeout_ms > 250)
        timeout_ms = 250; // the interrupt is looked at this often at least
    int i = worker_wait(live.data(), live.size(), timeout_ms);
    if (i >= 0)
        take_frames(*owner[static_cast<size_t>(i)]);
    now = Clock::now();
    for (Worker &w : workers_)
        if (w.process && w.busy() && !w.gated && run_.options.timeout > 0 && w.killed.empty() && now >= w.deadline) {
            w.killed = "killed after " + seconds_text(run_.options.timeout);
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

bool jobs_is_option(const std::string &arg)
{
    for (const char *name : {"--jobs", "--timeout", "--max-memory"})
        if (arg == name || arg.compare(0, std::strlen(name) + 1, std::string(name) + "=") == 0)
            return true;
    return arg.compare(0, 2, "-j") == 0 || arg == "--worker";
}

std::string jobs_take_option(int argc, char **argv, int &i, JobOptions &options)
{
    std::string arg = argv[i];
    if (arg == "--worker") {
        options.worker = true;
        return {};
    }
    std::string name = arg.compare(0, 2, "-j") == 0 ? "-j" : arg.substr(0, arg.find('='));
    std::string value;
    bool given = true;
    if (name == "-j" && arg.size() > 2)
        value = arg.substr(2);
    else if (arg.size() > name.size())
        value = arg.substr(name.size() + 1);
    else if (i + 1 < argc && (name != "-j" || is_count(argv[i + 1])))
        value = argv[++i];
    else
        given = false;
    if (name == "-j" || name == "--jobs") {
        if (!given && name == "-j") {
            options.count = default_count();
            return {};
        }
        if (!is_count(value.c_str()) || std::stoul(value) < 1 || std::stoul(value) > JOBS_MAX)
            return name + " takes a number of workers from 1 to " + std::to_string(JOBS_MAX) + ", not '" + value + "'";
        options.count = static_cast<unsigned>(std::stoul(value));
        return {};
    }
    if (!given)
        return "option " + name + " needs a value";
    if (name == "--timeout" && !take_seconds(value, &options.timeout))
        return "--timeout takes seconds such as 60, 90s or 5m (0: none), not '" + value + "'";
    if (name == "--max-memory" && !take_bytes(value, &options.max_memory))
        return "--max-memory takes a size such as 512M or 2G (0: none), not '" + value + "'";
    return {};
}

std::vector<std::string> jobs_worker_argv(int argc, char **argv)
{
    std::vector<std::string> args = {platform_self_path(argv[0]), argv[1], "--worker"};
    for (int i = 2; i < argc; i++)
        args.push_back(argv[i]);
    return args;
}

int jobs_run(const JobRun &run, const std::vector<std::string> &inputs)
{
    Runner runner(run);
    Walk walk = {
        [](void *context, const std::string &path, bool numbered) {
            return static_cast<Runner *>(context)->read_file(path, numbered);
        },
        nullptr, run.interrupted, &runner};
    static Runner *reporting;
    reporting = &runner;
    walk.report = [](const std::string &what, const std::string &reason) { reporting->note(what, reason); };
    int status = 0;
    for (const std::string &input : inputs) {
        if (run.interrupted())
            break;
        if (!walk_input(walk, input))
            status = 1;
    }
    runner.finish();
    reporting = nullptr;
    return runner.failed() ? 1 : status;
}
