/*
 * Builds each record in the reusable string line_ and writes it to standard output in one go. The
 * methods that report something first hand their data to forward_ if it is set and return.
 * Otherwise open_entry starts a JSON object, the append helpers add members, and emit prints the
 * result with the progress line out of the way. In the json format, begin and end print the
 * document's opening and closing around the entries, so they must be the first and last calls, and
 * any_ tells open_entry whether a comma is due.
 */
#include "listing.h"

#include "progress.h"

#include "embed/embed.h"

#include <cstdio>
#include <cstring>

namespace {

// Length of the valid UTF-8 sequence at p (1 to 4), or 0 if there is none.
size_t utf8_sequence(const unsigned char *p, size_t left)
{
    // Read before `left` is looked at, so callers must pass at least one byte.
    unsigned char b = p[0];
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so the range begins at 0xC2. ASCII
    // bytes and stray continuation bytes match no branch and give 0.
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
    // The length test comes first so that p[1] is not read past the end. E0 80 80 fails here: its
    // second byte 0x80 is below lo, 0xA0.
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

void json_append_member(std::string &out, const char *key, const char *text, size_t length)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    out += key;
    out += "\": ";
    json_append_string(out, text, length);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    bool valid = true;
    for (size_t i = 0; i < length && valid;) {
        // ASCII is handled here because utf8_sequence returns 0 for it. A length of 0 leaves i in
        // place and clears `valid`, which ends the loop; empty text counts as valid.
        size_t len = p[i] < 0x80 ? 1 : utf8_sequence(p + i, length - i);
        valid = len != 0;
        i += len;
    }
    if (valid)
        return;
    out += ", \"";
    out += key;
    out += "_bytes\": \"";
    for (size_t i = 0; i < length; i++) {
        out += hex[p[i] >> 4];
        out += hex[p[i] & 15];
    }
    out += '"';
}

void escape_append(std::string &out, const char *text, size_t length)
{
    // Indexed by b - 7: a newline (10) takes named[3], 'n'.
    static const char named[] = "abtnvfr"; // \a (7) to \r (13)
    for (size_t i = 0; i < length; i++) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b == '\\') {
            out += "\\\\";
        } else if (b >= 7 && b <= 13) {
            out += '\\';
            out += named[b - 7];
        } else if (b < 0x20 || b == 0x7F) {
            // Three octal digits are written even for small values, so a digit that follows in the
            // text cannot be read as part of the escape: 0x1B gives \033 and 0x7F gives \177. The
            // final 0 ends the string for +=.
            char esc[5] = {'\\', static_cast<char>('0' + (b >> 6)), static_cast<char>('0' + ((b >> 3) & 7)),
                           static_cast<char>('0' + (b & 7)), 0};
            out += esc;
        } else {
            out += static_cast<char>(b);
        }
    }
}

// Keeps a reference to `progress`, which must outlive the Listing. Whether to escape paths is
// settled once, here.
Listing::Listing(ListingFormat format, bool paths, Progress &progress)
    : format_(format), paths_(paths), escape_(platform_stdout_is_terminal()), progress_(progress)
{
}

void Listing::begin()
{
    // forward_to must therefore be called before begin, or the opening would be printed as well.
    if (forward_)
        return;
    std::string version = std::to_string(DOVRA_JSON_VERSION);
    if (format_ == ListingFormat::json)
        std::fputs(("{\"dovra_json\": " + version + ", \"entries\": [").c_str(), stdout);
    else if (format_ == ListingFormat::jsonl)
        std::fputs(("{\"dovra_json\": " + version + "}\n").c_str(), stdout);
    if (format_ == ListingFormat::jsonl)
        std::fflush(stdout);
}

// Leaves the object open after "kind": the caller appends members, each led by a comma, and the
// closing brace, then calls emit.
void Listing::open_entry(const char *kind)
{
    line_.clear();
    // The separator goes before an entry, not after it, so the last one leaves no trailing comma
    // for end to deal with.
    if (format_ == ListingFormat::json)
        line_ += any_ ? ",\n  " : "\n  ";
    line_ += "{\"kind\": \"";
    line_ += kind;
    line_ += '"';
}

void Listing::emit()
{
    if (format_ == ListingFormat::json)
        any_ = true;
    else if (format_ == ListingFormat::jsonl)
        line_ += '\n';
    // Remembers whether a progress line was up, so that it is put back only if it was there.
    bool shown = progress_.clear();
    std::fwrite(line_.data(), 1, line_.size(), stdout);
    if (format_ == ListingFormat::jsonl)
        std::fflush(stdout);
    if (shown) {
        // stdout may be the same terminal: let the line go out first.
        std::fflush(stdout);
        progress_.restore();
    }
}

namespace {

void add_message(std::string &line, const std::string &message)
{
    line += ", ";
    json_append_member(line, "message", message.data(), message.size());
}

} // namespace

void Listing::file(const std::string &message, const char *path, uint64_t size, const char *error, bool incomplete,
                   const char *part)
{
    // The message's name is not passed on, as ListingForward has no parameter for it.
    if (forward_)
        return forward_->file(path, size, error, incomplete, part);
    if (json()) {
        open_entry("file");
        add_message(line_, message);
        line_ += ", ";
        json_append_member(line_, "file", path, std::strlen(path));
        line_ += ", \"size\": ";
        line_ += std::to_string(size);
        if (part && *part) {
            line_ += ", \"part\": ";
            json_append_string(line_, part, std::strlen(part));
        }
        if (error) {
            line_ += ", \"error\": ";
            json_append_string(line_, error, std::strlen(error));
        }
        if (incomplete)
            line_ += ", \"incomplete\": true";
        line_ += '}';
    } else {
        if (error || !paths_)
            return; // the loss is reported on standard error
        line_.clear();
        // When not on a terminal the path's bytes go out unchanged, so a program reading them gets
        // the exact name.
        if (escape_)
            escape_append(line_, path, std::strlen(path));
        else
            line_ += path;
        line_ += '\n';
    }
    emit();
}

// `part` must not be null here, unlike in file, and is written even when empty.
void Listing::listed(const std::string &message, const char *name, const char *type, uint64_t size, bool incomplete,
                     const char *part)
{
    if (forward_)
        return forward_->listed(name, type, size, incomplete, part);
    if (json()) {
        open_entry("file");
        add_message(line_, message);
        line_ += ", \"part\": ";
        json_append_string(line_, part, std::strlen(part));
        line_ += ", ";
        if (name)
            json_append_member(line_, "name", name, std::strlen(name));
        else
            line_ += "\"name\": null";
        line_ += ", \"type\": ";
        json_append_string(line_, type, std::strlen(type));
        line_ += ", \"size\": ";
        line_ += std::to_string(size);
        if (incomplete)
            line_ += ", \"incomplete\": true";
        line_ += '}';
    } else {
        line_.clear();
        // Fields are escaped whatever escape_ says, since a raw tab or newline in one would break
        // the columns.
        escape_append(line_, message.data(), message.size());
        line_ += '\t';
        escape_append(line_, part, std::strlen(part));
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
    if (json()) {
        open_entry("piece");
        add_message(line_, message);
        line_ += ", \"name\": null, \"type\": ";
        json_append_string(line_, type, std::strlen(type));
        line_ += ", \"size\": ";
        line_ += std::to_string(size);
        line_ += ", \"piece\": {";
        json_append_member(line_, "id", id, std::strlen(id));
        // The first brace closes "piece", the second the entry. An unknown total is null here, but
        // shows as 0 in text, as in 2/0.
        line_ += ", \"number\": " + std::to_string(number) + ", \"total\": "
                 + (total ? std::to_string(total) : std::string("null")) + "}}";
    } else {
        line_.clear();
        escape_append(line_, message.data(), message.size());
        // Leaves the part and name columns empty, so the type lands in the same column as in
        // listed.
        line_ += "\t\t\t";
        escape_append(line_, type, std::strlen(type));
        line_ += '\t' + std::to_string(size) + '\t';
        escape_append(line_, id, std::strlen(id));
        line_ += '\t' + std::to_string(number) + '/' + std::to_string(total) + '\n';
    }
    emit();
}

void Listing::stored(const std::string &message, const StoredPiece &p)
{
    if (forward_)
        return forward_->stored(p);
    // Tested after forwarding, so a piece is passed on even in the text format.
    if (!json())
        return;
    open_entry("piece");
    add_message(line_, message);
    line_ += ", \"type\": ";
    json_append_string(line_, p.kind.data(), p.kind.size());
    line_ += ", \"piece\": {";
    json_append_member(line_, "id", p.id.data(), p.id.size());
    line_ += ", \"number\": " + std::to_string(p.number) + ", \"total\": "
             + (p.total ? std::to_string(p.total) : std::string("null")) + "}, ";
    json_append_member(line_, "collection", p.collection.data(), p.collection.size());
    line_ += ", \"complete\": ";
    line_ += p.complete ? "true" : "false";
    line_ += ", \"waiting_for\": ";
    // An empty array means nothing is missing, while null means the total is unknown, so what is
    // missing cannot be told. Missing pieces 2 and 5 give [2, 5].
    if (p.complete || p.total) {
        line_ += '[';
        for (size_t i = 0; i < p.missing.size(); i++)
            line_ += (i ? ", " : "") + std::to_string(p.missing[i]);
        line_ += ']';
    } else {
        line_ += "null";
    }
    line_ += '}';
    emit();
}

void Listing::input(const std::string &input, const std::string &text, bool error)
{
    if (forward_)
        return forward_->input(input, text, error);
    if (!json())
        return;
    open_entry("input");
    line_ += ", ";
    json_append_member(line_, "input", input.data(), input.size());
    // The flag picks the member's name, so an entry holds either "error" or "warning", not both.
    line_ += error ? ", \"error\": " : ", \"warning\": ";
    json_append_string(line_, text.data(), text.size());
    line_ += '}';
    emit();
}

void Listing::error(const std::string &message, const std::string &text)
{
    if (forward_)
        return forward_->error(text);
    if (!json())
        return;
    open_entry("report");
    add_message(line_, message);
    line_ += ", \"error\": ";
    json_append_string(line_, text.data(), text.size());
    line_ += '}';
    emit();
}

void Listing::end(const RunSummary &s)
{
    if (forward_)
        return;
    if (json()) {
        open_entry("summary");
        line_ += ", \"messages\": " + std::to_string(s.messages) + ", \"files\": " + std::to_string(s.files)
                 + ", \"incomplete\": " + std::to_string(s.incomplete) + ", \"pieces_stored\": "
                 + std::to_string(s.pieces_stored) + ", \"pieces_waiting\": " + std::to_string(s.pieces_waiting)
                 + ", \"collections_waiting\": " + std::to_string(s.collections_waiting)
                 + ", \"failures\": " + std::to_string(s.failures) + "}";
        emit();
    }
    // Follows the summary, which is itself an element of the array. The leading newline ends that
    // entry's line, as emit adds none in this format.
    if (format_ == ListingFormat::json)
        std::fputs("\n]}\n", stdout);
    std::fflush(stdout);
}
