// The rules for names Windows would read other than as given (platform/
// names_windows.h). Plain text work, built on every platform, so that the
// Linux tests and fuzz targets run them too.
#include "platform/names_windows.h"

#include "util/util.h"

#include <cstring>

bool windows_reserved_name(const char *name)
{
    // Windows opens a device for these stems whatever follows the first '.'
    // ("nul.tar.gz"), trailing blanks ignored ("CON .txt").
    size_t len = std::strcspn(name, ".");
    while (len > 0 && name[len - 1] == ' ')
        len--;
    static const char *const fixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char *device : fixed)
        if (len == std::strlen(device) && ci_strncmp(name, device, len) == 0)
            return true;
    // COM0-COM9 and LPT0-LPT9, also with a superscript 1, 2 or 3: Windows
    // reads "COM\xB9" in code page 1252 and "COM\xC2\xB9" in UTF-8 (the wide
    // API, or a UTF-8 ANSI code page) as the same device, so both spellings
    // count whichever API the path goes through.
    if (len < 4 || len > 5 || (ci_strncmp(name, "COM", 3) != 0 && ci_strncmp(name, "LPT", 3) != 0))
        return false;
    const unsigned char *digit = reinterpret_cast<const unsigned char *>(name) + 3;
    if (len == 5) {
        if (digit[0] != 0xC2)
            return false;
        digit++;
    }
    bool superscript = *digit == 0xB9 || *digit == 0xB2 || *digit == 0xB3;
    return len == 5 ? superscript : superscript || (*digit >= '0' && *digit <= '9');
}

char *windows_ordinary_name(const char *component)
{
    char *name = string_dup(component);
    for (char *p = name; *p; p++) {
        // ':' would open an alternate data stream ("a.txt:evil" writes into
        // a.txt); the rest are refused by the file system.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 32 || std::strchr(":<>\"|?*", c))
            *p = '_';
    }
    // Windows drops trailing full stops and blanks from a name: "a.txt." and
    // "a.txt " would be created as a.txt, and "..." or ".. " would name the
    // directory itself. They become '_', so that the name created is the one
    // given back. "." and ".." stay: they name the directory on every
    // platform and are refused as such.
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
        for (size_t n = std::strlen(name); n > 0 && (name[n - 1] == '.' || name[n - 1] == ' '); n--)
            name[n - 1] = '_';
    return name;
}
