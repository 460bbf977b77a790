// Held directories on Windows, run under Wine: every function of held_dir.h
// in a scratch directory made in the current one. No test framework: every
// failed check is printed and counted.
#include "platform/held_dir.h"

#include <windows.h>
#include <winioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

// Shared by all the checks of the program. Just failed decides the exit code; skipped counts what
// the file system could not provide, and is printed at the end.
int passed = 0, failed = 0, skipped = 0;

// Counts the result and goes on after a failure, so a caller that needs the checked value must
// test it again itself. The two error numbers printed are whatever earlier calls left behind, and
// mean something only if the checked call sets them.
void check(bool ok, const std::string &what)
{
    if (ok) {
        passed++;
        return;
    }
    failed++;
    std::printf("FAIL %s (errno %d, last error %lu)\n", what.c_str(), errno, GetLastError());
}

// The first argument is the outcome of a call already made, such as "held_open_file(...) ==
// nullptr". A call that succeeds fails this check whatever errno holds, and is then reported as
// "success".
void check_errno(bool failed_call, int want, const std::string &what)
{
    // Saved before the message is put together, as the string work may allocate memory and change
    // errno.
    int got = errno;
    check(failed_call && got == want, what + ": fails with errno " + std::to_string(want) + ", got "
                                          + (failed_call ? std::to_string(got) : std::string("success")));
}

// The name of the scratch directory, relative to the current one. main sets it before the first
// test, and at() depends on it.
std::string scratch;

std::wstring wide(const std::string &path)
{
    return std::wstring(path.begin(), path.end()); // the test's paths are ASCII
}

std::wstring at(const std::string &relative)
{
    return wide(scratch + "\\" + relative);
}

// Writes a file straight through the C library, without the functions under test. Binary mode
// keeps the content byte for byte, where text mode would turn "\n" into "\r\n".
void plant(const std::string &relative, const std::string &content)
{
    FILE *f = _wfopen(at(relative).c_str(), L"wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

// Reads until fread returns 0 and closes the file, so the caller must not use f afterwards.
std::string read_all(std::FILE *f)
{
    std::string content;
    char buffer[256];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        content.append(buffer, n);
    std::fclose(f);
    return content;
}

// Empties the directory depth first, since RemoveDirectoryW takes only an empty one. Errors are
// ignored.
void remove_tree(const std::wstring &dir)
{
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            // Without this the recursion would enter the same directory again through "." and
            // climb out of it through "..". In a do-while loop, continue still runs the condition,
            // so the next entry is fetched.
            if (name == L"." || name == L"..")
                continue;
            std::wstring path = dir + L"\\" + name;
            // A directory that is a reparse point is a link: it is removed itself and not entered,
            // or the files of its target would be deleted.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                remove_tree(path);
            else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveDirectoryW(path.c_str());
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(h, &found));
        // Closed before the directory is removed, because an open search holds the directory.
        FindClose(h);
    }
    RemoveDirectoryW(dir.c_str());
}

// Makes `link` a junction to the directory `target` (both relative to the
// scratch directory); false where the file system cannot.
bool make_junction(const std::string &link, const std::string &target)
{
    // A junction stores an absolute path, so the relative scratch path is made full first.
    wchar_t full[MAX_PATH];
    if (!GetFullPathNameW(at(target).c_str(), MAX_PATH, full, nullptr))
        return false;
    std::wstring substitute = L"\\??\\" + std::wstring(full);
    std::wstring print = full;
    if (!CreateDirectoryW(at(link).c_str(), nullptr))
        return false;
    // The mount point reparse buffer: tag, data length, reserved, then the
    // offsets and lengths of the two names and the names, each ended by 0.
    size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    // Eight bytes of header, eight for the four 16-bit offsets and lengths, then the names. For
    // the full path "C:\t\moved" of 10 characters, the substitute name has 14, so the names take
    // (14 + 1 + 10 + 1) * 2 = 52 bytes and the buffer 68.
    std::string buffer(8 + 8 + names, '\0');
    // Writes 16 bits, low byte first, at a byte offset into the buffer.
    auto put16 = [&](size_t offset, size_t value) {
        buffer[offset] = static_cast<char>(value & 0xff);
        buffer[offset + 1] = static_cast<char>(value >> 8);
    };
    DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(&buffer[0], &tag, 4);
    // The data length leaves out the first eight bytes: 60 in the example of 68.
    put16(4, 8 + names);
    put16(8, 0);
    // Lengths leave out the ending zero while the next offset counts it: in the example the
    // substitute name has length 28 and the print name starts at 30, counted from the start of the
    // names at byte 16.
    put16(10, substitute.size() * sizeof(wchar_t));
    put16(12, (substitute.size() + 1) * sizeof(wchar_t));
    put16(14, print.size() * sizeof(wchar_t));
    std::memcpy(&buffer[16], substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(&buffer[16 + (substitute.size() + 1) * sizeof(wchar_t)], print.c_str(),
                (print.size() + 1) * sizeof(wchar_t));
    // Backup semantics are needed to open a directory at all, and the reparse flag opens the
    // directory itself instead of following it.
    HANDLE h = CreateFileW(at(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD returned;
    bool ok = h != INVALID_HANDLE_VALUE
              && DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, &buffer[0], static_cast<DWORD>(buffer.size()), nullptr,
                                 0, &returned, nullptr);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    DWORD attributes = GetFileAttributesW(at(link).c_str());
    // The call's success is not enough: the link counts as made only if the file system also shows
    // it as a reparse point.
    ok = ok && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    // Takes back the plain directory made above, so that a failed attempt leaves nothing under the
    // link's name.
    if (!ok)
        RemoveDirectoryW(at(link).c_str());
    return ok;
}

// Callback for held_list. Returning true asks for the next name, and the set keeps its own copy of
// the string.
bool collect_name(const char *name, void *data)
{
    static_cast<std::set<std::string> *>(data)->insert(name);
    return true;
}

// Collects into a set, so that callers can compare without relying on the order of the listing.
// Each use also counts as a check of its own.
std::set<std::string> names_in(HeldDir *d)
{
    std::set<std::string> names;
    check(held_list(d, collect_name, &names), "held_list succeeds");
    return names;
}

// Makes a temporary file with the given content and stores its name in `name`, which needs room
// for HELD_TEMP_NAME characters. The callers use the result at most to test for null, and do not
// read or close through it.
std::FILE *temp_with(HeldDir *d, const char *content, char *name)
{
    std::FILE *f = held_create_temp(d, "t-", name);
    if (f) {
        std::fputs(content, f);
        check(held_finish_file(f) == 0, std::string("held_finish_file of ") + name);
    }
    return f;
}

// Takes the path as it stands, relative to the current directory and not to scratch.
// GetFileAttributesW reports on the link itself, not on its target.
bool is_link(const std::string &path)
{
    DWORD attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// What a link to a directory (`dir_link` in `parent`, at `link_path`, to
// `target`) and one to a file meet: refused where nothing is followed,
// followed by held_temp_open. With `own`, the link is removed at the end.
void links_refused(HeldDir *parent, const std::string &link_path, const char *dir_link, const char *file_link,
                   const std::string &target, bool own)
{
    std::string what = std::string(" \"") + dir_link + "\"";
    // 0700 may make a missing directory and -1 may not; a link has to be refused both ways.
    static const int modes[] = {0700, -1};
    for (int mode : modes) {
        // Starts as true, so that finding it false afterwards proves the call set it.
        bool made = true;
        HeldDir *d = held_subdir_open(parent, dir_link, mode, true, &made);
        check_errno(d == nullptr, ELOOP, "held_subdir_open refuses a link" + what + " mode " + std::to_string(mode));
        check(!made, "held_subdir_open makes nothing for a link");
        held_close(d);
    }
    bool made = true;
    HeldDir *c = held_collection_open(parent, dir_link, 0700, 50, &made);
    check_errno(c == nullptr, ELOOP, "held_collection_open refuses a link" + what);
    held_close(c);
    // The same open again: had the first refusal kept the lock, this one would end with
    // EWOULDBLOCK, as a locked collection does, and not with ELOOP.
    c = held_collection_open(parent, dir_link, 0700, 50, &made);
    check_errno(c == nullptr, ELOOP, "the lock of a collection refused as a link is let go" + what);
    held_close(c);
    // The collection opens may leave their lock file in the parent, which for the planted links is
    // the current directory and is not cleaned by remove_tree.
    held_remove(parent, "!lock");
    check(held_stat(parent, dir_link).kind == HeldKind::other, "held_stat of a link: other" + what);
    check_errno(held_open_file(parent, dir_link) == nullptr, ELOOP, "held_open_file refuses a link" + what);
    // Null for a junction, which can lead only to a directory, and for a planted file link that
    // does not show as a link.
    if (file_link) {
        check(held_stat(parent, file_link).kind == HeldKind::other,
              std::string("held_stat of a file link ") + file_link);
        check_errno(held_open_file(parent, file_link) == nullptr, ELOOP,
                    std::string("held_open_file refuses a link to a file ") + file_link);
    }
    // The temporary directory is the user's own choice: followed, and the
    // names under it lead to the target.
    HeldDir *through = held_temp_open(link_path.c_str());
    check(through != nullptr, "held_temp_open follows a link" + what);
    char name[HELD_TEMP_NAME];
    std::FILE *f = through ? held_create_temp(through, "t-", name) : nullptr;
    if (f) {
        held_finish_file(f, false);
        check(GetFileAttributesW(wide(target + "\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES,
              "a file made through a followed link lies in its target" + what);
        held_remove(through, name);
    }
    held_close(through);
    if (own) {
        check(held_remove(parent, dir_link, true) == 0, "held_remove removes a link itself" + what);
        check(GetFileAttributesW(wide(target).c_str()) != INVALID_FILE_ATTRIBUTES, "the link's target stays" + what);
    }
}

// Links planted beside the scratch directory by the build: Unix symbolic
// links under Wine, which shows one to a directory as a reparse point (one
// to a file as a plain file, so that one is checked only where it shows).
void planted_links()
{
    // Looks in the current directory, where the build puts the links. Their absence counts as one
    // skip and not as a failure.
    if (!is_link("dir-link")) {
        skipped++;
        std::printf("SKIP planted links: none here\n");
        return;
    }
    HeldDir *cwd = held_temp_open(".");
    check(cwd != nullptr, "held_temp_open of the current directory");
    // The last argument is false because these links belong to the build and must still be there
    // for the next run.
    if (cwd)
        links_refused(cwd, "dir-link", "dir-link", is_link("file-link") ? "file-link" : nullptr, "linked", false);
    held_close(cwd);
}

void temp_and_subdirs()
{
    // The temporary directory: by a relative path, with a final separator,
    // not when missing or a file.
    HeldDir *temp = held_temp_open((scratch + "\\").c_str());
    check(temp != nullptr, "held_temp_open of the scratch directory");
    // This file stays in place for the ENOTDIR rows of the table below.
    plant("plain", "x");
    // Cleared so that the ENOENT expected next cannot be left over from an earlier call.
    errno = 0;
    check_errno(held_temp_open((scratch + "\\missing").c_str()) == nullptr, ENOENT, "held_temp_open of a missing one");
    check_errno(held_temp_open((scratch + "\\plain").c_str()) == nullptr, ENOTDIR, "held_temp_open of a file");
    if (!temp)
        return;

    // made starts as the opposite of what is expected, here and in the second open, so a call that
    // does not set it is noticed.
    bool made = false;
    HeldDir *user = held_subdir_open(temp, "user", 0700, true, &made);
    check(user && made, "held_subdir_open makes a missing directory");
    bool made_again = true;
    HeldDir *again = held_subdir_open(temp, "user", 0700, true, &made_again);
    check(again && !made_again, "held_subdir_open opens an existing one, made false");
    // Let go here, so that in the checks that follow `user` alone holds the directory.
    held_close(again);

    // Held: neither renamed nor removed by anyone meanwhile.
    check(!MoveFileExW(at("user").c_str(), at("moved").c_str(), 0), "a held directory cannot be renamed");
    check(!RemoveDirectoryW(at("user").c_str()), "a held directory cannot be removed");
    held_close(user);
    // The same rename that failed above, so it was the open handle that prevented it. The
    // directory is called "moved" from here on.
    check(MoveFileExW(at("user").c_str(), at("moved").c_str(), 0), "a directory let go can be renamed");

    // A name has to be a single plain component. Separators, dots and the empty name are refused
    // with EINVAL, even "moved/x", whose first part exists at this point, and so is a colon, which
    // on Windows introduces a stream of a file.
    static const struct {
        const char *name;
        int mode, error;
    } refused[] = {
        {"missing", -1, ENOENT}, // a negative mode makes nothing
        {"plain", 0700, ENOTDIR}, {"plain", -1, ENOTDIR},
        {"..", 0700, EINVAL},    {".", 0700, EINVAL},       {"", 0700, EINVAL},
        {"a\\b", 0700, EINVAL},  {"moved/x", 0700, EINVAL}, {"plain:stream", 0700, EINVAL},
    };
    for (const auto &r : refused) {
        // Set again for each row, since the call before it leaves false.
        made = true;
        HeldDir *d = held_subdir_open(temp, r.name, r.mode, true, &made);
        check_errno(d == nullptr, r.error, std::string("held_subdir_open refuses \"") + r.name + "\"");
        check(!made, std::string("held_subdir_open made nothing for \"") + r.name + "\"");
        held_close(d);
    }
    check(GetFileAttributesW(at("missing").c_str()) == INVALID_FILE_ATTRIBUTES, "mode -1 made no directory");

    if (make_junction("link", "moved"))
        links_refused(temp, scratch + "\\link", "link", nullptr, "moved", true);
    else
        std::printf("note: no junction made here; the planted links stand for one\n");
    held_close(temp);
}

// Shared between collections() and its thread. The thread writes got and made before it sets done,
// and collections() reads those two only after the thread has ended.
struct Waiter {
    HeldDir *user;
    HeldDir *got;
    bool made;
    // A volatile LONG because the Interlocked functions work on that type.
    volatile LONG done;
};

DWORD WINAPI wait_for_collection(void *p)
{
    Waiter *w = static_cast<Waiter *>(p);
    // With -1 in place of the 50 used by the other opens, the call goes on waiting for the lock
    // instead of giving up with EWOULDBLOCK.
    w->got = held_collection_open(w->user, "coll", 0700, -1, &w->made);
    InterlockedExchange(&w->done, 1);
    return 0;
}

void collections()
{
    HeldDir *temp = held_temp_open(scratch.c_str());
    bool made;
    HeldDir *user = temp ? held_subdir_open(temp, "collections", 0700, true, &made) : nullptr;
    // The parent is closed while `user` is still needed, so a subdirectory must work without its
    // parent being held.
    held_close(temp);
    check(user != nullptr, "the per-user directory");
    if (!user)
        return;

    // c keeps the lock through all the checks down to the held_close that wakes the waiter.
    HeldDir *c = held_collection_open(user, "coll", 0700, 50, &made);
    check(c && made, "held_collection_open makes and locks a collection");
    if (!c)
        return;
    // Locked even against this process: by its name in any case of letters.
    static const char *same[] = {"coll", "COLL", "Coll"};
    // File names on Windows ignore case, so these three spellings mean one directory and have to
    // meet the same lock.
    for (const char *name : same) {
        bool made_here = true;
        HeldDir *second = held_collection_open(user, name, 0700, 50, &made_here);
        check_errno(second == nullptr, EWOULDBLOCK, std::string("a second open of a locked collection as ") + name);
        check(!made_here, "nothing made by a refused open");
        held_close(second);
    }
    // Another collection's lock is another byte.
    HeldDir *other = held_collection_open(user, "other", 0700, 50, &made);
    check(other != nullptr, "another collection opens while the first is locked");
    // With the parent, the name and true, held_close also removes the directory if it is empty.
    held_close(other, user, "other", true);
    check(held_stat(user, "other").kind == HeldKind::missing, "held_close removes an empty collection");
    // The lock file lies beside the collections and not in them, so it outlives the removal of
    // "other".
    check(held_stat(user, "!lock").kind == HeldKind::file, "the lock file lies in the per-user directory");

    // Removed by its holder while another waited: made afresh for the waiter.
    Waiter w = {user, nullptr, false, 0};
    HANDLE thread = CreateThread(nullptr, 0, wait_for_collection, &w, 0, nullptr);
    // Gives the thread time to reach the lock. If it starts late, done is still 0, so a slow
    // machine cannot make the next check fail.
    Sleep(100);
    // Compare-and-exchange of 0 with 0 changes nothing and serves as an atomic read.
    check(InterlockedCompareExchange(&w.done, 0, 0) == 0, "a waiting open has not the lock while it is held");
    // Removes the directory the waiter is about to open and lets the lock go. The waiter must
    // therefore make the directory again after it gets the lock, which is why made is expected to
    // be true.
    held_close(c, user, "coll", true);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    check(w.got && w.made, "the waiting open gets the lock and makes the removed directory afresh");
    // The thread's collection now belongs to this function, which has to close it.
    c = w.got;
    if (!c)
        return;

    // A collection that is not empty stays, and its lock goes all the same.
    char name[HELD_TEMP_NAME];
    temp_with(c, "kept", name);
    held_close(c, user, "coll", true);
    check(held_stat(user, "coll").kind == HeldKind::dir, "held_close leaves a collection that is not empty");
    c = held_collection_open(user, "coll", -1, 50, &made);
    check(c && !made, "a closed collection's lock is free again; mode -1 makes nothing");
    check(held_stat(c, name).kind == HeldKind::file, "what was left in it is there");
    // Empties the collection, so that the close that follows can remove it; the ENOENT check after
    // that relies on its being gone.
    if (c)
        held_remove(c, name);
    held_close(c, user, "coll", true);
    bool made_missing = true;
    check_errno(held_collection_open(user, "coll", -1, 50, &made_missing) == nullptr, ENOENT,
                "held_collection_open with mode -1 of a missing collection");
    // A lock kept by the failed open would make this one end with EWOULDBLOCK.
    HeldDir *again = held_collection_open(user, "coll", 0700, 50, &made);
    check(again != nullptr, "the lock of a failed open is let go");
    held_close(again, user, "coll", true);
    held_close(user);
}

void files()
{
    HeldDir *temp = held_temp_open(scratch.c_str());
    bool made;
    HeldDir *d = temp ? held_subdir_open(temp, "files", 0700, true, &made) : nullptr;
    held_close(temp);
    check(d != nullptr, "the files directory");
    if (!d)
        return;

    char first[HELD_TEMP_NAME], second[HELD_TEMP_NAME];
    check(temp_with(d, "hello", first) != nullptr, "held_create_temp");
    check(temp_with(d, "world!", second) != nullptr, "held_create_temp again");
    // Fourteen characters in all: the prefix "t-" and twelve more.
    check(std::strncmp(first, "t-", 2) == 0 && std::strlen(first) == 14, std::string("temp name ") + first);
    check(std::strcmp(first, second) != 0, "two temporary files have two names");
    // Comparing whole sets also shows that the listing leaves out "." and "..".
    check(names_in(d) == std::set<std::string>{first, second}, "held_list gives the temporary files");

    check(held_rename(d, first, "piece") == 0, "held_rename to a new name");
    // The size of 5 is that of "hello", written through temp_with.
    HeldStat st = held_stat(d, "piece");
    int64_t now = held_now();
    check(st.kind == HeldKind::file && st.size == 5 && st.links == 1, "held_stat of a renamed file");
    // A day of 86400 seconds either way allows for clocks that differ a little, while a time
    // counted from another year or in another unit falls far outside.
    check(st.mtime > now - 86400 && st.mtime <= now + 86400, "held_stat's mtime counts like held_now");
    check(now > 1600000000, "held_now counts seconds since 1970");
    std::FILE *f = held_open_file(d, "piece");
    // read_all closes the file, so f is free to be reused for the next open.
    check(f && read_all(f) == "hello", "held_open_file reads the file");
    check(held_rename(d, second, "piece") == 0, "held_rename replaces a file");
    f = held_open_file(d, "piece");
    check(f && read_all(f) == "world!", "the replaced file reads the new content");
    check(held_stat(d, second).kind == HeldKind::missing, "the renamed name is gone");

    bool made_sub;
    HeldDir *sub = held_subdir_open(d, "sub", 0700, true, &made_sub);
    // Let go at once, since a held directory could not be removed further down.
    held_close(sub);
    check(held_stat(d, "sub").kind == HeldKind::dir, "held_stat of a directory");
    check(held_stat(d, "nothing").kind == HeldKind::missing, "held_stat of a missing name");
    // A file may replace a file, as above, but not a directory; the next check makes sure that the
    // refusal did not cost the source file.
    check_errno(held_rename(d, "piece", "sub") != 0, EISDIR, "held_rename onto a directory");
    check(held_stat(d, "piece").kind == HeldKind::file, "a file refused a directory's name stays");
    check_errno(held_open_file(d, "sub") == nullptr, EISDIR, "held_open_file of a directory");
    check_errno(held_open_file(d, "nothing") == nullptr, ENOENT, "held_open_file of a missing name");
    check_errno(held_open_file(d, "..") == nullptr, EINVAL, "held_open_file of \"..\"");

    // A second name for the file raises its link count to 2, and held_open_file refuses it with
    // ELOOP, as it does a symbolic link. Removing "twin" brings the count back to 1 and the file
    // opens again.
    if (CreateHardLinkW(at("files\\twin").c_str(), at("files\\piece").c_str(), nullptr)) {
        check(held_stat(d, "piece").links == 2, "held_stat counts hard links");
        check_errno(held_open_file(d, "piece") == nullptr, ELOOP, "held_open_file of a file of two links");
        check(held_remove(d, "twin") == 0, "held_remove of a link");
        f = held_open_file(d, "piece");
        check(f != nullptr, "held_open_file of a file back to one link");
        if (f)
            std::fclose(f);
    } else {
        skipped++;
        std::printf("SKIP hard links: the file system here makes none\n");
    }

    // The listing stops when asked to.
    int calls = 0;
    // The first call raises the count to 1, and 1 < 1 is false, so the listing must stop there
    // although the directory holds two names, "piece" and "sub". Stopping early still counts as
    // success.
    check(held_list(d, [](const char *, void *n) { return ++*static_cast<int *>(n) < 1; }, &calls) && calls == 1,
          "held_list stops when its function returns false");
    check(names_in(d) == std::set<std::string>{"piece", "sub"}, "held_list gives every name");

    // Asking for the wrong kind fails in both directions and must leave the entry in place, as the
    // two proper removals that follow depend on it.
    check_errno(held_remove(d, "sub") != 0, EISDIR, "held_remove of a directory as a file");
    check_errno(held_remove(d, "piece", true) != 0, ENOTDIR, "held_remove of a file as a directory");
    check(held_remove(d, "sub", true) == 0, "held_remove of an empty directory");
    check(held_remove(d, "piece") == 0, "held_remove of a file");
    check_errno(held_remove(d, "piece") != 0, ENOENT, "held_remove of a missing file");
    check(names_in(d).empty(), "held_list of an empty directory");
    held_close(d);
}

} // namespace

int main()
{
    char name[64];
    // The process id and the tick count keep runs side by side, or a directory left by an earlier
    // run, from sharing a name. CreateDirectoryW fails on an existing one, and the tests then do
    // not start.
    std::snprintf(name, sizeof name, "held-%lu-%llu", GetCurrentProcessId(),
                  static_cast<unsigned long long>(GetTickCount64()));
    scratch = name;
    if (!CreateDirectoryW(wide(scratch).c_str(), nullptr)) {
        std::printf("cannot make %s\n", name);
        return 1;
    }
    temp_and_subdirs();
    planted_links();
    collections();
    files();
    // Comes after the tests because a directory that is still held cannot be removed.
    remove_tree(wide(scratch));
    std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
    return failed ? 1 : 0;
}
