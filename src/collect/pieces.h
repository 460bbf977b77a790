// The files of a held collection: writing one under a temporary name and
// renaming it into place once whole, copying a part into one, opening,
// testing and removing them, the count and claim files, and the
// completeness test.
#ifndef DOVRA_COLLECT_PIECES_H
#define DOVRA_COLLECT_PIECES_H

#include "collect/dir.h"
#include "platform/held_dir.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct PartReader;

// Lines are handled in pieces of at most 1023 bytes.
enum { PIECE_LINE = 1024, PIECE_PATH = COLLECT_PATH_SIZE + 32, PIECE_NAME = 16 };

// What tells one delivery of a piece from another: a 64-bit hash of its
// bytes, a word of eight at a time, the same however they are fed.
struct PieceHash {
    uint64_t state;
    uint64_t length;
    uint32_t held;          // bytes in `tail`, not yet a word
    unsigned char tail[8];
};
void piece_hash_start(PieceHash *hash);
void piece_hash_add(PieceHash *hash, const void *bytes, size_t count);
uint64_t piece_hash_end(const PieceHash *hash);

// A collection file being written: under a temporary name until committed.
struct PieceOut {
    std::FILE *file;
    char temp[HELD_TEMP_NAME];
    uint64_t size;
    PieceHash hash;  // of the bytes written, while `hashed`
    bool hashed;     // a note of the collection done stands: its pieces are told by their hash
    int error;       // errno of the first write that failed, or 0
};

// Starts the file that is to be `name` (which a failure reports); false,
// after a report, when none can be made.
bool piece_out_begin(Collection *c, PieceOut *out, const char *name);
void piece_out_write(PieceOut *out, const void *bytes, size_t count);
// Renames the file to `name` once its bytes are durable (only `waits`: a
// file that completes its collection in this call goes with it, and a crash
// meanwhile loses no more than the delivery, which then is not done). False,
// after a report "PATH: reason" with the final name, when a write, the sync
// or the rename failed; the temporary file is then gone and nothing is
// stored.
bool piece_out_commit(Collection *c, PieceOut *out, const char *name, bool waits = true);
// Drops the file being written.
void piece_out_abandon(Collection *c, PieceOut *out);

// Copies the rest of the current part into `out`.
void piece_copy_rest(PieceOut *out, PartReader *reader);


// The decimal name of piece `number` into `dest` (PIECE_NAME bytes).
void piece_name(char *dest, int32_t number);

// The full path of a file of the collection, for reports.
void piece_path(char *dest, const Collection *c, const char *name);
// output_error for that path.
void piece_report(const Collection *c, const char *name);

// Opens a regular file of one link for binary reading; null with errno set.
std::FILE *piece_open(Collection *c, const char *name);
// Whether such a file can be opened.
bool piece_exists(Collection *c, const char *name);
void piece_remove(Collection *c, const char *name);

// A number as atoi reads it (leading white space, a sign, digits), except
// that one that does not fit a signed 32-bit integer gives 0, as text
// without digits does.
int32_t piece_count_value(const char *text);

// Writes the count file; false, after a report, when it cannot be stored.
bool piece_write_count(Collection *c, int32_t total, bool waits = true);
// The total in the count file; 0 when there is none, or it is negative.
int32_t piece_read_count(Collection *c);

// Whether the piece files `total` down to 1 can all be opened.
bool pieces_present(Collection *c, int32_t total);

// The count of output files made whole while the collection's message was
// handled ("progress"), kept so that finishing it again makes no file twice.
int32_t piece_read_progress(Collection *c);
struct OutProgress;
// Starts counting the output files of a completion, from what an earlier
// try made; the count is stored after each file. Returns the count it
// replaces, for piece_end_progress.
OutProgress *piece_begin_progress(Collection *c, OutProgress *progress);
void piece_end_progress(Collection *c, OutProgress *progress, OutProgress *before);

// The claim of a complete collection: what completes it ("partial",
// "uuencode") and its total. False, after a report, when it cannot be stored.
bool piece_write_claim(Collection *c, const char *kind, int32_t total);
// The claim found, if any: its kind into `kind` (16 bytes) and its total.
bool piece_read_claim(Collection *c, char *kind, int32_t *total);

#endif
