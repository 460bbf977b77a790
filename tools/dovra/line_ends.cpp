#include "line_ends.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t RAW_SIZE = 1 << 16;

} // namespace

void LineEnds::begin(bool enabled)
{
    mode_ = enabled ? Mode::undecided : Mode::lf;
    pos_ = end_ = 0;
    eof_ = false;
}

size_t LineEnds::read(Source source, void *data, unsigned char *dest, size_t size)
{
    // Once the first line showed bare LF ends, nothing is held back.
    if (mode_ == Mode::lf && pos_ == end_)
        return eof_ ? 0 : source(data, dest, size);
    if (raw_.size() != RAW_SIZE)
        raw_.resize(RAW_SIZE);
    size_t out = 0;
    while (out < size) {
        if (mode_ == Mode::lf) {
            // Bare LF ends: what is held goes on in one copy.
            size_t take = std::min(end_ - pos_, size - out);
            if (take == 0)
                break;
            std::memcpy(dest + out, raw_.data() + pos_, take);
            pos_ += take;
            out += take;
            continue;
        }
        // A carriage return is judged by the byte after it: keep two in hand.
        // What has been presented goes out before a read that may wait.
        if (end_ - pos_ < 2 && !eof_) {
            if (out > 0)
                break;
            std::memmove(raw_.data(), raw_.data() + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
            size_t got = source(data, raw_.data() + end_, RAW_SIZE - end_);
            if (got == 0)
                eof_ = true;
            end_ += got;
            continue;
        }
        if (pos_ == end_)
            break;
        const unsigned char *p = raw_.data() + pos_;
        size_t avail = end_ - pos_;
        size_t room = size - out;
        const void *nl = std::memchr(p, '\n', avail);
        size_t line = nl ? static_cast<size_t>(static_cast<const unsigned char *>(nl) - p) : avail;
        size_t take = line; // bytes before the LF that are given out
        if (!nl) {
            // A last carriage return waits for the byte after it.
            if (take > 0 && p[take - 1] == '\r' && !eof_ && mode_ != Mode::lf)
                take--;
        } else {
            bool cr = line > 0 && p[line - 1] == '\r';
            if (mode_ == Mode::undecided)
                mode_ = cr ? Mode::crlf : Mode::lf;
            if (mode_ == Mode::crlf && cr)
                take--;
        }
        if (!nl || take + 1 > room) {
            // Part of a line: never its CR before the LF, nor an unjudged CR.
            if (take > room)
                take = room;
            if (take == 0)
                break;
            std::memcpy(dest + out, p, take);
            out += take;
            pos_ += take;
            continue;
        }
        std::memcpy(dest + out, p, take);
        out += take;
        dest[out++] = '\n';
        pos_ += line + 1;
    }
    return out;
}
