// libFuzzer target: each input is a TNEF stream.
//
// The stream is read from a block of exactly its size, so reading past its
// end is an AddressSanitizer report. Every item must lie inside the stream
// (or in its own block of converted text). The input is also read as
// compressed RTF on its own, which must keep to its limit. Then the stream
// goes through the part saver in listing mode, which decompresses the RTF
// bodies and opens attachments that are TNEF themselves, down to its depth.
#include "core/outfile.h"
#include "core/context.h"
#include "core/output.h"
#include "formats/formats.h"
#include "tnef/tnef.h"
#include "tnef/tnef_save.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void fail(const char *what)
{
    std::fprintf(stderr, "tnef_fuzz: %s\n", what);
    std::abort();
}

void listed(void *context, const char *, const char *, uint64_t size, const char *)
{
    auto *total = static_cast<uint64_t *>(context);
    *total += size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    unsigned char *stream = static_cast<unsigned char *>(std::malloc(size ? size : 1));
    if (!stream)
        fail("no memory");
    std::memcpy(stream, data, size);

    TnefContent content;
    if (tnef_read(stream, size, &content)) {
        for (size_t i = 0; i < content.count; i++) {
            const TnefItem &item = content.items[i];
            bool inside = item.data >= stream && item.size <= size &&
                          static_cast<size_t>(item.data - stream) <= size - item.size;
            if (!inside && item.data != item.owned)
                fail("an item points outside the stream");
            if (item.name && std::strlen(item.name) > 3 * size)
                fail("a name longer than its stream allows");
        }
        tnef_free(&content);
    }

    size_t rtf_size = 0;
    const char *damage = nullptr;
    unsigned char *rtf = tnef_rtf_decompress(stream, size, 1 << 20, &rtf_size, &damage);
    if (rtf && rtf_size > (1 << 20))
        fail("RTF past its limit");
    std::free(rtf);

    // Listing: the whole route of a part, nesting included, with nothing written.
    Settings settings{};
    settings.formats = formats_table();
    settings.decode_tnef = true;
    uint64_t total = 0;
    static const OutputHooks hooks = {nullptr, listed, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    char path[16] = "";
    Output output = output_for_path(path);
    output.mode = OutputMode::list;
    output.hooks = &hooks;
    output.host = &total;
    CallContext ctx = {&output, 0, &settings, nullptr, false};
    OutFile *held = output_open_held(&output, "winmail.dat", "application/ms-tnef", TNEF_HOLD_MAX);
    outfile_write(held, stream, size);
    tnef_save(held, "winmail.dat", "application/ms-tnef", &ctx);
    std::free(stream);
    return 0;
}
