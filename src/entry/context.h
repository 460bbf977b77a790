// What one extraction carries down every route: the caller's path buffer,
// the nesting level, and the settings that choose among behaviours.
#ifndef DOVRA_CONTEXT_H
#define DOVRA_CONTEXT_H

#include <cstdint>

struct Formats;
struct HostStream;

// Told, in place of a file written, of each file a part would give: its
// name as the output rules make it (null for a generated one), its content
// type and its decoded size.
typedef void (*ListFile)(const char *name, const char *type, uint64_t size, void *context);
// Told of each piece of split content, which is then neither stored nor
// joined: its kind ("message/partial", "application/x-uuencode"), its id
// (the message's id, the file's name), number and total (0 when the piece
// gives none), and its size as it came.
typedef void (*ListPiece)(const char *type, const char *id, int32_t number, int32_t total, uint64_t size,
                          void *context);

// Behaviours beyond the library's contract live here, off by default.
// dovramain passes default_settings(); the command builds its own.
struct Settings {
    bool decode_names;     // RFC 2231 values and RFC 2047 words decoded to UTF-8 names
    bool utf8_paths;       // the path buffer holds UTF-8 (Windows: the wide-character file API)
    bool keep_cr;          // carriage returns of base64 text parts and =0D are written
    bool attachments_only; // parts that give no file name are read and dropped
    bool typed_names;      // generated names end in an extension for their content type
    const char *work_dir;  // where "tempdesc.txt" lives, ending in a separator; null: the current directory
    bool descriptions_beside; // a split file's description is written as NAME.desc.txt beside it
    bool decode_yenc;      // "=ybegin" lines in plain bodies start yEnc files
    bool decode_tnef;      // TNEF parts (winmail.dat) give the files inside them
    bool keep_tnef;        // ... and are written themselves too
    ListFile list_file;    // set: nothing is written anywhere, files and pieces are told instead
    ListPiece list_piece;
    void *list_context;
    bool decode_uuencode;  // parts whose transfer encoding is x-uuencode, x-uue, uuencode or uue are uudecoded
    bool decode_binhex;    // BinHex 4.0 data in plain bodies is decoded, not skipped
    bool read_error_cuts;  // a host read below 0 means the input was cut (a signal, a read
                           // error), not that it ended: no piece of it is stored
    bool publish_on_close; // output files are written under a temporary name in the output
                           // directory and get their own name only once complete
    uint64_t collect_max_bytes;       // what one user's waiting collections may hold; 0: no cap
    uint32_t collect_max_collections; // how many may wait at once; 0: no cap
    const Formats *formats; // the formats beyond the library's (entry/formats.h); null: none,
                            // and the decode_* switches of those formats are then off
    void (*collect_gate)(void *context); // called, and may wait, before a call first uses the
    void *collect_gate_context;          // collections (the command's workers take turns); null: none
};

struct CollectCall;

struct CallContext {
    char *output_path;        // the caller's OutputPath buffer
    int level;                // dispatches open above the current one
    const Settings *settings;
    CollectCall *collect;     // the collection directories held in this call; null until used
};

const Settings &default_settings();

// The path of "tempdesc.txt" under the settings (work_dir, else the current
// directory): a new string from checked_alloc.
char *tempdesc_path(const Settings &settings);

// One message from `stream` into the directory `output_path` names.
void extract_message(HostStream *stream, char *output_path, const Settings &settings);

#endif
