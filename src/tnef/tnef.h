// TNEF (application/ms-tnef, "winmail.dat"): the files an Outlook message
// carries in it, read from a stream held whole in memory.
//
// The stream is the signature 0x223E9F78, a 16-bit key, then attributes:
// level (1 message, 2 attachment), a 32-bit id (type << 16 | attribute), a
// 32-bit length, the data, and a 16-bit checksum (the sum of the data's
// bytes). attMAPIProps and attAttachment hold MAPI properties. Every length
// is checked against what remains; a damaged stream gives what was read up
// to the damage.
//
// Why a reader of our own: Debian's TNEF libraries (libytnef, KDE's KTNEF)
// are not packaged for MinGW-w64, which builds the DLL and dovra.exe; KTNEF
// brings Qt along; libytnef's record of out-of-bounds reads on crafted files
// argues against putting it in front of hostile mail. The part of the format
// needed to get the files out is small, and it is fuzzed (fuzz/tnef_fuzz.cpp).
#ifndef DOVRA_TNEF_H
#define DOVRA_TNEF_H

#include <cstddef>
#include <cstdint>

enum : uint32_t { TNEF_SIGNATURE = 0x223E9F78 };

enum class TnefKind { attachment, body_rtf, body_text, body_html };

struct TnefItem {
    TnefKind kind;
    char *name;                 // null: none
    bool eight_bit_name;        // the name is in the stream's code page, not UTF-8
    const unsigned char *data;  // into the stream, or `owned`; body_rtf: still compressed
    size_t size;
    unsigned char *owned;       // text converted from UTF-16, or null
};

struct TnefContent {
    TnefItem *items;
    size_t count, capacity;
    uint32_t code_page;         // of 8-bit text (attOemCodepage), or 0
    const char *damage;         // the first fault found, or null
};

// Whether `data` starts like a TNEF stream.
bool tnef_is_stream(const unsigned char *data, size_t size);

// The attachments and the bodies of the stream, in order. False, with
// nothing in `content`, when it is no TNEF stream; true otherwise, with
// `damage` set when the stream is damaged (what came before the damage, and
// the rest of a cut attachment, are kept).
bool tnef_read(const unsigned char *data, size_t size, TnefContent *content);
void tnef_free(TnefContent *content);

// RTF is text: a decompressed body larger than this is cut (and reported).
enum : size_t { TNEF_RTF_LIMIT = size_t(64) << 20 };

// Compressed RTF (PR_RTF_COMPRESSED: "LZFu" compressed or "MELA" stored)
// into a new block from checked_alloc, at most `limit` bytes. Null, with
// `damage` set, when nothing can be made of it; a block and `damage` set
// when the data is damaged (a bad CRC, a cut stream) but gave text.
unsigned char *tnef_rtf_decompress(const unsigned char *data, size_t size, size_t limit, size_t *out_size,
                                   const char **damage);

#endif
