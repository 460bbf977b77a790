#include "input.h"

#include "embed/embed.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr size_t FROM_LEN = 5; // "From "
constexpr size_t DIRECT_READ = 1 << 16;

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

bool Input::empty()
{
    return fill(1) == 0;
}

size_t Input::read_all(unsigned char *dest, size_t size)
{
    // What has arrived is handed on at once. Small requests are served from
    // our buffer, refilled up to a megabyte at a time; large ones (the
    // library asks for its buffer's size) are read into the caller's memory.
    if (end_ == pos_ && !eof_) {
        if (size >= DIRECT_READ)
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

namespace {

// Where "From " first occurs in p[0, n), or n: candidates are the places
// with an 'F' and a blank four bytes on, sixteen at a time.
size_t find_from(const unsigned char *p, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i f = _mm_set1_epi8('F'), blank = _mm_set1_epi8(' ');
    for (; i + 16 + FROM_LEN - 1 <= n; i += 16) {
        __m128i first = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)), f);
        __m128i last = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + FROM_LEN - 1)), blank);
        for (unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(first, last))); m; m &= m - 1) {
            size_t at = i + static_cast<size_t>(__builtin_ctz(m));
            if (std::memcmp(p + at + 1, "rom", 3) == 0)
                return at;
        }
    }
#endif
    for (; i + FROM_LEN <= n; i++)
        if (p[i] == 'F' && is_from(p + i))
            return i;
    return n;
}

// Whether the line end at p[at - 1] ends a blank line: 1 for LF, 2 for
// CR LF, else 0. `line_start`: p[0] begins a line.
size_t blank_before(const unsigned char *p, size_t at, bool line_start)
{
    auto starts_line = [&](size_t i) { return i == 0 ? line_start : p[i - 1] == '\n'; };
    if (at >= 1 && p[at - 1] == '\n' && starts_line(at - 1))
        return 1;
    if (at >= 2 && p[at - 1] == '\n' && p[at - 2] == '\r' && starts_line(at - 2))
        return 2;
    return 0;
}

// The bytes of p[0, n) that can be judged now: all but the last line while
// it has no newline, and but a blank line just before it (a "From " line
// may follow).
size_t ready_bytes(const unsigned char *p, size_t n, bool line_start)
{
    size_t last = n; // the start of the last line
    while (last > 0 && p[last - 1] != '\n')
        last--;
    if (last == 0)
        return line_start ? 0 : n; // inside a line: no line begins here
    return last - blank_before(p, last, line_start);
}

} // namespace

size_t Input::mbox_read(unsigned char *dest, size_t size)
{
    // The message's bytes go on a block at a time, up to the next "From "
    // line after a blank line (the next message: the blank line belongs to
    // neither) or the next line of '>' before "From " (mboxrd quoting:
    // ">>From " was ">From "; one '>' is dropped).
    size_t out = 0;
    while (out < size && !message_done_) {
        size_t have = end_ - pos_;
        const unsigned char *p = data();
        size_t ready = eof_ ? have : ready_bytes(p, have, line_start_);
        if (ready == 0) {
            if (have == 0 && eof_) {
                message_done_ = true;
                break;
            }
            // What has been read goes out before a read that may wait. A
            // line longer than the buffer goes as it is.
            if (out > 0)
                break;
            if (have < buffer_.size()) {
                fill(have + 1);
                continue;
            }
            ready = have;
        }

        // The first place in p[0, ready) where the copy stops, and what is
        // dropped there. Past what fits in dest, only the line that holds
        // its end and a "From " line just after can matter now.
        size_t room = size - out, scan = ready;
        if (room < ready) {
            const void *nl = std::memchr(p + room, '\n', ready - room);
            size_t line_end = nl ? static_cast<size_t>(static_cast<const unsigned char *>(nl) - p) + 1 : ready;
            scan = std::min(ready, std::max(line_end, room + 2 + FROM_LEN));
        }
        size_t stop = ready, drop = 0;
        bool ends = false;
        for (size_t from = 0; (from += find_from(p + from, scan - from)) < scan; from++) {
            size_t run = from;
            while (run > 0 && p[run - 1] == '>')
                run--;
            if (run == 0 ? !line_start_ : p[run - 1] != '\n')
                continue;
            if (run < from) {
                stop = run;
                drop = 1;
                break;
            }
            if (size_t blank = blank_before(p, run, line_start_)) {
                stop = run - blank;
                drop = blank;
                ends = true;
                break;
            }
        }
        // A blank line last in the input belongs to no message either.
        if (!ends && eof_ && stop == have) {
            if (size_t blank = blank_before(p, have, line_start_)) {
                stop = have - blank;
                drop = blank;
                ends = true;
            }
        }

        size_t take = std::min(stop, room);
        std::memcpy(dest + out, p, take);
        out += take;
        pos_ += take;
        if (take > 0)
            line_start_ = p[take - 1] == '\n';
        if (take < stop)
            break;
        if (drop > 0) {
            pos_ += drop;
            // A dropped '>' is in its line; a dropped blank line ends it.
            line_start_ = ends;
            message_done_ = ends;
        }
    }
    return out;
}

void Input::mbox_skip_rest()
{
    static unsigned char sink[1 << 16];
    while (mbox_read(sink, sizeof sink) > 0) {
    }
}
