// Routing of a message or body part by its content type.
#include "entry/dispatch.h"

#include "collect/partial.h"
#include "decode/save.h"
#include "core/context.h"
#include "core/formats.h"
#include "core/output.h"
#include "message/fields.h"
#include "message/headers.h"
#include "message/multipart.h"
#include "message/reader.h"
#include "scan/scanner.h"
#include "util/util.h"

#include <cstdlib>
#include <cstring>

namespace {

// Every route a header block can take.
enum class Route {
    message,          // message/rfc822: a message of its own
    partial,          // message/partial: a piece of a message sent in several
    message_skipped,  // any other message/ type
    multipart,        // multipart/*: each part dispatched
    plain_body,       // a top-level text body: scanned for encoded data (uuencode; the formats'
                      // yEnc and BinHex are handed over from the scanner)
    uuencoded_part,   // a part in x-uuencode and kin (a format, when on)
    binhex_part,      // a BinHex 4.0 part that opens with its announcement (a format, when on)
    tnef_part,        // a TNEF part, winmail.dat (a format, when on)
    part,             // one file
};

// A top-level text body with no transfer encoding and no file name is
// plain text that may carry encoded data of its own.
bool is_plain_body(PartReader *r, const char *type, const HeaderFields &h, const char *name)
{
    return reader_depth(r) == 0 && ci_strncmp(type, "text/", 5) == 0 && h.encoding == TransferEncoding::none
           && !name;
}

// What a part's Content-Disposition says, by its first word.
PartDisposition disposition_of(const char *value)
{
    if (!value)
        return PartDisposition::none;
    while (is_space6(static_cast<unsigned char>(*value)))
        value++;
    size_t n = 0;
    while (value[n] && value[n] != ';' && !is_space6(static_cast<unsigned char>(value[n])) && value[n] != '(')
        n++;
    if (n == 10 && ci_strncmp(value, "attachment", 10) == 0)
        return PartDisposition::attachment;
    if (n == 6 && ci_strncmp(value, "inline", 6) == 0)
        return PartDisposition::inline_part;
    return n ? PartDisposition::other : PartDisposition::none;
}

// The route, by content type, then by what the part is; `name` is the file
// name the part gives (null: none).
Route choose(PartReader *r, const char *type, const HeaderFields &h, const char *name, const Settings &s)
{
    if (ci_strcmp(type, "message/rfc822") == 0)
        return Route::message;
    if (ci_strcmp(type, "message/partial") == 0)
        return Route::partial;
    if (ci_strncmp(type, "message/", 8) == 0)
        return Route::message_skipped;
    if (ci_strncmp(type, "multipart/", 10) == 0)
        return Route::multipart;
    if (is_plain_body(r, type, h, name))
        return Route::plain_body;
    const Formats *formats = s.formats;
    if (formats && s.decode_uuencode && encoding_is_uuencode(h.encoding_value))
        return Route::uuencoded_part;
    if (!name && s.attachments_only)
        return Route::message_skipped;
    if (formats && s.decode_binhex && h.encoding == TransferEncoding::none && binhex_part(type) && binhex_announced(r))
        return Route::binhex_part;
    if (formats && s.decode_tnef && formats->tnef_part(type, name))
        return Route::tnef_part;
    return Route::part;
}

void route(PartReader *r, const char *default_type, CallContext *ctx)
{
    HeaderFields h = headers_read(r);
    const char *type = default_type;
    char **params = nullptr;
    if (h.content_type) {
        params = content_type_parse(&h.content_type);
        type = h.content_type;
    }
    bool message = ci_strncmp(type, "message/", 8) == 0 || ci_strncmp(type, "multipart/", 10) == 0;
    char *name = message ? nullptr : part_filename(h.disposition, params, *ctx->settings);

    Route chosen = choose(r, type, h, name, *ctx->settings);
    Output *o = ctx->output;
    size_t part_before = std::strlen(o->part);
    if (ctx->at_message && chosen != Route::multipart)
        output_part_push(o, 1); // a message's body that is not multipart
    ctx->at_message = false;
    o->disposition = disposition_of(h.disposition);
    switch (chosen) {
    case Route::message:
        ctx->at_message = true;
        dispatch_message(r, "text/plain", ctx);
        break;
    case Route::partial:
        reassemble_partial(r, h, params, ctx);
        break;
    case Route::message_skipped:
        reader_skip_rest(r);
        break;
    case Route::multipart:
        walk_multipart(r, type, params, ctx);
        break;
    case Route::plain_body:
        scan_plain_body(r, h.subject, ctx);
        break;
    case Route::uuencoded_part:
        save_uuencoded_part(r, type, name, ctx);
        name = nullptr;
        break;
    case Route::binhex_part:
        // Decoded like BinHex in a plain body: its header names the file.
        ctx->settings->formats->binhex_decode(r, ctx);
        reader_skip_rest(r);
        break;
    case Route::tnef_part:
        save_winmail_part(r, type, name, h.encoding, ctx);
        name = nullptr;
        break;
    case Route::part:
        save_part(r, type, name, h.encoding, ctx);
        name = nullptr;
        break;
    }
    std::free(name);
    output_part_pop(o, part_before);
}

} // namespace

void dispatch_message(PartReader *r, const char *default_type, CallContext *ctx)
{
    // Deeper than the bound, the part is read and dropped.
    if (ctx->level >= DISPATCH_MAX_LEVEL) {
        reader_skip_rest(r);
        return;
    }
    ctx->level++;
    route(r, default_type, ctx);
    ctx->level--;
}
