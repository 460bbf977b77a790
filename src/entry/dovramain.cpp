// The exported call, and the core's entry with settings of its own.
#include "dovra/dovra.h"
#include "entry/context.h"
#include "decode/outfile.h"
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

char *tempdesc_path(const Settings &settings)
{
    const char *dir = settings.work_dir ? settings.work_dir : "";
    size_t len = std::strlen(dir);
    char *path = static_cast<char *>(checked_alloc(len + sizeof "tempdesc.txt"));
    std::memcpy(path, dir, len);
    std::memcpy(path + len, "tempdesc.txt", sizeof "tempdesc.txt");
    return path;
}

void extract_message(HostStream *stream, char *output_path, const Settings &settings)
{
    CallContext context = {output_path, 0, &settings, nullptr};
    PartReader *reader = reader_open(stream);
    reader->negative_is_cut = settings.read_error_cuts;
    outfile_begin_call(settings.publish_on_close, &reader->cut);
    dispatch_message(reader, "text/plain", &context);
    outfile_end_call();
    reader_close(reader);
    // What a large message made the parsers hold is not kept for the next,
    // nor by the allocator for the host.
    bool freed = headers_trim();
    if (fields_trim() || freed)
        platform_release_memory();
}

extern "C" DOVRA_API int32_t dovramain(HostStream *stream, char *output_path)
{
    if (stream && stream->read && output_path)
        extract_message(stream, output_path, default_settings());
    return 0;
}
