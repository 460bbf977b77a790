// Saving a single part: the file name, the output file, the decoder.
#include "decode/save.h"

#include "decode/outfile.h"
#include "entry/context.h"
#include "entry/formats.h"
#include "entry/report.h"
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

// Extensions for the content types that generated names most often carry.
const char *type_extension(const char *type)
{
    static const struct {
        const char *type;
        const char *extension;
    } types[] = {
        {"text/plain", ".txt"},         {"text/html", ".html"},         {"text/csv", ".csv"},
        {"text/calendar", ".ics"},      {"text/xml", ".xml"},           {"text/vcard", ".vcf"},
        {"text/x-vcard", ".vcf"},       {"text/rfc822-headers", ".txt"}, {"message/rfc822", ".eml"},
        {"message/global", ".eml"},     {"message/delivery-status", ".txt"},
        {"application/pdf", ".pdf"},    {"application/json", ".json"},  {"application/xml", ".xml"},
        {"application/zip", ".zip"},    {"application/ms-tnef", ".dat"}, {"application/pgp-signature", ".asc"},
        {"application/pgp-encrypted", ".asc"}, {"application/pkcs7-signature", ".p7s"},
        {"application/pkcs7-mime", ".p7m"}, {"application/x-pkcs7-signature", ".p7s"},
        {"application/x-pkcs7-mime", ".p7m"}, {"application/ics", ".ics"}, {"image/png", ".png"},
        {"image/jpeg", ".jpg"},         {"image/gif", ".gif"},          {"image/webp", ".webp"},
        {"image/svg+xml", ".svg"},      {"audio/mpeg", ".mp3"},         {"video/mp4", ".mp4"},
    };
    for (const auto &t : types)
        if (ci_strcmp(type, t.type) == 0)
            return t.extension;
    return ci_strncmp(type, "text/", 5) == 0 ? ".txt" : "";
}

// A generated name ("vq...") with the extension of the content type.
char *typed_generated_name(const char *type)
{
    char *generated = platform_tempnam(std::getenv("TEMP"), "vq");
    if (!generated)
        return nullptr;
    const char *extension = type_extension(type);
    size_t len = std::strlen(generated);
    char *name = static_cast<char *>(checked_alloc(len + std::strlen(extension) + 1));
    std::memcpy(name, generated, len);
    std::strcpy(name + len, extension);
    std::free(generated);
    return name;
}

// The content types BinHex 4.0 parts are sent as.
bool binhex_part(const char *content_type)
{
    return ci_strcmp(content_type, "application/mac-binhex40") == 0
           || ci_strcmp(content_type, "application/mac-binhex") == 0
           || ci_strcmp(content_type, "application/x-binhex40") == 0;
}

// Whether the body opens (after a few blank lines) with the BinHex
// announcement, which is then read; else what was read is put back as it was.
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

// A listing: the part's name, type and decoded size, and no file.
void list_part(PartReader *r, const char *content_type, const char *name, TransferEncoding encoding, bool text,
               PartDecoder uu, const Settings &settings)
{
    OutFile *counter = outfile_open_counter();
    const char *cut = decode_body(r, counter, encoding, text, settings.keep_cr, uu);
    outfile_flush(counter);
    char *shown = name ? outfile_final_name(name) : nullptr;
    if (cut)
        report_part_cut(shown ? shown : "", cut);
    settings.list_file(shown, content_type, counter->written, settings.list_context);
    std::free(shown);
    outfile_close(counter);
}

} // namespace

void save_part(PartReader *r, const char *content_type, char **type_params, TransferEncoding encoding,
               const char *disposition, CallContext *ctx, const char *encoding_value)
{
    const Settings &settings = *ctx->settings;
    // Decoded carriage returns are dropped from text parts unless kept.
    bool text = !settings.keep_cr && ci_strncmp(content_type, "text/", 5) == 0;
    char *name = part_filename(disposition, type_params, settings);
    // A uuencoded part: its "begin" line names the file when the part does not.
    const Formats *formats = settings.formats;
    PartDecoder uu = nullptr;
    if (formats && settings.decode_uuencode && encoding_is_uuencode(encoding_value)) {
        uu = formats->uu_part_decode;
        char *begin_name = formats->uu_part_begin(r);
        if (name)
            std::free(begin_name);
        else
            name = begin_name;
    }
    if (!name && settings.attachments_only) {
        reader_skip_rest(r);
        return;
    }
    if (formats && settings.decode_binhex && encoding == TransferEncoding::none && binhex_part(content_type)
        && binhex_announced(r)) {
        // Decoded like BinHex in a plain body: the header names the file.
        formats->binhex_decode(r, ctx);
        reader_skip_rest(r);
        std::free(name);
        return;
    }
    if (formats && settings.decode_tnef && formats->tnef_part(content_type, name)) {
        if (!name && settings.typed_names && !settings.list_file)
            name = typed_generated_name(content_type);
        OutFile *held = outfile_open_held(name, settings.list_file ? nullptr : ctx->output_path,
                                          settings.utf8_paths, formats->tnef_hold_max);
        decode_body(r, held, encoding, false, settings.keep_cr, uu);
        formats->tnef_save(held, name, content_type, ctx);
        std::free(name);
        return;
    }
    if (settings.list_file) {
        list_part(r, content_type, name, encoding, text, uu, settings);
        std::free(name);
        return;
    }
    if (!name && settings.typed_names)
        name = typed_generated_name(content_type);
    OutFile *file = outfile_open(name, ctx->output_path, settings.utf8_paths);
    std::free(name);
    if (!file) {
        reader_skip_rest(r);
        return;
    }
    if (const char *cut = decode_body(r, file, encoding, text, settings.keep_cr, uu))
        report_part_cut(ctx->output_path, cut);
    outfile_close(file);
}
