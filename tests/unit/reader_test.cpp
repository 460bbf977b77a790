// PartReader: boundary lines, nesting, push-back, short reads, reader_gets.
#include "message/reader.h"
#include "test_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dovra_test::MemStream;

namespace {

// A reader over a memory stream, closed with the test.
struct Open {
    // Declared before r because members are initialised in this order: reader_open needs a live
    // stream. The destructor body closes the reader while the stream still exists.
    MemStream stream;
    PartReader *r;
    explicit Open(const std::string &bytes, int32_t chunk = 0) : stream(bytes, chunk), r(reader_open(stream.host())) {}
    ~Open() { reader_close(r); }
};

// Reads byte by byte until READER_END, which stands for the end of the current part while a
// boundary is pushed and for the end of the input at depth zero. The boundary line itself is left
// for reader_end_boundary.
std::string read_part(PartReader *r)
{
    std::string s;
    // c stays an int until it is compared, so byte 0xff arrives as 255 and is not mistaken for
    // READER_END.
    for (int c; (c = reader_getc(r)) != READER_END;)
        s += static_cast<char>(c);
    return s;
}

// What a one-level multipart walk sees: the preamble, each part's bytes and
// the epilogue.
struct Split {
    std::string preamble;
    std::vector<std::string> parts;
    std::string epilogue;
    // No depth is negative, so a Split that split() did not fill in cannot equal a real result.
    int depth_after = -1;
    bool operator==(const Split &o) const
    {
        return preamble == o.preamble && parts == o.parts && epilogue == o.epilogue && depth_after == o.depth_after;
    }
};

// GoogleTest prints a Split through this when a comparison fails. PrintToString shows newlines,
// NUL and high bytes as escapes, which keeps the cases readable.
std::ostream &operator<<(std::ostream &os, const Split &s)
{
    os << "preamble=" << testing::PrintToString(s.preamble) << " parts={";
    for (const auto &p : s.parts)
        os << testing::PrintToString(p) << ",";
    return os << "} epilogue=" << testing::PrintToString(s.epilogue) << " depth=" << s.depth_after;
}

// Walks one level in the order the reader needs: push the boundary, read the preamble to its end,
// then alternate reader_end_boundary with reading a part. For "--b\nx\n--b--\n" the preamble is ""
// because the pushed newline and "--b" match at once; then comes part "x", and the closing line
// ends the loop.
Split split(const std::string &body, const std::string &boundary, int32_t chunk)
{
    Open o(body, chunk);
    Split s;
    reader_push_boundary(o.r, boundary.c_str());
    s.preamble = read_part(o.r);
    // level_ended comes back both for a closing line and for input that ran out. Only the depth
    // tells them apart: 0 after a closing line, 1 when none was found.
    while (reader_end_boundary(o.r) == BoundaryEnd::next_part)
        s.parts.push_back(read_part(o.r));
    // After a closing line the level is gone, so this reads on to the end of the input. If the
    // input ended inside a part, it yields "".
    s.epilogue = read_part(o.r);
    s.depth_after = reader_depth(o.r);
    return s;
}

struct SplitCase {
    const char *what;
    // Given without the leading "--", as reader_push_boundary takes it.
    std::string boundary;
    std::string body;
    // Holds for every chunk size, since the read size must not change how the input is split.
    Split expected;
};

// The preamble starts with the newline that reader_push_boundary puts in
// front of the body (it is read as data when no boundary line follows).
const SplitCase split_cases[] = {
    {"newline before a boundary line belongs to it", "b", "--b\nx\n--b--\n", {"", {"x"}, "", 0}},
    {"preamble and epilogue", "b", "pre\namble\n--b\nA\n--b--\nepi\nlogue\n", {"\npre\namble", {"A"}, "epi\nlogue\n", 0}},
    {"text after the boundary on its line", "b", "--b\nA\n--bXYZ\nB\n--b--\n", {"", {"A", "B"}, "", 0}},
    {"letter case counts", "b", "--b\nA\n--B\nC\n--b--\n", {"", {"A\n--B\nC"}, "", 0}},
    {"one dash is not a boundary line", "b", "--b\nA\n-b\n --b\nB\n--b--\n", {"", {"A\n-b\n --b\nB"}, "", 0}},
    {"--b-x and \"--b \" are separators", "b", "--b\nA\n--b-x\nB\n--b \nC\n--b--\n", {"", {"A", "B", "C"}, "", 0}},
    {"--b- then newline is a separator", "b", "--b\nA\n--b-\nB\n--b--\n", {"", {"A", "B"}, "", 0}},
    {"rest of the closing line is discarded", "b", "--b\nA\n--b--junk\r\nE", {"", {"A"}, "E", 0}},
    {"carriage-return line ends", "b", "--b\r\nA\r\n--b--\r\nE\r\n", {"", {"A\r"}, "E\r\n", 0}},
    {"two boundary lines in a row give an empty part", "b", "--b\n--b\nA\n--b--\n", {"", {"", "A"}, "", 0}},
    {"no closing line: the last part runs to the end", "b", "--b\nA\n--b\nB\nC", {"", {"A", "B\nC"}, "", 1}},
    {"no boundary line at all", "b", "just\ntext\n", {"\njust\ntext\n", {}, "", 1}},
    {"empty input", "b", "", {"\n", {}, "", 1}},
    {"empty boundary: every -- line", "", "--\nA\n--x\nB\n-- \nC\n----\nE", {"", {"A", "B", "C"}, "E", 0}},
    {"boundary at the end of the input without newline", "b", "--b\nA\n--b--", {"", {"A"}, "", 0}},
    {"separator at the end of the input", "b", "--b\nA\n--b", {"", {"A", ""}, "", 1}},
    {"boundary of 70 characters", std::string(70, 'q'),
     "--" + std::string(70, 'q') + "\nA\n--" + std::string(69, 'q') + "\nB\n--" + std::string(70, 'q') + "--\n",
     {"", {"A\n--" + std::string(69, 'q') + "\nB"}, "", 0}},
    {"a boundary over 70 characters is matched on its first 70", std::string(70, 'q') + "TAIL",
     "--" + std::string(70, 'q') + "TAIL\nA\n--" + std::string(70, 'q') + "\nB\n--" + std::string(70, 'q') + "XX--\n",
     {"", {"A", "B", ""}, "", 1}},
    {"NUL and high bytes pass unchanged", "b", std::string("--b\n\0\xff\x80\r\n--b--\n", 15),
     {"", {std::string("\0\xff\x80\r", 4)}, "", 0}},
};

TEST(ReaderBoundary, SplitsPartsAlikeForWholeAndShortReads)
{
    for (const auto &c : split_cases) {
        // Chunk 0 sets no limit on a read, while 1 hands over single bytes, so a boundary line has
        // to be put together from many reads before it can be recognised.
        for (int32_t chunk : {0, 1, 2, 3, 7}) {
            SCOPED_TRACE(std::string(c.what) + ", chunk " + std::to_string(chunk));
            EXPECT_EQ(split(c.body, c.boundary, chunk), c.expected);
        }
    }
}

// Boundary lines that fall on every position around the end of the first
// buffer: the look-ahead must find them whatever the read sizes.
TEST(ReaderBoundary, LineStraddlingBufferEndIsFoundForAnyReadSize)
{
    // 61 characters, so newline, "--" and boundary make 64 bytes. Counting the newline pushed in
    // front of the body, they cover offsets 941 to 1004 at pre = 940 and 1040 to 1103 at pre =
    // 1039.
    const std::string boundary = "=_boundary_" + std::string(50, 'z');
    for (size_t pre = 940; pre < 1040; pre++) {
        std::string body = std::string(pre, 'p') + "\n--" + boundary + "\nAB\n--" + boundary + "--\n";
        for (int32_t chunk : {0, 1, 3, 64, 1000}) {
            SCOPED_TRACE("preamble " + std::to_string(pre) + ", chunk " + std::to_string(chunk));
            Split s = split(body, boundary, chunk);
            // ASSERT leaves the test at the first failing position; otherwise one defect could be
            // reported for up to 500 combinations.
            ASSERT_EQ(s.parts, std::vector<std::string>{"AB"});
            // One more than the p's: the newline pushed in front of the body comes back as data.
            ASSERT_EQ(s.preamble.size(), pre + 1);
        }
    }
}

TEST(ReaderBoundary, LongLinesAndPartsSpanManyBuffers)
{
    std::string big(5000, 'x');
    // These newlines make the reader look for a boundary line in the middle of the data. An 'x'
    // follows each, so both must be delivered as ordinary bytes.
    big[1023] = '\n';
    big[2048] = '\n';
    std::string body = "--b\n" + big + "\n--b\n\n--b--\n";
    for (int32_t chunk : {0, 1, 3, 5000}) {
        SCOPED_TRACE(chunk);
        Split s = split(body, "b", chunk);
        ASSERT_EQ(s.parts.size(), 2u);
        EXPECT_EQ(s.parts[0], big);
        // Between the two boundary lines there is one newline, and it belongs to the closing line,
        // so the part is empty.
        EXPECT_EQ(s.parts[1], "");
    }
}

TEST(ReaderBoundary, OuterBoundaryThatPrefixesInnerEndsTheInnerLevel)
{
    // Outer "ab", inner "abc": a line --abc is taken as the outer one.
    std::string body = "--ab\n"
                       "inner-pre\n"
                       "--abc\n" // ends the inner preamble as the OUTER boundary
                       "rest\n"
                       "--ab--\n";
    for (int32_t chunk : {0, 1, 3}) {
        SCOPED_TRACE(chunk);
        Open o(body, chunk);
        reader_push_boundary(o.r, "ab");
        EXPECT_EQ(read_part(o.r), "");
        ASSERT_EQ(reader_end_boundary(o.r), BoundaryEnd::next_part);
        reader_push_boundary(o.r, "abc");
        EXPECT_EQ(reader_depth(o.r), 2);
        // Pushing "abc" put a newline in front of "inner-pre", just as the first push did for the
        // whole body.
        EXPECT_EQ(read_part(o.r), "\ninner-pre");
        // The inner level ends without consuming the line...
        EXPECT_EQ(reader_end_boundary(o.r), BoundaryEnd::level_ended);
        EXPECT_EQ(reader_depth(o.r), 1);
        // The outer part is at its end too, because the --abc line is still waiting to be
        // consumed.
        EXPECT_EQ(read_part(o.r), "");
        // ...which the outer level then consumes: "c" follows, a separator.
        EXPECT_EQ(reader_end_boundary(o.r), BoundaryEnd::next_part);
        EXPECT_EQ(read_part(o.r), "rest");
        EXPECT_EQ(reader_end_boundary(o.r), BoundaryEnd::level_ended);
        EXPECT_EQ(reader_depth(o.r), 0);
    }
}

// The mirror of the prefix case: unrelated names, so inner lines are handled by the inner level
// alone and the outer part goes on after --in--.
TEST(ReaderBoundary, InnerLinesDoNotEndOuterParts)
{
    std::string body = "--out\n"
                       "--in\n"
                       "one\n"
                       "--in\n"
                       "two\n"
                       "--in--\n"
                       "tail\n"
                       "--out--\n";
    Open o(body, 3);
    reader_push_boundary(o.r, "out");
    read_part(o.r);
    ASSERT_EQ(reader_end_boundary(o.r), BoundaryEnd::next_part);
    reader_push_boundary(o.r, "in");
    EXPECT_EQ(read_part(o.r), "");
    ASSERT_EQ(reader_end_boundary(o.r), BoundaryEnd::next_part);
    EXPECT_EQ(read_part(o.r), "one");
    ASSERT_EQ(reader_end_boundary(o.r), BoundaryEnd::next_part);
    EXPECT_EQ(read_part(o.r), "two");
    ASSERT_EQ(reader_end_boundary(o.r), BoundaryEnd::level_ended);
    EXPECT_EQ(reader_depth(o.r), 1);
    // What follows the inner closing line is read as the rest of the outer part. Its last newline
    // belongs to --out--.
    EXPECT_EQ(read_part(o.r), "tail");
    EXPECT_EQ(reader_end_boundary(o.r), BoundaryEnd::level_ended);
    EXPECT_EQ(reader_depth(o.r), 0);
}

TEST(ReaderBoundary, EndOfInputInsideThreeLevels)
{
    Open o("--a\n--b\n--c\ndata");
    for (const char *b : {"a", "b", "c"}) {
        reader_push_boundary(o.r, b);
        read_part(o.r);
        ASSERT_EQ(reader_end_boundary(o.r), BoundaryEnd::next_part) << b;
    }
    EXPECT_EQ(read_part(o.r), "data");
    // Taken once the end of the input has been met, so any later growth of the counter would be a
    // fresh request to the source.
    const int reads = o.stream.reads;
    EXPECT_EQ(reader_getc(o.r), READER_END);
    // A marker: at the end of a part reader_gets must return null and leave the caller's buffer as
    // it was.
    char line[8] = "keep";
    EXPECT_EQ(reader_gets(line, sizeof line, o.r), nullptr);
    EXPECT_STREQ(line, "keep");
    // Each level ends; the two inner ones are popped, the outermost stays.
    EXPECT_EQ(reader_end_boundary(o.r), BoundaryEnd::level_ended);
    EXPECT_EQ(reader_depth(o.r), 2);
    EXPECT_EQ(reader_getc(o.r), READER_END);
    EXPECT_EQ(reader_end_boundary(o.r), BoundaryEnd::level_ended);
    EXPECT_EQ(reader_depth(o.r), 1);
    EXPECT_EQ(reader_end_boundary(o.r), BoundaryEnd::level_ended);
    EXPECT_EQ(reader_depth(o.r), 1);
    EXPECT_EQ(reader_getc(o.r), READER_END);
    EXPECT_EQ(reader_end_boundary(o.r), BoundaryEnd::level_ended);
    // The end is remembered at depth > 0: the source is not asked again.
    EXPECT_EQ(o.stream.reads, reads);
}

TEST(ReaderBoundary, StackGrowsPastTwentyLevels)
{
    // Forty-five levels with equal-length names (none a prefix of another).
    std::string body;
    for (int i = 0; i < 45; i++)
        body += "--L" + std::to_string(100 + i) + "\n";
    // L144 is the innermost level, so its line only starts another part there. L100 is the
    // outermost, and its closing line has to end all 45 levels.
    body += "deep\n--L144\nsecond\n--L100--\nafter";
    Open o(body, 2);
    for (int i = 0; i < 45; i++) {
        // The string is a temporary that is gone after this statement, yet the name is matched
        // much later, so the reader has to keep its own copy.
        reader_push_boundary(o.r, ("L" + std::to_string(100 + i)).c_str());
        ASSERT_EQ(read_part(o.r), "");
        ASSERT_EQ(reader_end_boundary(o.r), BoundaryEnd::next_part) << i;
    }
    EXPECT_EQ(reader_depth(o.r), 45);
    EXPECT_EQ(read_part(o.r), "deep");
    EXPECT_EQ(reader_end_boundary(o.r), BoundaryEnd::next_part);
    EXPECT_EQ(read_part(o.r), "second");
    // The outermost closing line ends every level on the way out.
    for (int d = 45; d > 1; d--) {
        EXPECT_EQ(reader_end_boundary(o.r), BoundaryEnd::level_ended);
        EXPECT_EQ(reader_depth(o.r), d - 1);
        // Nothing can be read between the levels: the --L100-- line stays in place until the
        // outermost level consumes it.
        EXPECT_EQ(read_part(o.r), "");
    }
    EXPECT_EQ(reader_end_boundary(o.r), BoundaryEnd::level_ended);
    EXPECT_EQ(reader_depth(o.r), 0);
    EXPECT_EQ(read_part(o.r), "after");
}

TEST(ReaderBytes, DeliversEveryByteValueUnchanged)
{
    std::string all;
    for (int i = 0; i < 256; i++)
        all += static_cast<char>(i);
    // Two rounds of all values, 512 bytes. If 0xff were taken for the end, read_part would stop
    // after 255 bytes.
    all += all;
    for (int32_t chunk : {0, 1, 3}) {
        Open o(all, chunk);
        EXPECT_EQ(read_part(o.r), all) << chunk;
        EXPECT_EQ(reader_getc(o.r), READER_END);
    }
}

TEST(ReaderBytes, AtDepthZeroTheSourceIsAskedAgainAfterItsEnd)
{
    Open o("ab");
    EXPECT_EQ(read_part(o.r), "ab");
    EXPECT_EQ(reader_getc(o.r), READER_END);
    EXPECT_EQ(reader_getc(o.r), READER_END);
    // At depth zero the end is not remembered, unlike inside a level. Both calls above, as well as
    // the one that ended read_part, may reach the source.
    EXPECT_GE(o.stream.reads_after_end, 2);
}

TEST(ReaderBytes, ReadsFromAFileTheLibraryOpened)
{
    dovra_test::TempDir dir;
    std::string path = dir.file("in.txt");
    dovra_test::write_file(path, "--b\nfrom file\n--b--\n");
    std::FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    PartReader *r = reader_open_file(f);
    reader_push_boundary(r, "b");
    read_part(r);
    ASSERT_EQ(reader_end_boundary(r), BoundaryEnd::next_part);
    EXPECT_EQ(read_part(r), "from file");
    EXPECT_EQ(reader_end_boundary(r), BoundaryEnd::level_ended);
    reader_close(r);
    std::fclose(f); // the reader leaves its source open
}

TEST(ReaderUnread, TextIsReadAgainInFrontOfTheInput)
{
    for (int32_t chunk : {0, 1}) {
        Open o("tail", chunk);
        EXPECT_EQ(reader_getc(o.r), 't');
        reader_unread("xy", o.r);
        reader_unread("W", o.r);
        // 't' is already used up, leaving "ail". "xy" goes in front of that and "W" in front of
        // "xy": the text pushed last is read first.
        EXPECT_EQ(read_part(o.r), "Wxyail");
    }
}

TEST(ReaderUnread, BeforeAnyReadAndLargerThanTheBuffer)
{
    std::string big(5000, 'u');
    big[2500] = '\n';
    Open o("rest");
    reader_unread(big.c_str(), o.r);
    // Looks into the reader itself: the buffer must have grown to hold the 5000 pushed characters
    // and one more byte.
    EXPECT_GE(o.r->buffer_size, 5001);
    reader_unread("first", o.r);
    EXPECT_EQ(read_part(o.r), "first" + big + "rest");
}

TEST(ReaderUnread, AFullBufferIsMovedToMakeRoomInFront)
{
    std::string input(3000, 'i');
    Open o(input);
    EXPECT_EQ(reader_getc(o.r), 'i'); // one whole buffer read, one byte used
    // Only the one byte just read is free in front, and ten are needed, so the unread bytes must
    // move without any being lost or repeated.
    reader_unread("0123456789", o.r);
    std::string got = read_part(o.r);
    EXPECT_EQ(got, "0123456789" + input.substr(1));
}

TEST(ReaderUnread, PushedNewlineIsSubjectToTheBoundaryTest)
{
    Open o("--b\nbody\n--b--\n");
    reader_push_boundary(o.r, "b");
    read_part(o.r);
    ASSERT_EQ(reader_end_boundary(o.r), BoundaryEnd::next_part);
    EXPECT_EQ(reader_getc(o.r), 'b');
    reader_unread("x\n--b\n", o.r); // the pushed "--b" line is a boundary line
    EXPECT_EQ(read_part(o.r), "x");
    EXPECT_EQ(reader_end_boundary(o.r), BoundaryEnd::next_part);
    // The 'b' was consumed before the push, so the original text goes on with "ody", now as a part
    // of its own.
    EXPECT_EQ(read_part(o.r), "ody");
    EXPECT_EQ(reader_end_boundary(o.r), BoundaryEnd::level_ended);
}

TEST(ReaderUnread, AfterThePartEndedUpToTheFirstNewline)
{
    Open o("--b\nA\n--b\nB\n--b--\n");
    reader_push_boundary(o.r, "b");
    read_part(o.r);
    ASSERT_EQ(reader_end_boundary(o.r), BoundaryEnd::next_part);
    EXPECT_EQ(read_part(o.r), "A");
    // A line cut by the end of the part, pushed back (as the header reader
    // does), is delivered again and the part ends again after it...
    reader_unread("cut", o.r);
    EXPECT_EQ(read_part(o.r), "cut");
    EXPECT_EQ(reader_getc(o.r), READER_END);
    // ...and the boundary line is still consumed as before.
    EXPECT_EQ(reader_end_boundary(o.r), BoundaryEnd::next_part);
    EXPECT_EQ(read_part(o.r), "B");
    // Pushed-back text with a newline: delivered up to it, then -1 again.
    reader_unread("one\ntwo", o.r);
    // The newline stops the reading although "two" is no boundary line: once a part has ended,
    // pushed-back text is delivered only up to its first newline.
    EXPECT_EQ(read_part(o.r), "one");
    EXPECT_EQ(reader_getc(o.r), READER_END);
}

TEST(ReaderSkip, SkipRestStopsAtTheEndOfThePart)
{
    std::string filler(3000, 'f');
    for (int32_t chunk : {0, 1, 3}) {
        Open o("--b\n" + filler + "\nline\n--b\nnext\n--b--\n", chunk);
        reader_push_boundary(o.r, "b");
        // At this point it skips an empty preamble; the second call skips a part of over 3000
        // bytes with a newline inside that must not stop it.
        reader_skip_rest(o.r);
        ASSERT_EQ(reader_end_boundary(o.r), BoundaryEnd::next_part);
        reader_skip_rest(o.r);
        // Skipping leaves the boundary line unconsumed, so the part stays at its end until
        // reader_end_boundary is called.
        EXPECT_EQ(reader_getc(o.r), READER_END);
        ASSERT_EQ(reader_end_boundary(o.r), BoundaryEnd::next_part);
        EXPECT_EQ(read_part(o.r), "next");
    }
}

TEST(ReaderGets, SizesZeroAndOneReadNothing)
{
    Open o("abc\n");
    char buf[8] = "keep";
    EXPECT_EQ(reader_gets(buf, 0, o.r), nullptr);
    EXPECT_EQ(reader_gets(buf, 1, o.r), nullptr);
    EXPECT_STREQ(buf, "keep");
    // Size 2 is the smallest that yields anything: one character and the terminating NUL. That it
    // is 'a' shows the refused calls consumed nothing.
    EXPECT_EQ(reader_gets(buf, 2, o.r), buf);
    EXPECT_STREQ(buf, "a");
    EXPECT_EQ(reader_getc(o.r), 'b');
}

TEST(ReaderGets, LinesPiecesAndTheEndOfThePart)
{
    struct Case {
        std::string input;
        // Counts the terminating NUL, so a call delivers at most size - 1 bytes. With size 4,
        // "abc\n" comes as "abc" and then "\n"; with size 5 it fits in one call.
        int size;
        std::vector<std::string> lines;
    } cases[] = {
        {"one\ntwo\n", 100, {"one\n", "two\n"}},
        {"abcdefghij\nk", 4, {"abc", "def", "ghi", "j\n", "k"}},
        {"abc\n", 4, {"abc", "\n"}},
        {"abc\n", 5, {"abc\n"}},
        {"\n\n", 10, {"\n", "\n"}},
        {"no newline", 100, {"no newline"}},
        {"\r\n", 10, {"\r\n"}},
        {"", 10, {}},
    };
    for (const auto &c : cases) {
        for (int32_t chunk : {0, 1, 3}) {
            SCOPED_TRACE(testing::PrintToString(c.input) + " size " + std::to_string(c.size) + " chunk "
                         + std::to_string(chunk));
            Open o(c.input, chunk);
            std::vector<std::string> got;
            // Exactly the size passed on, with no spare room behind it.
            std::vector<char> buf(static_cast<size_t>(c.size));
            while (reader_gets(buf.data(), c.size, o.r))
                got.emplace_back(buf.data());
            EXPECT_EQ(got, c.lines);
        }
    }
}

TEST(ReaderGets, LineEndingAtABoundaryHasNoNewline)
{
    Open o("--b\nlast line\n--b--\n", 1);
    reader_push_boundary(o.r, "b");
    reader_skip_rest(o.r);
    ASSERT_EQ(reader_end_boundary(o.r), BoundaryEnd::next_part);
    char buf[64];
    ASSERT_NE(reader_gets(buf, sizeof buf, o.r), nullptr);
    EXPECT_STREQ(buf, "last line");
    // Overwrites the previous line, so the check below can tell an untouched buffer from one that
    // was emptied or still holds "last line".
    std::strcpy(buf, "untouched");
    EXPECT_EQ(reader_gets(buf, sizeof buf, o.r), nullptr);
    EXPECT_STREQ(buf, "untouched");
}

TEST(ReaderGets, KeepsNulBytes)
{
    Open o(std::string("a\0b\nc", 5));
    char buf[16];
    // Filled with a non-zero byte so that the NUL expected after the newline can only have been
    // written by reader_gets.
    std::memset(buf, 'X', sizeof buf);
    ASSERT_NE(reader_gets(buf, sizeof buf, o.r), nullptr);
    // Compared by length, since a C string comparison would stop at the NUL after 'a'. The five
    // bytes are the four of the line and its terminator; 'c' belongs to the next line.
    EXPECT_EQ(std::string(buf, 5), std::string("a\0b\n\0", 5));
}

} // namespace
