// yEnc keyword lines and the CRC-32: the check value, runs combined, and
// the words of =ybegin, =ypart and =yend lines as posters write them and as
// hostile ones do.
#include "decode/yenc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const unsigned char *bytes(const char *s)
{
    return reinterpret_cast<const unsigned char *>(s);
}

YencKeys keys_of(const std::string &line)
{
    YencKeys k;
    yenc_read_keys(line.data(), line.size(), &k);
    return k;
}

// Bit by bit, as the polynomial defines it.
uint32_t plain_crc(const std::string &text)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : text) {
        crc ^= c;
        for (int k = 0; k < 8; k++)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

TEST(YencCrc, CheckValueAndRunsCombined)
{
    EXPECT_EQ(yenc_crc32(0, bytes("123456789"), 9), 0xCBF43926u);
    EXPECT_EQ(yenc_crc32(yenc_crc32(0, bytes("1234"), 4), bytes("56789"), 5), 0xCBF43926u);
    std::string text(100000, 'x');
    for (size_t i = 0; i < text.size(); i++)
        text[i] = static_cast<char>(i * 131 + i / 7);
    uint32_t whole = yenc_crc32(0, bytes(text.c_str()), text.size());
    EXPECT_EQ(whole, plain_crc(text));
    // Lengths about the folding's: under 64, 64, and a tail of 1 to 15.
    for (size_t n : {63, 64, 65, 79, 80, 127, 128, 129, 1000, 4097})
        EXPECT_EQ(yenc_crc32(0, bytes(text.c_str()) + 3, n), plain_crc(text.substr(3, n))) << n;
    for (size_t cut : {size_t{0}, size_t{1}, size_t{4095}, size_t{65536}, text.size()}) {
        uint32_t a = yenc_crc32(0, bytes(text.c_str()), cut);
        uint32_t b = yenc_crc32(0, bytes(text.c_str()) + cut, text.size() - cut);
        EXPECT_EQ(yenc_crc32_combine(a, b, text.size() - cut), whole) << cut;
    }
}

TEST(YencKeys, Lines)
{
    YencKeys k = keys_of("=ybegin part=2 total=5 line=128 size=123456 name=My Photo (1).jpg \r\n");
    EXPECT_TRUE(k.has_part && k.has_total && k.has_size);
    EXPECT_EQ(k.part, 2u);
    EXPECT_EQ(k.total, 5u);
    EXPECT_EQ(k.size, 123456u);
    EXPECT_STREQ(k.name, "My Photo (1).jpg");

    k = keys_of("=ypart begin=1 end=384000\n");
    EXPECT_EQ(k.begin, 1u);
    EXPECT_EQ(k.end, 384000u);
    EXPECT_FALSE(k.has_part);

    k = keys_of("=yend size=384000 part=1 pcrc32=bfae5c0b crc32=0A1B2C3D\r\n");
    EXPECT_TRUE(k.has_pcrc32 && k.has_crc32);
    EXPECT_EQ(k.pcrc32, 0xbfae5c0bu);
    EXPECT_EQ(k.crc32, 0x0A1B2C3Du);
}

TEST(YencKeys, HostileValues)
{
    // Numbers saturate; CRCs of more than eight digits, or with other
    // characters, are none; a word without digits gives no value.
    YencKeys k = keys_of("=ybegin size=99999999999999999999999999999 part=x total= crc32=123456789 pcrc32=12g4");
    EXPECT_TRUE(k.has_size);
    EXPECT_EQ(k.size, YENC_NUMBER_MAX);
    EXPECT_FALSE(k.has_part || k.has_total || k.has_crc32 || k.has_pcrc32);

    // Only `length` bytes are read: the name stops there, not at a NUL.
    const char cut[] = "=ybegin name=abcdefgh";
    yenc_read_keys(cut, sizeof cut - 1 - 3, &k);
    EXPECT_STREQ(k.name, "abcde");

    // A name longer than the buffer is cut to it.
    k = keys_of("=ybegin size=1 name=" + std::string(5000, 'n'));
    EXPECT_EQ(std::strlen(k.name), size_t{YENC_LINE - 1});
}

} // namespace
