// What the library needs of the operating system and its runtime that the
// platforms spell differently. One implementation file per platform.
#ifndef DOVRA_PLATFORM_H
#define DOVRA_PLATFORM_H

#include <cstddef>
#include <cstdio>

// A new path name whose final component begins with `prefix`, in `dir`, or in
// the platform's temporary directory when `dir` is null or unusable; null when
// none can be made. Release it with std::free.
char *platform_tempnam(const char *dir, const char *prefix);

// Creates a directory with the given permission bits where the platform takes
// them; 0 on success, else -1 with errno set (EEXIST when the name exists).
int platform_mkdir(const char *path, int mode);

// The process's id.
unsigned long platform_process_id();

// Whether `path` is a directory only this user can use: a real directory
// (not a symbolic link) owned by the user, with no access for group or
// others. 0 when it is, else -1 with errno set (ELOOP for a link, ENOTDIR,
// EPERM for another owner or open bits). Always 0 where the platform has no
// such bits.
int platform_private_dir_check(const char *path);

// Creates `path` as a new, empty file opened for binary writing. Fails (errno
// EEXIST) when the name exists in any form, a symbolic link included.
std::FILE *platform_create_new(const char *path);

// Removes `path` if it is a regular file (never a directory or what a link
// points to); 0 on success, else -1 with errno set.
int platform_remove_file(const char *path);

// Removes an empty directory; 0 on success, else -1 with errno set.
int platform_rmdir(const char *path);

// The output directory, held for the files of one call. On POSIX files are
// created relative to an open descriptor of it (openat), so a directory
// renamed or swapped for a link meanwhile does not move them. On Windows
// the open handle keeps the directory from being renamed or removed, and
// each file created by its path is checked to lie in the directory held
// (a junction above it may be pointed elsewhere): one that does not is
// deleted again and its creation fails (ENOENT).
struct PlatformDir;

// Opens the directory whose path is `dir` (its text may end with a
// separator; empty: the current directory); null when it cannot be opened.
PlatformDir *platform_dir_open(const char *dir, bool utf8);
void platform_dir_close(PlatformDir *dir);

// platform_create_new and platform_path_exists for `path`, whose first
// `dir_len` bytes are the directory's text: relative to `dir` where the
// platform can, and by the whole path when `dir` is null.
std::FILE *platform_create_new_in(PlatformDir *dir, const char *path, size_t dir_len, bool utf8);
bool platform_path_exists_in(PlatformDir *dir, const char *path, size_t dir_len, bool utf8);

// A new file in `dir` that has no name yet, opened for binary writing. It
// is given one by platform_name_unnamed_in; closed without (or the process
// killed first), it is gone, and nothing half-written was ever seen under
// any name. Null, with `*unsupported` set, where the platform or the file
// system has no such files (a temporary name then serves); null with errno
// set and `*unsupported` clear when the directory refuses a new file.
std::FILE *platform_create_unnamed_in(PlatformDir *dir, bool *unsupported);

// Another unnamed file in `dir` once platform_create_unnamed_in has made
// one there; null (errno set) otherwise, or when it cannot. Changes nothing
// of `dir`'s, so another thread may make files ahead with it while `dir` is
// in use (never while it is closed).
std::FILE *platform_open_unnamed_in(const PlatformDir *dir);

// Names the unnamed `file` `path` (its first `dir_len` bytes the
// directory's text) only while no file has that name (EEXIST). 0, or -1
// with errno set.
int platform_name_unnamed_in(PlatformDir *dir, std::FILE *file, const char *path, size_t dir_len, bool utf8);

// Gives the file `from` the name `to` in `dir` (both paths whose first
// `dir_len` bytes are the directory's text) only while no file has that
// name: what stands there is never replaced (EEXIST). 0, or -1 with errno
// set. POSIX: renameat2 with RENAME_NOREPLACE where the system has it, else
// a hard link and the removal of `from`; Windows: MoveFileEx without
// MOVEFILE_REPLACE_EXISTING.
int platform_rename_new_in(PlatformDir *dir, const char *from, const char *to, size_t dir_len, bool utf8);

// The same, replacing a file that has the name `to` (a link there is
// replaced itself, never followed; a directory is not replaced).
int platform_rename_over_in(PlatformDir *dir, const char *from, const char *to, size_t dir_len, bool utf8);

// platform_remove_file for `path` in `dir`, as platform_create_new_in
// creates it.
int platform_remove_file_in(PlatformDir *dir, const char *path, size_t dir_len, bool utf8);

// Whether `path` itself is a symbolic link (Windows: any reparse point, a
// junction included), which is not followed to tell.
bool platform_is_link(const char *path);

// Whether anything (a file, a directory, a link) stands at `path`.
bool platform_path_exists(const char *path);

// The same three with `path` in UTF-8. POSIX paths are bytes, so these are
// the functions above; Windows goes through its wide-character API.
std::FILE *platform_create_new_utf8(const char *path);
bool platform_path_exists_utf8(const char *path);
int platform_remove_file_utf8(const char *path);

// Turns a final path component into one the platform creates under that
// very name, of the same length (on Windows: no alternate data streams, no
// characters the file system rejects, no trailing full stops or blanks,
// which it would drop, so that "notes." and "notes" would meet; "." and ".."
// are left as they are). Returns a new string from checked_alloc.
char *platform_ordinary_name(const char *component);

// platform_ordinary_name for a directory the library names itself.
char *platform_ordinary_dir_name(const char *component);

// Whether the platform would open this final path component as a device
// rather than a file (Windows: CON, NUL, COM1, LPT1.txt, COM\xC2\xB9, ...).
bool platform_reserved_name(const char *component);

// Hands memory that was freed back to the system where the allocator would
// keep it for the process (after large buffers are given back).
void platform_release_memory();

#endif
