// Saving a single part: the file name, the output file, the decoder.
#include "decode/save.h"

#include "core/outfile.h"
#include "core/output.h"
#include "core/context.h"
#include "core/formats.h"
#include "message/fields.h"
#include "message/headers.h"
#include "message/reader.h"
#include "platform/platform.h"
#include "util/util.h"

#include <cstdlib>
#include <cstring>

char *part_filename(const char *disposition, char **type_params, const Settings &settings)
{
    if (settings.decode_names && settings.formats)
        return settings.formats->part_filename(disposition, type_params);
    const char *name = disposition_filename(disposition);
    if (!name)
        name = param_get(type_params, "name");
    // The parsers' buffers are shared: the name is copied.
    return name ? string_dup(name) : nullptr;
}

namespace {

// A decoder of its own for the part (a uuencoded one), else null; true when
// the data was cut off.
typedef bool (*PartDecoder)(PartReader *reader, OutFile *file);

// Why the part just decoded looks cut off by the end of its message, or
// null. `data_cut`: its decoder found the data stopping inside itself.
const char *cut_off_reason(const PartReader *r, bool data_cut)
{
    if (r->cut)
        return nullptr; // an interrupted input is told as such
    if (reader_cut_off(r))
        return "the message ends before the part's closing boundary";
    return data_cut ? "its encoded data stops before its end" : nullptr;
}

// Decodes the part; the reason it looks cut off, or null.
const char *decode_body(PartReader *r, OutFile *file, TransferEncoding encoding, bool text, bool keep_cr,
                        PartDecoder uu)
{
    bool data_cut = false;
    if (uu) {
        data_cut = uu(r, file);
    } else {
        switch (encoding) {
        case TransferEncoding::quoted_printable:
            decode_quoted_printable(r, file, keep_cr);
            break;
        case TransferEncoding::base64:
            data_cut = decode_base64(r, file, text);
            break;
        case TransferEncoding::none:
            copy_unencoded(r, file);
            break;
        }
    }
    return cut_off_reason(r, data_cut);
}

// The part as one file (a listing: only counted and told). Decoded carriage
// returns are dropped from text parts unless kept.
void save_decoded(PartReader *r, const char *content_type, char *name, TransferEncoding encoding, PartDecoder uu,
                  CallContext *ctx)
{
    const Settings &settings = *ctx->settings;
    bool text = !settings.keep_cr && ci_strncmp(content_type, "text/", 5) == 0;
    OutFile *file = output_open(ctx->output, name, content_type);
    std::free(name);
    if (!file) {
        reader_skip_rest(r);
        return;
    }
    if (const char *cut = decode_body(r, file, encoding, text, settings.keep_cr, uu))
        output_part_cut(ctx->output, file->path ? file->path : file->listed_name ? file->listed_name : "", cut);
    outfile_close(file);
}

} // namespace

void save_part(PartReader *r, const char *content_type, char *name, TransferEncoding encoding, CallContext *ctx)
{
    save_decoded(r, content_type, name, encoding, nullptr, ctx);
}

void save_uuencoded_part(PartReader *r, const char *content_type, char *name, CallContext *ctx)
{
    const Formats *formats = ctx->settings->formats;
    char *begin_name = formats->uu_part_begin(r);
    if (name)
        std::free(begin_name);
    else
        name = begin_name;
    if (!name && ctx->settings->attachments_only) {
        reader_skip_rest(r);
        return;
    }
    save_decoded(r, content_type, name, TransferEncoding::none, formats->uu_part_decode, ctx);
}

void save_winmail_part(PartReader *r, const char *content_type, char *name, TransferEncoding encoding,
                    CallContext *ctx)
{
    const Settings &settings = *ctx->settings;
    OutFile *held = output_open_held(ctx->output, name, content_type, settings.formats->tnef_hold_max);
    decode_body(r, held, encoding, false, settings.keep_cr, nullptr);
    settings.formats->tnef_save(held, name, content_type, ctx);
    std::free(name);
}

bool binhex_part(const char *content_type)
{
    return ci_strcmp(content_type, "application/mac-binhex40") == 0
           || ci_strcmp(content_type, "application/mac-binhex") == 0
           || ci_strcmp(content_type, "application/x-binhex40") == 0;
}

bool binhex_announced(PartReader *r)
{
    static const char ANNOUNCEMENT[] = "(This file must be converted with BinHex 4.0)";
    enum { LOOK = 512 };
    char seen[LOOK];
    int used = 0;
    for (int len; used < LOOK - 1 && (len = reader_getline(seen + used, LOOK - used, r)) > 0;) {
        const char *line = seen + used;
        used += len;
        int end = len;
        while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r' || line[end - 1] == ' '))
            end--;
        if (end == 0 && line[len - 1] == '\n')
            continue; // a blank line before it
        if (end == static_cast<int>(sizeof ANNOUNCEMENT - 1) && std::memcmp(line, ANNOUNCEMENT, sizeof ANNOUNCEMENT - 1) == 0)
            return true;
        break;
    }
    if (used > 0)
        reader_unread_bytes(seen, used, r);
    return false;
}

