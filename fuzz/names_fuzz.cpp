// libFuzzer target: each input is the text of a header value, read as a
// Content-Disposition, as a Content-Type and as text with encoded words.
// Besides what the sanitizers catch, an input fails when a decoded name
// holds a control byte that decoding produced from an encoded word alone.
// Every name found, and the text itself, also goes through Windows' naming
// rules (platform/names_windows.h, built here on every platform): the name
// made must keep the length, hold no byte Windows refuses or reads as a
// stream, end in no full stop or blank (but "." and ".."), and be made
// again unchanged; with a '_' before it no name is a device.
#include "message/fields.h"
#include "message/names.h"
#include "platform/names_windows.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check_windows_name(const char *name)
{
    if (!name)
        return;
    char *made = windows_ordinary_name(name);
    size_t n = std::strlen(made);
    if (n != std::strlen(name))
        std::abort(); // the length changed
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(made[i]);
        if (c < 32 || std::strchr(":<>\"|?*", c))
            std::abort(); // a byte Windows refuses, or a stream
    }
    bool dots = std::strcmp(made, ".") == 0 || std::strcmp(made, "..") == 0;
    if (n > 0 && !dots && (made[n - 1] == '.' || made[n - 1] == ' '))
        std::abort(); // Windows would drop the end of the name
    char *again = windows_ordinary_name(made);
    if (std::strcmp(again, made) != 0)
        std::abort(); // not a fixed point
    std::string guarded = std::string("_") + made;
    if (windows_reserved_name(guarded.c_str()))
        std::abort(); // a leading '_' must make any name a file
    std::free(again);
    std::free(made);
}

void check_and_free(char *name)
{
    check_windows_name(name);
    std::free(name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The parsers read NUL-terminated text.
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(std::strlen(text.c_str()));

    check_windows_name(text.c_str());
    (void)windows_reserved_name(text.c_str());
    check_and_free(names_part_filename(text.c_str(), nullptr));

    const char *value = text.c_str();
    char **params = content_type_parse(&value);
    check_and_free(names_part_filename(nullptr, params));

    char *decoded = names_decode_words(text.data(), text.size());
    if (text.find_first_of(std::string("\0\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f\x10\x7f", 15))
            == std::string::npos
        && std::strpbrk(decoded, "\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f\x10\x7f"))
        std::abort(); // a decoded control byte was let through
    check_and_free(decoded);
    return 0;
}
