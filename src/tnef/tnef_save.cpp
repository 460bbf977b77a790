// Writing what a TNEF part holds: each attachment and body as a file of its
// own through outfile_open, so the naming and path rules are the same as for
// any part. An attachment that is itself TNEF is opened in turn, down to
// NESTED_MAX streams deep; deeper ones are written as they are.
#include "tnef/tnef_save.h"

#include "core/outfile.h"
#include "core/context.h"
#include "core/output.h"
#include "platform/charsets.h"
#include "platform/platform.h"
#include "tnef/tnef.h"
#include "util/util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum { NESTED_MAX = 4 };

const char *item_type(TnefKind kind)
{
    switch (kind) {
    case TnefKind::body_rtf:
        return "text/rtf";
    case TnefKind::body_html:
        return "text/html";
    case TnefKind::body_text:
        return "text/plain";
    case TnefKind::attachment:
        break;
    }
    return "application/octet-stream";
}

// The charset of a Windows code page, for the system's converter; null for
// those it is not told of.
const char *code_page_charset(uint32_t code_page, char *buffer, size_t size)
{
    if (code_page >= 1250 && code_page <= 1258)
        std::snprintf(buffer, size, "WINDOWS-%u", static_cast<unsigned>(code_page));
    else if (code_page >= 28591 && code_page <= 28599)
        std::snprintf(buffer, size, "ISO-8859-%u", static_cast<unsigned>(code_page - 28590));
    else if (code_page == 932 || code_page == 949)
        std::snprintf(buffer, size, "CP%u", static_cast<unsigned>(code_page));
    else if (code_page == 936 || code_page == 54936)
        return "GB18030";
    else if (code_page == 950)
        return "BIG5";
    else if (code_page == 20866)
        return "KOI8-R";
    else if (code_page == 21866)
        return "KOI8-U";
    else if (code_page == 65001)
        return "UTF-8";
    else
        return nullptr;
    return buffer;
}

// An 8-bit name as UTF-8, when names are decoded: through the stream's code
// page (Windows-1252, Outlook's own, when it gives none). Names that are
// ASCII, or that do not convert, stay as written. A new string.
char *item_name(const TnefItem &item, uint32_t code_page, const Settings &settings)
{
    if (!item.name)
        return nullptr;
    bool ascii = true;
    for (const char *p = item.name; *p; p++)
        if (static_cast<unsigned char>(*p) >= 0x80)
            ascii = false;
    char buffer[24];
    const char *charset = code_page_charset(code_page ? code_page : 1252, buffer, sizeof buffer);
    if (ascii || !item.eight_bit_name || !settings.decode_names || !charset)
        return string_dup(item.name);
    size_t length = 0;
    char *converted = platform_to_utf8(charset, item.name, std::strlen(item.name), &length);
    if (!converted || std::strlen(converted) != length) {
        std::free(converted);
        return string_dup(item.name);
    }
    return converted;
}

// One file, written or listed.
void emit(const char *name, const char *type, const unsigned char *data, size_t size, CallContext *ctx)
{
    OutFile *file = output_open(ctx->output, name, type);
    if (!file)
        return;
    outfile_write(file, data, size);
    outfile_close(file);
}

void save_stream(const unsigned char *data, size_t size, const char *name, const char *type, int depth,
                 CallContext *ctx)
{
    TnefContent content;
    if (depth >= NESTED_MAX || !tnef_read(data, size, &content)) {
        emit(name, type, data, size, ctx);
        return;
    }
    const Settings &settings = *ctx->settings;
    PartDisposition own = ctx->output->disposition; // the part's, for the stream itself
    for (size_t i = 0; i < content.count; i++) {
        TnefItem &item = content.items[i];
        // Without a name of its own, or a body: not an attachment.
        bool attachment = item.kind == TnefKind::attachment && item.name;
        if (settings.attachments_only && !attachment)
            continue;
        ctx->output->disposition = attachment ? PartDisposition::attachment : PartDisposition::inline_part;
        char *converted = item_name(item, content.code_page, settings);
        std::free(item.name);
        item.name = converted;
        if (item.kind == TnefKind::body_rtf) {
            // Decompressed one at a time, so that only one is ever in memory.
            size_t rtf_size = 0;
            const char *damage = nullptr;
            unsigned char *rtf = tnef_rtf_decompress(item.data, item.size, TNEF_RTF_LIMIT, &rtf_size, &damage);
            if (damage && !content.damage)
                content.damage = damage;
            if (rtf)
                emit(item.name, item_type(item.kind), rtf, rtf_size, ctx);
            std::free(rtf);
        } else if (item.kind == TnefKind::attachment && tnef_is_stream(item.data, item.size)) {
            save_stream(item.data, item.size, item.name, "application/ms-tnef", depth + 1, ctx);
        } else {
            emit(item.name, item_type(item.kind), item.data, item.size, ctx);
        }
    }
    // A damaged stream is kept whole beside what it gave, and told by the
    // path it is kept under (a listing tells files, not their faults).
    ctx->output->disposition = own;
    if (settings.keep_tnef || content.damage)
        emit(name, type, data, size, ctx);
    if (content.damage && !output_lists(ctx->output))
        output_problem(ctx->output, ctx->output->path, content.damage);
    tnef_free(&content);
}

} // namespace

bool tnef_part(const char *content_type, const char *name)
{
    if (content_type &&
        (ci_strcmp(content_type, "application/ms-tnef") == 0 || ci_strcmp(content_type, "application/vnd.ms-tnef") == 0))
        return true;
    if (!name)
        return false;
    const char *base = name;
    for (const char *p = name; *p; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return ci_strcmp(base, "winmail.dat") == 0;
}

void tnef_save(OutFile *held, const char *name, const char *content_type, CallContext *ctx)
{
    size_t size = 0;
    unsigned char *data = outfile_take_held(held, &size);
    if (!data) {
        // Past the bound: it went on as the part's own file (or listing).
        outfile_close(held);
        return;
    }
    save_stream(data, size, name, content_type, 0, ctx);
    std::free(data);
}
