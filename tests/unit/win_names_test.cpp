// Windows naming, run under Wine: the name hygiene functions as tables, then
// output files made through them, with files planted beforehand, in a
// directory short enough that a name reaches the 255-character component
// limit. No test framework: every failed check is printed and counted.
#include "core/outfile.h"
#include "lone_output.h"
#include "dovra/dovra.h"
#include "platform/platform.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

// Raised only by check; main turns any value above zero into exit status 1.
int failures = 0;

// Makes a name printable in a report. The 90-byte limit applies after escaping, so a byte such as
// 0xe9 counts as the four characters \xe9; longer text keeps its first and last 40 characters.
std::string shown(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        char hex[8];
        std::snprintf(hex, sizeof hex, c < 32 || c >= 127 ? "\\x%02x" : "%c", c);
        out += hex;
    }
    return out.size() > 90 ? out.substr(0, 40) + "..." + out.substr(out.size() - 40) : out;
}

// A failed check does not end the run, so a caller must still test a pointer itself before using
// it further.
void check(bool ok, const std::string &what, const std::string &want, const std::string &got)
{
    if (ok)
        return;
    failures++;
    std::printf("FAIL %s\n  want %s\n  got  %s\n", shown(what).c_str(), shown(want).c_str(), shown(got).c_str());
}

// Length -1 makes the API convert up to and including the NUL, so n counts it: "abc" gives n = 4,
// and the last resize cuts the string back to 3. An empty string gives n = 1 and comes back empty.
std::wstring wide(const std::string &utf8)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &w[0], n);
    w.resize(static_cast<size_t>(n - 1));
    return w;
}

// The reverse of wide, with the same extra NUL to drop. The two last arguments have to be null for
// CP_UTF8, or the call fails.
std::string utf8(const std::wstring &w)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
    s.resize(static_cast<size_t>(n - 1));
    return s;
}

// Name (UTF-8) to content of every file in `dir`.
std::map<std::string, std::string> listing(const std::wstring &dir)
{
    std::map<std::string, std::string> files;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &found);
    // A directory that cannot be searched gives an empty map, just as one without files does.
    if (h == INVALID_HANDLE_VALUE)
        return files;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        // Subdirectories stay in the map under this marker, so an unexpected one still upsets a
        // size or emptiness check.
        std::string content = "<dir>";
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            content.clear();
            if (FILE *f = _wfopen((dir + L"\\" + name).c_str(), L"rb")) {
                char buffer[256];
                for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
                    content.append(buffer, n);
                std::fclose(f);
            }
        }
        files[utf8(name)] = content;
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return files;
}

// Works depth first, because RemoveDirectoryW takes only an empty directory. Results are ignored,
// so calling it on a directory that does not exist does nothing; the tests rely on this to clear
// leftovers before they start.
void remove_tree(const std::wstring &dir)
{
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(dir + L"\\" + name);
            else
                DeleteFileW((dir + L"\\" + name).c_str());
        } while (FindNextFileW(h, &found));
        // The search handle has to go before the directory does: while it is open it can keep the
        // directory from disappearing.
        FindClose(h);
    }
    RemoveDirectoryW(dir.c_str());
}

// Creates the file or replaces its content, in binary mode so that the bytes are stored unchanged.
// The directory must already exist.
void plant(const std::wstring &path, const std::string &content)
{
    FILE *f = _wfopen(path.c_str(), L"wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

// The file and directory variants must agree on every row. Each offending byte becomes one
// underscore, so the length never changes: "a.txt. ." ends in three. Blanks and dots matter only
// at the end of a name, and exactly "." and ".." pass through, while ".. " does not.
void ordinary_names()
{
    static const struct {
        const char *name, *ordinary;
    } cases[] = {
        {"a.txt", "a.txt"},
        {"a.txt.", "a.txt_"},
        {"a.txt ", "a.txt_"},
        {"a.txt. .", "a.txt___"},
        {"...", "___"},
        {"   ", "___"},
        {".. ", "___"},
        {".", "."},
        {"..", ".."},
        {" lead.txt", " lead.txt"},
        {".hidden", ".hidden"},
        {"a.txt:evil", "a.txt_evil"},
        {"a.txt::$DATA", "a.txt__$DATA"},
        {"<>:\"|?*", "_______"},
        {"tab\there\x1f", "tab_here_"},
        {"del\x7f", "del\x7f"},
        {"caf\xc3\xa9.", "caf\xc3\xa9_"},
        {"PROGRA~1", "PROGRA~1"},
    };
    for (const auto &c : cases) {
        char *got = platform_ordinary_name(c.name);
        check(std::strcmp(got, c.ordinary) == 0, std::string("ordinary ") + c.name, c.ordinary, got);
        // The returned string belongs to the caller; check has finished with it by now.
        std::free(got);
        got = platform_ordinary_dir_name(c.name);
        check(std::strcmp(got, c.ordinary) == 0, std::string("ordinary dir ") + c.name, c.ordinary, got);
        std::free(got);
    }
}

// The rows expect the part before the first dot to decide, without regard to case or to blanks
// before that dot. COM and LPT need exactly one digit or superscript after them, the latter as one
// byte or as UTF-8. "COM\xc3\xb9" ends in the byte of a superscript one but is another letter,
// hence a file.
void reserved_names()
{
    static const struct {
        const char *name;
        bool device;
    } cases[] = {
        {"CON", true},         {"con", true},          {"CON.txt", true},        {"CON .txt", true},
        {"CON.", true},        {"nul.tar.gz", true},   {"Aux", true},            {"PRN.x", true},
        {"COM1", true},        {"com9.log", true},     {"LPT9", true},           {"COM0", true},
        {"CONIN$", true},      {"conout$.x", true},    {"COM\xb9", true},        {"LPT\xb2.txt", true},
        {"COM\xc2\xb9", true}, {"com\xc2\xb3.t", true}, {"LPT\xc2\xb2", true},
        {"CONSOLE", false},    {"_CON", false},        {"CON_", false},          {"COM10", false},
        {"COM", false},        {"COMA", false},        {"LPT\xc2\xb4", false},   {"COM\xc3\xb9", false},
        {"COM\xc2", false},    {"xnul", false},        {"AUX_.txt", false},      {"", false},
    };
    for (const auto &c : cases)
        check(platform_reserved_name(c.name) == c.device, std::string("reserved ") + c.name,
              c.device ? "device" : "file", c.device ? "file" : "device");
}

// One output file per case, in the order given: what the path buffer holds
// afterwards, relative to the directory.
struct Made {
    const char *name;
    bool utf8;
    std::string want; // the final component; empty: refused
};

// The cases share one directory and depend on their order. The number added to a taken name runs
// on across names: "a.txt_" is taken by the first case, giving .1, then the planted "_CON.txt"
// gives .2 and "Report.PDF", equal but for case, gives .3. Adding or moving a colliding case
// shifts the later numbers.
void made_files()
{
    const std::wstring dir = L"o";
    remove_tree(dir);
    CreateDirectoryW(dir.c_str(), nullptr);
    const std::map<std::string, std::string> planted = {
        {"a.txt", "old a"}, {"abc", "old abc"}, {"_CON.txt", "old _CON.txt"}, {"Report.PDF", "old report"}};
    for (const auto &p : planted)
        plant(dir + L"\\" + wide(p.first), p.second);

    const std::string e_acute = "\xc3\xa9", emoji = "\xf0\x9f\x98\x80"; // 2 bytes, 1 unit; 4 bytes, 2 units
    // Both are cut to at most 255 bytes without splitting a character. With ".txt" kept, 251 bytes
    // remain for the 2-byte letters, so 250 are used; 63 emoji make 252 bytes, and a 64th would
    // make 256.
    std::string many_e, many_emoji;
    for (int i = 0; i < 200; i++)
        many_e += e_acute;
    for (int i = 0; i < 70; i++)
        many_emoji += emoji;
    const std::string x255(255, 'x'), y256 = std::string(256, 'y') + ".txt";
    // The X hides the blanks from any rule about name endings until the cut removes it, so the
    // underscores appear only if that rule is applied to the shortened name.
    const std::string blanks = "abc" + std::string(300, ' ') + "X", e_txt = many_e + ".txt";
    const Made cases[] = {
        {"a.txt.", false, "a.txt_"},
        {"a.txt ", true, "a.txt_.1"},
        {"CON.txt", false, "_CON.txt.2"},
        {"report.pdf", false, "report.pdf.3"},
        {"...", false, "___"},
        {"COM\xc2\xb9.txt", true, "_COM\xc2\xb9.txt"},
        {"a.txt:evil", true, "a.txt_evil"},
        // 2 + 255 bytes fit the 260-byte buffer: the component limit cuts.
        {x255.c_str(), false, x255},
        {y256.c_str(), false, std::string(251, 'y') + ".txt"},
        {e_txt.c_str(), true, many_e.substr(0, 250) + ".txt"},
        {many_emoji.c_str(), true, many_emoji.substr(0, 252)},
        // Cut to "abc" and blanks, which Windows would create as "abc".
        {blanks.c_str(), false, "abc" + std::string(252, '_')},
    };
    // Starting from the planted files means that overwriting one shows up as wrong content.
    std::map<std::string, std::string> want = planted;
    int index = 0;
    for (const Made &c : cases) {
        // The buffer goes in holding the directory with its separator and comes back holding the
        // path really used, which is what gets compared.
        char path[DOVRA_OUTPUT_PATH_CAPACITY] = "o\\";
        OutFile *f = dovra_test::open_in_buffer(c.name, path, c.utf8);
        // Numbered content ties each file to the case that wrote it.
        std::string content = "made " + std::to_string(index++);
        if (f) {
            outfile_write(f, content.data(), content.size());
            outfile_close(f);
        }
        check(f != nullptr && path == "o\\" + c.want, std::string("file for ") + c.name, "o\\" + c.want, path);
        want[c.want] = content;
    }
    auto got = listing(dir);
    for (const auto &w : want)
        check(got.count(w.first) && got[w.first] == w.second, "listing holds " + w.first, w.second,
              got.count(w.first) ? got[w.first] : "(none)");
    // The loop above looks only for expected names; the size exposes extra files.
    check(got.size() == want.size(), "listing size", std::to_string(want.size()), std::to_string(got.size()));
    remove_tree(dir);
}

// A name that is not UTF-8 in a UTF-8 path is read in the ANSI code page,
// and that reading must not spread to the directory: read whole that way,
// "\xc3\xb6\\" would be another directory, the decoy.
void raw_name_in_utf8_directory()
{
    const std::string dir = "\xc3\xb6"; // "ö" in UTF-8
    wchar_t decoy[16] = {0};
    MultiByteToWideChar(CP_ACP, 0, dir.c_str(), -1, decoy, 16);
    remove_tree(wide(dir));
    remove_tree(decoy);
    CreateDirectoryW(wide(dir).c_str(), nullptr);
    // The decoy really exists, so a file opened through the wrong reading would land there and be
    // seen.
    CreateDirectoryW(decoy, nullptr);
    char path[DOVRA_OUTPUT_PATH_CAPACITY];
    std::snprintf(path, sizeof path, "%s\\", dir.c_str());
    OutFile *f = dovra_test::open_in_buffer("caf\xe9.txt", path, true);
    if (f) {
        outfile_write(f, "raw", 3);
        outfile_close(f);
    }
    wchar_t name[16] = {0};
    // The expected name is computed through the same code page instead of being spelled out, so
    // the check does not depend on which ANSI code page is active.
    MultiByteToWideChar(CP_ACP, 0, "caf\xe9.txt", -1, name, 16);
    auto got = listing(wide(dir));
    check(f != nullptr && got.size() == 1 && got[utf8(name)] == "raw", "raw name in the UTF-8 directory",
          utf8(name), got.empty() ? "(none)" : got.begin()->first);
    check(listing(decoy).empty(), "nothing in the decoy directory", "(none)", "a file");
    remove_tree(wide(dir));
    remove_tree(decoy);
}

// A path that no longer leads into the directory held open (as after a
// junction above it was pointed elsewhere): the file is not made there, and
// what was already at that path stays.
void path_leading_elsewhere()
{
    remove_tree(L"held");
    remove_tree(L"elsewhere");
    CreateDirectoryW(L"held", nullptr);
    CreateDirectoryW(L"elsewhere", nullptr);
    PlatformDir *held = platform_dir_open("held\\", false);
    check(held != nullptr, "the directory opens", "a handle", "null");
    // 10 is the length of "elsewhere\", the index where the file name starts; for "held\" below it
    // is 5.
    std::FILE *file = held ? platform_create_new_in(held, "elsewhere\\x.txt", 10, false) : nullptr;
    check(file == nullptr && errno == ENOENT, "a file outside the directory held is refused", "null, ENOENT",
          file ? "a file" : std::to_string(errno));
    if (file)
        std::fclose(file);
    check(listing(L"elsewhere").empty(), "nothing left outside", "(none)", "a file");
    // The counterpart to the refusal: the same handle must still accept a path that does lead into
    // its directory.
    file = held ? platform_create_new_in(held, "held\\y.txt", 5, false) : nullptr;
    check(file != nullptr, "a file inside it is made", "a file", "null");
    if (file)
        std::fclose(file);
    // Closed before the trees are removed, since an open handle can block deletion of its
    // directory.
    platform_dir_close(held);
    remove_tree(L"held");
    remove_tree(L"elsewhere");
}

} // namespace

// Each test that makes files clears its own directories, all relative to the current one, so that
// one has to be writable.
int main()
{
    ordinary_names();
    reserved_names();
    made_files();
    raw_name_in_utf8_directory();
    path_leading_elsewhere();
    std::printf("%s: %d failed check(s)\n", failures ? "FAIL" : "ok", failures);
    return failures ? 1 : 0;
}
