// libFuzzer target: each input is a subject line for subject_part_number.
//
// The text is the input up to its first line feed or NUL, with that byte and
// nothing after it, in a block of exactly that size: reading past the line
// end, or before the text's start, is an AddressSanitizer report. Besides
// the sanitizers, an input fails when the result is neither 0 nor 1, when
// the text changes other than by NUL bytes put in (at most two), when a
// result of 0 breaks its promises (0 <= part <= total, total >= 1, a name of
// token characters that ends inside the text) or a result of 1 touches the
// part or total.
#include "scan/subject.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void fail(const char *what)
{
    std::fprintf(stderr, "subject_fuzz: %s\n", what);
    std::abort();
}

bool is_token_char(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '+'
           || c == '&' || c == '_' || c == '.';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t len = 0;
    while (len < size && data[len] != '\n' && data[len] != '\0')
        len++;
    size_t block = len + 1;
    char *text = static_cast<char *>(std::malloc(block));
    char *original = static_cast<char *>(std::malloc(block));
    std::memcpy(text, data, len);
    text[len] = len < size ? static_cast<char>(data[len]) : '\0';
    std::memcpy(original, text, block);

    char *name = nullptr;
    const int32_t untouched = -12345;
    int32_t part = untouched, total = untouched;
    int result = subject_part_number(text, &name, &part, &total);

    int changed = 0;
    for (size_t i = 0; i < block; i++) {
        if (text[i] != original[i]) {
            if (text[i] != '\0')
                fail("the text changed other than by a NUL");
            changed++;
        }
    }
    if (changed > 2)
        fail("more than two NUL bytes put in");

    if (result == 0) {
        if (!(0 <= part && part <= total && total >= 1))
            fail("found, but not 0 <= part <= total with total >= 1");
        if (!name || name < text || name >= text + block)
            fail("found, but the name is not inside the text");
        const void *nul = std::memchr(name, '\0', static_cast<size_t>(text + block - name));
        if (!nul)
            fail("found, but the name has no NUL inside the text");
        if (nul == name)
            fail("found, but the name is empty");
        for (const char *p = name; p < nul; p++)
            if (!is_token_char(static_cast<unsigned char>(*p)))
                fail("found, but the name holds a character that is not a token character");
    } else if (result == 1) {
        if (part != untouched || total != untouched)
            fail("not found, but the part or the total was written");
    } else {
        fail("result neither 0 nor 1");
    }

    std::free(original);
    std::free(text);
    return 0;
}
