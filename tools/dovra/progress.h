// The progress line on standard error: shown only when it is a terminal and
// the run has lasted a moment, redrawn at most four times a second, and
// cleared before anything else is printed and at the end. With the size of
// the whole input known, it shows how much of it is read and, after the
// first second, the time left at the pace so far.
#ifndef DOVRA_TOOL_PROGRESS_H
#define DOVRA_TOOL_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <cstdint>

class Progress {
public:
    Progress();

    void message_done() { messages_++; tick(); }
    void file_written() { files_++; tick(); }
    // Bytes of the inputs read (as they are on disk).
    void bytes_read(uint64_t count) { bytes_ += count; tick(); }
    // The size of all the inputs, when known before they are read.
    void set_total(uint64_t total) { total_ = total; }

    // Takes the line off the screen, before other output and at the end;
    // true if it was there.
    bool clear();
    // Draws the line again at once (after clear() said it was there).
    void restore() { draw(); }
    // Never shown (a worker of extract -j N: its parent shows the line).
    void off() { enabled_ = false; }

private:
    void tick();
    void draw();

    bool enabled_;
    bool shown_ = false;
    std::size_t width_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point next_draw_;
    uint64_t messages_ = 0;
    uint64_t files_ = 0;
    uint64_t bytes_ = 0;
    uint64_t total_ = 0; // 0: not known
};

#endif
