// The TNEF attribute stream and the MAPI properties inside it (see tnef.h).
#include "tnef/tnef.h"

#include "util/grow.h"
#include "util/util.h"

#include <cstdlib>
#include <cstring>

namespace {

// Attributes, by the low 16 bits of their id.
enum : uint16_t {
    ATT_BODY = 0x800C,
    ATT_ATTACH_DATA = 0x800F,
    ATT_ATTACH_TITLE = 0x8010,
    ATT_ATTACH_REND_DATA = 0x9002, // starts an attachment
    ATT_MAPI_PROPS = 0x9003,
    ATT_ATTACHMENT = 0x9005,       // an attachment's MAPI properties
    ATT_OEM_CODEPAGE = 0x9007,
};
// The level is the first byte of an attribute's header. tnef_read reports any other value as
// damage and steps over that attribute.
enum : uint8_t { LEVEL_MESSAGE = 1, LEVEL_ATTACHMENT = 2 };

// MAPI property ids and types.
enum : uint16_t {
    PR_BODY = 0x1000,
    PR_RTF_COMPRESSED = 0x1009,
    PR_BODY_HTML = 0x1013,
    PR_DISPLAY_NAME = 0x3001,
    PR_ATTACH_DATA = 0x3701, // binary, or an object (an embedded message)
    PR_ATTACH_FILENAME = 0x3704,
    PR_ATTACH_LONG_FILENAME = 0x3707,
};
// MV_FLAG is a bit set on top of one of these types, so it has to be cleared before a type is
// compared with them. For example, 0x101E is a multi-valued PT_STRING8.
enum : uint16_t {
    PT_SHORT = 0x0002, PT_LONG = 0x0003, PT_FLOAT = 0x0004, PT_DOUBLE = 0x0005, PT_CURRENCY = 0x0006,
    PT_APPTIME = 0x0007, PT_ERROR = 0x000A, PT_BOOLEAN = 0x000B, PT_OBJECT = 0x000D, PT_I8 = 0x0014,
    PT_STRING8 = 0x001E, PT_UNICODE = 0x001F, PT_SYSTIME = 0x0040, PT_CLSID = 0x0048, PT_BINARY = 0x0102,
    MV_FLAG = 0x1000,
};

uint16_t le16(const unsigned char *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t le32(const unsigned char *p)
{
    // The top byte is widened before its shift: as a plain int, a byte of 0x80 or more shifted by
    // 24 would not fit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A bounded cursor: every take is checked against what remains.
struct Cursor {
    const unsigned char *p;
    // p + left stays the end of the span, so the two change together.
    size_t left;
};

// Steps over `n` bytes and gives their start in *out, which may be null for a plain skip. On
// failure neither the cursor nor *out changes.
bool take(Cursor *c, size_t n, const unsigned char **out)
{
    // Comparing with the count left, rather than forming p + n, keeps a huge length from the data
    // from overflowing the pointer.
    if (n > c->left)
        return false;
    if (out)
        *out = c->p;
    c->p += n;
    c->left -= n;
    return true;
}

bool take32(Cursor *c, uint32_t *value)
{
    const unsigned char *p;
    if (!take(c, 4, &p))
        return false;
    *value = le32(p);
    return true;
}

// Variable values are padded to a multiple of 4 (the last may lack it).
void skip_padding(Cursor *c, size_t n)
{
    // The outer remainder turns a pad of 4 into 0: n = 5 gives 3, n = 8 gives 0.
    size_t pad = (4 - n % 4) % 4;
    // Clamped to what is left, so this take cannot fail and its result need not be checked.
    take(c, pad < c->left ? pad : c->left, nullptr);
}

// A string value as a name: 8-bit text as it is, UTF-16LE as UTF-8, up to
// the first NUL.
char *string_value(const unsigned char *p, size_t n, bool unicode)
{
    // Room for the worst case: 3 output bytes per 16-bit unit, plus the NUL. With n = 5 that is 2
    // units and 7 bytes; the odd last byte counts for nothing here or in the loop below.
    char *out = static_cast<char *>(checked_alloc((unicode ? n / 2 * 3 : n) + 1));
    size_t o = 0;
    if (!unicode) {
        while (o < n && p[o])
            out[o] = static_cast<char>(p[o]), o++;
    } else {
        for (size_t i = 0; i + 1 < n; i += 2) {
            uint32_t u = le16(p + i);
            if (u == 0)
                break;
            // A high surrogate counts as half of a pair when a whole low surrogate follows within
            // the value. The units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            if (u >= 0xD800 && u < 0xDC00 && i + 3 < n && le16(p + i + 2) >= 0xDC00 && le16(p + i + 2) < 0xE000) {
                u = 0x10000 + ((u - 0xD800) << 10) + (le16(p + i + 2) - 0xDC00);
                // Passes the low surrogate; the loop's own step passes the high one.
                i += 2;
            } else if (u >= 0xD800 && u < 0xE000) {
                // A surrogate without its partner has no UTF-8 form, so it becomes U+FFFD, the
                // replacement character.
                u = 0xFFFD;
            }
            // At most 3 bytes per UTF-16 unit: a pair of units gives 4.
            if (u < 0x80) {
                out[o++] = static_cast<char>(u);
            } else if (u < 0x800) {
                out[o++] = static_cast<char>(0xC0 | u >> 6);
                out[o++] = static_cast<char>(0x80 | (u & 0x3F));
            } else if (u < 0x10000) {
                out[o++] = static_cast<char>(0xE0 | u >> 12);
                out[o++] = static_cast<char>(0x80 | (u >> 6 & 0x3F));
                out[o++] = static_cast<char>(0x80 | (u & 0x3F));
            } else {
                out[o++] = static_cast<char>(0xF0 | u >> 18);
                out[o++] = static_cast<char>(0x80 | (u >> 12 & 0x3F));
                out[o++] = static_cast<char>(0x80 | (u >> 6 & 0x3F));
                out[o++] = static_cast<char>(0x80 | (u & 0x3F));
            }
        }
    }
    out[o] = '\0';
    // An empty string comes back as null, which set_name ignores, so an empty name does not
    // displace one gathered earlier.
    if (o == 0) {
        std::free(out);
        return nullptr;
    }
    return out;
}

// What an attachment or the message gathers before it is handed out.
struct Gathered {
    bool open;
    // These names are heap copies owned here until close_attachment hands one to an item and frees
    // the others.
    char *title, *long_name, *file_name, *display_name;
    bool long_unicode, file_unicode, display_unicode;
    // Points into the caller's stream, as do the body pointers below; nothing is copied while
    // gathering.
    const unsigned char *data;
    size_t size;
    // Kept apart from `size`, so that an attachment with zero bytes of data still becomes an item.
    bool has_data;
    // The message's bodies.
    const unsigned char *text, *html, *rtf;
    size_t text_size, html_size, rtf_size;
    bool text_unicode;
};

// Takes ownership of `name`. A later name replaces and frees the earlier one, while null leaves
// the slot as it is.
void set_name(char **slot, char *name)
{
    if (!name)
        return;
    std::free(*slot);
    *slot = name;
}

void add_item(TnefContent *content, TnefKind kind, char *name, const unsigned char *data, size_t size,
              unsigned char *owned, bool eight_bit_name = false)
{
    grow_to(&content->items, &content->capacity, content->count + 1, 8, SIZE_MAX / sizeof(TnefItem));
    content->items[content->count++] = {kind, name, eight_bit_name, data, size, owned};
}

// The first damage found is the one kept. The text is stored by pointer, so it must outlive the
// content; the callers here pass string literals.
void damaged(TnefContent *content, const char *what)
{
    if (!content->damage)
        content->damage = what;
}

// The attachment gathered, if it carries data, as an item; then a clean slate.
void close_attachment(Gathered *g, TnefContent *content)
{
    if (g->open && g->has_data) {
        // Picks the slot rather than the string, so that the slot can be emptied once the item
        // owns the name. With no name at all this is the display name's slot, and the item gets a
        // null name.
        char **best = g->long_name ? &g->long_name
                      : g->file_name ? &g->file_name
                      : g->title ? &g->title
                                 : &g->display_name;
        // A title falls through to the last test and gives false, since it is always read as 8-bit
        // text.
        bool unicode = best == &g->long_name ? g->long_unicode
                       : best == &g->file_name ? g->file_unicode
                       : best == &g->display_name && g->display_unicode;
        add_item(content, TnefKind::attachment, *best, g->data, g->size, nullptr, *best && !unicode);
        *best = nullptr;
    }
    // The slot handed to the item is null by now, and freeing null does nothing.
    std::free(g->title);
    std::free(g->long_name);
    std::free(g->file_name);
    std::free(g->display_name);
    g->title = g->long_name = g->file_name = g->display_name = nullptr;
    g->has_data = false;
    g->open = false;
}

// One property's first value, of `type` (the multi-valued flag cleared).
void take_property(uint16_t id, uint16_t type, const unsigned char *value, size_t size, bool attachment,
                   Gathered *g)
{
    bool text = type == PT_STRING8 || type == PT_UNICODE;
    if (attachment) {
        bool unicode = type == PT_UNICODE;
        if (text && id == PR_ATTACH_LONG_FILENAME) {
            set_name(&g->long_name, string_value(value, size, unicode));
            g->long_unicode = unicode;
        } else if (text && id == PR_ATTACH_FILENAME) {
            set_name(&g->file_name, string_value(value, size, unicode));
            g->file_unicode = unicode;
        } else if (text && id == PR_DISPLAY_NAME) {
            set_name(&g->display_name, string_value(value, size, unicode));
            g->display_unicode = unicode;
        } else if (id == PR_ATTACH_DATA && !g->has_data && (type == PT_BINARY || type == PT_OBJECT)) {
            // An object's value starts with the interface id it is read by.
            if (type == PT_OBJECT) {
                // A value too short for the 16-byte id is passed over before any subtraction,
                // since size - 16 would wrap around.
                if (size < 16)
                    return;
                value += 16;
                size -= 16;
            }
            g->data = value;
            g->size = size;
            g->has_data = true;
        }
        return;
    }
    // The first body text wins, whether it comes from this property or from an ATT_BODY attribute.
    if (id == PR_BODY && text && !g->text) {
        g->text = value;
        g->text_size = size;
        g->text_unicode = type == PT_UNICODE;
        // The text up to its NUL.
        if (type == PT_STRING8) {
            // UTF-16 text is not searched here, because its ordinary characters contain zero
            // bytes; string_value ends it at a zero unit instead.
            const void *nul = std::memchr(value, 0, size);
            if (nul)
                g->text_size = static_cast<size_t>(static_cast<const unsigned char *>(nul) - value);
        }
    } else if (id == PR_RTF_COMPRESSED && type == PT_BINARY) {
        g->rtf = value;
        g->rtf_size = size;
    } else if (id == PR_BODY_HTML && (type == PT_BINARY || type == PT_STRING8)) {
        g->html = value;
        g->html_size = size;
    }
}

// The bytes a value takes in the stream, padding included. 0 stands for both variable and unknown
// types, which read_properties tells apart.
size_t fixed_size(uint16_t type)
{
    switch (type) {
    case PT_SHORT: case PT_LONG: case PT_FLOAT: case PT_ERROR: case PT_BOOLEAN:
        return 4; // a short is padded to 4
    case PT_DOUBLE: case PT_CURRENCY: case PT_APPTIME: case PT_I8: case PT_SYSTIME:
        return 8;
    case PT_CLSID:
        return 16;
    default:
        return 0;
    }
}

// The properties of one attMAPIProps or attAttachment attribute. False at
// the first that does not fit in it.
bool read_properties(const unsigned char *data, size_t size, bool attachment, Gathered *g)
{
    Cursor c = {data, size};
    uint32_t count;
    if (!take32(&c, &count))
        return false;
    // The count comes from the data and may be far too large. Each round must take at least a
    // 4-byte tag, so the loop stops at the end of the data at the latest.
    for (uint32_t n = 0; n < count; n++) {
        const unsigned char *tag;
        if (!take(&c, 4, &tag))
            return false;
        // The type is the low half of the tag and the id the high half: the bytes 1E 00 01 30 are
        // type 0x001E with id 0x3001.
        uint16_t type = le16(tag), id = le16(tag + 2);
        if (id >= 0x8000) {
            // A named property: its GUID and its number or name.
            uint32_t kind, length;
            if (!take(&c, 16, nullptr) || !take32(&c, &kind))
                return false;
            // Kind 0 is followed by a 4-byte number, other kinds by a length and a padded name.
            // Both are skipped, since no property handled here is a named one.
            if (kind == 0) {
                if (!take(&c, 4, nullptr))
                    return false;
            } else {
                if (!take32(&c, &length) || !take(&c, length, nullptr))
                    return false;
                skip_padding(&c, length);
            }
        }
        bool multi = type & MV_FLAG;
        type = static_cast<uint16_t>(type & ~MV_FLAG);
        bool variable = type == PT_STRING8 || type == PT_UNICODE || type == PT_BINARY || type == PT_OBJECT;
        size_t fixed = fixed_size(type);
        if (!variable && fixed == 0)
            return false; // a type whose size is not known: the rest cannot be found
        uint32_t values = 1;
        // Variable types carry a value count even when single-valued. A fixed type has one only
        // with the multi flag, and otherwise keeps the 1 set above.
        if ((multi || variable) && !take32(&c, &values))
            return false;
        for (uint32_t v = 0; v < values; v++) {
            const unsigned char *value;
            uint32_t length = static_cast<uint32_t>(fixed);
            if (variable && !take32(&c, &length))
                return false;
            if (!take(&c, length, &value))
                return false;
            if (variable)
                skip_padding(&c, length);
            // Later values are still stepped over, so that the cursor ends up at the next
            // property's tag.
            if (v == 0)
                take_property(id, type, value, length, attachment, g);
        }
    }
    return true;
}

} // namespace

bool tnef_is_stream(const unsigned char *data, size_t size)
{
    // The size is tested first, so that le32 has its four bytes. The two bytes after the signature
    // are required too, and tnef_read skips them.
    return size >= 6 && le32(data) == TNEF_SIGNATURE;
}

// False means that the data is no TNEF stream. Damage further in still gives true, with
// content->damage set and the items found so far. The items point into `data`, which must outlive
// them, and tnef_free releases the rest. Whatever `content` held before is overwritten without
// being freed.
bool tnef_read(const unsigned char *data, size_t size, TnefContent *content)
{
    *content = {};
    if (!tnef_is_stream(data, size))
        return false;
    Cursor c = {data + 6, size - 6};
    Gathered g = {};
    while (c.left > 0) {
        const unsigned char *head;
        // The header is the level, a 16-bit attribute, two bytes not read here and a 32-bit
        // length.
        if (!take(&c, 9, &head)) {
            damaged(content, "TNEF attribute header cut short");
            break;
        }
        uint8_t level = head[0];
        uint16_t attribute = le16(head + 1);
        uint32_t length = le32(head + 5);
        const unsigned char *value = c.p;
        size_t have = length;
        // A 2-byte checksum must follow the value. The first test keeps the subtraction from
        // wrapping, and length + 2 is never formed because it could. With length 10 and 11 bytes
        // left, one byte remains for the checksum, so the attribute is cut, but all 10 value bytes
        // are used.
        bool cut = length > c.left || c.left - length < 2;
        if (cut) {
            damaged(content, "TNEF attribute longer than the data left");
            have = length < c.left ? length : c.left;
        } else {
            uint32_t sum = 0;
            // The checksum is the byte sum modulo 65536: 300 bytes of 0xFF add up to 76500, which
            // leaves 0x2AD4. Even if the 32-bit sum wraps, its low 16 bits stay right. A mismatch
            // is noted, but the value is still used.
            for (size_t i = 0; i < have; i++)
                sum += value[i];
            if ((sum & 0xFFFF) != le16(value + have))
                damaged(content, "TNEF attribute fails its checksum");
            take(&c, have + 2, nullptr);
        }
        if (level != LEVEL_MESSAGE && level != LEVEL_ATTACHMENT) {
            damaged(content, "TNEF attribute of an unknown level");
        } else if (attribute == ATT_ATTACH_REND_DATA) {
            // Hands out the attachment gathered so far before its fields are filled anew. This
            // comes ahead of the level test, so the attribute does it at either level.
            close_attachment(&g, content);
            g.open = true;
        } else if (level == LEVEL_ATTACHMENT) {
            // An attachment attribute opens an attachment even when no ATT_ATTACH_REND_DATA came
            // first.
            g.open = true;
            if (attribute == ATT_ATTACH_TITLE)
                set_name(&g.title, string_value(value, have, false));
            else if (attribute == ATT_ATTACH_DATA) {
                // attAttachData wins over PR_ATTACH_DATA; a cut one keeps what is there.
                g.data = value;
                g.size = have;
                g.has_data = true;
            } else if (attribute == ATT_ATTACHMENT && !read_properties(value, have, true, &g))
                damaged(content, "MAPI property past the end of its attribute");
        } else if (attribute == ATT_OEM_CODEPAGE) {
            if (have >= 4)
                content->code_page = le32(value);
        } else if (attribute == ATT_BODY) {
            if (!g.text) {
                g.text = value;
                g.text_size = have;
            }
        } else if (attribute == ATT_MAPI_PROPS && !read_properties(value, have, false, &g)) {
            damaged(content, "MAPI property past the end of its attribute");
        }
        // The cursor was not moved past a cut value, so going on would read that value as
        // attribute headers.
        if (cut)
            break;
    }
    // No further attribute follows to close the last attachment. The bodies are added after it, so
    // they come last in the items.
    close_attachment(&g, content);
    if (g.rtf)
        add_item(content, TnefKind::body_rtf, string_dup("body.rtf"), g.rtf, g.rtf_size, nullptr);
    if (g.html && g.html_size)
        add_item(content, TnefKind::body_html, string_dup("body.html"), g.html, g.html_size, nullptr);
    if (g.text && g.text_unicode) {
        // UTF-16 text as UTF-8.
        if (char *text = string_value(g.text, g.text_size, true)) {
            // The converted text is both the item's data and its owned block, so it is freed with
            // the item.
            unsigned char *owned = reinterpret_cast<unsigned char *>(text);
            add_item(content, TnefKind::body_text, string_dup("body.txt"), owned, std::strlen(text), owned);
        }
    } else if (g.text && g.text_size) {
        add_item(content, TnefKind::body_text, string_dup("body.txt"), g.text, g.text_size, nullptr);
    }
    return true;
}

void tnef_free(TnefContent *content)
{
    // `data` is not freed on its own: it is either part of the caller's stream or the same block
    // as `owned`.
    for (size_t i = 0; i < content->count; i++) {
        std::free(content->items[i].name);
        std::free(content->items[i].owned);
    }
    std::free(content->items);
    *content = {};
}
