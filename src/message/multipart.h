// Extraction of every body part of a multipart body.
#ifndef DOVRA_MULTIPART_H
#define DOVRA_MULTIPART_H

struct PartReader;

// `level` is the dispatch level of the multipart itself; its parts are
// dispatched one level deeper.
void walk_multipart(PartReader *reader, const char *type, char **params, char *output_path, int level);

#endif
