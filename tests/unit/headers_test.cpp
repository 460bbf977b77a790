// The header block reader and skip_space_and_comments.
#include "message/headers.h"
#include "message/reader.h"
#include "test_stream.h"

#include <gtest/gtest.h>

#include <string>

using dovra_test::MemStream;

namespace {

// Runs messages held in memory through the header reader and checks both what it collected and
// where it left the reader. Most tests go through one helper that opens a reader, reads one header
// block, copies the results into strings and drains the rest as the body, so a wrongly consumed or
// pushed-back line shows up in the body. Tables hold the expected text for block collection, field
// picking and comment skipping. The collected block lives in storage that outlasts a reader and is
// reused by the next read, which is why results are copied early and why the order of calls
// matters where trimming is tested.
const char *const ABSENT = "<absent>";

// A field value up to the end of its field: the first newline not followed
// by a space or a tab.
std::string field(const char *value)
{
    // A null pointer turns into the marker text, so the tables can tell a missing field from an
    // empty one with a plain string comparison.
    if (!value)
        return ABSENT;
    std::string s;
    // Looking at p[1] stays inside the string, because *p is then a newline and not the
    // terminator. For "multipart/mixed;\n boundary=x\nSubject: s" the first newline is kept, since
    // a space follows, and the second ends the value. A CR is copied like other bytes, hence the
    // expected "s\r".
    for (const char *p = value; *p && !(*p == '\n' && p[1] != ' ' && p[1] != '\t'); p++)
        s += *p;
    return s;
}

struct Parsed {
    std::string block, subject, content_type, disposition, body;
    // Starts at a value that no table row expects, since 0 is already the result for an absent or
    // unlisted encoding.
    int encoding = -1;
};

// Reads one header block from the message and then everything behind it. The chunk setting goes to
// the stream, and callers vary it to show that the result does not depend on it.
Parsed parse(const std::string &message, int32_t chunk = 0)
{
    MemStream stream(message, chunk);
    PartReader *r = reader_open(stream.host());
    HeaderFields h = headers_read(r);
    Parsed p;
    // The copies are taken before the reader is used again, so nothing in the result points into
    // the reader's own storage.
    p.block = h.block;
    p.subject = field(h.subject);
    p.content_type = field(h.content_type);
    p.disposition = field(h.disposition);
    p.encoding = static_cast<int>(h.encoding);
    // c is an int so that READER_END stays distinct from the byte values. Draining begins where
    // headers_read stopped, so a line it pushed back comes first in the body.
    for (int c; (c = reader_getc(r)) != READER_END;)
        p.body += static_cast<char>(c);
    reader_close(r);
    return p;
}

struct BlockCase {
    const char *what;
    // A std::string, because some rows build long lines by repetition.
    std::string message;
    std::string block; // the collected text, leading newline included
    std::string body;  // what the reader delivers after headers_read
};

// An expected block begins with one newline even if no header line was stored. In the long stray
// line, "X-MAPIrenderingpos=" takes 19 of the 127 dropped bytes, so 108 of the 200 letters go and
// 92 remain; that rest has no colon and ends the block. In the over-long line, "X-Long: " and 989
// letters make exactly 997 bytes, which leaves the newline to arrive alone; taking it for the
// empty line would lose the Subject after it.
const BlockCase block_cases[] = {
    {"ordinary block", "Subject: s\nX-A: 1\n\nbody\n", "\nSubject: s\nX-A: 1\n", "body\n"},
    {"empty first line", "\nSubject: not a header\n", "\n", "Subject: not a header\n"},
    {"plain text first line is pushed back", "hello there\nSubject: s\n\n", "\n", "hello there\nSubject: s\n\n"},
    {"From line with a blank before any colon", "From bob Mon Jan 1 10:00\nSubject: s\n\nb",
     "\n", "From bob Mon Jan 1 10:00\nSubject: s\n\nb"},
    {"first line beginning with a blank", " Subject: s\n\nb", "\n", " Subject: s\n\nb"},
    {"blank before the colon ends the block", "Subject: s\nFrom : x\n\nbody", "\nSubject: s\n", "From : x\n\nbody"},
    {"line without colon ends the block", "Subject: s\njust text\nmore\n", "\nSubject: s\n", "just text\nmore\n"},
    {"colon first is not a header line", ":x\n\n", "\n", ":x\n\n"},
    {"CRLF empty line is pushed back", "Subject: s\r\nX: y\r\n\r\nbody\r\n", "\nSubject: s\r\nX: y\r\n",
     "\r\nbody\r\n"},
    {"folded lines are stored with their white space", "Subject: a\n b\n\tc\n\nbody", "\nSubject: a\n b\n\tc\n", "body"},
    {"end of input without an empty line", "Subject: s", "\nSubject: s", ""},
    {"empty input", "", "\n", ""},
    {"stray line is dropped", "Subject: s\nX-MAPIrenderingpos=5\nX-B: 2\n\nbody", "\nSubject: s\nX-B: 2\n", "body"},
    {"stray line anywhere in a line", "Subject: s\nfoo X-MAPIrenderingpos=1 bar\nX-B: 2\n\nb", "\nSubject: s\nX-B: 2\n",
     "b"},
    {"stray first line", "X-MAPIrenderingpos=1\nSubject: s\n\nb", "\nSubject: s\n", "b"},
    {"stray line before the empty line: that line is pushed back", "Subject: s\nX-MAPIrenderingpos=1\n\nbody",
     "\nSubject: s\n", "\nbody"},
    {"stray line at the end of input", "Subject: s\nX-MAPIrenderingpos=1\n", "\nSubject: s\n", ""},
    {"stray line's replacement is not taken as the end", "Subject: s\nX-MAPIrenderingpos=1\n\nX: y\n\nbody",
     "\nSubject: s\n", "\nX: y\n\nbody"},
    {"long stray line loses only its first 127 bytes",
     "Subject: s\nX-MAPIrenderingpos=" + std::string(200, 'a') + "\n\nbody", "\nSubject: s\n",
     std::string(92, 'a') + "\n\nbody"},
    {"stray-line rule is case-exact", "Subject: s\nX-Info: X-MAPIRenderingPos=1\n\nb",
     "\nSubject: s\nX-Info: X-MAPIRenderingPos=1\n", "b"},
    {"open name quote: the next line closing it is dropped",
     "Content-Type: application/pdf; name=\"a b.pdf\nc.pdf\" tail\nSubject: s\n\nbody",
     "\nContent-Type: application/pdf; name=\"a b.pdf\nSubject: s\n", "body"},
    {"open name quote: a next line without a quote is read as usual",
     "Content-Type: a/b; name=\"abc\nSubject: s\n\nbody", "\nContent-Type: a/b; name=\"abc\nSubject: s\n", "body"},
    {"open name quote: the next line may be the empty line", "Content-Type: a/b; name=\"abc\n\nbody",
     "\nContent-Type: a/b; name=\"abc\n", "body"},
    {"quote repair only for Content-Type: in that case", "content-type: a/b; name=\"abc\nz\" q\n\nbody",
     "\ncontent-type: a/b; name=\"abc\n", "z\" q\n\nbody"},
    {"closed name quote needs no repair", "Content-Type: a/b; name=\"abc\"\nX\" : y\n\nb",
     "\nContent-Type: a/b; name=\"abc\"\n", "X\" : y\n\nb"},
    // The first piece of a line that fills the room (997 bytes) comes without
    // its newline; the newline that follows alone is a piece, not the end.
    {"newline piece of an over-long line is stored", "X-Long: " + std::string(989, 'y') + "\nSubject: s\n\nbody",
     "\nX-Long: " + std::string(989, 'y') + "\nSubject: s\n", "body"},
};

TEST(HeaderBlock, CollectsTheBlockAndLeavesTheBody)
{
    for (const auto &c : block_cases) {
        // The expectations are the same for the three settings, so a line split across stream
        // reads must give the same block and body.
        for (int32_t chunk : {0, 1, 3}) {
            SCOPED_TRACE(std::string(c.what) + ", chunk " + std::to_string(chunk));
            Parsed p = parse(c.message, chunk);
            EXPECT_EQ(p.block, c.block);
            EXPECT_EQ(p.body, c.body);
        }
    }
}

struct FieldCase {
    const char *what;
    std::string message;
    std::string subject, content_type, disposition;
    // The rows show 1 for quoted-printable, 2 for base64 and 0 for no such header or for 7bit.
    int encoding;
};

// Repeated fields follow different rules: an empty second Subject leaves the first in place, while
// a second encoding replaces the first even when it yields 0, so base64 followed by 7bit ends as
// 0.
const FieldCase field_cases[] = {
    {"none of the four", "X-A: 1\n\n", ABSENT, ABSENT, ABSENT, 0},
    {"all four", "Subject: hi\nContent-Type: text/html\nContent-Transfer-Encoding: base64\nContent-Disposition: inline\n\n",
     "hi", "text/html", "inline", 2},
    {"names in any letter case", "SUBJECT: a\ncontent-TYPE: x/y\ncontent-transfer-encoding: QUOTED-PRINTABLE\n\n", "a",
     "x/y", ABSENT, 1},
    {"folded Content-Type stays one field", "Content-Type: multipart/mixed;\n boundary=x\nSubject: s\n\n", "s",
     "multipart/mixed;\n boundary=x", ABSENT, 0},
    {"Subject starting with a comment", "Subject: (a (nested) comment) real subject\n\n", "real subject", ABSENT,
     ABSENT, 0},
    {"second Subject wins", "Subject: one\nSubject: two\n\n", "two", ABSENT, ABSENT, 0},
    {"empty second Subject keeps the first", "Subject: one\nSubject:   \n\n", "one", ABSENT, ABSENT, 0},
    {"comment-only Subject counts as empty", "Subject: one\nSubject: (nothing)\n\n", "one", ABSENT, ABSENT, 0},
    {"empty Subject alone", "Subject:\n\n", ABSENT, ABSENT, ABSENT, 0},
    {"later encoding replaces an earlier one, also with 0",
     "Content-Transfer-Encoding: base64\nContent-Transfer-Encoding: 7bit\n\n", ABSENT, ABSENT, ABSENT, 0},
    {"name must be followed directly by the colon", "Content-Typex: a/b\nSubjects: s\n\n", ABSENT, ABSENT, ABSENT, 0},
    {"value with CR line ends keeps the CR", "Subject: s\r\nContent-Type: a/b\r\n\r\n", "s\r", "a/b\r", ABSENT, 0},
    {"continuation line of another field is not a field", "X-A: 1\n Subject: no\n\n", ABSENT, ABSENT, ABSENT, 0},
};

TEST(HeaderBlock, PicksOutTheFourFields)
{
    for (const auto &c : field_cases) {
        SCOPED_TRACE(c.what);
        Parsed p = parse(c.message);
        EXPECT_EQ(p.subject, c.subject);
        EXPECT_EQ(p.content_type, c.content_type);
        EXPECT_EQ(p.disposition, c.disposition);
        EXPECT_EQ(p.encoding, c.encoding);
    }
}

TEST(HeaderBlock, LinesOfThousandsOfBytesAreStoredWhole)
{
    // With "Subject: " in front this line has 7009 bytes, far more than the 997 of a first piece,
    // so it comes out whole only if its pieces are joined.
    std::string subject(7000, 's');
    std::string many;
    // Adds 5890 bytes of short lines between the two checked fields. Subject is stored long before
    // the block is complete, so its pointer must still be right after all later lines have been
    // added.
    for (int i = 0; i < 300; i++)
        many += "X-Header-" + std::to_string(i) + ": value\n";
    std::string message = "Subject: " + subject + "\n" + many + "Content-Type: a/b\n\nbody";
    for (int32_t chunk : {0, 1, 3}) {
        SCOPED_TRACE(chunk);
        Parsed p = parse(message, chunk);
        EXPECT_EQ(p.block, "\nSubject: " + subject + "\n" + many + "Content-Type: a/b\n");
        EXPECT_EQ(p.subject, subject);
        EXPECT_EQ(p.content_type, "a/b");
        EXPECT_EQ(p.body, "body");
    }
}

TEST(HeaderBlock, WhatPassesTheBoundIsReadAndDropped)
{
    // A header line longer than the bound, and a block of many lines that
    // passes it: the block keeps its first HEADER_BLOCK_MAX bytes, the rest
    // of the block is dropped, and the body starts where it should.
    const size_t max = HEADER_BLOCK_MAX;
    // The continuation line and the Subject come after the bound has been passed, so they must be
    // read as part of the block but not stored.
    std::string long_line = "Content-Type: a/b\nX-Big: " + std::string(max + 5000, 'a') + "\n X-Cont\nSubject: lost\n";
    std::string many = "Content-Type: a/b\n";
    // One filler line has 101 bytes, so going 100000 past the bound drops many whole lines and not
    // just the tail of one.
    while (many.size() < max + 100000)
        many += "X-Filler: " + std::string(90, 'f') + "\n";
    many += "Subject: lost\n";
    for (const std::string &headers : {long_line, many}) {
        for (int32_t chunk : {0, 4093}) {
            Parsed p = parse(headers + "\nbody\n", chunk);
            EXPECT_LE(p.block.size(), max);
            // The slack of 200 bytes leaves room for a last line or piece that did not fit, while
            // still showing that the block was filled up to the bound.
            EXPECT_GT(p.block.size(), max - 200);
            EXPECT_EQ(p.content_type, "a/b");
            EXPECT_EQ(p.subject, ABSENT);
            // The empty line must be recognised while lines are being dropped, or the body would
            // be swallowed as well.
            EXPECT_EQ(p.body, "body\n");
        }
    }
    // A line that is no header line still ends a dropped block.
    Parsed p = parse("X-Big: " + std::string(max + 10, 'b') + "\nnot a header\nbody\n");
    EXPECT_EQ(p.body, "not a header\nbody\n");
    // The grown block is given back once, which the caller is told (it then
    // hands the memory back to the system); a small one is kept.
    EXPECT_TRUE(headers_trim());
    EXPECT_FALSE(headers_trim());
    // Reading after the trim also shows that the storage can be set up again once it was given
    // back.
    parse("Subject: small\n\nbody\n");
    EXPECT_FALSE(headers_trim());
}

TEST(HeaderBlock, EachReadOverwritesTheLastBlock)
{
    MemStream stream("Subject: first\n\nSubject: second\n\nrest");
    PartReader *r = reader_open(stream.host());
    HeaderFields a = headers_read(r);
    // Checked before the second read, because that read reuses the storage the first result points
    // into.
    EXPECT_EQ(field(a.subject), "first");
    // Starts right behind the empty line that the first read consumed, so one reader can deliver
    // several blocks in turn.
    HeaderFields b = headers_read(r);
    EXPECT_EQ(field(b.subject), "second");
    EXPECT_EQ(std::string(b.block), "\nSubject: second\n");
    reader_close(r);
}

TEST(SkipSpaceAndComments, Table)
{
    // A newline counts as space only if a blank follows: "\n x" leads to "x", but "\nx" ends the
    // field and gives null, inside a comment too. Comments nest, and a backslash takes the next
    // character out of the count, so "(a \\) b) x" closes at the second parenthesis. In "(a\\" the
    // backslash comes last, and the scan must not step over the terminator.
    struct Case {
        const char *text;
        const char *rest; // null: none
    } cases[] = {
        {"x", "x"},
        {"  \t\r\v\fx", "x"},
        {"\n x", "x"},
        {"\n\tx", "x"},
        {"\nx", nullptr},
        {"\n", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"(a) x", "x"},
        {"(a (b) c)x", "x"},
        {"(a \\) b) x", "x"},
        {"(a\\(b) x", "x"},
        {"(a\n b) x", "x"},
        {"(a\nb) x", nullptr},
        {"(unclosed", nullptr},
        {"(a\\", nullptr},
        {"(a) (b)\n (c) x y", "x y"},
        {"() ;", ";"},
    };
    for (const auto &c : cases) {
        // Printed in escaped form, so rows that differ only in tabs or newlines can be told apart
        // in a failure.
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        const char *got = skip_space_and_comments(c.text);
        if (!c.rest)
            EXPECT_EQ(got, nullptr);
        else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.rest);
        }
    }
}

} // namespace
