// Message input for the dovra command: a file or standard input read through
// one large buffer, handed to the library either whole (one message) or, for
// an mbox file, one message at a time. Nothing is ever held whole in memory.
#ifndef DOVRA_TOOL_INPUT_H
#define DOVRA_TOOL_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// The size of the buffer an Input is given.
constexpr size_t INPUT_BUFFER_SIZE = 1 << 20;

class Input {
public:
    // Takes `file` (closed at the end unless it is standard input) and
    // reads it through `buffer`, which it has to itself while it lives.
    Input(std::FILE *file, std::vector<unsigned char> &buffer);
    ~Input();
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    // Whether the input begins with a "From " line.
    bool is_mbox();

    // Fills dest with up to `size` next bytes of the whole input, those
    // that have arrived (at least one); 0 only at its end.
    size_t read_all(unsigned char *dest, size_t size);

    // Mbox: moves past the "From " line that opens the next message; false
    // when the input has no more messages.
    bool mbox_next();
    // Mbox: fills dest[0, size) with the next bytes of the current message,
    // unquoting ">From " lines; fewer only at the message's end.
    size_t mbox_read(unsigned char *dest, size_t size);
    // Mbox: discards what the current message has left.
    void mbox_skip_rest();

    // Whether the input is empty (waits for its first byte).
    bool empty();

    // Bytes read from the file so far.
    uint64_t bytes_in() const { return taken_; }

    // The errno of a failed read, or 0.
    int error() const { return error_; }

    // How many bytes of the file have been taken (read and not buffered).
    uint64_t consumed() const { return taken_ - (end_ - pos_); }

private:
    // Makes at least `want` bytes available at pos_ unless the input ends
    // first; returns how many are available.
    size_t fill(size_t want);
    // One read into dest; 0 (the end, or an error) sets eof_.
    size_t read_some(unsigned char *dest, size_t size);
    const unsigned char *data() const { return buffer_.data() + pos_; }

    std::FILE *file_;
    std::vector<unsigned char> &buffer_;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool eof_ = false;
    int error_ = 0;
    uint64_t taken_ = 0;         // bytes read from the file
    bool line_start_ = true;     // mbox: the next byte begins a line
    bool message_done_ = true;   // mbox: the current message has ended
};

#endif
