// The dovra command's line: what it asks for (Options), read from argv.
#ifndef DOVRA_TOOL_OPTIONS_H
#define DOVRA_TOOL_OPTIONS_H

#include "choose.h"
#include "jobs.h"

#include <cstdint>
#include <string>
#include <vector>

struct Options {
    bool pending = false; // `dovra pending`: list the collections waiting
    bool clear = false;   // ... --clear: remove them
    bool finish = false;  // ... --finish: finish the interrupted ones
    long long older_than = -1; // --clear only those older, in seconds; -1: any age
    bool list = false;
    std::string out_dir = ".";
    bool json = false;
    bool jsonl = false;
    bool quiet = false;
    bool verbose = false;
    bool attachments_only = false; // --named-parts
    bool cat = false;              // `dovra cat INPUT PART`
    Choice choice;
    NamePolicy names = NamePolicy::numbered;
    bool folder_per_message = false;
    bool dot_names = false;
    bool portable_names = false;
    bool raw_names = false;
    bool keep_crlf = false;
    bool text_lf = false;
    bool keep_tnef = false;
    // Formats beyond the library's, each on unless --no-decode names it.
    // A format this build does not decode yet is accepted and ignored.
    bool decode_uuencode = true;
    bool decode_yenc = true;
    bool decode_binhex = true;
    bool decode_tnef = true;
    uint64_t pending_max_bytes = uint64_t{1} << 30;
    uint32_t pending_max_count = 1000;
    JobOptions jobs;
    std::vector<std::string> inputs; // pending --clear: the IDs
};

// -1 to go on with `options`, else the exit status (help, version and
// usage errors printed).
int parse_args(int argc, char **argv, Options &options);

#endif
