// What one extraction carries down every route: its output, the nesting
// level, and the settings that choose among behaviours.
#ifndef DOVRA_CONTEXT_H
#define DOVRA_CONTEXT_H

#include <cstdint>

struct Formats;
struct HostStream;
struct Output;

// Rules beyond the library's contract about what to decode and keep, off
// by default; where files go is the Output's. dovramain passes
// default_settings(); the command builds its own.
struct Settings {
    bool decode_names;     // RFC 2231 values and RFC 2047 words decoded to UTF-8 names
    bool keep_cr;          // carriage returns of base64 text parts and =0D are written
    bool attachments_only; // parts that give no file name are read and dropped
    bool decode_yenc;      // "=ybegin" lines in plain bodies start yEnc files (off, with the
                           // formats: the yEnc text is written as it came)
    bool decode_tnef;      // TNEF parts (winmail.dat) give the files inside them
    bool keep_tnef;        // ... and are written themselves too
    bool decode_uuencode;  // parts whose transfer encoding is x-uuencode, x-uue, uuencode or uue are uudecoded
    bool decode_binhex;    // BinHex 4.0 data in plain bodies is decoded, not skipped
    bool read_error_cuts;  // a host read below 0 means the input was cut (a signal, a read
                           // error), not that it ended: no piece of it is stored
    uint64_t collect_max_bytes;       // what one user's waiting collections may hold; 0: no cap
    uint32_t collect_max_collections; // how many may wait at once; 0: no cap
    bool uuenview_parts;   // "_=_ Part N of M of file NAME" lines in plain bodies mark pieces
    bool keep_announced_total; // a piece's announced total is kept in its collection's count
                               // file, so that a listing of the waiting collections shows it
    const Formats *formats; // the formats beyond the library's (core/formats.h); null: none,
                            // and the decode_* switches of those formats are then off
    void (*collect_gate)(void *context); // called, and may wait, before a call first uses the
    void *collect_gate_context;          // collections (the command's workers take turns); null: none
};

struct CollectCall;

struct CallContext {
    Output *output;           // where files go, and reports
    int level;                // dispatches open above the current one
    const Settings *settings;
    CollectCall *collect;     // the collection directories held in this call; null until used
    bool at_message;          // the next header block is a message's (its body is part 1)
};

const Settings &default_settings();

// One message from `stream` into `output` (its path buffer set), under `settings`.
void extract_message(HostStream *stream, Output *output, const Settings &settings);

#endif
