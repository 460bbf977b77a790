// The command's writer. Each open file fills a block of its own, a window
// of OUTFILE_BUFFER bytes at a time; a full block is queued for the thread
// and the file goes on in a fresh one. Blocks are few (what is queued waits
// for one to come back), so memory stays bounded whatever the file's size.
// Between writes the thread makes unnamed files ahead in the output
// directory, so that opening a file costs the decoding thread nothing: it
// starts with the first block queued or the second file asked for in one
// directory (the first the library makes itself, and so learns how such
// files are named there).
#include "writer.h"

#include <cerrno>
#include <deque>
#include <memory>
#include <vector>

namespace {

enum : size_t { BLOCK = 512 << 10 };
// Blocks in use before a file waits for one to come back (more only while
// every block is some open file's own, with nothing queued to wait for).
enum { BLOCKS = 3 };
// Unnamed files made ahead, at most (and no more than were asked for in
// the directory so far, less one: few go unused when it changes often).
enum { AHEAD = 16 };

struct FileWrites {
    std::FILE *file;
    unsigned char *block; // the one being filled
    size_t fill;          // bytes in it so far
    int pending;          // blocks queued or being written
    int error;            // errno of the first write that failed
};

struct Job {
    FileWrites *writes;
    unsigned char *block;
    size_t count;
};

} // namespace

struct Writer {
    PlatformMonitor *monitor = nullptr;
    PlatformThread *thread = nullptr;
    bool stopping = false;
    std::deque<Job> queue;            // under the monitor
    std::vector<unsigned char *> free_blocks; // under the monitor
    int blocks = 0;                   // made so far
    int queued = 0;                   // blocks queued or being written
    std::vector<std::unique_ptr<FileWrites>> files; // the main thread's
    // Unnamed files made ahead (all under the monitor).
    PlatformDir *ahead_dir = nullptr;   // the directory they are made in
    std::vector<std::FILE *> ahead;     // made, not taken yet
    size_t asked = 0;                   // files asked for in ahead_dir
    bool making = false;                // the thread is making one now
    bool ahead_failed = false;          // none can be made there: none tried again
    // Who waits, so that nobody is woken for nothing (under the monitor).
    int main_waits = 0;
    bool thread_waits = false;
};

namespace {

void main_wait(Writer *w)
{
    w->main_waits++;
    platform_monitor_wait(w->monitor);
    w->main_waits--;
}

void thread_wait(Writer *w)
{
    w->thread_waits = true;
    platform_monitor_wait(w->monitor);
    w->thread_waits = false;
}

void wake_main(Writer *w)
{
    if (w->main_waits)
        platform_monitor_wake(w->monitor);
}

void wake_thread(Writer *w)
{
    if (w->thread_waits)
        platform_monitor_wake(w->monitor);
}

// All of `count` bytes, or false with errno set.
bool write_all(std::FILE *file, const unsigned char *bytes, size_t count)
{
    errno = 0;
    size_t done = count ? std::fwrite(bytes, 1, count, file) : 0;
    if (done == count)
        return true;
    if (!errno)
        errno = EIO;
    return false;
}

size_t ahead_wanted(const Writer *w)
{
    if (!w->ahead_dir || w->ahead_failed || w->asked < 2)
        return 0;
    return w->asked - 1 < size_t(AHEAD) ? w->asked - 1 : size_t(AHEAD);
}

// One unnamed file made ahead, with the monitor held (let go meanwhile).
void make_ahead(Writer *w)
{
    PlatformDir *dir = w->ahead_dir;
    w->making = true;
    platform_monitor_unlock(w->monitor);
    std::FILE *file = platform_open_unnamed_in(dir);
    platform_monitor_lock(w->monitor);
    w->making = false;
    if (file)
        w->ahead.push_back(file); // the directory stays while `making` (see drop_ahead)
    else
        w->ahead_failed = true;
    wake_main(w);
}

// What was made ahead goes (closed unnamed, it is gone), with the monitor
// held.
void drop_ahead(Writer *w)
{
    while (w->making)
        main_wait(w);
    for (std::FILE *file : w->ahead)
        std::fclose(file);
    w->ahead.clear();
    w->ahead_dir = nullptr;
    w->asked = 0;
    w->ahead_failed = false;
}

void writer_main(void *data)
{
    Writer *w = static_cast<Writer *>(data);
    platform_monitor_lock(w->monitor);
    for (;;) {
        if (w->queue.empty()) {
            if (w->stopping)
                break;
            if (w->ahead.size() < ahead_wanted(w))
                make_ahead(w);
            else
                thread_wait(w);
            continue;
        }
        Job job = w->queue.front();
        w->queue.pop_front();
        bool failed = job.writes->error != 0;
        platform_monitor_unlock(w->monitor);
        int error = 0;
        if (!failed && !write_all(job.writes->file, job.block, job.count))
            error = errno;
        platform_monitor_lock(w->monitor);
        if (error && !job.writes->error)
            job.writes->error = error;
        job.writes->pending--;
        w->queued--;
        w->free_blocks.push_back(job.block);
        wake_main(w);
    }
    platform_monitor_unlock(w->monitor);
}

// A block to fill: a free one, a new one, or one that comes back.
unsigned char *take_block(Writer *w)
{
    platform_monitor_lock(w->monitor);
    while (w->free_blocks.empty() && w->blocks >= BLOCKS && w->queued > 0)
        main_wait(w);
    unsigned char *block = nullptr;
    if (!w->free_blocks.empty()) {
        block = w->free_blocks.back();
        w->free_blocks.pop_back();
    }
    platform_monitor_unlock(w->monitor);
    if (!block) {
        block = new unsigned char[BLOCK];
        platform_monitor_lock(w->monitor);
        w->blocks++;
        platform_monitor_unlock(w->monitor);
    }
    return block;
}

// A block given back by the decoding thread, the only one that waits for
// blocks: nobody to wake.
void give_block(Writer *w, unsigned char *block)
{
    platform_monitor_lock(w->monitor);
    w->free_blocks.push_back(block);
    platform_monitor_unlock(w->monitor);
}

bool start_thread(Writer *w)
{
    if (!w->thread)
        w->thread = platform_thread_start(writer_main, w);
    return w->thread != nullptr;
}

// The file's block queued for the thread (started now if need be); false
// when no thread can be started, and the caller writes it itself.
bool queue_block(Writer *w, FileWrites *f)
{
    if (!start_thread(w))
        return false;
    platform_monitor_lock(w->monitor);
    w->queue.push_back({f, f->block, f->fill});
    f->pending++;
    w->queued++;
    wake_thread(w);
    platform_monitor_unlock(w->monitor);
    f->block = nullptr;
    f->fill = 0;
    return true;
}

FileWrites *find(Writer *w, std::FILE *file)
{
    for (const auto &f : w->files)
        if (f->file == file)
            return f.get();
    return nullptr;
}

unsigned char *take(void *host, std::FILE *file, unsigned char *bytes, size_t count)
{
    Writer *w = static_cast<Writer *>(host);
    FileWrites *f = find(w, file);
    if (!f) {
        w->files.push_back(std::unique_ptr<FileWrites>(new FileWrites{file, take_block(w), 0, 0, 0}));
        return w->files.back()->block;
    }
    (void)bytes; // always the window given last: f->block + f->fill
    f->fill += count;
    if (BLOCK - f->fill >= OUTFILE_BUFFER)
        return f->block + f->fill;
    if (!queue_block(w, f)) {
        if (!f->error && !write_all(file, f->block, f->fill))
            f->error = errno;
        f->fill = 0;
        return f->block;
    }
    f->block = take_block(w);
    return f->block;
}

int settle(void *host, std::FILE *file)
{
    Writer *w = static_cast<Writer *>(host);
    FileWrites *f = find(w, file);
    if (!f)
        return 0;
    platform_monitor_lock(w->monitor);
    bool behind = f->pending > 0;
    platform_monitor_unlock(w->monitor);
    // The last block: queued behind the others, or written here when
    // nothing of the file is queued (a small file never waits on the
    // thread).
    if (f->fill && (!behind || !queue_block(w, f))) {
        if (behind) {
            platform_monitor_lock(w->monitor);
            while (f->pending > 0)
                main_wait(w);
            platform_monitor_unlock(w->monitor);
        }
        if (!f->error && !write_all(file, f->block, f->fill))
            f->error = errno;
    }
    platform_monitor_lock(w->monitor);
    while (f->pending > 0)
        main_wait(w);
    int error = f->error;
    platform_monitor_unlock(w->monitor);
    if (f->block)
        give_block(w, f->block);
    for (auto it = w->files.begin(); it != w->files.end(); ++it)
        if (it->get() == f) {
            w->files.erase(it);
            break;
        }
    return error;
}

std::FILE *unnamed(void *host, PlatformDir *dir)
{
    Writer *w = static_cast<Writer *>(host);
    platform_monitor_lock(w->monitor);
    if (dir != w->ahead_dir) {
        drop_ahead(w);
        w->ahead_dir = dir;
    }
    w->asked++;
    std::FILE *file = nullptr;
    if (!w->ahead.empty()) {
        file = w->ahead.back();
        w->ahead.pop_back();
    }
    // The thread is woken when the files ahead run low, not for each one
    // taken: it makes them in a run.
    bool wanted = ahead_wanted(w) > 4 * w->ahead.size();
    if (wanted)
        wake_thread(w);
    platform_monitor_unlock(w->monitor);
    if (wanted && !start_thread(w)) {
        platform_monitor_lock(w->monitor);
        w->ahead_failed = true;
        platform_monitor_unlock(w->monitor);
    }
    return file;
}

void dir_closed(void *host, PlatformDir *dir)
{
    Writer *w = static_cast<Writer *>(host);
    platform_monitor_lock(w->monitor);
    if (dir == w->ahead_dir)
        drop_ahead(w);
    platform_monitor_unlock(w->monitor);
}

} // namespace

const OutputWrites WRITER_WRITES = {take, settle, unnamed, dir_closed};

Writer *writer_new()
{
    Writer *w = new Writer;
    w->monitor = platform_monitor_new();
    return w;
}

void writer_free(Writer *w)
{
    if (!w)
        return;
    if (w->thread) {
        platform_monitor_lock(w->monitor);
        w->stopping = true;
        wake_thread(w);
        platform_monitor_unlock(w->monitor);
        platform_thread_join(w->thread);
    }
    for (std::FILE *file : w->ahead)
        std::fclose(file);
    for (unsigned char *block : w->free_blocks)
        delete[] block;
    for (const auto &f : w->files)
        delete[] f->block;
    platform_monitor_free(w->monitor);
    delete w;
}
