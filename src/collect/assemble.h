// Decoding a split uuencoded file once all its pieces lie in its collection
// directory.
#ifndef DOVRA_COLLECT_ASSEMBLE_H
#define DOVRA_COLLECT_ASSEMBLE_H

#include <cstddef>
#include <cstdint>

struct CallContext;
struct PartReader;

// Reads pieces 1 to `total` of `dir` (a collection directory's path, ending
// with "/") as one run of lines, decodes the uuencoded file in them into the
// output directory, and removes the collection. The description ("0"), if
// any, is moved to "tempdesc.txt" first (in the current directory, or the
// settings' work directory), or with the command's settings written beside
// the file as NAME.desc.txt.
void uu_assemble(const char *dir, int32_t total, CallContext *context);

// For a listing: reads one piece from `reader` (its first line given apart,
// or null) through the same decoder as a file of its own, writing nothing.
// Stops after an exact "end" line when `stop_at_end`. The bytes read in
// *read; true when a whole file began and ended in the piece, with the name
// of its begin line in `name` (1024 bytes) and its decoded size in *size.
bool uu_measure_piece(PartReader *reader, const char *first_line, size_t first_length, bool stop_at_end,
                      char *name, uint64_t *size, uint64_t *read);

#endif
