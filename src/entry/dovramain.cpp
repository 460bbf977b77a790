// The exported call, and the core's entry with settings of its own.
#include "dovra/dovra.h"
#include "core/context.h"
#include "core/output.h"
#include "entry/dispatch.h"
#include "message/fields.h"
#include "message/headers.h"
#include "message/reader.h"
#include "platform/platform.h"
#include "util/util.h"

#include <cstring>

namespace {

const Settings library_settings = {};

} // namespace

const Settings &default_settings()
{
    return library_settings;
}

void extract_message(HostStream *stream, Output *output, const Settings &settings)
{
    CallContext context = {output, 0, &settings, nullptr, true};
    output->part[0] = '\0';
    PartReader *reader = reader_open(stream);
    reader->negative_is_cut = settings.read_error_cuts;
    output_begin_call(output, &reader->cut);
    dispatch_message(reader, "text/plain", &context);
    output_end_call(output);
    reader_close(reader);
    // What a large message made the parsers hold is not kept for the next,
    // nor by the allocator for the host.
    bool freed = headers_trim();
    if (fields_trim() || freed)
        platform_release_memory();
}

extern "C" DOVRA_API int32_t dovramain(HostStream *stream, char *output_path)
{
    if (stream && stream->read && output_path) {
        Output output = output_for_path(output_path);
        extract_message(stream, &output, default_settings());
    }
    return 0;
}
