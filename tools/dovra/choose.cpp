/*
 * Decides whether a part is kept under a Choice, and parses the part list a Choice holds.
 * choice_keeps puts a part through up to four tests in turn, and the first that fails drops it; an
 * empty list or an unset flag skips its test. Types and names go through any_glob to glob_match,
 * while part numbers are compared as text, which works because take_part_list lets only one
 * spelling of a number in.
 */
#include "choose.h"

#include <cstring>

namespace {

char fold(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The bracket expression at `p` (after '['): whether `c` is in it, and in
// *end the byte after its ']'; false in *valid when it does not close.
bool in_class(const char *p, char c, const char **end, bool *valid)
{
    bool negated = *p == '!' || *p == '^';
    if (negated)
        p++;
    bool found = false;
    // A ']' straight after the '[' or the negation is a member, not the end, so "[]a]" matches ']'
    // or 'a'.
    bool first = true;
    for (; *p && (*p != ']' || first); p++, first = false) {
        char lo = fold(*p);
        char hi = lo;
        // A '-' just before the closing ']' makes no range, so "[a-]" holds 'a' and '-'. Testing
        // p[2] for the end of the string also keeps the skip by two within the pattern.
        if (p[1] == '-' && p[2] && p[2] != ']') {
            hi = fold(p[2]);
            p += 2;
        }
        if (fold(c) >= lo && fold(c) <= hi)
            found = true;
    }
    *valid = *p == ']';
    *end = *p ? p + 1 : p;
    return found != negated;
}

// The final component of a name, as the file would be named.
const char *final_component(const char *name)
{
    const char *base = name;
    for (const char *p = name; *p; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return base;
}

bool any_glob(const std::vector<std::string> &patterns, const char *text)
{
    for (const std::string &p : patterns)
        if (glob_match(p.c_str(), text))
            return true;
    return false;
}

// `part` is `chosen` or (unless exact) a part below it.
bool part_within(const std::string &chosen, const char *part, bool exact)
{
    size_t n = chosen.size();
    if (std::strncmp(part, chosen.c_str(), n) != 0)
        return false;
    // The prefix is equal, so part[n] is at worst the terminator. With "1.2" chosen, "1.2.3" has
    // '.' there and is kept, while "1.20" has '0' and is not.
    return part[n] == '\0' || (!exact && part[n] == '.');
}

} // namespace

bool glob_match(const char *pattern, const char *text)
{
    // The last '*' seen and where the text stood then: on a mismatch the
    // star takes one byte more.
    const char *star = nullptr, *resume = nullptr;
    while (*text) {
        const char *next = nullptr;
        bool matched = false;
        if (*pattern == '*') {
            star = ++pattern;
            resume = text;
            continue;
        }
        if (*pattern == '?') {
            matched = true;
            next = pattern + 1;
        } else if (*pattern == '[') {
            bool valid;
            const char *end;
            bool in = in_class(pattern + 1, *text, &end, &valid);
            if (valid) {
                matched = in;
                next = end;
            } else {
                // An unclosed '[' stands for itself, and matching goes on with the pattern byte
                // after it.
                matched = *text == '[';
                next = pattern + 1;
            }
        } else if (*pattern) {
            const char *p = *pattern == '\\' && pattern[1] ? pattern + 1 : pattern;
            matched = fold(*p) == fold(*text);
            next = p + 1;
        }
        if (matched) {
            pattern = next;
            text++;
        } else if (star) {
            // Only the latest star is retried. With "*ab" against "aab", 'b' fails on the second
            // 'a', so the star takes the first 'a' and "ab" is tried again from the second.
            pattern = star;
            text = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        pattern++;
    return *pattern == '\0';
}

bool take_part_list(const std::string &list, std::vector<std::string> &parts)
{
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        std::string part = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Numbers from 1, joined by single dots.
        bool good = !part.empty() && part.front() != '.' && part.back() != '.';
        for (size_t i = 0; good && i < part.size(); i++)
            good = (part[i] >= '0' && part[i] <= '9') || (part[i] == '.' && part[i + 1] != '.');
        for (size_t i = 0; good && i < part.size(); i++)
            if (part[i] == '0' && (i == 0 || part[i - 1] == '.'))
                good = false; // no 0, no leading zeros
        if (!good)
            return false;
        // Entries before a bad one are already in `parts` when false is returned.
        parts.push_back(part);
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

bool choice_keeps(const Choice &c, const char *name, const char *type, const char *part, PartDisposition disposition)
{
    if (!c.parts.empty()) {
        bool within = false;
        for (const std::string &p : c.parts)
            within = within || part_within(p, part, c.exact_parts);
        if (!within)
            return false;
    }
    if (!c.types.empty() && !any_glob(c.types, type ? type : "application/octet-stream"))
        return false;
    if (!c.names.empty() && (!name || !any_glob(c.names, final_component(name))))
        return false;
    if (c.attachments && disposition != PartDisposition::attachment
        && (!name || disposition == PartDisposition::inline_part))
        return false;
    return true;
}
