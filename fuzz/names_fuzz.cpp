// libFuzzer target: each input is the text of a header value, read as a
// Content-Disposition, as a Content-Type and as text with encoded words.
// Besides what the sanitizers catch, an input fails when a decoded name
// holds a control byte that decoding produced from an encoded word alone.
#include "message/fields.h"
#include "message/names.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The parsers read NUL-terminated text.
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(std::strlen(text.c_str()));

    std::free(names_part_filename(text.c_str(), nullptr));

    const char *value = text.c_str();
    char **params = content_type_parse(&value);
    std::free(names_part_filename(nullptr, params));

    char *decoded = names_decode_words(text.data(), text.size());
    if (text.find_first_of(std::string("\0\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f\x10\x7f", 15))
            == std::string::npos
        && std::strpbrk(decoded, "\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f\x10\x7f"))
        std::abort(); // a decoded control byte was let through
    std::free(decoded);
    return 0;
}
