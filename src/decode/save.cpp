// Saving a single part: the file name, the output file, the decoder.
#include "decode/save.h"

#include "decode/outfile.h"
#include "entry/context.h"
#include "message/fields.h"
#include "message/headers.h"
#include "message/reader.h"
#include "util/util.h"

#include <cstdlib>

void save_part(PartReader *r, const char *content_type, char **type_params, TransferEncoding encoding,
               const char *disposition, CallContext *ctx)
{
    bool text = ci_strncmp(content_type, "text/", 5) == 0;
    const char *name = disposition_filename(disposition);
    if (!name)
        name = param_get(type_params, "name");

    // The parsers' buffers are shared: the name is copied for the call.
    char *copy = name ? string_dup(name) : nullptr;
    OutFile *file = outfile_open(copy, ctx->output_path);
    std::free(copy);
    if (!file) {
        reader_skip_rest(r);
        return;
    }
    switch (encoding) {
    case TransferEncoding::quoted_printable:
        decode_quoted_printable(r, file);
        break;
    case TransferEncoding::base64:
        decode_base64(r, file, text);
        break;
    case TransferEncoding::none:
        copy_unencoded(r, file);
        break;
    }
    outfile_close(file);
}
