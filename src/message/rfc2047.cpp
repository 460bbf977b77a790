// RFC 2047 encoded words (=?charset?B?...?= and =?charset?Q?...?=).
#include "message/charset_labels.h"
#include "message/names.h"

#include <cstdlib>
#include <cstring>

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

struct Word {
    const char *charset;
    size_t charset_len; // without a language suffix
    Bytes bytes;        // the decoded bytes, still in the charset
    size_t length;      // of the whole word as written
};

// Decodes the encoded text of a word into w->bytes; false if it is not one.
bool decode_word_text(const char *p, size_t n, char encoding, Word *w)
{
    if (encoding == 'Q' || encoding == 'q') {
        for (size_t i = 0; i < n; i++) {
            int hi, lo;
            if (p[i] == '_')
                bytes_add1(&w->bytes, ' ');
            else if (p[i] == '=' && i + 2 < n && (hi = hex_value(p[i + 1])) >= 0
                     && (lo = hex_value(p[i + 2])) >= 0) {
                bytes_add1(&w->bytes, static_cast<char>(hi * 16 + lo));
                i += 2;
            } else
                bytes_add1(&w->bytes, p[i]);
        }
        return true;
    }
    // B: groups of four; '=' pads the last; anything else is not base64.
    unsigned value = 0;
    int bits = 0;
    bool padded = false;
    for (size_t i = 0; i < n; i++) {
        char c = p[i];
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=') {
            padded = true;
            continue;
        } else
            return false;
        if (padded)
            return false;
        value = (value << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes_add1(&w->bytes, static_cast<char>((value >> bits) & 0xFF));
        }
    }
    return true;
}

// Parses the encoded word "=?charset?E?text?=" at p (n bytes left).
bool parse_word(const char *p, size_t n, Word *w)
{
    if (n < 8 || p[0] != '=' || p[1] != '?')
        return false;
    size_t i = 2;
    while (i < n && p[i] != '?' && !is_blank(p[i]))
        i++;
    if (i == 2 || i + 2 >= n || p[i] != '?' || !std::strchr("BbQq", p[i + 1]) || p[i + 2] != '?')
        return false;
    w->charset = p + 2;
    w->charset_len = label_length(p + 2, i - 2);
    char encoding = p[i + 1];
    size_t text = i + 3;
    size_t end = text;
    while (end + 1 < n && !(p[end] == '?' && p[end + 1] == '=') && !is_blank(p[end]))
        end++;
    if (end + 1 >= n || p[end] != '?' || p[end + 1] != '=')
        return false;
    w->bytes.used = 0;
    if (!decode_word_text(p + text, end - text, encoding, w))
        return false;
    w->length = end + 2;
    return true;
}

// Adjacent words of one charset, decoded together: a character may be split
// between two words.
struct Run {
    const char *start = nullptr; // of the first word as written, null if none
    const char *end = nullptr;
    const char *charset = nullptr;
    size_t charset_len = 0;
    Bytes bytes;
};

void run_flush(Run *run, Bytes *out)
{
    if (!run->start)
        return;
    if (!add_converted(out, run->charset, run->charset_len, run->bytes.data ? run->bytes.data : "",
                       run->bytes.used))
        bytes_add(out, run->start, static_cast<size_t>(run->end - run->start)); // stays as written
    run->start = nullptr;
    run->bytes.used = 0;
}

} // namespace

char *names_decode_words(const char *text, size_t length)
{
    Bytes out;
    bytes_add(&out, "", 0);
    Run run;
    Word w{};
    size_t i = 0;
    while (i < length) {
        if (parse_word(text + i, length - i, &w)) {
            bool joins = run.start && run.charset_len == w.charset_len
                         && ci_strncmp(run.charset, w.charset, w.charset_len) == 0;
            if (!joins) {
                run_flush(&run, &out);
                run.start = text + i;
                run.charset = w.charset;
                run.charset_len = w.charset_len;
            }
            bytes_add(&run.bytes, w.bytes.data ? w.bytes.data : "", w.bytes.used);
            i += w.length;
            run.end = text + i;
            // Blanks between this word and another one are dropped.
            size_t j = i;
            while (j < length && is_blank(text[j]))
                j++;
            if (j > i && j < length && parse_word(text + j, length - j, &w)) {
                i = j;
                continue;
            }
            w.bytes.used = 0;
            continue;
        }
        run_flush(&run, &out);
        bytes_add1(&out, text[i++]);
    }
    run_flush(&run, &out);
    std::free(run.bytes.data);
    std::free(w.bytes.data);
    return bytes_take(&out);
}
