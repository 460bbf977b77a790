// The exported call, and the core's entry with settings of its own.
#include "dovra/dovra.h"
#include "entry/context.h"
#include "entry/dispatch.h"
#include "message/reader.h"

namespace {

const Settings library_settings = {};

} // namespace

const Settings &default_settings()
{
    return library_settings;
}

void extract_message(HostStream *stream, char *output_path, const Settings &settings)
{
    CallContext context = {output_path, 0, &settings};
    PartReader *reader = reader_open(stream);
    dispatch_message(reader, "text/plain", &context);
    reader_close(reader);
}

extern "C" DOVRA_API int32_t dovramain(HostStream *stream, char *output_path)
{
    if (stream && stream->read && output_path)
        extract_message(stream, output_path, default_settings());
    return 0;
}
