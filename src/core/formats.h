// The formats beyond the library's own (decoded names, uuencoded MIME parts,
// TNEF, yEnc, BinHex), which only programs that link the formats library
// turn on: the core reaches them through this table alone, so the shared
// library and the DLL carry none of their code. Settings::formats points at
// the table (formats_table() in src/formats/formats.h); null: none.
#ifndef DOVRA_FORMATS_TABLE_H
#define DOVRA_FORMATS_TABLE_H

#include <cstddef>

struct BinHex;
struct CallContext;
struct Collection;
struct OutFile;
struct PartReader;

struct Formats {
    // RFC 2231 values and RFC 2047 words of a part's file name, as UTF-8.
    char *(*part_filename)(const char *disposition, char **type_params);
    // A uuencoded part: its begin line's name (reading past it), its data.
    char *(*uu_part_begin)(PartReader *reader);
    // (true: the data was cut off)
    bool (*uu_part_decode)(PartReader *reader, OutFile *file);
    // TNEF: whether a part is one, and the files inside the held part.
    bool (*tnef_part)(const char *content_type, const char *name);
    void (*tnef_save)(OutFile *held, const char *name, const char *content_type, CallContext *context);
    size_t tnef_hold_max;
    // yEnc: the file whose "=ybegin" line was just read.
    void (*yenc_take)(PartReader *reader, const char *begin_line, size_t length, CallContext *context);
    // ... or, with yEnc decoding off, its text written as it came.
    void (*yenc_keep)(PartReader *reader, const char *begin_line, size_t length, CallContext *context);
    // BinHex 4.0: line tests, a decoding fed line by line, a whole one.
    bool (*binhex_data_line)(const char *line, size_t length);
    bool (*binhex_text_line)(const char *line, size_t length);
    BinHex *(*binhex_start)(CallContext *context);
    bool (*binhex_feed)(BinHex *decoding, const char *text, size_t length);
    void (*binhex_finish)(BinHex *decoding);
    void (*binhex_decode)(PartReader *reader, CallContext *context);
    // yEnc: an interrupted completion of a file's parts, finished.
    bool (*yenc_finish_claim)(Collection *collection);
};

#endif
