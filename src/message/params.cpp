// The parameter reader shared by the Content-Type parameter list and the
// RFC 2231 file names.
#include "message/params.h"

#include "message/headers.h"
#include "util/util.h"

#include <cstdlib>
#include <cstring>

namespace {

bool field_ends(const char *p)
{
    return *p == '\0' || (*p == '\n' && p[1] != ' ' && p[1] != '\t');
}



// The first byte from p on that is no blank of the style, or null when the
// text (header style: the field) ends first.
const char *skip_blanks(const char *p, ParamStyle style)
{
    if (style == ParamStyle::header)
        return skip_space_and_comments(p);
    while (is_space6(*p))
        p++;
    return *p ? p : nullptr;
}

bool name_ends(char c)
{
    return c == '\0' || is_space6(c) || std::strchr("=;(\"", c);
}

// Header style: after the quoted string that opens at p, its text in
// `value` when given. A quote never closed runs to the end of the field.
const char *header_quoted(const char *p, ParamValue *value)
{
    for (p++; !field_ends(p) && *p != '"'; p++) {
        if (*p == '\\') {
            if (field_ends(p + 1))
                break;
            p++;
        } else if (*p == '\r' || *p == '\n') {
            continue; // folds are unfolded
        }
        if (value)
            grow_text_add(value, *p);
    }
    return *p == '"' ? p + 1 : p;
}

// Entry style: the quoted value that opens at p into `value`; false when a
// backslash ends the text.
bool entry_quoted(const char *p, ParamValue *value)
{
    for (p++; *p && *p != '"' && *p != '\n' && *p != '\r'; p++) {
        if (*p == '\\' && *++p == '\0')
            return false;
        grow_text_add(value, *p);
    }
    return true;
}

} // namespace

ParamRead param_read(const char *p, ParamStyle style, Param *param, ParamValue *value)
{
    grow_text_reset(value);
    param->quoted = false;
    p = skip_blanks(p, style);
    if (!p) {
        param->name = nullptr;
        param->name_len = 0;
        param->after_name = nullptr;
        return ParamRead::none;
    }
    param->name = p;
    while (!name_ends(*p))
        p++;
    param->name_len = static_cast<size_t>(p - param->name);
    param->after_name = p;
    p = skip_blanks(p, style);
    if (!p || *p != '=')
        return ParamRead::malformed;
    p = skip_blanks(p + 1, style);
    if (!p)
        return ParamRead::malformed;
    if (*p == '"') {
        param->quoted = true;
        if (style == ParamStyle::header)
            header_quoted(p, value);
        else if (!entry_quoted(p, value))
            return ParamRead::malformed;
    } else {
        for (; *p && !is_space6(*p); p++) {
            if (style == ParamStyle::header && (*p == ';' || *p == '('))
                break;
            grow_text_add(value, *p);
        }
    }
    return ParamRead::good;
}

const char *param_next(const char *p)
{
    while (!field_ends(p) && *p != ';') {
        if (*p == '"') {
            p = header_quoted(p, nullptr);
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

char *param_cut(char *e)
{
    while (*e != ';') {
        if (*e == '\0')
            return nullptr;
        if (*e == '"') {
            for (e++; *e && *e != '"'; e++)
                if (*e == '\\' && e[1])
                    e++;
            if (*e == '\0')
                return nullptr;
            e++;
        } else if (*e == '(') {
            const char *after = skip_space_and_comments(e);
            if (!after) {
                *e = '\0';
                return nullptr;
            }
            std::memset(e, ' ', static_cast<size_t>(after - e));
            e += after - e;
        } else {
            e++;
        }
    }
    return e;
}

bool param_value_trim(ParamValue *value, size_t kept)
{
    return grow_text_trim(value, kept);
}
