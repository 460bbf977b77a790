// The router at the centre of the recursion: one header block, one route.
#ifndef DOVRA_DISPATCH_H
#define DOVRA_DISPATCH_H

struct CallContext;
struct PartReader;

// Deepest dispatch that is still carried out; the top-level message is 1.
enum { DISPATCH_MAX_LEVEL = 200 };

// Reads the header block at the reader's position and hands the body to
// exactly one route, one level below the caller's. `default_type` applies
// when there is no Content-Type.
void dispatch_message(PartReader *reader, const char *default_type, CallContext *context);

#endif
