// The frames the dovra command and its workers (extract -j N) send each
// other over the workers' standard input and output: a kind byte, the
// payload's length (4 bytes, little-endian), the payload. Numbers in a
// payload are 8 bytes little-endian, texts a length (4 bytes) and their
// bytes, a text that may be missing a flag byte before it.
//
//   to a worker     TASK  path, offset, length (~0: to the end), whether
//                         it is an mbox (whole messages), name
//                   GO    it may use the collections now
//   from a worker   READY started; MESSAGE a message begins (its offset);
//                   FILE, LISTED, PIECE, STORED, INPUT, ERROR the Listing
//                   calls of the message; STDERR a line for standard error; GATE it
//                   waits for GO before it uses the collections; DONE the
//                   task is done (failed flag)
#ifndef DOVRA_TOOL_JOB_FRAMES_H
#define DOVRA_TOOL_JOB_FRAMES_H

#include <cstddef>
#include <cstdint>
#include <string>

enum class FrameKind : unsigned char {
    task = 'T',
    go = 'G',
    ready = 'R',
    message = 'M',
    file = 'F',
    listed = 'L',
    piece = 'P',
    error = 'E',
    stored = 'O',
    input = 'I',
    stderr_line = 'S',
    gate = 'W',
    done = 'D',
    lost = 'K', // the parent's own, never sent: a message whose worker ended
};

// Frames are at most this long; a longer length is a broken stream.
constexpr uint32_t FRAME_PAYLOAD_MAX = 1u << 26;
constexpr size_t FRAME_HEAD = 5;

// A frame being made: its head first, the length filled in by end().
class FrameOut {
public:
    explicit FrameOut(FrameKind kind);
    FrameOut &number(uint64_t value);
    FrameOut &text(const char *data, size_t length);
    FrameOut &text(const std::string &value) { return text(value.data(), value.size()); }
    // A text that may be missing (null).
    FrameOut &maybe_text(const char *value);
    // The whole frame.
    const std::string &end();

private:
    std::string bytes_;
};

// Reads the fields of one payload in order; a field past its end reads as
// 0 or empty and sets bad().
class FrameIn {
public:
    FrameIn(const char *data, size_t size) : p_(data), end_(data + size) {}
    uint64_t number();
    std::string text();
    // False (and `value` empty) for a missing text.
    bool maybe_text(std::string &value);
    bool bad() const { return bad_; }

private:
    const char *p_;
    const char *end_;
    bool bad_ = false;
};

// The frame at the start of `buffer[0, size)`: its kind, payload and whole
// length in `*used`; false while it has not all arrived. `*broken` is set
// for a length past FRAME_PAYLOAD_MAX.
bool frame_take(const char *buffer, size_t size, FrameKind *kind, const char **payload, size_t *payload_size,
                size_t *used, bool *broken);

#endif
