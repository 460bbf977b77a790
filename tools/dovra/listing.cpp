#include "listing.h"

#include "progress.h"

#include "platform/command.h"
#include "platform/platform.h"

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

void escape_append(std::string &out, const char *text, size_t length)
{
    static const char named[] = "abtnvfr"; // \a (7) to \r (13)
    for (size_t i = 0; i < length; i++) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b == '\\') {
            out += "\\\\";
        } else if (b >= 7 && b <= 13) {
            out += '\\';
            out += named[b - 7];
        } else if (b < 0x20 || b == 0x7F) {
            char esc[5] = {'\\', static_cast<char>('0' + (b >> 6)), static_cast<char>('0' + ((b >> 3) & 7)),
                           static_cast<char>('0' + (b & 7)), 0};
            out += esc;
        } else {
            out += static_cast<char>(b);
        }
    }
}

Listing::Listing(bool json, bool paths, Progress &progress)
    : json_(json), paths_(paths), escape_(platform_stdout_is_terminal()), progress_(progress)
{
}

void Listing::begin()
{
    if (forward_)
        return;
    if (json_)
        std::fputs("[", stdout);
}

void Listing::emit()
{
    any_ = true;
    bool shown = progress_.clear();
    std::fwrite(line_.data(), 1, line_.size(), stdout);
    if (shown) {
        // stdout may be the same terminal: let the line go out first.
        std::fflush(stdout);
        progress_.restore();
    }
}

void Listing::file(const std::string &message, const char *path, uint64_t size, const char *error)
{
    if (forward_)
        return forward_->file(path, size, error);
    line_.clear();
    if (json_) {
        line_ += any_ ? ",\n  {\"message\": " : "\n  {\"message\": ";
        json_append_string(line_, message.data(), message.size());
        line_ += ", \"file\": ";
        json_append_string(line_, path, std::strlen(path));
        line_ += ", \"size\": ";
        line_ += std::to_string(size);
        if (error) {
            line_ += ", \"error\": ";
            json_append_string(line_, error, std::strlen(error));
        }
        line_ += '}';
    } else {
        if (error || !paths_)
            return; // the loss is reported on standard error
        if (escape_)
            escape_append(line_, path, std::strlen(path));
        else
            line_ += path;
        line_ += '\n';
    }
    emit();
}

void Listing::listed(const std::string &message, const char *name, const char *type, uint64_t size)
{
    if (forward_)
        return forward_->listed(name, type, size);
    line_.clear();
    if (json_) {
        line_ += any_ ? ",\n  {\"message\": " : "\n  {\"message\": ";
        json_append_string(line_, message.data(), message.size());
        line_ += ", \"name\": ";
        if (name)
            json_append_string(line_, name, std::strlen(name));
        else
            line_ += "null";
        line_ += ", \"type\": ";
        json_append_string(line_, type, std::strlen(type));
        line_ += ", \"size\": ";
        line_ += std::to_string(size);
        line_ += '}';
    } else {
        escape_append(line_, message.data(), message.size());
        line_ += '\t';
        if (name)
            escape_append(line_, name, std::strlen(name));
        line_ += '\t';
        escape_append(line_, type, std::strlen(type));
        line_ += '\t';
        line_ += std::to_string(size);
        line_ += '\n';
    }
    emit();
}

void Listing::piece(const std::string &message, const char *type, const char *id, int32_t number, int32_t total,
                    uint64_t size)
{
    if (forward_)
        return forward_->piece(type, id, number, total, size);
    line_.clear();
    if (json_) {
        line_ += any_ ? ",\n  {\"message\": " : "\n  {\"message\": ";
        json_append_string(line_, message.data(), message.size());
        line_ += ", \"name\": null, \"type\": ";
        json_append_string(line_, type, std::strlen(type));
        line_ += ", \"size\": ";
        line_ += std::to_string(size);
        line_ += ", \"piece\": {\"id\": ";
        json_append_string(line_, id, std::strlen(id));
        line_ += ", \"number\": " + std::to_string(number) + ", \"total\": " + std::to_string(total) + "}}";
    } else {
        escape_append(line_, message.data(), message.size());
        line_ += "\t\t";
        escape_append(line_, type, std::strlen(type));
        line_ += '\t' + std::to_string(size) + '\t';
        escape_append(line_, id, std::strlen(id));
        line_ += '\t' + std::to_string(number) + '/' + std::to_string(total) + '\n';
    }
    emit();
}

void Listing::error(const std::string &message, const std::string &text)
{
    if (forward_)
        return forward_->error(text);
    if (!json_)
        return;
    line_.clear();
    line_ += any_ ? ",\n  {\"message\": " : "\n  {\"message\": ";
    json_append_string(line_, message.data(), message.size());
    line_ += ", \"error\": ";
    json_append_string(line_, text.data(), text.size());
    line_ += '}';
    emit();
}

void Listing::end()
{
    if (forward_)
        return;
    if (json_)
        std::fputs(any_ ? "\n]\n" : "]\n", stdout);
    std::fflush(stdout);
}
