// Content-Transfer-Encoding, Content-Type (type and parameters) and the
// Content-Disposition file name.
#include "message/fields.h"

#include "message/headers.h"
#include "message/params.h"
#include "util/grow.h"
#include "util/grow_text.h"
#include "util/util.h"

#include <cstdlib>
#include <cstring>

namespace {


char *content_type_buffer = nullptr;
size_t content_type_capacity = 0;
char **param_list = nullptr;
size_t param_capacity = 0;
ParamValue param_value_buffer = {nullptr, 0, 0};
GrowText filename_buffer = {nullptr, 0, 0};

// The end of a field: the end of the text, or a newline not followed by a
// space or a tab.
bool field_ends(const char *p)
{
    return *p == '\0' || (*p == '\n' && p[1] != ' ' && p[1] != '\t');
}

// Walks the quoted string that opens at p to its closing quote, a backslash
// making the next byte ordinary, and adds its text to `copy` when given.
// Null when the field ends inside it.
const char *quoted_string_end(const char *p, GrowText *copy)
{
    for (p++; *p != '"'; p++) {
        if (field_ends(p))
            return nullptr;
        if (*p == '\\' && field_ends(++p))
            return nullptr;
        if (copy)
            grow_text_add(copy, *p);
    }
    return p;
}

bool word_at(const char *p, const char *word, size_t len)
{
    return ci_strncmp(p, word, len) == 0 && (is_space6(p[len]) || p[len] == '(');
}

void param_add(size_t count, char *entry)
{
    // By half once large: a header of megabytes may hold millions.
    grow_to(&param_list, &param_capacity, count + 2, 10, SIZE_MAX / sizeof(char *));
    param_list[count] = entry;
}

// Cuts the text after a Content-Type's ";" into entries, ending each in place.
void split_params(char *p)
{
    size_t count = 0;
    for (;;) {
        char *entry = const_cast<char *>(skip_space_and_comments(p));
        if (!entry)
            break;
        param_add(count++, entry);
        char *e = param_cut(entry);
        if (!e)
            break;
        *e = '\0';
        p = e + 1;
    }
    param_add(count, nullptr);
}

// Buffers that grew past this are given back at the end of a call.
const size_t KEPT = 64 * 1024;

bool text_trim(GrowText *t)
{
    return grow_text_trim(t, KEPT);
}

} // namespace

TransferEncoding encoding_parse(const char *text)
{
    const char *p = skip_space_and_comments(text);
    if (!p)
        return TransferEncoding::none;
    if (word_at(p, "base64", 6))
        return TransferEncoding::base64;
    if (word_at(p, "quoted-printable", 16))
        return TransferEncoding::quoted_printable;
    return TransferEncoding::none;
}

bool encoding_is_uuencode(const char *text)
{
    const char *p = text ? skip_space_and_comments(text) : nullptr;
    if (!p)
        return false;
    if (ci_strncmp(p, "x-", 2) == 0)
        p += 2;
    return word_at(p, "uuencode", 8) || word_at(p, "uue", 3);
}

char **content_type_parse(const char **value)
{
    const char *v = *value;
    size_t len = 0;
    while (v[len] && !(v[len] == '\n' && !is_space6(v[len + 1])))
        len++;
    grow_to(&content_type_buffer, &content_type_capacity, len + 1, 200, SIZE_MAX);
    std::memcpy(content_type_buffer, v, len);
    content_type_buffer[len] = '\0';
    *value = content_type_buffer;

    // Compact the type: drop white space and comments up to the first ";".
    char *src = content_type_buffer;
    char *dst = content_type_buffer;
    char *params = nullptr;
    for (;;) {
        while (*src && !is_space6(*src) && *src != '(' && *src != ';')
            *dst++ = *src++;
        if (*src == '\0')
            break;
        if (*src != ';') {
            src = const_cast<char *>(skip_space_and_comments(src));
            if (!src)
                break;
        }
        if (*src == ';') {
            params = src + 1;
            break;
        }
    }
    *dst = '\0';
    if (!params)
        return nullptr;
    split_params(params);
    return param_list;
}

const char *param_get(char **list, const char *name)
{
    if (!list)
        return nullptr;
    size_t n = std::strlen(name);
    for (char **e = list; *e; e++) {
        Param param;
        ParamRead read = param_read(*e, ParamStyle::entry, &param, &param_value_buffer);
        if (read == ParamRead::none || param.name_len != n || ci_strncmp(param.name, name, n) != 0)
            continue;
        if (*param.after_name != '=' && !is_space6(*param.after_name))
            continue;
        // The first entry of that name answers, even one that is malformed.
        return read == ParamRead::good ? param_value_buffer.data : nullptr;
    }
    return nullptr;
}

const char *disposition_filename(const char *value)
{
    if (!value)
        return nullptr;
    const char *p = value;
    for (;;) {
        // The next parameter: after a ";" outside quoted strings and comments.
        p = param_next(p);
        if (!p)
            return nullptr;
        p = skip_space_and_comments(p);
        if (!p)
            return nullptr;
        if (ci_strncmp(p, "filename", 8) != 0 || !(is_space6(p[8]) || p[8] == '=' || p[8] == '('))
            continue; // go on from the first byte of this parameter
        p = skip_space_and_comments(p + 8);
        if (!p)
            return nullptr;
        if (*p == '=')
            break;
        p++;
    }

    p = skip_space_and_comments(p + 1);
    if (!p)
        return nullptr;
    grow_text_reset(&filename_buffer);
    if (*p == '"') {
        if (!quoted_string_end(p, &filename_buffer))
            return nullptr;
    } else {
        for (; !field_ends(p) && !is_space6(*p) && *p != '('; p++)
            grow_text_add(&filename_buffer, *p);
    }
    return filename_buffer.data;
}

bool fields_trim()
{
    bool freed = false;
    if (content_type_capacity > KEPT) {
        std::free(content_type_buffer);
        content_type_buffer = nullptr;
        content_type_capacity = 0;
        freed = true;
    }
    if (param_capacity * sizeof(char *) > KEPT) {
        std::free(param_list);
        param_list = nullptr;
        param_capacity = 0;
        freed = true;
    }
    freed |= param_value_trim(&param_value_buffer, KEPT);
    freed |= text_trim(&filename_buffer);
    return freed;
}
