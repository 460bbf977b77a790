#include "core/out_names.h"

#include "core/output.h"
#include "dovra/dovra.h"
#include "platform/names_windows.h"
#include "platform/platform.h"
#include "util/grow.h"
#include "util/util.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// The last number given, by name and folder (numbered policy): a table of
// FNV-1a hashes of the folder's text and the component, open addressing.
struct OutNameMemo {
    uint64_t *keys; // 0: free
    int32_t *last;
    size_t capacity, used;
};

namespace {

// File systems (ext4, NTFS and most others) take at most 255 bytes, or
// characters, in one path component.
enum { CAPACITY = DOVRA_OUTPUT_PATH_CAPACITY, COMPONENT_MAX = 255 };

int32_t output_name_counter = 0; // one for the process: a.txt.1, b.txt.2

char *ordinary_name(const Output *o, const char *component)
{
    return o && o->portable_names ? windows_ordinary_name(component) : platform_ordinary_name(component);
}

bool reserved_name(const Output *o, const char *component)
{
    return o && o->portable_names ? windows_reserved_name(component) : platform_reserved_name(component);
}

// Writes directory + lead + stem + (before the extension) `inner` +
// extension + suffix into `candidate` (CAPACITY bytes), cutting the stem
// (never the extension, never below one character, never inside a UTF-8
// sequence) so that the path fits and the final component stays within
// COMPONENT_MAX. False if it cannot.
bool form_with_lead(char *candidate, const char *dir, size_t dir_len, const char *lead, const char *component,
                    const char *inner, const char *suffix)
{
    size_t lead_len = std::strlen(lead);
    size_t comp_len = std::strlen(component);
    size_t inner_len = std::strlen(inner);
    size_t suffix_len = std::strlen(suffix);
    const char *dot = std::strrchr(component, '.');
    size_t ext_len = dot && dot != component ? comp_len - static_cast<size_t>(dot - component) : 0;
    size_t stem_len = comp_len - ext_len;
    size_t kept = lead_len + inner_len + ext_len + suffix_len; // what is never cut
    if (dir_len + kept + 1 >= CAPACITY || kept >= COMPONENT_MAX)
        return false;
    size_t room = CAPACITY - 1 - dir_len - kept;
    if (room > COMPONENT_MAX - kept)
        room = COMPONENT_MAX - kept;
    if (stem_len > room) {
        // Back to the start of the character the cut falls in; a stem whose
        // first character alone does not fit cannot be shortened.
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(component[cut]) & 0xC0) == 0x80)
            cut--;
        if (cut == 0)
            return false;
        stem_len = cut;
    }
    char *out = candidate;
    std::memmove(out, dir, dir_len);
    out += dir_len;
    std::memcpy(out, lead, lead_len);
    out += lead_len;
    std::memcpy(out, component, stem_len);
    out += stem_len;
    std::memcpy(out, inner, inner_len);
    out += inner_len;
    std::memcpy(out, component + comp_len - ext_len, ext_len);
    out += ext_len;
    std::memcpy(out, suffix, suffix_len + 1);
    return true;
}

// The final component made ordinary again where the stem was cut: a cut
// can leave what the platform would change at its end ("name   " with the
// rest of its blanks cut away, which Windows would create as "name").
void ordinary_final(const Output *o, char *final)
{
    char *ordinary = ordinary_name(o, final);
    std::memcpy(final, ordinary, std::strlen(ordinary));
    std::free(ordinary);
}

uint64_t name_key(const char *dir, size_t dir_len, const char *component)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < dir_len; i++)
        h = (h ^ static_cast<unsigned char>(dir[i])) * 0x100000001b3ull;
    h = (h ^ 0) * 0x100000001b3ull;
    for (const char *p = component; *p; p++)
        h = (h ^ static_cast<unsigned char>(*p)) * 0x100000001b3ull;
    return h ? h : 1;
}

// The slot of `key` in the memo (made when `o` has none).
int32_t *memo_slot(Output *o, uint64_t key)
{
    OutNameMemo *m = o->name_memo;
    if (!m) {
        m = static_cast<OutNameMemo *>(checked_alloc(sizeof(OutNameMemo)));
        *m = {nullptr, nullptr, 0, 0};
        o->name_memo = m;
    }
    if (2 * (m->used + 1) > m->capacity) {
        // Rehashed into a table twice the size.
        OutNameMemo old = *m;
        m->capacity = old.capacity ? old.capacity * 2 : 64;
        m->keys = static_cast<uint64_t *>(checked_alloc(m->capacity * sizeof(uint64_t)));
        m->last = static_cast<int32_t *>(checked_alloc(m->capacity * sizeof(int32_t)));
        std::memset(m->keys, 0, m->capacity * sizeof(uint64_t));
        m->used = 0;
        for (size_t i = 0; i < old.capacity; i++)
            if (old.keys[i]) {
                *memo_slot(o, old.keys[i]) = old.last[i];
            }
        std::free(old.keys);
        std::free(old.last);
    }
    size_t i = static_cast<size_t>(key) & (m->capacity - 1);
    while (m->keys[i] && m->keys[i] != key)
        i = (i + 1) & (m->capacity - 1);
    if (!m->keys[i]) {
        m->keys[i] = key;
        m->last[i] = 0;
        m->used++;
    }
    return &m->last[i];
}

// Extensions for the content types that generated names most often carry.
const char *type_extension(const char *type)
{
    static const struct {
        const char *type;
        const char *extension;
    } types[] = {
        {"text/plain", ".txt"},         {"text/html", ".html"},         {"text/csv", ".csv"},
        {"text/calendar", ".ics"},      {"text/xml", ".xml"},           {"text/vcard", ".vcf"},
        {"text/x-vcard", ".vcf"},       {"text/rfc822-headers", ".txt"}, {"message/rfc822", ".eml"},
        {"message/global", ".eml"},     {"message/delivery-status", ".txt"},
        {"application/pdf", ".pdf"},    {"application/json", ".json"},  {"application/xml", ".xml"},
        {"application/zip", ".zip"},    {"application/ms-tnef", ".dat"}, {"application/pgp-signature", ".asc"},
        {"application/pgp-encrypted", ".asc"}, {"application/pkcs7-signature", ".p7s"},
        {"application/pkcs7-mime", ".p7m"}, {"application/x-pkcs7-signature", ".p7s"},
        {"application/x-pkcs7-mime", ".p7m"}, {"application/ics", ".ics"}, {"image/png", ".png"},
        {"image/jpeg", ".jpg"},         {"image/gif", ".gif"},          {"image/webp", ".webp"},
        {"image/svg+xml", ".svg"},      {"audio/mpeg", ".mp3"},         {"video/mp4", ".mp4"},
    };
    for (const auto &t : types)
        if (ci_strcmp(type, t.type) == 0)
            return t.extension;
    return ci_strncmp(type, "text/", 5) == 0 ? ".txt" : "";
}

// A generated name ("vq" and six characters; from the system's tempnam on
// Windows "vqXXXX.tmp"), with the extension of the content type when the
// output asks for one. Published on close, a file's name is proved free by
// the rename that never replaces: the six are made here, with no system
// call; else the system's tempnam gives them, as the library always has.
char *generated_name(const Output *o, const char *type)
{
    char *generated;
    if (o && o->publish_on_close) {
        generated = static_cast<char *>(checked_alloc(sizeof "vqXXXXXX"));
        std::memcpy(generated, "vq", 2);
        out_random_letters(generated + 2, 6);
        generated[8] = '\0';
    } else {
        generated = platform_tempnam(std::getenv("TEMP"), "vq");
    }
    if (!generated)
        return nullptr;
    const char *extension = o && o->typed_names && type ? type_extension(type) : "";
    size_t len = std::strlen(generated);
    char *name = static_cast<char *>(checked_alloc(len + std::strlen(extension) + 1));
    std::memcpy(name, generated, len);
    std::strcpy(name + len, extension);
    std::free(generated);
    return name;
}

} // namespace

char *out_final_component(const Output *o, const char *name, const char *type)
{
    char *generated = nullptr;
    if (!name) {
        generated = generated_name(o, type);
        name = generated ? generated : "XXX";
    }
    const char *base = name;
    for (const char *p = name; *p; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    char *component = ordinary_name(o, base);
    std::free(generated);
    if (o && o->dot_names_marked && component[0] == '.' && !out_names_directory(component)) {
        // ".bashrc" would be hidden, or read by a shell: "_.bashrc".
        size_t n = std::strlen(component);
        char *marked = static_cast<char *>(checked_alloc(n + 2));
        marked[0] = '_';
        std::memcpy(marked + 1, component, n + 1);
        std::free(component);
        component = marked;
    }
    return component;
}

bool out_names_directory(const char *component)
{
    return component[0] == '\0' || std::strcmp(component, ".") == 0 || std::strcmp(component, "..") == 0;
}

bool out_form_candidate(const Output *o, char *candidate, const char *dir, size_t dir_len, const char *component,
                        int32_t number)
{
    char inner[16] = "", suffix[16] = "";
    if (number > 0) {
        if (o && o->names == NamePolicy::numbered)
            std::snprintf(inner, sizeof inner, "-%d", static_cast<int>(number));
        else
            std::snprintf(suffix, sizeof suffix, ".%d", static_cast<int>(number));
    }
    if (!form_with_lead(candidate, dir, dir_len, "", component, inner, suffix))
        return false;
    ordinary_final(o, candidate + dir_len);
    if (!reserved_name(o, candidate + dir_len))
        return true;
    if (!form_with_lead(candidate, dir, dir_len, "_", component, inner, suffix))
        return false;
    ordinary_final(o, candidate + dir_len);
    return true;
}

bool out_next_number(Output *o, const char *dir, size_t dir_len, const char *component, int32_t *number)
{
    if (o->names != NamePolicy::numbered) {
        // Suffixes come from the first candidate's name: a.txt.1, a.txt.2.
        if (output_name_counter == INT32_MAX)
            return false;
        *number = ++output_name_counter;
        return true;
    }
    int32_t *last = memo_slot(o, name_key(dir, dir_len, component));
    int32_t next = (*number > *last ? *number : *last);
    if (next == INT32_MAX)
        return false;
    *number = *last = next + 1;
    return true;
}

void out_random_letters(char *dest, int count)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static uint64_t state = 0;
    if (state == 0) {
        // Seeded once: the time, the process, where the stack lies.
        int local = 0;
        state = (static_cast<uint64_t>(std::time(nullptr)) << 20) ^ static_cast<uint64_t>(std::clock())
                ^ (static_cast<uint64_t>(platform_process_id()) << 40) ^ reinterpret_cast<uintptr_t>(&local);
        state |= 1;
    }
    for (int i = 0; i < count; i++) {
        // xorshift64*, one output per letter.
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        uint64_t x = state * 0x2545F4914F6CDD1Dull;
        dest[i] = alphabet[(x >> 32) % 62];
    }
}

void out_names_release(Output *o)
{
    if (OutNameMemo *m = o->name_memo) {
        std::free(m->keys);
        std::free(m->last);
        std::free(m);
        o->name_memo = nullptr;
    }
}
