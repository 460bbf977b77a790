// One body part into one file, through one of three transfer decoders (or
// a format's own), and the parts whose formats hold files of their own.
#ifndef DOVRA_SAVE_H
#define DOVRA_SAVE_H

#include "message/headers.h"

struct CallContext;
struct Settings;
struct OutFile;
struct PartReader;

// The file name a part gives, as the settings read it: a new string from
// checked_alloc, or null when it gives none.
char *part_filename(const char *disposition, char **type_params, const Settings &settings);

// Each takes `name` (from checked_alloc; null: generated) and returns with
// the body read to the reader's end of part.
// The part as one file.
void save_part(PartReader *reader, const char *content_type, char *name, TransferEncoding encoding,
               CallContext *context);
// A uuencoded MIME part (x-uuencode and kin): its begin line names the file
// when the part does not.
void save_uuencoded_part(PartReader *reader, const char *content_type, char *name, CallContext *context);
// A TNEF part (winmail.dat): held, then handed to the format for the files inside it.
void save_winmail_part(PartReader *reader, const char *content_type, char *name, TransferEncoding encoding,
                    CallContext *context);

// The content types BinHex 4.0 parts are sent as.
bool binhex_part(const char *content_type);
// Whether the body opens (after a few blank lines) with the BinHex
// announcement, which is then read; else what was read is put back as it was.
bool binhex_announced(PartReader *reader);

// Each decodes the rest of the part into `file`.
void copy_unencoded(PartReader *reader, OutFile *file);
// An encoded carriage return (=0D) is dropped unless `keep_cr`.
void decode_quoted_printable(PartReader *reader, OutFile *file, bool keep_cr = false);
// True when the part ends inside a group of four: its data was cut off.
bool decode_base64(PartReader *reader, OutFile *file, bool text);

#endif
