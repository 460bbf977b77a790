// Decoded file names. Parameters are read from the raw header text (quoted
// strings may run over folded lines, which are unfolded); charsets go to the
// platform's converter under the name of the superset that mail programs
// actually write (GB2312 mail is GBK or GB18030, Shift_JIS is code page 932,
// EUC-KR is code page 949).
#include "message/names.h"

#include "message/headers.h"
#include "platform/charsets.h"
#include "platform/platform.h"
#include "util/util.h"

#include <cstdlib>
#include <cstring>

namespace {

// A growable byte string, NUL-terminated once it holds anything.
struct Bytes {
    char *data = nullptr;
    size_t used = 0;
    size_t size = 0;
};

void bytes_add(Bytes *b, const char *text, size_t length)
{
    if (b->used + length + 1 > b->size) {
        b->size = b->used + length + 1 + b->size / 2 + 32;
        b->data = static_cast<char *>(checked_realloc(b->data, b->size));
    }
    std::memcpy(b->data + b->used, text, length);
    b->used += length;
    b->data[b->used] = '\0';
}

void bytes_add1(Bytes *b, char c)
{
    bytes_add(b, &c, 1);
}

// The bytes as a string of their own (empty when there are none).
char *bytes_take(Bytes *b)
{
    if (!b->data)
        return string_dup("");
    char *text = b->data;
    *b = Bytes{};
    return text;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Appends converted text with C0 control bytes and DEL made '_': a decoded
// name is display text, and an encoded NUL would otherwise cut it short.
void add_decoded(Bytes *out, const char *text, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        bytes_add1(out, c < 0x20 || c == 0x7F ? '_' : static_cast<char>(c));
    }
}

// --- charsets

// A label is up to 40 characters; its converter name may be one longer
// ("ISO8859-1" is spelt "ISO-8859-1"), and has its NUL.
enum { CHARSET_MAX = 40, CONVERTER_NAME_SIZE = CHARSET_MAX + 2 };

// The converter's name for a MIME charset label (its language suffix,
// "*en", already cut), in `name`; false for a label no converter could know.
bool converter_name(const char *label, size_t length, char name[CONVERTER_NAME_SIZE])
{
    if (length == 0 || length > CHARSET_MAX)
        return false;
    for (size_t i = 0; i < length; i++) {
        char c = label[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                  || std::strchr("-_.:+", c);
        if (!ok)
            return false;
        name[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    name[length] = '\0';
    static const struct {
        const char *label;
        const char *name;
    } aliases[] = {
        {"UTF8", "UTF-8"},           {"ASCII", "US-ASCII"},        {"LATIN1", "ISO-8859-1"},
        {"GB2312", "GB18030"},       {"GBK", "GB18030"},           {"X-GBK", "GB18030"},
        {"CP936", "GB18030"},        {"EUC-CN", "GB18030"},        {"SHIFT_JIS", "CP932"},
        {"SHIFT-JIS", "CP932"},      {"SJIS", "CP932"},            {"X-SJIS", "CP932"},
        {"MS_KANJI", "CP932"},       {"WINDOWS-31J", "CP932"},     {"EUC-KR", "CP949"},
        {"KS_C_5601-1987", "CP949"}, {"ISO-8859-8-I", "ISO-8859-8"}, {"CP950", "BIG5"},
        {"X-EUC-JP", "EUC-JP"},      {"CSISO2022JP", "ISO-2022-JP"},
    };
    for (const auto &a : aliases)
        if (std::strcmp(name, a.label) == 0) {
            std::strcpy(name, a.name);
            return true;
        }
    // CP1250-CP1258 and ISO8859-N, ISO_8859-N as the converters spell them.
    if (std::strncmp(name, "CP125", 5) == 0 && length == 6) {
        std::memmove(name + 8, name + 2, 5);
        std::memcpy(name, "WINDOWS-", 8);
    } else if (std::strncmp(name, "ISO8859-", 8) == 0 || std::strncmp(name, "ISO_8859-", 9) == 0) {
        size_t skip = name[3] == '_' ? 9 : 8;
        std::memmove(name + 9, name + skip, length - skip + 1);
        std::memcpy(name, "ISO-8859-", 9);
    }
    return true;
}

// Converts bytes in `charset` (a label) to UTF-8 and appends them; false,
// with nothing appended, when the charset is unknown or the bytes invalid.
bool add_converted(Bytes *out, const char *charset, size_t charset_len, const char *bytes, size_t length)
{
    char name[CONVERTER_NAME_SIZE];
    if (!converter_name(charset, charset_len, name))
        return false;
    size_t converted_len;
    char *converted = platform_to_utf8(name, bytes, length, &converted_len);
    if (!converted)
        return false;
    add_decoded(out, converted, converted_len);
    std::free(converted);
    return true;
}

// The charset label of "charset*language": its length before any '*'.
size_t label_length(const char *charset, size_t length)
{
    const char *star = static_cast<const char *>(std::memchr(charset, '*', length));
    return star ? static_cast<size_t>(star - charset) : length;
}

// --- RFC 2047 encoded words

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

// --- RFC 2231 parameter values

// One parameter as written: attribute, optional section "*N", optional
// extended mark "*", and its value with quotes and backslashes removed.
struct Param {
    const char *attr;
    size_t attr_len;
    long section;  // -1 without "*N"
    bool extended; // value is charset'language'%XX (first section) or %XX
    Bytes value;
};

bool field_ends(const char *p)
{
    return *p == '\0' || (*p == '\n' && p[1] != ' ' && p[1] != '\t');
}

// After the quoted string that opens at p, its text in `out`, folds
// unfolded. A quote never closed runs to the end of the field.
const char *read_quoted(const char *p, Bytes *out)
{
    for (p++; !field_ends(p) && *p != '"'; p++) {
        if (*p == '\\') {
            if (field_ends(p + 1))
                break;
            p++;
        } else if (*p == '\r' || *p == '\n') {
            continue;
        }
        bytes_add1(out, *p);
    }
    return *p == '"' ? p + 1 : p;
}

// The position after the next ";" outside quoted strings and comments, or
// null at the end of the field.
const char *next_param(const char *p)
{
    while (!field_ends(p) && *p != ';') {
        if (*p == '"') {
            Bytes ignored;
            p = read_quoted(p, &ignored);
            std::free(ignored.data);
        } else if (*p == '(') {
            p = skip_space_and_comments(p);
            if (!p)
                return nullptr;
        } else {
            p++;
        }
    }
    return *p == ';' ? p + 1 : nullptr;
}

// Parses the parameter at p; false when there is none in good form.
bool parse_param(const char *p, Param *param)
{
    p = skip_space_and_comments(p);
    if (!p)
        return false;
    param->attr = p;
    while (!field_ends(p) && !is_space6(*p) && !std::strchr("=*;(\"", *p))
        p++;
    param->attr_len = static_cast<size_t>(p - param->attr);
    param->section = -1;
    param->extended = false;
    if (*p == '*') {
        p++;
        if (*p >= '0' && *p <= '9') {
            long n = 0;
            for (; *p >= '0' && *p <= '9'; p++)
                if ((n = n * 10 + (*p - '0')) > 9999)
                    return false;
            param->section = n;
            if (*p == '*') {
                param->extended = true;
                p++;
            }
        } else {
            param->extended = true;
        }
    }
    p = skip_space_and_comments(p);
    if (!p || *p != '=')
        return false;
    p = skip_space_and_comments(p + 1);
    if (!p)
        return false;
    if (*p == '"') {
        read_quoted(p, &param->value);
    } else {
        const char *v = p;
        while (!field_ends(p) && !is_space6(*p) && *p != ';' && *p != '(')
            p++;
        bytes_add(&param->value, v, static_cast<size_t>(p - v));
    }
    return true;
}

struct Segment {
    long section;
    bool extended;
    size_t order; // as found, for a stable sort
    char *value;
    size_t length;
};

// What one header says of one attribute: its plain value and its RFC 2231
// segments.
struct Found {
    bool has_plain = false;
    Bytes plain;
    Segment *segments = nullptr;
    size_t count = 0;
    size_t capacity = 0;
};

void found_release(Found *f)
{
    std::free(f->plain.data);
    for (size_t i = 0; i < f->count; i++)
        std::free(f->segments[i].value);
    std::free(f->segments);
}

void found_add(Found *f, const char *attr, Param *param)
{
    size_t n = std::strlen(attr);
    if (param->attr_len != n || ci_strncmp(param->attr, attr, n) != 0) {
        std::free(param->value.data);
        return;
    }
    if (param->section < 0 && !param->extended) {
        if (!f->has_plain) {
            f->has_plain = true;
            f->plain = param->value;
            bytes_add(&f->plain, "", 0);
        } else {
            std::free(param->value.data);
        }
        return;
    }
    if (f->count == f->capacity) {
        f->capacity = f->capacity * 2 + 4;
        f->segments = static_cast<Segment *>(checked_realloc(f->segments, f->capacity * sizeof(Segment)));
    }
    Segment &s = f->segments[f->count];
    s.section = param->section;
    s.extended = param->extended;
    s.order = f->count;
    s.length = param->value.used;
    s.value = bytes_take(&param->value);
    f->count++;
}

int segment_order(const void *a, const void *b)
{
    const Segment *x = static_cast<const Segment *>(a);
    const Segment *y = static_cast<const Segment *>(b);
    if (x->section != y->section)
        return x->section < y->section ? -1 : 1;
    return x->order < y->order ? -1 : x->order > y->order;
}

void add_percent_decoded(Bytes *out, const char *p, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        int hi, lo;
        if (p[i] == '%' && i + 2 < n && (hi = hex_value(p[i + 1])) >= 0 && (lo = hex_value(p[i + 2])) >= 0) {
            bytes_add1(out, static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            bytes_add1(out, p[i]); // not an escape: kept as written
        }
    }
}

enum class Value { NONE, DECODED, UNDECODED };

// Joins the RFC 2231 segments into `out`: the unsectioned "attr*" value if
// there is one, else sections 0, 1, ... up to the first one missing (the
// first of repeated sections counts). DECODED, or UNDECODED with the value
// as written when its charset is unknown or it does not convert.
Value join_segments(Found *f, Bytes *out)
{
    if (f->count == 0)
        return Value::NONE;
    std::qsort(f->segments, f->count, sizeof(Segment), segment_order);
    const Segment **chosen = static_cast<const Segment **>(checked_alloc(f->count * sizeof(Segment *)));
    size_t count = 0;
    if (f->segments[0].section < 0) {
        chosen[count++] = &f->segments[0];
    } else {
        for (size_t i = 0; i < f->count && f->segments[i].section <= static_cast<long>(count); i++)
            if (f->segments[i].section == static_cast<long>(count)) // not a repeated one
                chosen[count++] = &f->segments[i];
    }
    if (count == 0) {
        std::free(chosen);
        return Value::NONE;
    }

    // charset'language' opens the first segment when it is extended.
    const char *charset = "";
    size_t charset_len = 0;
    size_t skip = 0;
    const Segment &head = *chosen[0];
    if (head.extended) {
        const char *q1 = static_cast<const char *>(std::memchr(head.value, '\'', head.length));
        const char *q2 = q1 ? static_cast<const char *>(
                                  std::memchr(q1 + 1, '\'', head.length - static_cast<size_t>(q1 + 1 - head.value)))
                            : nullptr;
        if (q2) {
            charset = head.value;
            charset_len = static_cast<size_t>(q1 - head.value);
            skip = static_cast<size_t>(q2 + 1 - head.value);
        }
    }

    Bytes raw, bytes;
    for (size_t i = 0; i < count; i++) {
        const Segment &s = *chosen[i];
        size_t from = i == 0 ? skip : 0;
        bytes_add(&raw, s.value + from, s.length - from);
        if (s.extended)
            add_percent_decoded(&bytes, s.value + from, s.length - from);
        else
            bytes_add(&bytes, s.value + from, s.length - from);
    }
    bytes_add(&raw, "", 0);
    bytes_add(&bytes, "", 0);
    Value result = Value::DECODED;
    if (charset_len == 0) {
        add_decoded(out, bytes.data, bytes.used); // no charset: the bytes as they are
    } else if (!add_converted(out, charset, charset_len, bytes.data, bytes.used)) {
        bytes_add(out, raw.data, raw.used);
        result = Value::UNDECODED;
    }
    std::free(raw.data);
    std::free(bytes.data);
    std::free(chosen);
    return result;
}

// The decoded value of what one header says of an attribute, or null.
char *decoded_param(Found *f, Bytes *out)
{
    Value v = join_segments(f, out);
    if (v == Value::DECODED || (v == Value::UNDECODED && !f->has_plain))
        return bytes_take(out);
    std::free(out->data);
    *out = Bytes{};
    if (!f->has_plain)
        return nullptr;
    return names_decode_words(f->plain.data, f->plain.used);
}

// Collects the parameters named `attr` from p on (a header's text after its
// first ";", or one Content-Type entry).
void scan_params(Found *f, const char *p, const char *attr)
{
    while (p) {
        Param param{};
        if (parse_param(p, &param))
            found_add(f, attr, &param);
        else
            std::free(param.value.data);
        p = next_param(p);
    }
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

namespace {

// An empty name is none: the part gets a generated one.
char *non_empty(char *name)
{
    if (name && !name[0]) {
        std::free(name);
        return nullptr;
    }
    return name;
}

} // namespace

char *names_part_filename(const char *disposition, char **type_params)
{
    if (disposition) {
        Found f;
        scan_params(&f, next_param(disposition), "filename");
        Bytes out;
        char *name = non_empty(decoded_param(&f, &out));
        found_release(&f);
        if (name)
            return name;
    }
    if (type_params) {
        Found f;
        for (char **e = type_params; *e; e++)
            scan_params(&f, *e, "name");
        Bytes out;
        char *name = non_empty(decoded_param(&f, &out));
        found_release(&f);
        if (name)
            return name;
    }
    return nullptr;
}
