// The exported call.
#include "dovra/dovra.h"
#include "entry/dispatch.h"
#include "message/reader.h"

extern "C" DOVRA_API int32_t dovramain(HostStream *stream, char *output_path)
{
    if (!stream || !stream->read || !output_path)
        return 0;
    PartReader *reader = reader_open(stream);
    dispatch_message(reader, "text/plain", output_path, 1);
    reader_close(reader);
    return 0;
}
