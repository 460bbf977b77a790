"""A small TNEF writer for the tests: attribute streams with attachments
(title, data, MAPI properties with the long file name), message bodies
(attBody, PR_BODY, compressed or stored RTF, HTML), and the means to damage
them. The `tnef` tool reads what it writes back the same (test_tnef.py
checks that wherever the tool is installed).
"""
import struct
import zlib

SIGNATURE = 0x223E9F78
LVL_MESSAGE, LVL_ATTACHMENT = 1, 2

# Attribute ids: type << 16 | attribute.
ATT_TNEF_VERSION = 0x00089006
ATT_MESSAGE_CLASS = 0x00078008
ATT_BODY = 0x0002800C
ATT_ATTACH_REND_DATA = 0x00069002
ATT_ATTACH_TITLE = 0x00018010
ATT_ATTACH_DATA = 0x0006800F
ATT_MAPI_PROPS = 0x00069003
ATT_ATTACHMENT = 0x00069005

PT_LONG, PT_STRING8, PT_UNICODE, PT_BINARY, PT_OBJECT, PT_SYSTIME = 0x3, 0x1E, 0x1F, 0x102, 0xD, 0x40
PR_BODY, PR_RTF_COMPRESSED, PR_BODY_HTML = 0x1000, 0x1009, 0x1013
PR_DISPLAY_NAME, PR_ATTACH_DATA, PR_ATTACH_FILENAME, PR_ATTACH_LONG_FILENAME = 0x3001, 0x3701, 0x3704, 0x3707
PR_ATTACH_METHOD = 0x3705
IID_IMESSAGE = bytes.fromhex("0703020000000000c000000000000046")

RTF_PREFIX = (b"{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern "
              b"\\fscript \\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0"
              b"\\blue0\r\n\\par \\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx")


def attribute(level, attr_id, data, checksum=None):
    if checksum is None:
        checksum = sum(data) & 0xFFFF
    return struct.pack("<BII", level, attr_id, len(data)) + data + struct.pack("<H", checksum)


def stream(*attributes, key=0x1234):
    return struct.pack("<IH", SIGNATURE, key) + b"".join(attributes)


def pad(data):
    return data + b"\0" * (-len(data) % 4)


def prop(tag_type, tag_id, value):
    """One single-valued MAPI property."""
    head = struct.pack("<HH", tag_type, tag_id)
    if tag_type in (PT_STRING8, PT_UNICODE, PT_BINARY, PT_OBJECT):
        return head + struct.pack("<II", 1, len(value)) + pad(value)
    return head + value


def named_prop(tag_type, tag_id, name, value):
    """A named property (id >= 0x8000) with a string name."""
    guid = bytes(range(16))
    encoded = (name + "\0").encode("utf-16-le")
    head = struct.pack("<HH", tag_type, tag_id) + guid + struct.pack("<II", 1, len(encoded)) + pad(encoded)
    return head + prop(tag_type, tag_id, value)[4:]


def props(*properties):
    return struct.pack("<I", len(properties)) + b"".join(properties)


def unicode(text):
    return (text + "\0").encode("utf-16-le")


def message_head():
    return [attribute(LVL_MESSAGE, ATT_TNEF_VERSION, struct.pack("<I", 0x10000)),
            attribute(LVL_MESSAGE, ATT_MESSAGE_CLASS, b"IPM.Microsoft Mail.Note\0")]


def attachment(title, data, long_name=None, unicode_name=True, extra=()):
    out = [attribute(LVL_MESSAGE, ATT_ATTACH_REND_DATA, struct.pack("<HIIHHI", 1, 0xFFFFFFFF, 0, 0, 0, 0))]
    if title is not None:
        out.append(attribute(LVL_ATTACHMENT, ATT_ATTACH_TITLE, title.encode("latin-1") + b"\0"))
    if data is not None:
        out.append(attribute(LVL_ATTACHMENT, ATT_ATTACH_DATA, data))
    properties = [prop(PT_LONG, PR_ATTACH_METHOD, struct.pack("<I", 1))] + list(extra)
    if long_name is not None:
        if unicode_name:
            properties.append(prop(PT_UNICODE, PR_ATTACH_LONG_FILENAME, unicode(long_name)))
        else:
            properties.append(prop(PT_STRING8, PR_ATTACH_LONG_FILENAME, long_name.encode("latin-1") + b"\0"))
    out.append(attribute(LVL_ATTACHMENT, ATT_ATTACHMENT, props(*properties)))
    return out


def lzfu_crc(data):
    """CRC-32 from 0 without the final inversion."""
    return ~zlib.crc32(data, 0xFFFFFFFF) & 0xFFFFFFFF


def compress_rtf(rtf):
    """LZFu: greedy matches against the ring, literals elsewhere."""
    ring = bytearray(4096)
    ring[:len(RTF_PREFIX)] = RTF_PREFIX
    write = len(RTF_PREFIX)
    out = bytearray()
    i = 0
    group = bytearray()
    control = 0
    bit = 0
    ended = False
    while not ended:
        if i == len(rtf):
            # The end: a reference to the write position.
            control |= 1 << bit
            group += struct.pack(">H", (write % 4096) << 4)
            ended = True
        else:
            best, best_len = 0, 0
            for offset in range(4096):
                distance = (write - offset) % 4096
                if distance < 17 or distance > 4096 - 17:
                    continue
                n = 0
                while n < 17 and i + n < len(rtf) and ring[(offset + n) % 4096] == rtf[i + n]:
                    n += 1
                if n > best_len:
                    best, best_len = offset, n
            if best_len >= 2:
                control |= 1 << bit
                group += struct.pack(">H", best << 4 | (best_len - 2))
                for n in range(best_len):
                    ring[write % 4096] = rtf[i + n]
                    write += 1
                i += best_len
            else:
                group.append(rtf[i])
                ring[write % 4096] = rtf[i]
                write += 1
                i += 1
        bit += 1
        if bit == 8 or ended:
            out.append(control)
            out += group
            control, bit, group = 0, 0, bytearray()
    body = bytes(out)
    return struct.pack("<IIII", len(body) + 12, len(rtf), 0x75465A4C, lzfu_crc(body)) + body


def stored_rtf(rtf):
    return struct.pack("<IIII", len(rtf) + 12, len(rtf), 0x414C454D, 0) + rtf
