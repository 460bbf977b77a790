// The Python module's one way into the core. Everything the module knows of
// the library is declared here, in plain records of its own: the settings by
// the command's names, a source to read, and what a run made, listed and
// reported. core_bridge.cpp is the only file that includes the core's
// headers, so a change to the core's entry is mended there alone.
#ifndef DOVRA_PYTHON_CORE_BRIDGE_H
#define DOVRA_PYTHON_CORE_BRIDGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bridge {

// The command's settings (dovra --help), by their names there.
struct Options {
    bool attachments_only = false; // by Content-Disposition, as the command's -a
    bool named_parts = false;      // parts that give no file name are skipped
    bool raw_names = false;
    bool keep_crlf = false;
    bool text_lf = false;
    bool keep_tnef = false;
    bool decode_uuencode = true; // --no-decode names the ones turned off
    bool decode_yenc = true;
    bool decode_binhex = true;
    bool decode_tnef = true;
    uint64_t pending_max_bytes = uint64_t{1} << 30;
    uint32_t pending_max_count = 1000;
};

// Fills dest with up to `size` bytes of the message: at least one, 0 at its
// end, below 0 when reading failed (the input is then taken as cut, and
// nothing of it is kept).
typedef long (*ReadFn)(void *data, unsigned char *dest, size_t size);

// What one run reads: a file by its path, read as the command reads a file
// (a message, or an mbox when it begins with "From "), or one message from
// `read`.
struct Source {
    std::string name;            // the message's name in the results (PATH#N for an mbox's)
    std::string path;            // empty: read from `read`
    uint64_t offset = 0;         // path: read from here (an mbox message's "From " line)
    unsigned long max_messages = 0; // mbox: at most this many messages; 0: all
    unsigned long first_number = 1; // mbox: the number of the first, for NAME#N
    bool numbered = true;        // mbox: messages named NAME#N, else NAME
    ReadFn read = nullptr;
    void *data = nullptr;
};

// A file written, or one that was lost (`lost`, its reason in `problem`);
// a file made but not as its source announced has the reason in `problem`.
struct File {
    std::string message;
    std::string path;
    std::string type;  // the content type it was written for
    std::string part;  // its part number ("1.2"); empty for a file of a joined split message
    uint64_t size = 0;
    bool lost = false;
    std::string problem;
};

// What a listing tells: a file that would be written (name empty when
// generated) or a piece of split content.
struct Listed {
    std::string message;
    bool named = false;
    std::string name;
    std::string type;
    std::string part;     // a file's part number
    uint64_t size = 0;
    bool piece = false;
    std::string piece_id; // the collection: a message's id, a split file's name
    int32_t number = 0;   // 0: not given
    int32_t total = 0;
};

// A report that no file stands for: "name: reason".
struct Report {
    std::string message;
    std::string name;
    std::string reason;
};

struct Result {
    std::vector<File> files;
    std::vector<Listed> listed;
    std::vector<Report> reports;
    unsigned long messages = 0;
    std::string input_error; // the input could not be read: the system's reason
};

// Extracts every message of `source` into `out_dir` (an existing directory;
// null: lists them instead, writing nothing). The core keeps process-wide
// state: one run at a time in a process, which the caller ensures.
Result run(const Source &source, const std::string *out_dir, const Options &options);

// A collection waiting for pieces, as its layout tells it.
struct Waiting {
    std::string name;
    std::string directory;
    std::vector<int32_t> pieces;
    bool description = false;
    int32_t total = 0;   // 0: not known yet
    int64_t newest = -1; // seconds since 1970 of the newest piece; -1: none
    bool interrupted = false;
};

// Every collection of this user waiting, in byte order of the directories;
// false with `error` set when the per-user directory cannot be read.
bool pending(std::vector<Waiting> &all, std::string &error);

} // namespace bridge

#endif
