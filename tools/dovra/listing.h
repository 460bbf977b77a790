// What the dovra command prints on standard output: for each file written
// its path on a line of its own (control bytes escaped on a terminal); for
// `dovra list`, message, part number, name, type and size, tab-separated. With --json
// one document, {"dovra_json": 1, "entries": [ENTRY, ...]}, one entry a
// line; with --jsonl the object {"dovra_json": 1} on the first line, then
// one ENTRY a line, each flushed as it is printed. Every entry has a
// "kind" (man/dovra.1 gives the schema):
//
//   file     a file written (extract) or that would be (list); "error" for
//            one that was lost, "incomplete" for one cut off by the end of
//            its message
//   piece    a piece of a split message or file: stored, and what its
//            collection still waits for (extract), or found (list)
//   input    an input that could not be read ("error") or holds no message
//            ("warning")
//   report   any other report of the library ("error": "PATH: REASON")
//   summary  the last entry: what the run did, in numbers
//
// JSON strings are byte strings made safe: valid UTF-8 is written as it is,
// except '"', '\\' and the control characters U+0000-U+001F and U+007F,
// which are escaped; every byte that is not part of a valid UTF-8 sequence
// is written as \u00XX with XX its value. A text member that is not valid
// UTF-8 ("file", "name", "message", ...) is followed by NAME_bytes, its
// bytes in lower-case hexadecimal, which name the file on disk exactly.
#ifndef DOVRA_TOOL_LISTING_H
#define DOVRA_TOOL_LISTING_H

#include <cstdint>
#include <string>
#include <vector>

class Progress;

enum class ListingFormat { text, json, jsonl };

// The version of the JSON documents and lines: "dovra_json".
constexpr int DOVRA_JSON_VERSION = 1;

// A piece the run stored, and what its collection waits for after it.
struct StoredPiece {
    std::string kind;        // "message/partial", "application/x-uuencode", "application/x-yenc"
    std::string id;          // the collection's name (a message's id, a file's name)
    std::string collection;  // its directory
    int32_t number;          // 0: the poster's description
    int32_t total;           // 0: not known yet
    bool complete;           // every piece is there now
    std::vector<int32_t> missing; // with a total: the numbers still missing
};

// The closing numbers of a run.
struct RunSummary {
    uint64_t messages = 0;
    uint64_t files = 0;       // written (extract) or listed (list)
    uint64_t incomplete = 0;  // of those, cut off by the end of their message
    uint64_t pieces_stored = 0;
    uint64_t pieces_waiting = 0;      // in the collections this run stored into
    uint64_t collections_waiting = 0;
    uint64_t failures = 0;    // files lost, inputs not read, other reports
};

// Where a worker of extract -j N sends what its Listing would print: the
// parent prints it, in the order of the messages.
class ListingForward {
public:
    virtual void file(const char *path, uint64_t size, const char *error, bool incomplete, const char *part) = 0;
    virtual void listed(const char *name, const char *type, uint64_t size, bool incomplete, const char *part) = 0;
    virtual void piece(const char *type, const char *id, int32_t number, int32_t total, uint64_t size) = 0;
    virtual void stored(const StoredPiece &piece) = 0;
    virtual void input(const std::string &input, const std::string &text, bool error) = 0;
    virtual void error(const std::string &text) = 0;

protected:
    ~ListingForward() = default;
};

class Listing {
public:
    // `paths` false: no path lines (the manifest is still printed).
    Listing(ListingFormat format, bool paths, Progress &progress);

    bool json() const { return format_ != ListingFormat::text; }

    // Everything goes to `forward` from here on; nothing is printed.
    void forward_to(ListingForward *forward) { forward_ = forward; }
    bool forwards() const { return forward_ != nullptr; }

    void begin();
    // A file written, or (with `error`) one that was lost; `incomplete`:
    // cut off by the end of its message.
    // `part`: the part number it came from ("": none, then not shown).
    void file(const std::string &message, const char *path, uint64_t size, const char *error, bool incomplete,
              const char *part = "");
    // `dovra list`: a file that would be written (name null: generated) ...
    void listed(const std::string &message, const char *name, const char *type, uint64_t size, bool incomplete,
                const char *part);
    // ... and a piece of a split message.
    void piece(const std::string &message, const char *type, const char *id, int32_t number, int32_t total,
               uint64_t size);
    // extract: a piece stored (an entry; nothing on a line).
    void stored(const std::string &message, const StoredPiece &piece);
    // An input that could not be read (`error`) or holds no message.
    void input(const std::string &input, const std::string &text, bool error);
    // A report that no file's entry stands for ("PATH: REASON"): an entry of
    // the manifest; nothing on a line (it is on standard error already).
    void error(const std::string &message, const std::string &text);
    void end(const RunSummary &summary);

private:
    void open_entry(const char *kind);
    void emit();

    ListingFormat format_;
    bool paths_;
    bool escape_; // standard output is a terminal
    bool any_ = false;
    Progress &progress_;
    std::string line_;
    ListingForward *forward_ = nullptr;
};

// Appends `text` to `out` as a JSON string, quotes included.
void json_append_string(std::string &out, const char *text, size_t length);

// Appends `"key": "text"`, and `, "key_bytes": "HEX"` when `text` is not
// valid UTF-8.
void json_append_member(std::string &out, const char *key, const char *text, size_t length);

// Appends `text` with its control bytes and backslashes escaped as ls -b
// does (\n, \t, \ooo, \\), so that it stays on its line.
void escape_append(std::string &out, const char *text, size_t length);

#endif
