#include "input.h"

#include "platform/command.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr size_t FROM_LEN = 5; // "From "

bool is_from(const unsigned char *p)
{
    return std::memcmp(p, "From ", FROM_LEN) == 0;
}

} // namespace

Input::Input(std::FILE *file, std::vector<unsigned char> &buffer) : file_(file), buffer_(buffer)
{
    buffer_.resize(INPUT_BUFFER_SIZE);
    // All reads are large and go through buffer_ or straight to the caller.
    if (file_ != stdin)
        std::setvbuf(file_, nullptr, _IONBF, 0);
}

Input::~Input()
{
    if (file_ != stdin)
        std::fclose(file_);
}

size_t Input::fill(size_t want)
{
    size_t have = end_ - pos_;
    if (have >= want || eof_)
        return have;
    if (pos_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + pos_, have);
        pos_ = 0;
        end_ = have;
    }
    // Reads return what has arrived; read on until `want` is there.
    while (end_ - pos_ < want && !eof_ && end_ < buffer_.size())
        end_ += read_some(buffer_.data() + end_, buffer_.size() - end_);
    return end_ - pos_;
}

size_t Input::read_some(unsigned char *dest, size_t size)
{
    int error;
    size_t got = platform_read_some(file_, dest, size, &error);
    taken_ += got;
    if (got == 0) {
        eof_ = true;
        error_ = error;
    }
    return got;
}

bool Input::is_mbox()
{
    return fill(FROM_LEN) >= FROM_LEN && is_from(data());
}

size_t Input::read_all(unsigned char *dest, size_t size)
{
    // What has arrived is handed on at once. Small requests (the library
    // asks for its buffer's size) are served from our buffer, refilled up
    // to a megabyte at a time; large ones are read into the caller's memory.
    if (end_ == pos_ && !eof_) {
        if (size >= buffer_.size() / 2)
            return read_some(dest, size);
        fill(1);
    }
    size_t out = std::min(end_ - pos_, size);
    std::memcpy(dest, data(), out);
    pos_ += out;
    return out;
}

bool Input::mbox_next()
{
    if (fill(1) == 0)
        return false;
    // The input is at a "From " line (its start, or where the last message
    // ended): it is the mbox's, not the message's.
    for (;;) {
        size_t have = fill(1);
        if (have == 0)
            break;
        const void *nl = std::memchr(data(), '\n', have);
        if (nl) {
            pos_ = static_cast<size_t>(static_cast<const unsigned char *>(nl) - buffer_.data()) + 1;
            break;
        }
        pos_ = end_;
    }
    line_start_ = true;
    message_done_ = false;
    return true;
}

size_t Input::mbox_read(unsigned char *dest, size_t size)
{
    size_t out = 0;
    while (out < size && !message_done_) {
        if (line_start_) {
            // What has been read goes out before a read that may wait.
            if (out > 0 && end_ - pos_ < 2 + FROM_LEN && !eof_)
                break;
            size_t have = fill(2 + FROM_LEN);
            if (have == 0) {
                message_done_ = true;
                break;
            }
            const unsigned char *p = data();
            size_t blank = p[0] == '\n' ? 1 : (have >= 2 && p[0] == '\r' && p[1] == '\n') ? 2 : 0;
            if (blank) {
                // An empty line before a "From " line, or at the end of the
                // input, separates messages and belongs to neither.
                if (have == blank || (have >= blank + FROM_LEN && is_from(p + blank))) {
                    pos_ += blank;
                    message_done_ = true;
                    break;
                }
            } else if (p[0] == '>') {
                // mboxrd quoting: ">>From " was ">From ". A run of '>' longer
                // than the buffer is left as it is.
                size_t run = 1;
                for (;;) {
                    while (run < have && p[run] == '>')
                        run++;
                    if (run < have || eof_ || have == buffer_.size())
                        break;
                    have = fill(have + 1);
                    p = data();
                }
                if (have >= run + FROM_LEN && is_from(p + run))
                    pos_++;
            }
            line_start_ = false;
        }
        size_t have = fill(1);
        if (have == 0) {
            message_done_ = true;
            break;
        }
        const unsigned char *p = data();
        size_t take = std::min(have, size - out);
        if (const void *nl = std::memchr(p, '\n', take)) {
            take = static_cast<size_t>(static_cast<const unsigned char *>(nl) - p) + 1;
            line_start_ = true;
        }
        std::memcpy(dest + out, p, take);
        pos_ += take;
        out += take;
    }
    return out;
}

void Input::mbox_skip_rest()
{
    static unsigned char sink[1 << 16];
    while (mbox_read(sink, sizeof sink) > 0) {
    }
}
