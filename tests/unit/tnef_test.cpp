// TNEF streams and compressed RTF: streams built as tests/tool/tnef_writer.py
// builds them (attributes, MAPI properties, named ones, bodies) read by
// tnef_read, damaged ones among them; LZFu streams from a greedy compressor
// and from hand-made items (references into the fixed prefix, across the
// ring's end, onto themselves), stored RTF, and damaged headers and data.
#include "tnef/tnef.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// ---- the writer ------------------------------------------------------------

enum : uint8_t { LVL_MESSAGE = 1, LVL_ATTACHMENT = 2 };
// These ids go out whole through le32, lowest byte first: ATT_ATTACH_DATA becomes 0F 80 06 00, the
// same bytes that the hand-written headers in the Damage cases carry after their level byte.
enum : uint32_t {
    ATT_TNEF_VERSION = 0x00089006,
    ATT_MESSAGE_CLASS = 0x00078008,
    ATT_BODY = 0x0002800C,
    ATT_ATTACH_REND_DATA = 0x00069002,
    ATT_ATTACH_TITLE = 0x00018010,
    ATT_ATTACH_DATA = 0x0006800F,
    ATT_MAPI_PROPS = 0x00069003,
    ATT_ATTACHMENT = 0x00069005,
    ATT_OEM_CODEPAGE = 0x00069007,
};
// MV_FLAG is or-ed onto a type. prop() compares against the plain types, so it would write a
// flagged string type as a fixed-size value; the multi-valued case therefore builds its bytes by
// hand.
enum : uint16_t {
    PT_SHORT = 0x2, PT_LONG = 0x3, PT_BOOLEAN = 0xB, PT_OBJECT = 0xD, PT_STRING8 = 0x1E, PT_UNICODE = 0x1F,
    PT_SYSTIME = 0x40, PT_CLSID = 0x48, PT_BINARY = 0x102, MV_FLAG = 0x1000,
};
enum : uint16_t {
    PR_BODY = 0x1000, PR_RTF_COMPRESSED = 0x1009, PR_BODY_HTML = 0x1013, PR_DISPLAY_NAME = 0x3001,
    PR_ATTACH_DATA = 0x3701, PR_ATTACH_FILENAME = 0x3704, PR_ATTACH_METHOD = 0x3705,
    PR_ATTACH_LONG_FILENAME = 0x3707,
};
// The explicit 16 is needed because the bytes hold NULs: without it the string would end after the
// first three.
const std::string IID_IMESSAGE("\x07\x03\x02\x00\x00\x00\x00\x00\xc0\x00\x00\x00\x00\x00\x00\x46", 16);

std::string le16(uint32_t v)
{
    // Only the low 16 bits of v are used and the result is two bytes even when they are zero:
    // 0x1234 gives 34 12.
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
}

std::string le32(uint32_t v)
{
    // The low half goes first, so 0x00089006 gives 06 90 08 00.
    return le16(v & 0xFFFF) + le16(v >> 16);
}

uint16_t sum16(const std::string &data)
{
    // Bytes are added as unsigned values, so 0xFF counts 255 and not -1, and the total is cut to
    // 16 bits at the end.
    uint32_t sum = 0;
    for (unsigned char c : data)
        sum += c;
    return static_cast<uint16_t>(sum);
}

// Layout: one level byte, four of id, four of length, the data, two of checksum. The checksum
// covers the data alone. The Damage cases rely on this when they cut or flip bytes counted from
// the end.
std::string attribute(uint8_t level, uint32_t id, const std::string &data)
{
    return std::string(1, static_cast<char>(level)) + le32(id) + le32(static_cast<uint32_t>(data.size())) + data
           + le16(sum16(data));
}

std::string stream(const std::vector<std::string> &attributes)
{
    // Signature and key take six bytes. The key here differs from the 0 used in Damage, and the
    // expectations do not depend on it.
    std::string s = le32(TNEF_SIGNATURE) + le16(0x1234);
    for (const auto &a : attributes)
        s += a;
    return s;
}

std::string pad(const std::string &data)
{
    // The outer % 4 keeps data that is already aligned free of padding: 5 bytes get 3 zeros, 8
    // bytes or none get 0 instead of 4.
    return data + std::string((4 - data.size() % 4) % 4, '\0');
}

// One property; variable values (strings, binary, objects) as one value.
std::string prop(uint16_t type, uint16_t id, const std::string &value)
{
    // Type and id are the first four bytes of a property; named_prop counts on that when it cuts
    // them off.
    std::string head = le16(type) + le16(id);
    // The length written is that of the value before padding, so a reader has to round it up to
    // reach the next property: "f.txt" with its NUL says 6 and takes 8 bytes.
    if (type == PT_STRING8 || type == PT_UNICODE || type == PT_BINARY || type == PT_OBJECT)
        return head + le32(1) + le32(static_cast<uint32_t>(value.size())) + pad(value);
    // Fixed-size values are neither measured nor padded, so the caller must pass the full width
    // they take in the stream. That is why the short and the boolean in the tests are given as
    // four bytes.
    return head + value;
}

// A named property (id >= 0x8000), named by a string or by a number.
std::string named_prop(uint16_t type, uint16_t id, const std::string *name, const std::string &value)
{
    // The set's id is just the bytes 0 to 15; the cases with named properties expect these to be
    // skipped.
    std::string guid;
    for (int i = 0; i < 16; i++)
        guid += static_cast<char>(i);
    std::string head = le16(type) + le16(id) + guid;
    // A string name has kind 1, its length and its padded bytes; a numeric one has kind 0 and the
    // number, with no length. "SpecialName" is 11 bytes and gets one byte of padding.
    if (name)
        head += le32(1) + le32(static_cast<uint32_t>(name->size())) + pad(*name);
    else
        head += le32(0) + le32(0x8123);
    // prop() writes type and id again; substr(4) drops them, as they already stand before the name
    // here.
    return head + prop(type, id, value).substr(4);
}

std::string props(const std::vector<std::string> &list)
{
    // The count comes from the list itself, so a wrong count has to be written by hand, as the
    // Damage cases do.
    std::string s = le32(static_cast<uint32_t>(list.size()));
    for (const auto &p : list)
        s += p;
    return s;
}

// UTF-16LE of UTF-8 text given as code units, with the closing NUL.
std::string utf16(const std::u16string &text)
{
    std::string out;
    // Surrogates go out as they stand, paired or not, which lets a case put a lone one into the
    // stream.
    for (char16_t u : text)
        out += le16(u);
    return out + le16(0);
}

// Put ahead of an attachment's own attributes. In the case with two attachments the second one
// parts "two" from "one". It is written at the message level, unlike the title and the data.
std::string rend()
{
    return attribute(LVL_MESSAGE, ATT_ATTACH_REND_DATA, le16(1) + le32(0xFFFFFFFF) + le32(0) + le16(0) + le16(0) + le32(0));
}

std::string title(const std::string &name)
{
    // The NUL counts in the length and the checksum, so title("") is an attribute of one byte, not
    // an empty one.
    return attribute(LVL_ATTACHMENT, ATT_ATTACH_TITLE, name + '\0');
}

std::string attach_data(const std::string &data)
{
    return attribute(LVL_ATTACHMENT, ATT_ATTACH_DATA, data);
}

std::string attach_props(const std::vector<std::string> &list)
{
    // The method property always comes first, so attach_props({}) still holds one property and the
    // reader has to step over it to reach the names behind it.
    std::vector<std::string> all = {prop(PT_LONG, PR_ATTACH_METHOD, le32(1))};
    all.insert(all.end(), list.begin(), list.end());
    return attribute(LVL_ATTACHMENT, ATT_ATTACHMENT, props(all));
}

std::string message_props(const std::vector<std::string> &list)
{
    return attribute(LVL_MESSAGE, ATT_MAPI_PROPS, props(list));
}

std::vector<std::string> head()
{
    return {attribute(LVL_MESSAGE, ATT_TNEF_VERSION, le32(0x10000)),
            attribute(LVL_MESSAGE, ATT_MESSAGE_CLASS, std::string("IPM.Microsoft Mail.Note") + '\0')};
}

// The Attachments and Bodies cases start with these two attributes and expect neither an item nor
// damage from them. The Damage cases do without and put their attributes straight after the key.
std::vector<std::string> with_head(std::vector<std::string> rest)
{
    std::vector<std::string> all = head();
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

// ---- what tnef_read gives ---------------------------------------------------

struct Item {
    TnefKind kind;
    std::string name; // "<none>" for a null name
    // True when the name came from the title or an 8-bit property and keeps its bytes, such as
    // "caf\xe9.txt"; false when it was converted from UTF-16 to UTF-8, and also when there is no
    // name.
    bool eight_bit;
    std::string data;
    bool operator==(const Item &o) const
    {
        return kind == o.kind && name == o.name && eight_bit == o.eight_bit && data == o.data;
    }
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Item; without it a failed comparison would not print readable items.
void PrintTo(const Item &i, std::ostream *os)
{
    // Indexed by the number of the kind, so the order must follow TnefKind, and a kind numbered 4
    // or higher would read past the end.
    static const char *kinds[] = {"attachment", "body_rtf", "body_text", "body_html"};
    *os << "{" << kinds[static_cast<int>(i.kind)] << ", " << testing::PrintToString(i.name) << ", "
        << (i.eight_bit ? "8-bit" : "utf-8") << ", " << testing::PrintToString(i.data) << "}";
}

Item att(const std::string &name, const std::string &data, bool eight_bit = true)
{
    return {TnefKind::attachment, name, eight_bit, data};
}

Item body(TnefKind kind, const std::string &data)
{
    // Body items are expected to have fixed names. A kind other than RTF or HTML falls through to
    // "body.txt", so this helper is not for attachments.
    const char *name = kind == TnefKind::body_rtf ? "body.rtf" : kind == TnefKind::body_html ? "body.html" : "body.txt";
    return {kind, name, false, data};
}

struct Read {
    // False means the bytes were refused as a stream. Damage is separate: a stream with faults in
    // it still gives true, its items and a message.
    bool ok;
    std::vector<Item> items;
    std::string damage; // "" for none
    uint32_t code_page;
};

Read read(const std::string &bytes)
{
    // A copy of its own, so that a read past the end is one past a heap block.
    std::vector<unsigned char> copy(bytes.begin(), bytes.end());
    TnefContent content;
    Read r;
    r.ok = tnef_read(copy.data(), copy.size(), &content);
    // This loop and tnef_free run even when the call returned false, so content must hold a usable
    // count in that case too.
    for (size_t i = 0; i < content.count; i++) {
        const TnefItem &t = content.items[i];
        // A null name becomes a marker that can be compared. The data is copied by its size, as it
        // may hold NULs, and the copies are what outlives tnef_free below.
        r.items.push_back({t.kind, t.name ? t.name : "<none>", t.eight_bit_name,
                           std::string(reinterpret_cast<const char *>(t.data), t.size)});
    }
    r.damage = content.damage ? content.damage : "";
    r.code_page = content.code_page;
    tnef_free(&content);
    return r;
}

// The name cases pin a precedence: the long name beats the file name, the file name beats the
// title and the display name, and the display name serves where there is no other. Arrival does
// not decide it: the properties come after the title and win, while PR_ATTACH_DATA comes after
// attAttachData and loses.
TEST(TnefRead, Attachments)
{
    const std::string data = "file data\x00\x01\xff";
    // A variable, because named_prop takes a pointer to the name, null meaning a number.
    std::string named = "SpecialName";
    const struct {
        const char *what;
        // In the surrogate case D83D DE00 form one character, F0 9F 98 80 in UTF-8, while D800 and
        // DC00, parted by a hyphen, each turn into U+FFFD, EF BF BD. The multi-valued case gives a
        // count of 2, then a length and padded bytes per value, and "one" is used.
        std::vector<std::string> attributes;
        // For an object the first 16 bytes are the interface id and only what follows is expected
        // as data. The 5 bytes of "short" cannot hold an id, so no item is expected at all, in
        // spite of the title.
        std::vector<Item> items;
    } cases[] = {
        {"by its title", {rend(), title("a.txt"), attach_data(data), attach_props({})}, {att("a.txt", data)}},
        {"a long name in UTF-16 over the title",
         {rend(), title("LONGNA~1.TXT"), attach_data(data),
          attach_props({prop(PT_UNICODE, PR_ATTACH_LONG_FILENAME, utf16(u"Long name \u00e9.txt"))})},
         {att("Long name \xc3\xa9.txt", data, false)}},
        {"a long name in 8 bits",
         {rend(), title("t"), attach_data(data),
          attach_props({prop(PT_STRING8, PR_ATTACH_LONG_FILENAME, std::string("caf\xe9.txt") + '\0')})},
         {att("caf\xe9.txt", data)}},
        {"the file name over the title and the display name",
         {rend(), title("t"), attach_data(data),
          attach_props({prop(PT_STRING8, PR_ATTACH_FILENAME, std::string("f.txt") + '\0'),
                        prop(PT_UNICODE, PR_DISPLAY_NAME, utf16(u"display"))})},
         {att("f.txt", data)}},
        {"the long name over the file name",
         {rend(), title("t"), attach_data(data),
          attach_props({prop(PT_STRING8, PR_ATTACH_FILENAME, std::string("LONGNA~1.TXT") + '\0'),
                        prop(PT_UNICODE, PR_ATTACH_LONG_FILENAME, utf16(u"long name.txt"))})},
         {att("long name.txt", data, false)}},
        {"the display name when nothing else names it",
         {rend(), attach_data(data), attach_props({prop(PT_UNICODE, PR_DISPLAY_NAME, utf16(u"display"))})},
         {att("display", data, false)}},
        {"no name", {rend(), attach_data(data)}, {att("<none>", data, false)}},
        {"an empty title is none", {rend(), title(""), attach_data(data)}, {att("<none>", data, false)}},
        {"the data as PR_ATTACH_DATA",
         {rend(), title("p.bin"), attach_props({prop(PT_BINARY, PR_ATTACH_DATA, data)})}, {att("p.bin", data)}},
        {"an object's data after its interface id",
         {rend(), title("m.msg"), attach_props({prop(PT_OBJECT, PR_ATTACH_DATA, IID_IMESSAGE + data)})},
         {att("m.msg", data)}},
        {"an object shorter than its interface id is no data",
         {rend(), title("m.msg"), attach_props({prop(PT_OBJECT, PR_ATTACH_DATA, "short")})}, {}},
        {"attAttachData over PR_ATTACH_DATA",
         {rend(), title("a"), attach_data("first"), attach_props({prop(PT_BINARY, PR_ATTACH_DATA, "second")})},
         {att("a", "first")}},
        {"no data, no attachment", {rend(), title("nothing"), attach_props({})}, {}},
        {"two attachments in order",
         {rend(), title("one"), attach_data("1"), rend(), title("two"), attach_data("22")},
         {att("one", "1"), att("two", "22")}},
        {"an attachment without its rendering attribute", {title("bare"), attach_data("b")}, {att("bare", "b")}},
        {"named properties skipped, by a string and by a number",
         {rend(), attach_data(data),
          attach_props({named_prop(PT_UNICODE, 0x8001, &named, utf16(u"x")),
                        named_prop(PT_LONG, 0x8002, nullptr, le32(7)),
                        prop(PT_STRING8, PR_ATTACH_FILENAME, std::string("after.txt") + '\0')})},
         {att("after.txt", data)}},
        {"fixed-size values skipped",
         {rend(), attach_data(data),
          attach_props({prop(PT_SHORT, 0x0001, le32(1)), prop(PT_BOOLEAN, 0x0002, le32(1)),
                        prop(PT_SYSTIME, 0x0003, std::string(8, '\x01')), prop(PT_CLSID, 0x0004, IID_IMESSAGE),
                        prop(PT_STRING8, PR_ATTACH_FILENAME, std::string("fixed.txt") + '\0')})},
         {att("fixed.txt", data)}},
        {"a multi-valued name: its first value",
         {rend(), attach_data(data),
          attach_props({le16(PT_STRING8 | MV_FLAG) + le16(PR_ATTACH_FILENAME) + le32(2) + le32(4) + pad("one")
                        + le32(4) + pad("two")})},
         {att("one", data)}},
        {"UTF-16 surrogates: a pair, and one alone",
         {rend(), attach_data(data),
          attach_props({prop(PT_UNICODE, PR_ATTACH_LONG_FILENAME, utf16(u"\U0001F600-\xD800-\xDC00.txt"))})},
         {att("\xF0\x9F\x98\x80-\xEF\xBF\xBD-\xEF\xBF\xBD.txt", data, false)}},
        {"a name up to its NUL",
         {rend(), attach_data(data), attach_props({prop(PT_STRING8, PR_ATTACH_FILENAME, std::string("n\0rest", 6))})},
         {att("n", data)}},
    };
    for (const auto &c : cases) {
        // Names the case in a failure message; the EXPECT checks do not stop the loop, so the
        // remaining cases still run.
        SCOPED_TRACE(c.what);
        Read r = read(stream(with_head(c.attributes)));
        EXPECT_TRUE(r.ok);
        // Comparing whole lists makes an extra item or another order fail as well.
        EXPECT_EQ(r.items, c.items);
        EXPECT_EQ(r.damage, "");
    }
}

TEST(TnefRead, Bodies)
{
    // Not valid compressed RTF on purpose: tnef_read has to hand the bytes over untouched, and
    // unpacking them is a separate call of tnef_rtf_decompress.
    const std::string rtf = "LZFu bytes, as they came";
    const struct {
        const char *what;
        std::vector<std::string> attributes;
        // Items come in a fixed order, whatever the order in the stream: in the mixed case text,
        // HTML, RTF and attachment arrive in that order and are expected as attachment, RTF, HTML,
        // text. The UTF-16 case splits its literal before the "e" because a hex escape would take
        // that letter as another digit.
        std::vector<Item> items;
        // 0 stands for no code page. Eight bytes starting with 1252 give 1252; two bytes are too
        // few for the number and leave 0.
        uint32_t code_page;
    } cases[] = {
        {"attBody", {attribute(LVL_MESSAGE, ATT_BODY, "plain text")}, {body(TnefKind::body_text, "plain text")}, 0},
        {"PR_BODY in 8 bits, up to its NUL",
         {message_props({prop(PT_STRING8, PR_BODY, std::string("text\0junk", 9))})},
         {body(TnefKind::body_text, "text")}, 0},
        {"PR_BODY in UTF-16",
         {message_props({prop(PT_UNICODE, PR_BODY, utf16(u"gr\u00fc\u00dfe \u20ac"))})},
         {body(TnefKind::body_text, "gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac")}, 0},
        {"the first body text wins",
         {attribute(LVL_MESSAGE, ATT_BODY, "first"), message_props({prop(PT_STRING8, PR_BODY, "second")})},
         {body(TnefKind::body_text, "first")}, 0},
        {"an empty body is none", {attribute(LVL_MESSAGE, ATT_BODY, "")}, {}, 0},
        {"compressed RTF, as it came", {message_props({prop(PT_BINARY, PR_RTF_COMPRESSED, rtf)})},
         {body(TnefKind::body_rtf, rtf)}, 0},
        {"HTML, binary or 8-bit",
         {message_props({prop(PT_BINARY, PR_BODY_HTML, "<p>hi</p>")})}, {body(TnefKind::body_html, "<p>hi</p>")}, 0},
        {"an empty HTML body is none", {message_props({prop(PT_STRING8, PR_BODY_HTML, "")})}, {}, 0},
        {"attachments first, then RTF, HTML, text",
         {attribute(LVL_MESSAGE, ATT_BODY, "t"),
          message_props({prop(PT_BINARY, PR_BODY_HTML, "h"), prop(PT_BINARY, PR_RTF_COMPRESSED, "r")}), rend(),
          title("a"), attach_data("A")},
         {att("a", "A"), body(TnefKind::body_rtf, "r"), body(TnefKind::body_html, "h"), body(TnefKind::body_text, "t")},
         0},
        {"the code page", {attribute(LVL_MESSAGE, ATT_OEM_CODEPAGE, le32(1252) + le32(0))}, {}, 1252},
        {"a code page too short is none", {attribute(LVL_MESSAGE, ATT_OEM_CODEPAGE, "\x01\x02")}, {}, 0},
        {"message properties of other types skipped",
         {message_props({prop(PT_LONG, 0x0E07, le32(1)), prop(PT_BINARY, 0x0FFF, "entry id"),
                         prop(PT_STRING8, PR_BODY, "text")})},
         {body(TnefKind::body_text, "text")}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Read r = read(stream(with_head(c.attributes)));
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.items, c.items);
        EXPECT_EQ(r.damage, "");
        EXPECT_EQ(r.code_page, c.code_page);
    }
}

TEST(TnefRead, Damage)
{
    const std::string sig = le32(TNEF_SIGNATURE) + le16(0);
    // The data attribute comes last, so cutting one byte off the end leaves all ten digits and
    // half a checksum.
    const std::string a = rend() + title("a.txt") + attach_data("0123456789");
    std::string bad_sum = attribute(LVL_ATTACHMENT, ATT_ATTACH_DATA, "sum");
    // The last byte is the high half of the checksum. The bytes of "sum" add up to 0x0155, and the
    // flip makes that 0x0055 while the data stays whole, so the item must still appear.
    bad_sum[bad_sum.size() - 1] ^= 1;
    std::string long_attr = attach_data("0123456789");
    // The full attribute is 9 + 10 + 2 = 21 bytes. The 15 that remain are the header and "012345",
    // while the length field still says 10.
    long_attr = long_attr.substr(0, long_attr.size() - 2 - 4); // its last 4 bytes and checksum gone
    // Expected for a value, a count or a name that overruns, and for an unknown type too. The size
    // of such a value cannot be known, so nothing behind it can be found: the file name "lost"
    // must not show up.
    const std::string past_end = "MAPI property past the end of its attribute";
    // Also expected when only the checksum is incomplete, since its two bytes count as part of
    // what must be there. With a length of 0xFFFFFFFF the item is cut to the three bytes present.
    const std::string longer = "TNEF attribute longer than the data left";
    const struct {
        const char *what;
        std::string bytes;
        // False is expected only where the signature is wrong or the six bytes of signature and
        // key are not all there; the faults further in leave it true.
        bool ok;
        std::vector<Item> items;
        // Holds one message even with several faults: a bad checksum followed by an unknown level
        // reports the checksum.
        std::string damage;
    } cases[] = {
        {"another signature", le32(TNEF_SIGNATURE + 1) + le16(0) + a, false, {}, ""},
        {"shorter than signature and key", sig.substr(0, 5), false, {}, ""},
        {"empty", "", false, {}, ""},
        {"signature and key alone", sig, true, {}, ""},
        {"a bad checksum: kept, reported", sig + rend() + title("s") + bad_sum, true, {att("s", "sum")},
         "TNEF attribute fails its checksum"},
        {"an attribute cut short keeps what is there", sig + rend() + title("cut") + long_attr, true,
         {att("cut", "012345")}, longer},
        {"an attribute without its checksum", sig + a.substr(0, a.size() - 1), true, {att("a.txt", "0123456789")},
         longer},
        {"a length past every byte", sig + rend() + title("huge") + std::string("\x02\x0f\x80\x06\x00\xff\xff\xff\xff", 9) + "abc",
         true, {att("huge", "abc")}, longer},
        {"an attribute header cut short", sig + a + std::string("\x02\x0f\x80\x06\x00", 5), true, {att("a.txt", "0123456789")},
         "TNEF attribute header cut short"},
        {"an unknown level, then more", sig + attribute(3, ATT_ATTACH_DATA, "x") + a, true,
         {att("a.txt", "0123456789")}, "TNEF attribute of an unknown level"},
        {"a property past its attribute: those before it kept",
         sig + rend() + attach_data("d")
             + attribute(LVL_ATTACHMENT, ATT_ATTACHMENT,
                         props({prop(PT_STRING8, PR_ATTACH_FILENAME, std::string("kept.txt") + '\0'),
                                le16(PT_BINARY) + le16(0x0FFF) + le32(1) + le32(1000) + "short"})),
         true, {att("kept.txt", "d")}, past_end},
        {"a property count past its attribute",
         sig + rend() + attach_data("d") + attribute(LVL_ATTACHMENT, ATT_ATTACHMENT, le32(0x7FFFFFFF)), true,
         {att("<none>", "d", false)}, past_end},
        {"a property of an unknown type",
         sig + rend() + attach_data("d")
             + attribute(LVL_ATTACHMENT, ATT_ATTACHMENT,
                         props({le16(0x0001) + le16(0x0E00), prop(PT_STRING8, PR_ATTACH_FILENAME, "lost")})),
         true, {att("<none>", "d", false)}, past_end},
        {"a named property cut in its name",
         sig + rend() + attach_data("d")
             + attribute(LVL_ATTACHMENT, ATT_ATTACHMENT,
                         le32(1) + le16(PT_LONG) + le16(0x8001) + std::string(16, 'g') + le32(1) + le32(50) + "ab"),
         true, {att("<none>", "d", false)}, past_end},
        {"message properties cut short",
         sig + attribute(LVL_MESSAGE, ATT_MAPI_PROPS, le32(1) + le16(PT_STRING8) + le16(PR_BODY) + le32(1)), true,
         {}, past_end},
        {"the first fault is the one told",
         sig + rend() + title("s") + bad_sum + attribute(3, ATT_ATTACH_DATA, "x"), true, {att("s", "sum")},
         "TNEF attribute fails its checksum"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Read r = read(c.bytes);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.items, c.items);
        EXPECT_EQ(r.damage, c.damage);
    }
    EXPECT_TRUE(tnef_is_stream(reinterpret_cast<const unsigned char *>(sig.data()), sig.size()));
    // Five bytes hold the whole signature but only half of the key, and that is not enough.
    EXPECT_FALSE(tnef_is_stream(reinterpret_cast<const unsigned char *>(sig.data()), 5));
}

// ---- compressed RTF ---------------------------------------------------------

const std::string PREFIX = "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern "
                           "\\fscript \\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0"
                           "\\blue0\r\n\\par \\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
// RING is both the size of the ring and the modulus for positions in it. The two magics are
// written through le32, so their bytes spell "LZFu" and "MELA" in the stream.
enum : uint32_t { RING = 4096, LZFU = 0x75465A4C, MELA = 0x414C454D };

// CRC-32 of the compressed bytes: reflected 0xEDB88320 from 0, no final
// inversion, bit by bit.
uint32_t lzfu_crc(const std::string &bytes)
{
    uint32_t crc = 0;
    // Unsigned bytes matter here: a negative char would also flip the upper 24 bits of the CRC.
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; k++)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

// One item of a compressed stream: a literal byte, or a reference.
struct Token {
    // Decides which of the other fields count: the byte for a literal, offset and length for a
    // reference.
    bool ref;
    unsigned char byte;
    // The offset is a position in the ring, not a distance back. It must be below 4096 and the
    // length from 2 to 17, as from_tokens packs them without a check.
    unsigned offset, length;
};

Token lit(char c)
{
    return {false, static_cast<unsigned char>(c), 0, 0};
}

Token ref(unsigned offset, unsigned length)
{
    return {true, 0, offset, length};
}

std::string from_tokens(const std::vector<Token> &tokens)
{
    // A control byte stands before its up to eight items but is known only after them, so the
    // items wait in group.
    std::string out, group;
    unsigned control = 0, bit = 0;
    for (const Token &t : tokens) {
        if (t.ref) {
            // Bit 0 belongs to the first item of the group; a set bit marks a reference.
            control |= 1u << bit;
            // Twelve bits of offset, then four of length less 2, written high byte first. ref(207,
            // 7) gives 207 * 16 + 5 = 0x0CF5, the bytes 0C F5.
            unsigned word = t.offset << 4 | (t.length - 2);
            group += static_cast<char>(word >> 8);
            group += static_cast<char>(word & 0xFF);
        } else {
            group += static_cast<char>(t.byte);
        }
        if (++bit == 8) {
            out += static_cast<char>(control) + group;
            control = bit = 0;
            group.clear();
        }
    }
    // Writes out a last group of fewer than eight items. After a full group bit is 0, and writing
    // here would add a control byte with nothing behind it.
    if (bit)
        out += static_cast<char>(control) + group;
    return out;
}

// A greedy compressor (the writer's): matches of 2 to 17 against the ring,
// the end reference at the write position.
std::vector<Token> compress_tokens(const std::string &text)
{
    // Positions after the prefix start as zeros; the case that reads across the ring's end expects
    // three of them.
    std::string ring(RING, '\0');
    ring.replace(0, PREFIX.size(), PREFIX);
    // Text starts right after the prefix. The position keeps growing and is reduced by % RING
    // where it is used.
    size_t write = PREFIX.size();
    std::vector<Token> tokens;
    for (size_t i = 0; i < text.size();) {
        unsigned best = 0, best_len = 0;
        for (unsigned offset = 0; offset < RING; offset++) {
            // The subtraction may wrap below zero, but 4096 divides the range of size_t, so the
            // remainder holds: 207 - 4000 gives 303.
            size_t distance = (write - offset) % RING;
            // Distance 0 would be read as the end of the data. Closer than 17, a match could run
            // into bytes it is itself writing, which the comparison below does not model.
            // References that overlap themselves are therefore tested with hand-made items.
            if (distance < 17 || distance > RING - 17)
                continue;
            unsigned n = 0;
            // 17 is the longest length that fits, 15 in four bits plus 2. The check on text.size()
            // stops a match at the end of the text.
            while (n < 17 && i + n < text.size() && ring[(offset + n) % RING] == text[i + n])
                n++;
            // Strictly greater, so the lowest offset wins among equal matches and the output is
            // the same on every run.
            if (n > best_len)
                best = offset, best_len = n;
        }
        // A single byte cannot be a reference, since its length less 2 would be negative.
        if (best_len >= 2) {
            tokens.push_back(ref(best, best_len));
            // The ring has to change just as it will while decompressing, or later offsets would
            // point at other bytes.
            for (unsigned n = 0; n < best_len; n++)
                ring[write++ % RING] = text[i + n];
            i += best_len;
        } else {
            tokens.push_back(lit(text[i]));
            ring[write++ % RING] = text[i++];
        }
    }
    // A reference to the write position ends the data. Its length of 2 is only the least that can
    // be packed. An empty text consists of this one item, at offset 207.
    tokens.push_back(ref(static_cast<unsigned>(write % RING), 2));
    return tokens;
}

// The fields are 64 bits wide so that -1 can mean "work it out" while every 32-bit value can still
// be set by a case.
struct Header {
    int64_t compressed = -1; // -1: the body's length + 12
    int64_t raw = -1;        // -1: the text's length
    uint32_t magic = LZFU;
    int64_t crc = -1;        // -1: the body's
};

std::string with_header(const std::string &body, size_t text_size, Header h = {})
{
    // The compressed size does not count its own four bytes: the other three header fields add 12,
    // though the header is 16 bytes long.
    return le32(static_cast<uint32_t>(h.compressed >= 0 ? h.compressed : int64_t(body.size() + 12)))
           + le32(static_cast<uint32_t>(h.raw >= 0 ? h.raw : int64_t(text_size))) + le32(h.magic)
           + le32(static_cast<uint32_t>(h.crc >= 0 ? h.crc : int64_t(lzfu_crc(body)))) + body;
}

// Passing a Header spoils chosen fields of a stream that is otherwise correct.
std::string compress(const std::string &text, Header h = {})
{
    return with_header(from_tokens(compress_tokens(text)), text.size(), h);
}

struct Rtf {
    // Tells an empty text from no result: the "nothing" case expects true with "".
    bool made;
    std::string text;
    std::string damage;
};

Rtf decompress(const std::string &bytes, size_t limit = TNEF_RTF_LIMIT)
{
    // An exact copy on the heap, as in read(), so that reading past the input leaves its block.
    std::vector<unsigned char> copy(bytes.begin(), bytes.end());
    size_t size = 12345;
    // A marker no test expects: if the call left the pointer alone, the comparison of damage would
    // fail.
    const char *damage = "(not set)";
    unsigned char *out = tnef_rtf_decompress(copy.data(), copy.size(), limit, &size, &damage);
    Rtf r{out != nullptr, out ? std::string(reinterpret_cast<char *>(out), size) : "", damage ? damage : ""};
    // The caller owns the result and releases it with free, which also accepts null.
    std::free(out);
    return r;
}

std::string rtf_text(size_t n)
{
    std::string s = "{\\rtf1\\ansi\\ansicpg1252\\pard ";
    // Multiplying by 7919 mixes the numbers without chance: word0, word919, word838 and so on,
    // with a paragraph break after every ninth word starting at the first. The same n always gives
    // the same text.
    for (size_t i = 0; s.size() < n; i++)
        s += "word" + std::to_string(i * 7919 % 1000) + (i % 9 ? " " : "\\par\r\n");
    // The loop overshoots, so the text is cut to exactly n bytes, possibly within a word.
    s.resize(n);
    return s;
}

TEST(LzfuCompressor, Anchors)
{
    // The hand-made offsets and the compressor's first write position depend on this length, so a
    // slip in typing the prefix shows here first.
    EXPECT_EQ(PREFIX.size(), 207u);
    EXPECT_EQ(lzfu_crc("123456789"), 0x2DFD2D88u); // as tnef_writer.py's lzfu_crc (zlib) gives it
}

TEST(LzfuDecompress, Streams)
{
    const unsigned P = static_cast<unsigned>(PREFIX.size()); // where the text starts in the ring
    const std::string hello = "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n";
    // The size is passed apart from the items because the header need not agree with them: one
    // case claims 12 bytes for the two of "ab".
    auto tokens = [](std::vector<Token> list, size_t text_size) {
        return with_header(from_tokens(list), text_size);
    };
    const struct {
        const char *what;
        // For the reference onto itself, "a" lands at P and seven bytes are copied from P to P + 1
        // onward, each one just written by the step before. That gives eight in all and puts the
        // end at P + 8.
        std::string bytes;
        // Across the ring's end, six bytes from 4093 are three zeros and then the first three of
        // the prefix. Where the header says 10, the text stops there without damage although more
        // data follows.
        std::string text;
    } cases[] = {
        {"nothing", compress(""), ""},
        {"a short text", compress(hello), hello},
        {"the fixed prefix's words", compress(PREFIX.substr(0, 60) + "}"), PREFIX.substr(0, 60) + "}"},
        {"longer than the ring", compress(rtf_text(10000)), rtf_text(10000)},
        {"repeats", compress(std::string(3000, 'x') + "y" + std::string(50, 'x')),
         std::string(3000, 'x') + "y" + std::string(50, 'x')},
        {"every byte value", compress(std::string("\0\1\2\x7f\x80\xfe\xff\0", 8)), std::string("\0\1\2\x7f\x80\xfe\xff\0", 8)},
        {"a reference into the prefix", tokens({ref(0, 6), ref(P + 6, 2)}, 6), "{\\rtf1"},
        {"a reference onto itself", tokens({lit('a'), ref(P, 7), ref(P + 8, 2)}, 8), "aaaaaaaa"},
        {"the longest reference", tokens({ref(0, 17), ref(P + 17, 2)}, 17), PREFIX.substr(0, 17)},
        {"a reference across the ring's end", tokens({ref(RING - 3, 6), ref(P + 6, 2)}, 6),
         std::string(3, '\0') + "{\\r"},
        {"the end in the middle of a group, bytes after it ignored",
         tokens({lit('o'), lit('k'), ref(P + 2, 2), lit('X'), lit('Y')}, 2), "ok"},
        {"the end in a later group", tokens({lit('1'), lit('2'), lit('3'), lit('4'), lit('5'), lit('6'), lit('7'),
                                             lit('8'), lit('9'), ref(P + 9, 2)},
                                            9),
         "123456789"},
        {"the end before the size the header gives", tokens({lit('a'), lit('b'), ref(P + 2, 2)}, 12), "ab"},
        {"stored", with_header("stored text", 11, Header{-1, -1, MELA, 0}), "stored text"},
        {"stored: bytes past its size", with_header("stored text", 6, Header{-1, -1, MELA, 0}), "stored"},
        {"stored: the CRC is not read", with_header("x", 1, Header{-1, -1, MELA, 99}), "x"},
        {"the text stops at the size its header gives", compress(hello, Header{-1, 10, LZFU, -1}), hello.substr(0, 10)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Rtf r = decompress(c.bytes);
        EXPECT_TRUE(r.made);
        EXPECT_EQ(r.text, c.text);
        // A stream that ends before its stated size, or stored data beyond it, is expected to pass
        // without a message too.
        EXPECT_EQ(r.damage, "");
    }
}

TEST(LzfuDecompress, Damage)
{
    const std::string text = rtf_text(300);
    const std::string body = from_tokens(compress_tokens(text));
    std::string flipped = body;
    // The changed byte may be a control byte, a literal or half a reference, so what comes out is
    // not predicted; only the CRC message is checked.
    flipped[body.size() / 2] ^= 0x01;
    const unsigned P = static_cast<unsigned>(PREFIX.size());
    std::vector<Token> no_end = compress_tokens(text);
    // Takes away the end reference alone. The whole text can still be made, but the missing end
    // must be reported.
    no_end.pop_back();
    const std::string cut = from_tokens(no_end);
    // A group of 8 literals, then a control byte that announces a reference
    // with one byte of it left, or nothing after it.
    std::vector<Token> eight;
    for (char c : std::string("abcdefgh"))
        eight.push_back(lit(c));
    // Control byte 01 makes the first item a reference, which needs two bytes, and only 0C is
    // there.
    const std::string half_ref = from_tokens(eight) + "\x01\x0c";
    // Built with a count because a "\0" literal would append nothing.
    const std::string bare_control = from_tokens(eight) + std::string(1, '\0');
    enum Check { exact, prefix, any }; // how the text given compares with `text`
    const struct {
        const char *what;
        std::string bytes;
        // At 100 the 300 bytes of text are cut; the other cases use the library's own limit.
        size_t limit;
        // False only where the header is incomplete or its magic unknown; later faults still give
        // the text made so far.
        bool made;
        // Where the stated size leaves only 40 bytes of data, the CRC is taken over those 40, so
        // that the shortness is what gets reported.
        std::string text, damage;
        Check check = exact;
    } cases[] = {
        {"no header at all", "", TNEF_RTF_LIMIT, false, "", "compressed RTF shorter than its header"},
        {"15 bytes of header", compress(text).substr(0, 15), TNEF_RTF_LIMIT, false, "",
         "compressed RTF shorter than its header"},
        {"the data without its header", body, TNEF_RTF_LIMIT, false, "",
         "RTF neither compressed (LZFu) nor stored (MELA)"},
        {"another magic", compress(text, Header{-1, -1, 0x12345678, -1}), TNEF_RTF_LIMIT, false, "",
         "RTF neither compressed (LZFu) nor stored (MELA)"},
        {"a bad CRC: the text still given", compress(text, Header{-1, -1, LZFU, 1234}), TNEF_RTF_LIMIT, true, text,
         "compressed RTF fails its CRC"},
        {"a changed byte", with_header(flipped, text.size(), Header{-1, -1, LZFU, lzfu_crc(body)}), TNEF_RTF_LIMIT,
         true, "", "compressed RTF fails its CRC", any},
        {"no end reference", with_header(cut, text.size()), TNEF_RTF_LIMIT, true, text, "compressed RTF cut short"},
        {"half a reference", with_header(half_ref, 10), TNEF_RTF_LIMIT, true, "abcdefgh", "compressed RTF cut short"},
        {"a group cut after its control byte", with_header(bare_control, 10), TNEF_RTF_LIMIT, true, "abcdefgh",
         "compressed RTF cut short"},
        {"a compressed size past the property", compress(text, Header{int64_t(body.size()) + 100, -1, LZFU, -1}),
         TNEF_RTF_LIMIT, true, text, "compressed RTF longer than its property"},
        {"a compressed size under its fields", compress(text, Header{11, -1, LZFU, -1}), TNEF_RTF_LIMIT, true, text,
         "compressed RTF longer than its property"},
        {"a compressed size that cuts the data", compress(text, Header{12 + 40, -1, LZFU, lzfu_crc(body.substr(0, 40))}),
         TNEF_RTF_LIMIT, true, text.substr(0, 30), "compressed RTF cut short", prefix},
        {"cut at the limit", compress(text), 100, true, text.substr(0, 100), "RTF cut at its size limit"},
        {"stored, shorter than its size", with_header("short", 100, Header{-1, -1, MELA, 0}), TNEF_RTF_LIMIT, true,
         "short", "stored RTF shorter than its size"},
        {"stored, its compressed size past the property", with_header("abc", 3, Header{100, -1, MELA, 0}),
         TNEF_RTF_LIMIT, true, "abc", "compressed RTF longer than its property"},
        {"a reference at the write position first", with_header(from_tokens({ref(P, 2)}), 0), TNEF_RTF_LIMIT, true,
         "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Rtf r = decompress(c.bytes, c.limit);
        EXPECT_EQ(r.made, c.made);
        if (c.check == exact) {
            EXPECT_EQ(r.text, c.text);
        } else if (c.check == prefix) {
            // The text must be a true beginning of the original and shorter than it. c.text serves
            // only as a least length, 30 bytes, since how far 40 compressed bytes reach depends on
            // the matches found.
            EXPECT_TRUE(r.text.size() < text.size() && text.compare(0, r.text.size(), r.text) == 0
                        && r.text.size() >= c.text.size())
                << r.text;
        }
        EXPECT_EQ(r.damage, c.damage);
    }
}

// Stored RTF whole but larger than the limit is cut at the limit, and that
// is what is told, not a shortness the data does not have.
TEST(LzfuDecompress, StoredRtfPastTheLimitIsToldAsCut)
{
    const std::string text = rtf_text(300);
    // Both sizes in the header agree with the 300 bytes given, so the limit of 100 is the only
    // thing in the way.
    Rtf r = decompress(with_header(text, text.size(), Header{-1, -1, MELA, 0}), 100);
    EXPECT_TRUE(r.made);
    EXPECT_EQ(r.text, text.substr(0, 100));
    EXPECT_EQ(r.damage, "RTF cut at its size limit");
}

// The RTF body a TNEF stream carries, read and then decompressed.
TEST(LzfuDecompress, TheBodyOfAStream)
{
    // Longer than the ring, so offsets wrap on this path too.
    const std::string text = rtf_text(5000);
    Read r = read(stream(with_head({message_props({prop(PT_BINARY, PR_RTF_COMPRESSED, compress(text))})})));
    // ASSERT and not EXPECT, because the next line indexes the first item.
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].kind, TnefKind::body_rtf);
    // The item's data is a copy made by read(), so it is still valid after the content was freed.
    Rtf rtf = decompress(r.items[0].data);
    EXPECT_EQ(rtf.text, text);
    EXPECT_EQ(rtf.damage, "");
}

} // namespace
