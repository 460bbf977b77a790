// Routing of a message or body part by its content type.
#include "entry/dispatch.h"

#include "collect/partial.h"
#include "decode/save.h"
#include "entry/context.h"
#include "message/fields.h"
#include "message/headers.h"
#include "message/multipart.h"
#include "message/reader.h"
#include "scan/scanner.h"
#include "util/util.h"

#include <cstdlib>

namespace {

// A top-level text body with no transfer encoding and no file name is
// plain text that may carry encoded data of its own.
bool is_plain_body(PartReader *r, const char *type, const HeaderFields &h, char **params,
                   const Settings &settings)
{
    if (reader_depth(r) != 0 || ci_strncmp(type, "text/", 5) != 0 || h.encoding != TransferEncoding::none)
        return false;
    char *name = part_filename(h.disposition, params, settings);
    bool named = name != nullptr;
    std::free(name);
    return !named;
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

    if (ci_strcmp(type, "message/rfc822") == 0)
        dispatch_message(r, "text/plain", ctx);
    else if (ci_strcmp(type, "message/partial") == 0)
        reassemble_partial(r, h, params, ctx);
    else if (ci_strncmp(type, "message/", 8) == 0)
        reader_skip_rest(r);
    else if (ci_strncmp(type, "multipart/", 10) == 0)
        walk_multipart(r, type, params, ctx);
    else if (is_plain_body(r, type, h, params, *ctx->settings))
        scan_plain_body(r, h.subject, ctx);
    else
        save_part(r, type, params, h.encoding, h.disposition, ctx, h.encoding_value);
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
