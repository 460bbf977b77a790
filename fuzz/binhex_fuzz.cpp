// libFuzzer target: each input is BinHex text for the BinHex decoder.
//
// The input is cut after each line feed, and every line goes to
// binhex_feed in a block of exactly its size, so reading past a line is an
// AddressSanitizer report. The forks are only counted; what the decoder
// holds is fixed in size, so memory stays bounded however long the input or
// whatever fork lengths its header claims. Each byte of the input gives at
// most 255 decoded bytes (a run); a decoding that writes more fails.
#include "decode/binhex.h"
#include "core/outfile.h"
#include "core/context.h"
#include "formats/formats.h"
#include "core/output.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

uint64_t listed = 0;

void count_listed(void *, const char *, const char *, uint64_t size, const char *)
{
    listed += size;
}

void quiet(void *, const char *, const char *) {}

const OutputHooks HOOKS = {nullptr, count_listed, nullptr, nullptr, quiet, quiet, nullptr, nullptr, nullptr};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Settings settings{};
    settings.formats = formats_table();
    settings.decode_binhex = true;
    settings.decode_names = true; // Mac OS Roman names converted
    char path[16] = "";
    Output output = output_for_path(path);
    output.mode = OutputMode::list;
    output.hooks = &HOOKS;
    CallContext ctx = {&output, 0, &settings, nullptr, false};
    listed = 0;

    BinHex *b = binhex_start(&ctx);
    for (size_t at = 0; at < size;) {
        const void *nl = std::memchr(data + at, '\n', size - at);
        size_t len = nl ? static_cast<size_t>(static_cast<const uint8_t *>(nl) - (data + at)) + 1 : size - at;
        char *line = static_cast<char *>(std::malloc(len));
        std::memcpy(line, data + at, len);
        bool more = binhex_feed(b, line, len);
        std::free(line);
        at += len;
        if (!more)
            break;
    }
    binhex_finish(b);
    if (listed > uint64_t{255} * size) {
        std::fprintf(stderr, "binhex_fuzz: %llu bytes decoded from %zu\n", static_cast<unsigned long long>(listed), size);
        std::abort();
    }
    return 0;
}
