// One body part into one file, through one of three transfer decoders.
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

// Always returns with the body read to the reader's end of part.
// `encoding_value` is the Content-Transfer-Encoding as written (null: none).
void save_part(PartReader *reader, const char *content_type, char **type_params, TransferEncoding encoding,
               const char *disposition, CallContext *context, const char *encoding_value = nullptr);

// Each decodes the rest of the part into `file`.
void copy_unencoded(PartReader *reader, OutFile *file);
// An encoded carriage return (=0D) is dropped unless `keep_cr`.
void decode_quoted_printable(PartReader *reader, OutFile *file, bool keep_cr = false);
// True when the part ends inside a group of four: its data was cut off.
bool decode_base64(PartReader *reader, OutFile *file, bool text);

#endif
