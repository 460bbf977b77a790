// Subject-line part numbering, in one pass over the subject's first line.
//
// The name is the first token (a run of letters, digits and "-+&_."), or,
// when that has no dot, the next token on the line that has one (a dot
// between two digits, as in 1.5, does not count). The numbers are read after
// the name: the first digit run directly followed by "/", " /", " of", "-of"
// or "o" and a digit is the part, the next digit run the total. The word
// "part" sets the part from the digit run after it, "parts" the total from
// the digit run before it. A "v" and a digit is a version: as the first
// token with a ':' after it ("v12i034:") it is passed over, and after the
// name its digits are never a number.
//
// Values are kept in 64 bits and saturate at TOO_BIG, so a digit run of any
// length is read without overflow; a part or total that ends up too large
// for int32_t gives "not found".
#include "scan/subject.h"

#include "util/util.h"

namespace {

enum : unsigned char {
    LETTER = 1,   // ASCII only: bytes above 127 are punctuation here
    DIGIT = 2,
    TOKEN = 4,    // letters, digits and - + & _ .
    START = 8,    // what a first token may begin with: letters, digits, _
    LINE_END = 16 // line feed or NUL
};

struct Classes {
    unsigned char of[256];
    constexpr Classes() : of()
    {
        for (int c = 'a'; c <= 'z'; c++)
            of[c] = of[c - 'a' + 'A'] = LETTER | TOKEN | START;
        for (int c = '0'; c <= '9'; c++)
            of[c] = DIGIT | TOKEN | START;
        of[int{'-'}] = of[int{'+'}] = of[int{'&'}] = of[int{'.'}] = TOKEN;
        of[int{'_'}] = TOKEN | START;
        of[int{'\n'}] = of[0] = LINE_END;
    }
};

constexpr Classes classes;

inline bool is(const char *p, unsigned char mask)
{
    return classes.of[static_cast<unsigned char>(*p)] & mask;
}

const int64_t TOO_BIG = int64_t{INT32_MAX} + 1;

// The value of the digit run [from, to), at most TOO_BIG.
int64_t run_value(const char *from, const char *to)
{
    int64_t v = 0;
    for (; from < to && v < TOO_BIG; from++)
        v = v * 10 + (*from - '0');
    return v < TOO_BIG ? v : TOO_BIG;
}

char *run_end(char *p)
{
    while (is(p, DIGIT))
        p++;
    return p;
}

// Whether what follows a digit makes it the part of a pair: "/", " /",
// " of", "-of", or "o" and a digit. Reads no further than the first byte
// that does not match, so never past the line end.
bool pair_follows(const char *s)
{
    switch (s[0]) {
    case '/': return true;
    case ' ': return s[1] == '/' || (s[1] == 'o' && s[2] == 'f');
    case '-': return s[1] == 'o' && s[2] == 'f';
    case 'o': return is(s + 1, DIGIT);
    default: return false;
    }
}

} // namespace

int subject_part_number(char *subject, char **name_out, int32_t *part_out, int32_t *total_out)
{
    if (!subject)
        return 1;

    // Prefix: blanks and dashes, "repost" and what follows it; a reply is
    // never a numbered piece.
    char *p = subject;
    while (*p == ' ' || *p == '\t' || *p == '-')
        p++;
    if (ci_strncmp(p, "repost", 6) == 0) {
        p += 6;
        while (*p == ' ' || *p == '\t' || *p == ':' || *p == '-')
            p++;
    }
    if (ci_strncmp(p, "re:", 3) == 0)
        return 1;

    // The first token, past version labels. Every dot counts here.
    bool dotted = false;
    char *token;
    for (;;) {
        while (!is(p, START | LINE_END))
            p++;
        if (is(p, LINE_END))
            return 1;
        token = p;
        for (; is(p, TOKEN); p++)
            dotted |= *p == '.';
        if (is(p, LINE_END))
            return 1; // nothing left to read numbers from
        if (!(token[0] == 'v' && is(token + 1, DIGIT) && *p == ':'))
            break;
    }
    char *name = token;
    *p = '\0';
    char *search = p + 1;

    // Without a dot in the first token, a later dotted token is the name.
    if (!dotted) {
        char *q = search;
        while (!is(q, LINE_END)) {
            while (*q == ' ' || *q == '\t' || *q == '\v' || *q == '\f' || *q == '\r')
                q++;
            char *t = q;
            for (; is(q, TOKEN); q++)
                if (*q == '.' && !(is(q - 1, DIGIT) && is(q + 1, DIGIT)))
                    dotted = true;
            if (dotted) {
                name = t;
                bool at_end = is(q, LINE_END);
                *q = '\0';
                if (at_end)
                    return 1;
                search = q + 1;
                break;
            }
            while (!is(q, LETTER | DIGIT | LINE_END))
                q++;
        }
    }

    // The numbers, from the name to the line end; the first pair wins.
    int64_t part = -1, total = 0;
    char *last_parts = nullptr; // where the previous "parts" was read
    for (char *q = search; !is(q, LINE_END);) {
        if (*q == 'v' && is(q + 1, DIGIT)) {
            q = run_end(q + 1);
            continue;
        }
        if (is(q, DIGIT)) {
            if (pair_follows(q + 1)) {
                char *first = q;
                while (first > search && is(first - 1, DIGIT))
                    first--;
                part = run_value(first, q + 1);
                char *r = q + 1;
                while (!is(r, DIGIT | LINE_END))
                    r++;
                if (is(r, DIGIT))
                    total = run_value(r, run_end(r));
                break;
            }
        } else if (ci_strncmp(q, "part", 4) == 0) {
            if (q[4] == 's') {
                // The total is the digit run nearest before, back to the
                // subject's first character. Back to the previous "parts"
                // the answer is the one found there (nothing else sets the
                // total and goes on), so no byte is looked at twice however
                // many there are.
                char *b = q;
                while (b > subject && b != last_parts && !is(b - 1, DIGIT))
                    b--;
                bool known = b == last_parts;
                last_parts = q;
                if (!known && b > subject) {
                    char *end = b;
                    for (b--; b > subject && is(b - 1, DIGIT); b--) {
                    }
                    total = run_value(b, end);
                }
            } else {
                char *r = q + 4;
                while (!is(r, DIGIT | LINE_END))
                    r++;
                if (!is(r, DIGIT))
                    break;
                part = run_value(r, run_end(r));
                q = r; // the run is tested for a pair too
                continue;
            }
        }
        q++;
    }

    if (total == 0 || part < 0 || part > total || total >= TOO_BIG)
        return 1;
    *name_out = name;
    *part_out = static_cast<int32_t>(part);
    *total_out = static_cast<int32_t>(total);
    return 0;
}
