// The multipart walk: open a boundary level, drop the preamble, dispatch each
// part, drop the epilogue.
#include "message/multipart.h"

#include "entry/context.h"
#include "entry/dispatch.h"
#include "message/fields.h"
#include "message/reader.h"
#include "platform/platform.h"
#include "util/util.h"

#include <cstdlib>
#include <cstring>

namespace {

// In the settings' work directory, or the current one. A listing touches
// nothing, and where descriptions go beside their files no "tempdesc.txt"
// was ever written: one there is somebody's own file (or an attachment).
void remove_walk_tempdesc(const Settings &settings)
{
    if (settings.list_file || settings.descriptions_beside)
        return;
    char *path = tempdesc_path(settings);
    if (settings.utf8_paths)
        platform_remove_file_utf8(path);
    else
        platform_remove_file(path);
    std::free(path);
}

} // namespace

void walk_multipart(PartReader *r, const char *type, char **params, CallContext *ctx)
{
    // Both are taken before the parts' own headers overwrite the buffers.
    const char *part_type = ci_strcmp(type, "multipart/digest") == 0 ? "message/rfc822" : "text/plain";
    const char *boundary = param_get(params, "boundary");
    reader_push_boundary(r, boundary ? boundary : "");

    reader_skip_rest(r);
    while (reader_end_boundary(r) == BoundaryEnd::next_part)
        dispatch_message(r, part_type, ctx);
    reader_skip_rest(r);

    // The description copy that encoded-file assembly leaves behind; only a
    // regular file of that name is removed.
    remove_walk_tempdesc(*ctx->settings);
}
