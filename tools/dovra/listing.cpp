#include "listing.h"

#include "progress.h"

#include <cstdio>
#include <cstring>

namespace {

// Length of the valid UTF-8 sequence at p (1 to 4), or 0 if there is none.
size_t utf8_sequence(const unsigned char *p, size_t left)
{
    unsigned char b = p[0];
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
    if (b >= 0xC2 && b <= 0xDF)
        len = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0)
            lo = 0xA0; // no overlong forms
        else if (b == 0xED)
            hi = 0x9F; // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0)
            lo = 0x90;
        else if (b == 0xF4)
            hi = 0x8F; // nothing above U+10FFFF
    } else
        return 0;
    if (left < len || p[1] < lo || p[1] > hi)
        return 0;
    for (size_t i = 2; i < len; i++)
        if ((p[i] & 0xC0) != 0x80)
            return 0;
    return len;
}

} // namespace

void json_append_string(std::string &out, const char *text, size_t length)
{
    static const char hex[] = "0123456789abcdef";
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *end = p + length;
    out += '"';
    while (p < end) {
        unsigned char b = *p;
        if (b >= 0x80) {
            size_t len = utf8_sequence(p, static_cast<size_t>(end - p));
            if (len) {
                out.append(reinterpret_cast<const char *>(p), len);
                p += len;
                continue;
            }
        }
        p++;
        switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (b < 0x20 || b >= 0x7F) {
                char esc[] = {'\\', 'u', '0', '0', hex[b >> 4], hex[b & 15]};
                out.append(esc, sizeof esc);
            } else
                out += static_cast<char>(b);
        }
    }
    out += '"';
}

void Listing::begin()
{
    if (json_)
        std::fputs("[", stdout);
}

void Listing::file(const std::string &message, const char *path, uint64_t size)
{
    line_.clear();
    if (json_) {
        line_ += any_ ? ",\n  {\"message\": " : "\n  {\"message\": ";
        json_append_string(line_, message.data(), message.size());
        line_ += ", \"file\": ";
        json_append_string(line_, path, std::strlen(path));
        line_ += ", \"size\": ";
        line_ += std::to_string(size);
        line_ += '}';
    } else {
        line_ += path;
        line_ += '\n';
    }
    any_ = true;
    bool shown = progress_.clear();
    std::fwrite(line_.data(), 1, line_.size(), stdout);
    if (shown) {
        // stdout may be the same terminal: let the line go out first.
        std::fflush(stdout);
        progress_.restore();
    }
}

void Listing::end()
{
    if (json_)
        std::fputs(any_ ? "\n]\n" : "]\n", stdout);
    std::fflush(stdout);
}
