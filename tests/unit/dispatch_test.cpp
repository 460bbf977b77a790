// dovramain end to end over small messages: the routing table row by row,
// the multipart walk, save_part's choices, the nesting bound, and the same
// files whether the host's reads are whole, 1 byte or 3 bytes.
#include "core/context.h"
#include "core/output.h"
#include "test_stream.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using dovra_test::base64_encode;
using dovra_test::normalized;
using dovra_test::run_message;
using Files = std::map<std::string, std::string>;

namespace {

// An array, so that sizeof counts the bytes behind the embedded NUL, where strlen would stop after
// the first line. The 1 taken off below is the terminating NUL. The bytes include CR LF pairs and
// values above 0x7F, so a PDF that comes back equal was neither cut nor converted.
const char PDF_BYTES[] = "%PDF-1.4\r\n\x00\x01\xfe\xff binary\r\n";
const std::string PDF(PDF_BYTES, sizeof PDF_BYTES - 1);

// One part of a multipart: headers, an empty line, the body.
std::string part(const std::string &headers, const std::string &body)
{
    // headers must end with its own line feed; the one added here is the empty line that ends the
    // header block. A part written without this helper and starting with "\n" has no headers at
    // all.
    return headers + "\n" + body;
}

// Builds a whole message, headers included, so its result can itself be a part of another
// multipart. extra_headers must end each of its lines with a line feed. Preamble and epilogue are
// in each message built here, so a walk that saved either would add a file that no test expects.
std::string multipart(const std::string &type, const std::string &boundary, const std::vector<std::string> &parts,
                      const std::string &extra_headers = "")
{
    std::string m = "Content-Type: " + type + "; boundary=\"" + boundary + "\"\n" + extra_headers + "\npreamble\n";
    // The line feed added after each part belongs to the boundary line that follows. A part with
    // the body "D" therefore gives a file of one byte, and a body that should end in a line feed
    // must bring its own.
    for (const auto &p : parts)
        m += "--" + boundary + "\n" + p + "\n";
    return m + "--" + boundary + "--\nepilogue\n";
}

// One message and the complete set of files it must leave; an empty map means that nothing is
// written. Generated names are numbered by their contents in sorted order, not by the order of the
// parts: with the alternatives "plain" and "<b>html</b>", the second part is number 1.
struct RouteCase {
    const char *what;
    std::string message;
    Files files; // generated names as "<vq>1", "<vq>2"... (see normalized)
};

// Two boundary rows traced: with the outer boundary "ab" and the inner "abc", the line "--abc"
// already matches "--ab", so it ends the inner multipart and starts the next outer part, which is
// x.bin. Without a boundary parameter the boundary is empty: "--" and "--anything" both separate
// parts, and "----" is the closing line, after which the epilogue is ignored.
const RouteCase route_cases[] = {
    // Row 5 and what reaches it: top-level plain text is not saved.
    {"empty stream", "", {}},
    {"no Content-Type: text/plain at the top", "Subject: hello\n\nJust text.\n", {}},
    {"no header block at all", "Just text, no headers.\nSecond line.\n", {}},
    {"top-level text/plain", "Content-Type: text/plain; charset=us-ascii\n\nplain\n", {}},
    {"top-level text/html", "Content-Type: text/html\n\n<p>hi</p>\n", {}},
    {"top-level text with 7bit is still plain", "Content-Type: text/plain\nContent-Transfer-Encoding: 7bit\n\nx\n", {}},
    // Row 6 at the top: an encoding or a file name makes a text body a file.
    {"top-level text/html in base64", "Content-Type: text/html\nContent-Transfer-Encoding: base64\n\n" + base64_encode("<p>hi</p>"),
     {{"<vq>1", "<p>hi</p>"}}},
    {"top-level text in quoted-printable", "Content-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\na=3Db\n",
     {{"<vq>1", "a=b\n"}}},
    {"top-level text with a name parameter", "Content-Type: text/plain; name=n.txt\n\nnamed\n", {{"n.txt", "named\n"}}},
    {"top-level text with a disposition file name",
     "Content-Type: text/plain\nContent-Disposition: attachment; filename=d.txt\n\nnamed\n", {{"d.txt", "named\n"}}},
    {"top-level application type, no name", "Content-Type: application/pdf\n\n" + PDF, {{"<vq>1", PDF}}},
    {"multipart without a slash is not a multipart", "Content-Type: multipart\n\n--x\nbody\n", {{"<vq>1", "--x\nbody\n"}}},
    {"disposition name wins over name parameter",
     "Content-Type: application/octet-stream; name=param.bin\nContent-Disposition: attachment; filename=disp.bin\n\nD",
     {{"disp.bin", "D"}}},
    {"empty name parameter names no file", "Content-Type: application/x; name=\"\"\n\nq", {}},
    // Rows 1-3: messages.
    {"message/rfc822 is dispatched as a message",
     "Content-Type: message/rfc822\n\nContent-Type: application/pdf; name=r.pdf\nContent-Transfer-Encoding: base64\n\n"
         + base64_encode(PDF),
     {{"r.pdf", PDF}}},
    {"Message/RFC822 in any case", "Content-Type: Message/RFC822\n\nContent-Type: a/b; name=i.bin\n\ninner", {{"i.bin", "inner"}}},
    {"embedded message with text body at the top is plain",
     "Content-Type: message/rfc822\n\nSubject: inner\n\njust text\n", {}},
    {"message/rfc822x is discarded", "Content-Type: message/rfc822x\n\nContent-Type: a/b; name=x.bin\n\nx", {}},
    {"message/external-body is discarded", "Content-Type: message/external-body; access-type=x\n\nContent-Type: a/b\n\nx", {}},
    {"message/delivery-status is discarded", "Content-Type: message/delivery-status\n\nReporting-MTA: dns; x\n", {}},
    {"an incomplete message/partial writes nothing here",
     "Content-Type: message/partial; id=\"dovra-unit-test-partial@example\"; number=1; total=2\n\nContent-Type: a/b; "
     "name=p.bin\n\nxx",
     {}},
    // Row 4 and the walk.
    {"typical request",
     multipart("multipart/mixed", "=_b1",
               {part("Content-Type: text/plain\n", "Hello,\nsee attached.\n"),
                part("Content-Type: application/pdf; name=r.pdf\nContent-Transfer-Encoding: base64\n", base64_encode(PDF))}),
     {{"<vq>1", "Hello,\nsee attached.\n"}, {"r.pdf", PDF}}},
    {"text part inside a multipart is saved, never scanned",
     multipart("multipart/mixed", "b", {part("Content-Type: text/plain\n", "begin 644 x\n`\nend")}),
     {{"<vq>1", "begin 644 x\n`\nend"}}},
    {"part without headers takes text/plain", multipart("multipart/mixed", "b", {"\nno headers"}), {{"<vq>1", "no headers"}}},
    // NUL bytes are data: neither a header line nor a pushed-back first body
    // line is cut at one.
    {"NUL byte in a header line",
     multipart("multipart/mixed", "b",
               {part("Content-Disposition: attachment; filename=x.txt\n" + std::string("X: a\0b\n", 7), "Foo: bar\nbody")}),
     {{"x.txt", "Foo: bar\nbody"}}},
    {"NUL byte in the first line of a part without headers",
     multipart("multipart/mixed", "b", {std::string("ab\0cd\nline2", 11), std::string("\0z", 2)}),
     {{"<vq>1", std::string("\0z", 2)}, {"<vq>2", std::string("ab\0cd\nline2", 11)}}},
    {"all alternatives are extracted",
     multipart("multipart/alternative", "alt",
               {part("Content-Type: text/plain\n", "plain"), part("Content-Type: text/html\n", "<b>html</b>")}),
     {{"<vq>1", "<b>html</b>"}, {"<vq>2", "plain"}}},
    {"message/rfc822 inside a multipart",
     multipart("multipart/mixed", "b", {part("Content-Type: message/rfc822\n", "Subject: in\n\ninner text")}),
     {{"<vq>1", "inner text"}}},
    {"digest parts default to messages",
     multipart("multipart/digest", "d",
               {"Content-Type: application/octet-stream; name=d1.bin\n\nDATA1",
                "Subject: no type\n\ndigest text", part("Content-Type: text/plain\n", "typed text"),
                "\nContent-Type: a/b; name=d2.bin\n\nD2"}),
     {{"d1.bin", "DATA1"}, {"<vq>1", "digest text"}, {"<vq>2", "typed text"}, {"d2.bin", "D2"}}},
    {"nested multipart",
     multipart("multipart/mixed", "outer",
               {part("Content-Type: a/b; name=o1.bin\n", "o1"),
                part(multipart("multipart/related", "inner", {part("Content-Type: a/b; name=i1.bin\n", "i1"),
                                                              part("Content-Type: a/b; name=i2.bin\n", "i2")}),
                     ""),
                part("Content-Type: a/b; name=o2.bin\n", "o2")}),
     {{"o1.bin", "o1"}, {"i1.bin", "i1"}, {"i2.bin", "i2"}, {"o2.bin", "o2"}}},
    {"inner multipart without its closing line",
     "Content-Type: multipart/mixed; boundary=out\n\n--out\nContent-Type: multipart/mixed; boundary=in\n\n--in\n"
     "Content-Type: a/b; name=i.bin\n\ninner\n--out\nContent-Type: a/b; name=after.bin\n\nafter\n--out--\n",
     {{"i.bin", "inner"}, {"after.bin", "after"}}},
    {"outer boundary a prefix of the inner: inner lines separate outer parts",
     "Content-Type: multipart/mixed; boundary=ab\n\n--ab\nContent-Type: multipart/mixed; boundary=abc\n\n--abc\n"
     "Content-Type: a/b; name=x.bin\n\nx\n--ab\nContent-Type: a/b; name=k.bin\n\nk\n--ab--\n",
     {{"x.bin", "x"}, {"k.bin", "k"}}},
    {"missing boundary parameter: every -- line separates",
     "Content-Type: multipart/mixed\n\npre\n--\nContent-Type: a/b; name=e1.bin\n\ne1\n--anything\nContent-Type: a/b; "
     "name=e2.bin\n\ne2\n----\nepilogue\n",
     {{"e1.bin", "e1"}, {"e2.bin", "e2"}}},
    {"empty part between two boundary lines",
     "Content-Type: multipart/mixed; boundary=b\n\n--b\n--b\nContent-Type: a/b; name=x.bin\n\nx\n--b--\n",
     {{"<vq>1", ""}, {"x.bin", "x"}}},
    {"no boundary line at all: no part", "Content-Type: multipart/mixed; boundary=b\n\nonly a preamble\n", {}},
    {"epilogue writes nothing",
     multipart("multipart/mixed", "b", {part("Content-Type: a/b; name=one.bin\n", "1")}) + "--b\nContent-Type: a/b; "
     "name=late.bin\n\nlate\n",
     {{"one.bin", "1"}}},
    {"missing closing line at the end of the input",
     "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: a/b; name=t.bin\n\ntruncated",
     {{"t.bin", "truncated"}}},
    {"carriage-return line ends",
     "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: application/pdf; name=\"c.pdf\"\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\n" + base64_encode(PDF, 1000) + "\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
     "line\r\n--b--\r\n",
     // The empty CRLF line is not the end of a header block: it is the
     // body's first line.
     {{"c.pdf", PDF}, {"<vq>1", "\r\nline\r"}}},
    {"text flag in any case: TEXT/HTML drops CR",
     multipart("multipart/mixed", "b",
               {part("Content-Type: TEXT/HTML\nContent-Transfer-Encoding: base64\n", base64_encode("a\r\nb"))}),
     {{"<vq>1", "a\nb"}}},
    {"application type keeps CR",
     multipart("multipart/mixed", "b",
               {part("Content-Type: application/x\nContent-Transfer-Encoding: BASE64\n", base64_encode("a\r\nb"))}),
     {{"<vq>1", "a\r\nb"}}},
    {"hostile names keep only their final component",
     multipart("multipart/mixed", "b",
               {part("Content-Type: a/b; name=\"../x/evil.txt\"\n", "1"),
                part("Content-Type: a/b\nContent-Disposition: attachment; filename=\"..\\\\..\\\\evil2.txt\"\n", "2"),
                part("Content-Type: a/b; name=\"a/b\\\\c.txt\"\n", "3")}),
     {{"evil.txt", "1"}, {"evil2.txt", "2"}, {"c.txt", "3"}}},
    {"unclosed name quote repaired on the next line",
     "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: application/pdf; name=\"a b.pdf\ncontinued\"\n\nbody\n--b--\n",
     {{"a b.pdf", "body"}}},
    {"part whose file cannot be created, then one that can",
     multipart("multipart/mixed", "b",
               {part("Content-Type: a/b; name=\"docs/\"\n", "lost body\n--not-b\nmore"),
                part("Content-Type: a/b; name=ok.bin\n", "ok")}),
     {{"ok.bin", "ok"}}},
    {"header line of several thousand bytes",
     multipart("multipart/mixed", "b",
               {part("X-Long: " + std::string(6000, 'h') + "\nContent-Type: a/b; name=long.bin\n", "L")}),
     {{"long.bin", "L"}}},
};

// Compares names and contents for each row and read size with one expected map, so the files may
// not depend on where a read happens to end.
TEST(Dispatch, RoutesEachMessageAndGivesTheSameFilesForShortReads)
{
    for (const auto &c : route_cases) {
        for (int32_t chunk : {0, 1, 3}) {
            SCOPED_TRACE(std::string(c.what) + ", chunk " + std::to_string(chunk));
            // A row whose file cannot be created reports it on stderr. The text is caught and
            // dropped here; FailedPartIsReportedAndItsBodyRead checks that there is a report.
            testing::internal::CaptureStderr();
            auto r = run_message(c.message, chunk);
            testing::internal::GetCapturedStderr();
            // The result is 0 for the failing rows too: a part that cannot be saved does not make
            // the whole run fail.
            EXPECT_EQ(r.rc, 0);
            EXPECT_EQ(normalized(r.files), c.files);
        }
    }
}

TEST(Dispatch, MessageReadFromAFileWithShortReads)
{
    dovra_test::TempDir dir;
    std::string path = dir.file("m.eml");
    // Points into route_cases, which lives as long as the program. The row is found by its label,
    // so renaming "typical request" there makes the ASSERT below fail.
    const std::string *message = nullptr;
    for (const auto &c : route_cases)
        if (std::string(c.what) == "typical request")
            message = &c.message;
    ASSERT_NE(message, nullptr);
    dovra_test::write_file(path, *message);
    // The same message read from memory in whole reads gives the reference. The size check keeps
    // the comparison from passing on two empty maps.
    Files expected = normalized(run_message(*message).files);
    ASSERT_EQ(expected.size(), 2u);
    for (int32_t chunk : {0, 1, 3, 100}) {
        dovra_test::FileStream stream(path, chunk);
        ASSERT_NE(stream.file, nullptr);
        auto r = dovra_test::run_stream(stream.host());
        EXPECT_EQ(normalized(r.files), expected) << chunk;
        EXPECT_EQ(r.output_path, "r.pdf");
        // With a limit of one byte, reading the message takes at least one read per byte, which
        // shows that the limit took effect. For the other sizes only some reading is required.
        EXPECT_GE(stream.reads, chunk == 1 ? static_cast<int>(message->size()) : 1);
    }
}

// The path buffer is shared by all parts of a message, and each attempt to create a file
// overwrites the name in it. The three messages cover a last file that was created, a last file
// that failed, and no attempt at all.
TEST(Dispatch, PathBufferNamesTheLastFileTried)
{
    auto r = run_message(multipart("multipart/mixed", "b",
                                   {part("Content-Type: a/b; name=first.bin\n", "1"),
                                    part("Content-Type: a/b; name=last.bin\n", "2")}));
    EXPECT_EQ(r.output_path, "last.bin");

    testing::internal::CaptureStderr();
    r = run_message(multipart("multipart/mixed", "b",
                              {part("Content-Type: a/b; name=made.bin\n", "1"), part("Content-Type: a/b; name=\"..\"\n", "2")}));
    std::string err = testing::internal::GetCapturedStderr();
    // made.bin was the last file created, but the buffer names "..", the last one tried. The
    // report on stderr gives the same name at the end of its path, followed by a colon.
    EXPECT_EQ(r.output_path, "..");
    EXPECT_NE(err.find("/..: "), std::string::npos) << err;

    // No file attempted: the buffer is as the host left it.
    r = run_message("Subject: s\n\nplain\n");
    EXPECT_EQ(r.output_path, "");
    EXPECT_TRUE(r.files.empty());
}

// An empty file name is not the same as a missing one: it gets no generated name, and the part
// fails. next.bin must still come out whole, so the failed part's body has to be read up to its
// boundary line. The wording of the report is left open; it only must not be empty.
TEST(Dispatch, FailedPartIsReportedAndItsBodyRead)
{
    testing::internal::CaptureStderr();
    auto r = run_message(multipart("multipart/mixed", "b",
                                   {part("Content-Type: a/b\nContent-Disposition: attachment; filename=\"\"\n", "x"),
                                    part("Content-Type: a/b; name=next.bin\n", "next")}));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(err.empty());
    // The extra parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(r.files, (Files{{"next.bin", "next"}}));
}

// The first file keeps the name and later ones get "same.txt." and a number. Only the step between
// the two numbers is fixed: the third file's number is one more than the second's. The starting
// number may change without breaking this test.
TEST(Dispatch, DuplicateNamesGetSuffixes)
{
    auto r = run_message(multipart("multipart/mixed", "b",
                                   {part("Content-Type: a/b; name=same.txt\n", "1"),
                                    part("Content-Type: a/b; name=same.txt\n", "2"),
                                    part("Content-Type: a/b; name=same.txt\n", "3")}));
    ASSERT_EQ(r.files.size(), 3u);
    EXPECT_EQ(r.files["same.txt"], "1");
    // Turned round, from contents to name, so that the files of parts 2 and 3 can be told apart
    // without knowing their numbers.
    std::map<std::string, std::string> suffixed;
    for (const auto &f : r.files)
        if (f.first != "same.txt") {
            EXPECT_EQ(f.first.compare(0, 9, "same.txt."), 0) << f.first;
            suffixed[f.second] = f.first;
        }
    ASSERT_EQ(suffixed.size(), 2u);
    // "same.txt." is 9 characters long, so the number starts at index 9. The size check above
    // ensures that both entries exist; without it, operator[] could add an empty name and substr
    // would throw.
    long n2 = std::stol(suffixed["2"].substr(9)), n3 = std::stol(suffixed["3"].substr(9));
    EXPECT_EQ(n3, n2 + 1);
}

// A chain of multiparts: multipart k (dispatch level k) holds a{k}, the
// multipart k+1 and b{k}, all at level k+1.
std::string nested_chain(int levels)
{
    // Built from the inside out: each round wraps the result so far in the next outer multipart.
    // The innermost round finds inner empty and holds only its a and b.
    std::string inner;
    for (int k = levels; k >= 1; k--) {
        char boundary[16];
        // Four digits give all boundaries the same length, so none is a prefix of another. With
        // "bnd1" and "bnd10" a line of the inner multipart would also match the outer one.
        std::snprintf(boundary, sizeof boundary, "bnd%04d", k);
        std::vector<std::string> parts = {part("Content-Type: a/b; name=a" + std::to_string(k) + "\n", "A")};
        if (!inner.empty())
            parts.push_back(inner);
        // b{k} stands behind the nested multipart, so it is found only if the walk comes back from
        // the inner level and goes on with the outer one.
        parts.push_back(part("Content-Type: a/b; name=b" + std::to_string(k) + "\n", "B"));
        inner = multipart("multipart/mixed", boundary, parts);
    }
    return inner;
}

// Level 200 is the last one extracted. a199 and b199 lie at level 199 + 1 = 200 and are written;
// a200 and b200 lie at 201 and are dropped with everything deeper. The b files of levels 1 to 199
// also show that dropping the deep part does not stop the levels around it.
TEST(Dispatch, NestingStopsAtLevelTwoHundred)
{
    auto r = run_message(nested_chain(205));
    EXPECT_EQ(r.rc, 0);
    Files expected;
    for (int k = 1; k <= 199; k++) {
        expected["a" + std::to_string(k)] = "A";
        expected["b" + std::to_string(k)] = "B";
    }
    EXPECT_EQ(r.files, expected);
}

// A multipart (level 1) whose first part wraps a leaf in `wrappers`
// message/rfc822 levels; the leaf is dispatched at level 2 + wrappers.
std::string wrapped_leaf(int wrappers)
{
    // The leaf is a complete message, so putting the message/rfc822 header and an empty line in
    // front of it gives another complete message, which the next round can wrap again.
    std::string m = "Content-Type: a/b; name=leaf.bin\n\nLEAF";
    for (int i = 0; i < wrappers; i++)
        m = "Content-Type: message/rfc822\n\n" + m;
    return multipart("multipart/mixed", "b", {m, part("Content-Type: a/b; name=after.bin\n", "AFTER")});
}

// With 198 wrappers the leaf is at level 2 + 198 = 200 and is written; one more puts it at 201 and
// it is lost. after.bin comes out both times, so the loss stays within the part that was too deep.
TEST(Dispatch, EmbeddedMessagesCountAsLevels)
{
    auto at_200 = run_message(wrapped_leaf(198));
    EXPECT_EQ(at_200.files, (Files{{"leaf.bin", "LEAF"}, {"after.bin", "AFTER"}}));
    auto at_201 = run_message(wrapped_leaf(199));
    EXPECT_EQ(at_201.files, (Files{{"after.bin", "AFTER"}}));
}

TEST(Dispatch, ThousandsOfNestedMultipartsDoNotCrash)
{
    // Distinct boundaries: 5000 real levels; everything below 200 is dropped.
    std::string deep = "Content-Type: multipart/mixed; boundary=x00000\n\n";
    // Each round opens a part of boundary i - 1 and declares boundary i for its contents, so the
    // depth grows by one. No level has a closing line; all of them end with the input. The fixed
    // width of five digits keeps the boundaries from being prefixes of each other.
    for (int i = 1; i <= 5000; i++) {
        char line[80];
        std::snprintf(line, sizeof line, "--x%05d\nContent-Type: multipart/mixed; boundary=x%05d\n\n", i - 1, i);
        deep += line;
    }
    deep += "--x05000\nContent-Type: a/b; name=deep.bin\n\nD\n";
    // One boundary reused: each inner level ends at once, the parts are flat.
    std::string flat = "Content-Type: multipart/mixed; boundary=x\n\n";
    // The next "--x" line matches the outer multipart as well as the one just declared, so it ends
    // the new level and starts the next outer part. The depth stays small, and flat.bin is written
    // although 5000 multipart headers come before it.
    for (int i = 0; i < 5000; i++)
        flat += "--x\nContent-Type: multipart/mixed; boundary=x\n\n";
    flat += "--x\nContent-Type: a/b; name=flat.bin\n\nF\n";
    for (int32_t chunk : {0, 3}) {
        SCOPED_TRACE(chunk);
        auto r = run_message(deep, chunk);
        EXPECT_EQ(r.rc, 0);
        EXPECT_TRUE(r.files.empty()) << r.files.size();
        r = run_message(flat, chunk);
        // The line feed after F stays in the file because no boundary line follows that could
        // claim it; the input simply ends.
        EXPECT_EQ(r.files, (Files{{"flat.bin", "F\n"}}));
    }
}

// Works on a file in the current working directory of the process, not in a TempDir. The plain
// message is never walked as a multipart and must leave the file alone; the walk of the multipart
// then removes it.
TEST(Dispatch, TempdescInTheWorkingDirectoryGoesAtTheEndOfAWalk)
{
    dovra_test::write_file("tempdesc.txt", "description");
    run_message("Subject: plain\n\ntext\n");
    EXPECT_EQ(dovra_test::read_file("tempdesc.txt"), "description");
    run_message(multipart("multipart/mixed", "b", {part("Content-Type: a/b\n", "x")}));
    EXPECT_EQ(access("tempdesc.txt", F_OK), -1);

    // Only a regular file goes: a directory of that name stays, empty or not.
    ASSERT_EQ(mkdir("tempdesc.txt", 0700), 0);
    run_message(multipart("multipart/mixed", "b", {part("Content-Type: a/b\n", "x")}));
    struct stat st;
    EXPECT_EQ(lstat("tempdesc.txt", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Cleans up, so that no directory of this name is left for a later test or the next run in the
    // same place.
    rmdir("tempdesc.txt");
}

// Part numbers as IMAP gives them, told with each file a listing finds:
// a body that is not multipart is part 1 of its message, the parts of part
// N are N.1, N.2; a message/rfc822 part numbers its own body below it.
void note_part(void *host, const char *name, const char *, uint64_t, const char *part)
{
    // host is the pointer that parts_of stores in output.host, cast back to its type. A file
    // listed without a name shows as "?", so the entry is still counted.
    static_cast<std::vector<std::string> *>(host)->push_back(std::string(name ? name : "?") + "@" + part);
}

// Runs the extraction in list mode and returns "name@part" for each file told, in the order found.
// The output keeps pointers to hooks and seen, so both must live until extract_message returns.
std::vector<std::string> parts_of(const std::string &message)
{
    std::vector<std::string> seen;
    // The hooks are set by position, and note_part has to be the second. A member added or moved
    // in OutputHooks means changing this line too.
    const OutputHooks hooks = {nullptr, note_part, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    char path[DOVRA_OUTPUT_PATH_CAPACITY] = "";
    Output output = output_for_path(path);
    output.mode = OutputMode::list;
    output.hooks = &hooks;
    output.host = &seen;
    dovra_test::MemStream stream(message);
    extract_message(stream.host(), &output, default_settings());
    return seen;
}

// A multipart that is the whole body of a message takes no number of its own. In the attached
// multipart message, the message is part 1 and its parts are 1.1 and 1.2, not 1.1.1 and 1.1.2. A
// multipart that is itself a part does count: as part 2, its parts are 2.1 and 2.2.
TEST(Dispatch, PartNumbers)
{
    std::string a = part("Content-Type: a/b; name=a\n", "A");
    std::string b = part("Content-Type: a/b; name=b\n", "B");
    // A whole message with a single body. It serves as the contents of a message/rfc822 part and,
    // behind an empty line, as a digest part without headers, which is a message by default. Both
    // ways its body gets ".1" below the part's number.
    std::string inner = "Content-Type: a/b; name=i\n\nI";
    const struct {
        const char *what;
        std::string message;
        std::vector<std::string> parts;
    } cases[] = {
        {"a single body", "Content-Type: a/b; name=s\n\nS", {"s@1"}},
        {"two parts", multipart("multipart/mixed", "x", {a, b}), {"a@1", "b@2"}},
        {"nested", multipart("multipart/mixed", "x", {a, multipart("multipart/alternative", "y", {a, b})}),
         {"a@1", "a@2.1", "b@2.2"}},
        {"an attached message", multipart("multipart/mixed", "x", {a, "Content-Type: message/rfc822\n\n" + inner}),
         {"a@1", "i@2.1"}},
        {"an attached multipart message",
         multipart("multipart/mixed", "x", {"Content-Type: message/rfc822\n\n" + multipart("multipart/mixed", "y", {a, b}), b}),
         {"a@1.1", "b@1.2", "b@2"}},
        {"a digest", multipart("multipart/digest", "x", {"\n" + inner, "\n" + inner}), {"i@1.1", "i@2.1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing vectors checks the order as well as the numbers, so the files must be told in
        // the order in which the parts stand in the message.
        EXPECT_EQ(parts_of(c.message), c.parts);
    }
}

} // namespace
