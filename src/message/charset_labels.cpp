// Charset labels: the converter name for each, and conversion to UTF-8.
// GB2312 mail is GBK or GB18030, Shift_JIS is code page 932, EUC-KR is code
// page 949.
#include "message/charset_labels.h"

#include "platform/charsets.h"
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>

// Turns bytes in a labelled charset into UTF-8 display text. add_converted has converter_name map
// the label, passes the result to the platform converter and appends the output through
// add_decoded, so a failure at either earlier step leaves the output untouched. A language suffix
// must be cut with label_length first, since converter_name refuses '*'.
void add_decoded(Bytes *out, const char *text, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Tested as unsigned: UTF-8 bytes from 0x80 up could be negative as plain char and pass
        // for control bytes.
        bytes_add1(out, c < 0x20 || c == 0x7F ? '_' : static_cast<char>(c));
    }
}

bool converter_name(const char *label, size_t length, char name[CONVERTER_NAME_SIZE])
{
    // A 40-character label, one added hyphen and the NUL exactly fill the 42 bytes of name.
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
        // For CP1252, "1252" and its NUL move to offset 8 before the prefix overwrites them,
        // giving WINDOWS-1252.
        std::memmove(name + 8, name + 2, 5);
        std::memcpy(name, "WINDOWS-", 8);
    } else if (std::strncmp(name, "ISO8859-", 8) == 0 || std::strncmp(name, "ISO_8859-", 9) == 0) {
        size_t skip = name[3] == '_' ? 9 : 8;
        // ISO8859-1 has length 9 and skip 8, so two bytes move, the digit and the NUL; in
        // ISO_8859-1 the digit is already at offset 9.
        std::memmove(name + 9, name + skip, length - skip + 1);
        std::memcpy(name, "ISO-8859-", 9);
    }
    return true;
}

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

size_t label_length(const char *charset, size_t length)
{
    // The search is bounded by length, so the label needs no NUL; "utf-8*en" gives 5.
    const char *star = static_cast<const char *>(std::memchr(charset, '*', length));
    return star ? static_cast<size_t>(star - charset) : length;
}
