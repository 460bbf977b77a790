/*
 * Builds frames as byte strings and takes them apart again. FrameOut starts with a head whose
 * length is zero, appends fields, and end() writes the length in; on the other side frame_take
 * finds one whole frame in a buffer and FrameIn walks its payload. Fields carry no tag, so they
 * must be read in the order and with the types they were written.
 */
#include "job_frames.h"

#include <cstring>

namespace {

void put_le(std::string &out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

uint64_t get_le(const char *p, int bytes)
{
    uint64_t value = 0;
    // Without the cast to unsigned char, a byte from 0x80 up could be sign-extended and set all
    // the higher bits.
    for (int i = 0; i < bytes; i++)
        value |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return value;
}

} // namespace

FrameOut::FrameOut(FrameKind kind)
{
    bytes_ += static_cast<char>(kind);
    bytes_.append(4, '\0');
}

FrameOut &FrameOut::number(uint64_t value)
{
    put_le(bytes_, value, 8);
    return *this;
}

FrameOut &FrameOut::text(const char *data, size_t length)
{
    put_le(bytes_, length, 4);
    bytes_.append(data, length);
    return *this;
}

FrameOut &FrameOut::maybe_text(const char *value)
{
    bytes_ += value ? '\1' : '\0';
    return value ? text(value, std::strlen(value)) : *this;
}

const std::string &FrameOut::end()
{
    uint64_t length = bytes_.size() - FRAME_HEAD;
    for (int i = 0; i < 4; i++)
        bytes_[1 + static_cast<size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xff);
    return bytes_;
}

uint64_t FrameIn::number()
{
    if (end_ - p_ < 8) {
        bad_ = true;
        return 0;
    }
    uint64_t value = get_le(p_, 8);
    p_ += 8;
    return value;
}

std::string FrameIn::text()
{
    if (end_ - p_ < 4) {
        bad_ = true;
        return {};
    }
    uint64_t length = get_le(p_, 4);
    p_ += 4;
    if (static_cast<uint64_t>(end_ - p_) < length) {
        bad_ = true;
        return {};
    }
    std::string value(p_, static_cast<size_t>(length));
    p_ += length;
    return value;
}

bool FrameIn::maybe_text(std::string &value)
{
    value.clear();
    if (p_ == end_) {
        bad_ = true;
        return false;
    }
    if (*p_++ == '\0')
        return false;
    // A set flag followed by a cut-off text still returns true, with `value` empty, so only bad()
    // tells.
    value = text();
    return true;
}

bool frame_take(const char *buffer, size_t size, FrameKind *kind, const char **payload, size_t *payload_size,
                size_t *used, bool *broken)
{
    *broken = false;
    if (size < FRAME_HEAD)
        return false;
    uint64_t length = get_le(buffer + 1, 4);
    if (length > FRAME_PAYLOAD_MAX) {
        *broken = true;
        return false;
    }
    if (size - FRAME_HEAD < length)
        return false;
    *kind = static_cast<FrameKind>(buffer[0]);
    *payload = buffer + FRAME_HEAD;
    *payload_size = static_cast<size_t>(length);
    *used = FRAME_HEAD + static_cast<size_t>(length);
    // The payload still lies in `buffer`, so it must be used or copied before those bytes are
    // dropped.
    return true;
}
