// Decoding a split uuencoded file once all its pieces lie in its collection
// directory.
#ifndef DOVRA_COLLECT_ASSEMBLE_H
#define DOVRA_COLLECT_ASSEMBLE_H

#include <cstdint>

struct CallContext;

// Reads pieces 1 to `total` of `dir` (a collection directory's path, ending
// with "/") as one run of lines, decodes the uuencoded file in them into the
// output directory, and removes the collection. The description ("0"), if
// any, is moved to "tempdesc.txt" in the current directory first.
void uu_assemble(const char *dir, int32_t total, CallContext *context);

#endif
