// The multipart walk: open a boundary level, drop the preamble, dispatch each
// part, drop the epilogue.
#include "message/multipart.h"

#include "core/context.h"
#include "core/output.h"
#include "entry/dispatch.h"
#include "message/fields.h"
#include "message/reader.h"
#include "util/util.h"

#include <cstdlib>
#include <cstring>

void walk_multipart(PartReader *r, const char *type, char **params, CallContext *ctx)
{
    // Both are taken before the parts' own headers overwrite the buffers.
    const char *part_type = ci_strcmp(type, "multipart/digest") == 0 ? "message/rfc822" : "text/plain";
    const char *boundary = param_get(params, "boundary");
    reader_push_boundary(r, boundary ? boundary : "");

    reader_skip_rest(r);
    for (uint32_t number = 1; reader_end_boundary(r) == BoundaryEnd::next_part; number++) {
        size_t before = output_part_push(ctx->output, number);
        ctx->at_message = false;
        dispatch_message(r, part_type, ctx);
        output_part_pop(ctx->output, before);
    }
    reader_skip_rest(r);

    // The description copy that encoded-file assembly leaves behind.
    output_walk_end(ctx->output);
}
