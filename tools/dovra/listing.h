// What the dovra command prints on standard output for each file written:
// its path on a line of its own, or, with --json, one object of a manifest
// array: {"message": ..., "file": ..., "size": ...}.
//
// JSON strings are byte strings made safe: valid UTF-8 is written as it is,
// except '"', '\\' and the control characters U+0000-U+001F and U+007F,
// which are escaped; every byte that is not part of a valid UTF-8 sequence
// is written as \u00XX with XX its value. Since valid characters above
// U+007F are never escaped, an escape \u0080-\u00ff always stands for a raw
// byte.
#ifndef DOVRA_TOOL_LISTING_H
#define DOVRA_TOOL_LISTING_H

#include <cstdint>
#include <string>

class Progress;

class Listing {
public:
    Listing(bool json, Progress &progress) : json_(json), progress_(progress) {}

    void begin();
    void file(const std::string &message, const char *path, uint64_t size);
    void end();

private:
    bool json_;
    bool any_ = false;
    Progress &progress_;
    std::string line_;
};

// Appends `text` to `out` as a JSON string, quotes included.
void json_append_string(std::string &out, const char *text, size_t length);

#endif
