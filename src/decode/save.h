// One body part into one file, through one of three transfer decoders.
#ifndef DOVRA_SAVE_H
#define DOVRA_SAVE_H

#include "message/headers.h"

struct CallContext;
struct OutFile;
struct PartReader;

// Always returns with the body read to the reader's end of part.
void save_part(PartReader *reader, const char *content_type, char **type_params, TransferEncoding encoding,
               const char *disposition, CallContext *context);

// Each decodes the rest of the part into `file`.
void copy_unencoded(PartReader *reader, OutFile *file);
void decode_quoted_printable(PartReader *reader, OutFile *file);
void decode_base64(PartReader *reader, OutFile *file, bool text);

#endif
