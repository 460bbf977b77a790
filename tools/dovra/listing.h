// What the dovra command prints on standard output for each file written:
// its path on a line of its own (control bytes escaped on a terminal), or,
// with --json, one object of a manifest array: {"message": ..., "file": ...,
// "size": ...}, with "error" for a file that was lost, and {"message": ...,
// "error": "PATH: REASON"} for any other report. `dovra list` prints
// message, name, type and size, tab-separated, or objects with those keys.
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

// Where a worker of extract -j N sends what its Listing would print: the
// parent prints it, in the order of the messages.
class ListingForward {
public:
    virtual void file(const char *path, uint64_t size, const char *error) = 0;
    virtual void listed(const char *name, const char *type, uint64_t size) = 0;
    virtual void piece(const char *type, const char *id, int32_t number, int32_t total, uint64_t size) = 0;
    virtual void error(const std::string &text) = 0;

protected:
    ~ListingForward() = default;
};

class Listing {
public:
    // `paths` false: no path lines (the manifest is still printed).
    Listing(bool json, bool paths, Progress &progress);

    // Everything goes to `forward` from here on; nothing is printed.
    void forward_to(ListingForward *forward) { forward_ = forward; }

    void begin();
    // A file written, or (with `error`) one that was lost.
    void file(const std::string &message, const char *path, uint64_t size, const char *error);
    // `dovra list`: a file that would be written (name null: generated) ...
    void listed(const std::string &message, const char *name, const char *type, uint64_t size);
    // ... and a piece of a split message.
    void piece(const std::string &message, const char *type, const char *id, int32_t number, int32_t total,
               uint64_t size);
    // A report that no file's entry stands for ("PATH: REASON"): an entry of
    // the manifest; nothing on a line (it is on standard error already).
    void error(const std::string &message, const std::string &text);
    void end();

private:
    void emit();

    bool json_;
    bool paths_;
    bool escape_; // standard output is a terminal
    bool any_ = false;
    Progress &progress_;
    std::string line_;
    ListingForward *forward_ = nullptr;
};

// Appends `text` to `out` as a JSON string, quotes included.
void json_append_string(std::string &out, const char *text, size_t length);

// Appends `text` with its control bytes and backslashes escaped as ls -b
// does (\n, \t, \ooo, \\), so that it stays on its line.
void escape_append(std::string &out, const char *text, size_t length);

#endif
