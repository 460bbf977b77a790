// Character sets through the system's code pages.
#include "platform/charsets.h"

#include "util/util.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <windows.h>

namespace {

// The Windows code page of a charset name, or 0.
unsigned code_page(const char *charset)
{
    static const struct {
        const char *name;
        unsigned page;
    } pages[] = {
        {"UTF-8", CP_UTF8},   {"US-ASCII", 20127}, {"KOI8-R", 20866},     {"KOI8-U", 21866},
        {"GB18030", 54936},   {"BIG5", 950},       {"CP932", 932},        {"EUC-JP", 20932},
        {"ISO-2022-JP", 50220}, {"CP949", 949},   {"MACINTOSH", 10000},
    };
    for (const auto &p : pages)
        if (ci_strcmp(charset, p.name) == 0)
            return p.page;
    char *end;
    if (ci_strncmp(charset, "ISO-8859-", 9) == 0) {
        unsigned long n = std::strtoul(charset + 9, &end, 10);
        if (*end || n < 1 || n > 16 || n == 12)
            return 0;
        return n == 11 ? 874 : static_cast<unsigned>(28590 + n); // 8859-11 is Thai, code page 874
    }
    if (ci_strncmp(charset, "WINDOWS-", 8) == 0) {
        unsigned long n = std::strtoul(charset + 8, &end, 10);
        return !*end && n >= 1250 && n <= 1258 ? static_cast<unsigned>(n) : 0;
    }
    return 0;
}

// ISO-2022-JP as EUC-JP (code page 20932), for systems without code page
// 50220: the escapes switch between ASCII (ESC ( B, ESC ( J), JIS X 0208
// (ESC $ @, ESC $ B), whose bytes gain the high bit, and half-width katakana
// (ESC ( I), which EUC-JP writes after 0x8E. Null on a byte out of place.
char *iso2022jp_as_eucjp(const char *bytes, size_t length, size_t *out_length)
{
    char *out = static_cast<char *>(checked_alloc(length * 2 + 1));
    size_t n = 0;
    enum { ascii, kanji, kana } mode = ascii;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80 || (c == 0x1B && i + 2 >= length)) {
            std::free(out);
            return nullptr;
        }
        if (c == 0x1B) {
            char a = bytes[i + 1], b = bytes[i + 2];
            if (a == '(' && (b == 'B' || b == 'J'))
                mode = ascii;
            else if (a == '$' && (b == '@' || b == 'B'))
                mode = kanji;
            else if (a == '(' && b == 'I')
                mode = kana;
            else {
                std::free(out);
                return nullptr;
            }
            i += 2;
            continue;
        }
        if (mode == ascii || c < 0x21 || c > 0x7E) {
            out[n++] = static_cast<char>(c);
        } else if (mode == kana) {
            out[n++] = static_cast<char>(0x8E);
            out[n++] = static_cast<char>(c | 0x80);
        } else {
            out[n++] = static_cast<char>(c | 0x80);
        }
    }
    *out_length = n;
    out[n] = '\0';
    return out;
}

} // namespace

char *platform_to_utf8(const char *charset, const char *bytes, size_t length, size_t *out_length)
{
    unsigned page = code_page(charset);
    if (page == 54936 && !IsValidCodePage(page))
        page = 936; // GBK, which GB18030 extends
    if (page == 50220 && !IsValidCodePage(page)) {
        size_t euc_length;
        char *euc = iso2022jp_as_eucjp(bytes, length, &euc_length);
        char *out = euc ? platform_to_utf8("EUC-JP", euc, euc_length, out_length) : nullptr;
        std::free(euc);
        return out;
    }
    if (!page || length > 0x3fffffff || !IsValidCodePage(page))
        return nullptr;
    char *out;
    if (length == 0) {
        out = static_cast<char *>(checked_alloc(1));
        out[0] = '\0';
        *out_length = 0;
        return out;
    }
    // The ISO-2022 pages take no flags; the others refuse invalid input.
    DWORD flags = page >= 50220 && page <= 50229 ? 0 : MB_ERR_INVALID_CHARS;
    int n = static_cast<int>(length);
    int wide_len = MultiByteToWideChar(page, flags, bytes, n, nullptr, 0);
    if (wide_len <= 0)
        return nullptr;
    wchar_t *wide = static_cast<wchar_t *>(checked_alloc(sizeof(wchar_t) * static_cast<size_t>(wide_len)));
    MultiByteToWideChar(page, flags, bytes, n, wide, wide_len);
    int len = WideCharToMultiByte(CP_UTF8, 0, wide, wide_len, nullptr, 0, nullptr, nullptr);
    out = len > 0 ? static_cast<char *>(checked_alloc(static_cast<size_t>(len) + 1)) : nullptr;
    if (out) {
        WideCharToMultiByte(CP_UTF8, 0, wide, wide_len, out, len, nullptr, nullptr);
        out[len] = '\0';
        *out_length = static_cast<size_t>(len);
    }
    std::free(wide);
    return out;
}
