// The Output's telling, descriptions and reports; its files are made in
// outfile.cpp.
#include "core/output.h"

#include "core/out_names.h"
#include "core/outfile.h"
#include "dovra/dovra.h"
#include "platform/platform.h"
#include "util/util.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

const char TEMPDESC[] = "tempdesc.txt"; // in the current directory

void remove_named(const Output *o, const char *path)
{
    if (o->utf8_paths)
        platform_remove_file_utf8(path);
    else
        platform_remove_file(path);
}

// The described file's description as NAME.desc.txt beside it (a suffix if
// that is taken); the path buffer keeps the described file's path.
void place_beside(Output *o, std::FILE *desc, const OutFile *described)
{
    const char *name = described->path;
    for (const char *p = described->path; *p; p++)
        if (*p == DOVRA_PATH_SEPARATOR)
            name = p + 1;
    size_t len = std::strlen(name);
    char *desc_name = static_cast<char *>(checked_alloc(len + sizeof ".desc.txt"));
    std::memcpy(desc_name, name, len);
    std::memcpy(desc_name + len, ".desc.txt", sizeof ".desc.txt");
    char *saved = string_dup(o->path);
    if (OutFile *copy = output_open_unchosen(o, desc_name, "text/plain")) {
        char block[4096];
        for (size_t n; (n = std::fread(block, 1, sizeof block, desc)) > 0;)
            outfile_write(copy, block, n);
        outfile_close(copy);
    }
    std::strcpy(o->path, saved);
    std::free(saved);
    std::free(desc_name);
}

// The description into "tempdesc.txt", replacing a regular file of that
// name. A copy that could not be written whole is reported and removed.
void place_tempdesc(const Output *o, std::FILE *desc)
{
    remove_named(o, TEMPDESC);
    std::FILE *copy = o->utf8_paths ? platform_create_new_utf8(TEMPDESC) : platform_create_new(TEMPDESC);
    if (!copy)
        return;
    char block[4096];
    bool whole = true;
    for (size_t n; whole && (n = std::fread(block, 1, sizeof block, desc)) > 0;)
        whole = std::fwrite(block, 1, n, copy) == n;
    int error = errno;
    if (std::fclose(copy) != 0 && whole) {
        whole = false;
        error = errno;
    }
    if (!whole) {
        errno = error ? error : EIO;
        output_error(o, TEMPDESC);
        remove_named(o, TEMPDESC);
    }
}

} // namespace

Output output_for_path(char *path)
{
    Output o{};
    o.mode = OutputMode::write;
    o.descriptions = DescriptionPlace::tempdesc;
    o.path = path;
    return o;
}

void output_release(Output *o)
{
    out_names_release(o);
    output_close_dir(o);
}

bool output_lists(const Output *o)
{
    return o->mode == OutputMode::list;
}

void output_list_file(Output *o, const char *name, const char *type, uint64_t size)
{
    if (o->hooks && o->hooks->keep && !o->hooks->keep(o->host, name, type, o->part, o->disposition))
        return;
    if (o->hooks && o->hooks->listed) {
        char *shown = name ? out_final_component(o, name, type) : nullptr;
        o->hooks->listed(o->host, shown, type, size, o->part);
        std::free(shown);
    }
}

void output_piece(Output *o, const char *kind, const char *id, int32_t number, int32_t total, uint64_t size)
{
    if (o->hooks && o->hooks->piece)
        o->hooks->piece(o->host, kind, id, number, total, size);
}

void output_place_description(Output *o, std::FILE *desc, const OutFile *described)
{
    if (o->mode == OutputMode::list)
        return;
    if (o->descriptions == DescriptionPlace::tempdesc && !described)
        place_tempdesc(o, desc);
    else if (o->descriptions == DescriptionPlace::beside && described && described->kind == OutKind::file)
        place_beside(o, desc, described);
}

void output_drop_description(Output *o)
{
    if (o->mode == OutputMode::write && o->descriptions == DescriptionPlace::tempdesc)
        remove_named(o, TEMPDESC);
}

void output_walk_end(Output *o)
{
    // Only a regular file of that name is removed. Where descriptions go
    // beside their files none was ever written here: one there is somebody's
    // own file, or an attachment.
    output_drop_description(o);
}

size_t output_part_push(Output *o, uint32_t number)
{
    size_t before = std::strlen(o->part);
    char step[16];
    int n = std::snprintf(step, sizeof step, before ? ".%u" : "%u", static_cast<unsigned>(number));
    // Deeper than the text holds, parts keep the number of the last level that fits.
    if (n > 0 && before + static_cast<size_t>(n) < sizeof o->part)
        std::memcpy(o->part + before, step, static_cast<size_t>(n) + 1);
    return before;
}

void output_part_pop(Output *o, size_t length)
{
    if (length < sizeof o->part)
        o->part[length] = '\0';
}

void output_piece_stored(const Output *o, const char *collection, const char *kind, int32_t number, int32_t total)
{
    if (o && o->hooks && o->hooks->stored)
        o->hooks->stored(o->host, collection, kind, number, total);
}

void output_part_cut(const Output *o, const char *path, const char *why)
{
    if (o && o->hooks && o->hooks->cut)
        o->hooks->cut(o->host, path, why);
}

void output_error(const Output *o, const char *name)
{
    if (o && o->hooks && o->hooks->error)
        o->hooks->error(o->host, name, errno);
    else
        std::perror(name);
}

void output_problem(const Output *o, const char *name, const char *reason)
{
    if (o && o->hooks && o->hooks->problem)
        o->hooks->problem(o->host, name, reason);
    else
        std::fprintf(stderr, "%s: %s\n", name, reason);
}

void output_note(const Output *o, const char *name, const char *text)
{
    if (o && o->hooks && o->hooks->note)
        o->hooks->note(o->host, name, text);
    else
        std::fprintf(stderr, "%s: %s\n", name, text);
}
