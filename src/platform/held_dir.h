// Directories held open for the collection protocol: the temporary
// directory, the per-user directory and each collection directory are opened
// once and every file beneath them is made, opened, renamed and removed
// relative to the held directory, so that a name swapped for a link or
// another directory meanwhile does not move the work elsewhere.
//
// POSIX: descriptors (openat, mkdirat, renameat, unlinkat), the lock is
// flock on the collection directory itself. Windows: handles held without
// FILE_SHARE_DELETE, so a held directory cannot be renamed or removed, and
// paths below it are formed from the held path; the lock is LockFileEx on a
// one-byte range of the per-user directory's lock file "!lock" (no
// identifier can hold '!'), at an offset drawn from the collection's name.
#ifndef DOVRA_PLATFORM_HELD_DIR_H
#define DOVRA_PLATFORM_HELD_DIR_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct HeldDir;

enum { HELD_TEMP_NAME = 32 };

// What a name in a held directory is.
enum class HeldKind { missing, file, dir, other };

struct HeldStat {
    HeldKind kind;
    uint64_t size;
    int64_t mtime;  // seconds since 1970
    uint32_t links; // hard links of a file
};

// Opens the temporary directory `path` (links in its path are followed: it
// is the user's own choice) and checks that no other user can swap what lies
// in it: owned by this user or root, and writable by group or others only
// with the sticky bit. Null with errno set (EPERM when refused). Always
// accepted on Windows, where the user's temporary folder is the profile's.
HeldDir *held_temp_open(const char *path);

// Makes (when missing, with `mode`; a negative `mode` makes nothing) and opens the directory `name` in
// `parent`, never through a link: a link there gives ELOOP, anything but a
// directory ENOTDIR, a directory of another owner, or one that group or
// others may use when `private_only`, EPERM. Null with errno set; `*made`
// tells whether this call made it.
HeldDir *held_subdir_open(HeldDir *parent, const char *name, int mode, bool private_only, bool *made);

// held_subdir_open for a collection directory, then an exclusive lock on
// it, waited for at most `wait_ms` milliseconds (negative: as long as it
// takes; past the wait null with errno EWOULDBLOCK). A directory that was
// removed while this call waited for its lock is let go and made afresh, so
// the lock held is always that of the directory the name now gives.
HeldDir *held_collection_open(HeldDir *parent, const char *name, int mode, int wait_ms, bool *made);

// Releases a held directory (and the lock of a collection). With `remove`,
// the directory `name` in `parent` is removed first if it is empty (a failure
// is ignored), while the lock is still held.
void held_close(HeldDir *dir, HeldDir *parent = nullptr, const char *name = nullptr, bool remove = false);

// A new file for binary writing under a fresh name in `dir` that begins with
// `prefix` (its name in `name`, HELD_TEMP_NAME bytes). Null with errno set.
std::FILE *held_create_temp(HeldDir *dir, const char *prefix, char *name);

// Flushes `file`, with `durable` makes its bytes reach the disk, then closes
// it: 0, or -1 with errno set (the first failure of the write, flush, sync
// or close).
int held_finish_file(std::FILE *file, bool durable = true);

// Renames `from` to `to` within `dir`, replacing a regular file named `to`
// (never a directory). 0, or -1 with errno set.
int held_rename(HeldDir *dir, const char *from, const char *to);

// Opens `name` in `dir` for binary reading when it is a regular file with one
// link; never follows a link nor waits for a FIFO. Null with errno set
// (ELOOP for a link or a file of several links, EISDIR for anything else).
std::FILE *held_open_file(HeldDir *dir, const char *name);

// Removes the regular file (or, with `directory`, the empty directory) `name`
// in `dir`. 0, or -1 with errno set.
int held_remove(HeldDir *dir, const char *name, bool directory = false);

// What `name` in `dir` is, not following a link.
HeldStat held_stat(HeldDir *dir, const char *name);

// Calls `each` with every name in `dir` but "." and "..", while it returns
// true. False with errno set when the directory cannot be read.
bool held_list(HeldDir *dir, bool (*each)(const char *name, void *data), void *data);

// Whether two names in one directory name the same entry (Windows: letter
// case ignored, as its file systems do).
bool held_same_name(const char *a, const char *b);

// Makes the directory's own entries (names made, renamed, removed) durable;
// 0, or -1 with errno set. Windows: nothing to do (0).
int held_sync(HeldDir *dir);

// Whether this process may make entries in `dir` (Windows: always).
bool held_writable(HeldDir *dir);

// The current time in seconds since 1970, as held_stat's mtime counts.
int64_t held_now();

// A collection file read and written at offsets (a yEnc file's bytes, the
// index of its parts), held open for the call: with `make` made (0600) when
// missing; never through a link, a regular file of one link. Null with
// errno set.
struct HeldFile;
HeldFile *held_file_open(HeldDir *dir, const char *name, bool make = true);
void held_file_close(HeldFile *file);

// Writes all `count` bytes at `offset`: 0, or -1 with errno set.
int held_file_write_at(HeldFile *file, const void *bytes, size_t count, uint64_t offset);
// Reads up to `count` bytes at `offset`: how many (fewer at the end), or -1
// with errno set.
int64_t held_file_read_at(HeldFile *file, void *dest, size_t count, uint64_t offset);
// Makes its bytes reach the disk: 0, or -1 with errno set.
int held_file_sync(HeldFile *file);
// Its size in bytes.
uint64_t held_file_size(HeldFile *file);

// A stream whose bytes go to the file from `offset` on, at most `limit` of
// them (more are dropped). Written in place on POSIX; Windows, which has no
// such streams, gathers them in a temporary file of the directory and copies
// them in at the end. Null with errno set.
std::FILE *held_file_stream(HeldFile *file, uint64_t offset, uint64_t limit);
// Ends such a stream: 0 when every byte up to the limit is in the file, or
// -1 with errno set (the first failure).
int held_file_stream_end(HeldFile *file, std::FILE *stream);

// Copies `length` bytes from `offset` to the end of the stream `dest`
// (flushed first), in the kernel where the system can (copy_file_range,
// sendfile), through a buffer elsewhere. The bytes copied; on a failure
// fewer, with errno set.
uint64_t held_file_copy_to(HeldFile *file, uint64_t offset, uint64_t length, std::FILE *dest);

// A stream on `file` itself, to be named in the output (see
// platform_name_unnamed_in) in place of the unnamed output file `unnamed`:
// where both are on one file system, `file` gets the permissions `unnamed`
// was made with. Null, with nothing changed, where they are not (or on a
// system without unnamed files): its bytes are copied then.
std::FILE *held_file_stream_as(HeldFile *file, std::FILE *unnamed);

#endif
