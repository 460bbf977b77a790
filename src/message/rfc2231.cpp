// RFC 2231 parameter values: charset'language'%XX and the continuations
// name*0*, name*1, ... Parameters are read from the raw header text (quoted
// strings may run over folded lines, which are unfolded).
#include "message/rfc2231.h"

#include "message/charset_labels.h"
#include "message/names.h"
#include "message/params.h"
#include "util/grow.h"
#include "util/decimal.h"

#include <cstdlib>
#include <cstring>

namespace {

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

// Adds a parameter read as `attr` (its RFC 2231 marks cut off) to what the
// header says of `wanted`.
void found_add(Found *f, const char *wanted, const char *attr, size_t attr_len, long section, bool extended,
               const ParamValue &value)
{
    size_t n = std::strlen(wanted);
    if (attr_len != n || ci_strncmp(attr, wanted, n) != 0)
        return;
    if (section < 0 && !extended) {
        if (!f->has_plain) {
            f->has_plain = true;
            bytes_add(&f->plain, value.data, value.used);
        }
        return;
    }
    grow_to(&f->segments, &f->capacity, f->count + 1, 4, SIZE_MAX / sizeof(Segment));
    Segment &s = f->segments[f->count];
    s.section = section;
    s.extended = extended;
    s.order = f->count;
    s.length = value.used;
    s.value = static_cast<char *>(checked_alloc(value.used + 1));
    std::memcpy(s.value, value.data, value.used + 1);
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

// Splits a parameter name as written into its attribute and the RFC 2231
// marks after it: "*N" (a section) and a closing "*" (an extended value).
// False for marks of another shape or a section past 9999.
bool split_name(const Param &param, size_t *attr_len, long *section, bool *extended)
{
    const char *star = static_cast<const char *>(std::memchr(param.name, '*', param.name_len));
    const char *end = param.name + param.name_len;
    *attr_len = star ? static_cast<size_t>(star - param.name) : param.name_len;
    *section = -1;
    *extended = false;
    if (!star)
        return true;
    const char *p = star + 1;
    if (p < end && *p >= '0' && *p <= '9') {
        Decimal n = decimal_read(p, end, 9999);
        if (n.over)
            return false;
        p += n.digits;
        *section = static_cast<long>(n.value);
        if (p < end && *p == '*') {
            *extended = true;
            p++;
        }
    } else {
        *extended = true;
    }
    return p == end;
}

// Collects the parameters named `attr` from p on (a header's text after its
// first ";", or one Content-Type entry).
void scan_params(Found *f, const char *p, const char *attr, ParamValue *value)
{
    for (; p; p = param_next(p)) {
        Param param;
        if (param_read(p, ParamStyle::header, &param, value) != ParamRead::good)
            continue;
        size_t attr_len;
        long section;
        bool extended;
        if (split_name(param, &attr_len, &section, &extended))
            found_add(f, attr, param.name, attr_len, section, extended, *value);
    }
}

// The decoded value of parameter `attr` from each entry of `entries`, or
// when there are none from p on (as scan_params takes it; null allowed).
char *header_value(const char *p, char **entries, const char *attr)
{
    Found f;
    ParamValue value = {nullptr, 0, 0};
    if (entries)
        for (char **e = entries; *e; e++)
            scan_params(&f, *e, attr, &value);
    else
        scan_params(&f, p, attr, &value);
    std::free(value.data);
    Bytes out;
    char *name = decoded_param(&f, &out);
    found_release(&f);
    return name;
}

} // namespace

char *rfc2231_field_param(const char *field, const char *attr)
{
    return header_value(param_next(field), nullptr, attr);
}

char *rfc2231_entries_param(char **entries, const char *attr)
{
    return header_value(nullptr, entries, attr);
}
