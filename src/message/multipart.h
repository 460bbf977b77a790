// Extraction of every body part of a multipart body.
#ifndef DOVRA_MULTIPART_H
#define DOVRA_MULTIPART_H

struct CallContext;
struct PartReader;

// Each part is dispatched in turn; returns at the end of the enclosing part.
void walk_multipart(PartReader *reader, const char *type, char **params, CallContext *context);

#endif
