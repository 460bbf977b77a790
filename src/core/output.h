// Where the files of one call go, and who hears of them. Every route that
// would make a file asks its call's Output: open a file for a name and a
// type, close it (written, or only counted and told), store or only tell a
// piece of split content, place a split file's description, end a walk,
// report a problem. dovramain's output writes files into the caller's
// directory and reports on stderr; the command builds a writing one with
// hooks of its own, or a listing one.
#ifndef DOVRA_OUTPUT_H
#define DOVRA_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/outfile.h"

struct OutFile;
struct OutNameMemo;
struct OutProgress;
struct PlatformDir;

// What the part being handled says of how it is to be shown.
enum class PartDisposition : uint8_t { none, inline_part, attachment, other };

enum { OUTPUT_PART_MAX = 1024 };

// What the program that made the Output hears. Each may be null: reports
// then go to stderr as "NAME: REASON", the rest is not told.
struct OutputHooks {
    // A file closed (`created`), with its path, its size and 0, or the errno
    // of a write that failed midway (the file is then cut short); a file that
    // could not be created, with the path tried, size 0 and the errno. A file
    // published on close is told with the path it got, or, removed instead,
    // with the path it was to get, the bytes written, not `created` and the
    // errno (ECANCELED: dropped because the input was cut).
    // `part`: the MIME section number of the part it came from ("1.2"; ""
    // for a file of a joined collection of pieces).
    // `type`: the content type it was opened for.
    void (*file)(void *host, const char *path, uint64_t size, int error, bool created, const char *part,
                 const char *type);
    // Listing: a file that would be written, by the final component its name
    // gives (null for a generated one), its content type and decoded size.
    void (*listed)(void *host, const char *name, const char *type, uint64_t size, const char *part);
    // Listing: a piece of split content, neither stored nor joined: its kind
    // ("message/partial", "application/x-uuencode", "application/x-yenc"),
    // its id (the message's id, the file's name), number and total (0 when
    // the piece gives none), and its size as it came.
    void (*piece)(void *host, const char *kind, const char *id, int32_t number, int32_t total, uint64_t size);
    // A file operation that failed: the name, the errno.
    void (*error)(void *host, const char *name, int error);
    // A file made but not as its source announced (a checksum or a size that
    // does not match), a piece given up, a directory refused.
    void (*problem)(void *host, const char *name, const char *reason);
    // Something worth a line that lost nothing (a piece delivered again).
    void (*note)(void *host, const char *name, const char *text);
    // A piece stored in the collection `collection` (its directory's name
    // in the per-user directory) that waits there: its kind, its number and
    // the total in force (0: not known yet).
    void (*stored)(void *host, const char *collection, const char *kind, int32_t number, int32_t total);
    // A part cut off by the end of its message (no closing boundary came, or
    // its encoded data stops inside a group or before its end line), told
    // just before the file it gives (`path`, as the path buffer holds it; a
    // listing: its name) is closed; `why` says which.
    void (*cut)(void *host, const char *path, const char *why);
    // Whether a file is wanted at all (null: every one): by the name its
    // part gives (null: none), its type, its part number and its part's
    // disposition. One not wanted is decoded into nothing and never told.
    bool (*keep)(void *host, const char *name, const char *type, const char *part, PartDisposition disposition);
};

// Writes a host makes for the library (the command, on a thread of its
// own, while decoding goes on). `take` is handed the `count` bytes at
// `bytes` that come next in `file`, `bytes` being the buffer it gave last
// for that file (null and 0 at the file's start), and gives the buffer to
// fill next, OUTFILE_BUFFER bytes. `settle` waits until all it took for
// `file` is written and lets go of its buffers, before the library writes
// to the file itself or closes it: 0, or the errno of the first write that
// failed. `unnamed` gives an unnamed file made ahead in `dir` (see
// platform_open_unnamed_in), or null, and the library makes one itself;
// `dir_closed` is told before the library closes a directory, so that what
// was made ahead in it goes.
struct OutputWrites {
    unsigned char *(*take)(void *host, std::FILE *file, unsigned char *bytes, size_t count);
    int (*settle)(void *host, std::FILE *file);
    std::FILE *(*unnamed)(void *host, PlatformDir *dir);
    void (*dir_closed)(void *host, PlatformDir *dir);
};

// How a taken name is made free.
enum class NamePolicy : uint8_t {
    counter,   // ".N" after the name, N from one counter for the process (a.txt.1)
    numbered,  // "-N" before the extension, the smallest free N for that name (photo-1.png)
    overwrite, // the file there is replaced
    skip,      // the file is not written (told with EEXIST)
};

enum class OutputMode : uint8_t {
    write, // files are made in the directory the path buffer names
    list,  // nothing is made: files and pieces are told
};

// Where the description of a split file (the text ahead of its data) goes.
enum class DescriptionPlace : uint8_t {
    tempdesc, // "tempdesc.txt" in the current directory, replaced by each and
              // removed at the end of every multipart walk
    beside,   // NAME.desc.txt beside the file described
};

struct Output {
    OutputMode mode;
    DescriptionPlace descriptions;
    bool utf8_paths;       // the path buffer holds UTF-8 (Windows: the wide-character file API)
    bool publish_on_close; // files are written unnamed (or as ".dovra-XXXXXX.tmp") in the
                           // output directory and get their own name only once complete
    NamePolicy names;
    bool dot_names_marked; // a name that begins with "." is written with a leading "_"
    bool portable_names;   // Windows' naming rules wherever the program runs
    bool typed_names;      // generated names end in an extension for their content type
    std::FILE *stream;     // set: every file wanted is written into it, not made, not told
    bool dir_kept;         // the output directory stays open from call to call (till output_release)
    OutNameMemo *name_memo; // the numbers given, by name and folder (output_release frees it)
    const OutputHooks *hooks; // null: reports on stderr, nothing told
    void *host;               // handed to every hook
    const OutputWrites *writes; // null: files are written by the library itself
    void *writes_host;          // handed to `writes`
    char *path;               // the caller's OutputPath buffer

    // The call's own, set by output_begin_call.
    const bool *input_cut;    // true once the input was cut: no file closed then is kept
    PlatformDir *dir;         // the output directory, held from the first file to the end of the call
    char *dir_text;           // its text, ending in a separator
    OutProgress *progress;    // see output_set_progress
    // The part being handled, kept up by the router.
    char part[OUTPUT_PART_MAX]; // its MIME section number; "" above the first
    PartDisposition disposition;
};

// dovramain's: files in the directory the buffer names, descriptions in
// "tempdesc.txt", reports on stderr.
Output output_for_path(char *path);

// Around one call: the output directory is opened at the first file and
// held, so that every file of the call lands in it even if its path is
// renamed or swapped for a link meanwhile. `input_cut` (may be null) tells
// that the input was cut: a file published on close is then removed.
void output_begin_call(Output *output, const bool *input_cut);
void output_end_call(Output *output);

// A new file for `name` (the message's file name, or null for a generated
// one) of content type `type`: written, or in a listing only counted and
// told at close. The path buffer then holds the path tried. Null, after a
// report, when no file can be made.
OutFile *output_open(Output *output, const char *name, const char *type);

// As output_open, the host's keep hook not asked: a description goes with
// the file it describes.
OutFile *output_open_unchosen(Output *output, const char *name, const char *type);

// As output_open, but what is written is kept in memory up to `limit`
// bytes; past that it turns into the file output_open gives, the bytes kept
// going first (see outfile_take_held).
OutFile *output_open_held(Output *output, const char *name, const char *type, size_t limit);

bool output_lists(const Output *output);
// Listing: a file measured without an OutFile, told as output_open's would be.
void output_list_file(Output *output, const char *name, const char *type, uint64_t size);
// Listing: a piece told (see OutputHooks::piece).
void output_piece(Output *output, const char *kind, const char *id, int32_t number, int32_t total,
                  uint64_t size);

// A split file's description, `desc` (read from its start), placed as the
// output places them: with `described` null before the file is opened
// (tempdesc.txt: only a regular file of that name is replaced; a link or a
// directory there makes the copy fail and the description is dropped), or
// with the file just opened (NAME.desc.txt beside it; the path buffer keeps
// the described file's path). Each place acts at one of the two moments.
void output_place_description(Output *output, std::FILE *desc, const OutFile *described);
// An assembly that stopped: a description placed ahead of it goes.
void output_drop_description(Output *output);
// A multipart walk ended: "tempdesc.txt" goes, where descriptions go there.
void output_walk_end(Output *output);

// Part numbers (MIME section numbers, as IMAP gives them): a message's
// parts are 1, 2, ..., a body that is not multipart is part 1 of its
// message, and the parts of part N are N.1, N.2. Appends `number` to the
// output's part number and returns its length before, for output_part_pop.
size_t output_part_push(Output *output, uint32_t number);
void output_part_pop(Output *output, size_t length);

// Told to the hooks only (nothing on stderr without them).
void output_piece_stored(const Output *output, const char *collection, const char *kind, int32_t number,
                         int32_t total);
void output_part_cut(const Output *output, const char *path, const char *why);

// Reports, to the hooks or stderr; `output` may be null (stderr).
void output_error(const Output *output, const char *name); // the errno's text
void output_problem(const Output *output, const char *name, const char *reason);
void output_note(const Output *output, const char *name, const char *text);

// Frees what the output keeps from call to call.
void output_release(Output *output);
// Closes the output directory held (output_release does too).
void output_close_dir(Output *output);

// Sets the count of files that a collection's completion keeps (null:
// none) and returns the one it replaces.
OutProgress *output_set_progress(Output *output, OutProgress *progress);

#endif
