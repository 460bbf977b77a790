// Reassembly of messages sent as a series of "message/partial" pieces.
#ifndef DOVRA_COLLECT_PARTIAL_H
#define DOVRA_COLLECT_PARTIAL_H

struct CallContext;
struct HeaderFields;
struct PartReader;

// Stores the piece on the reader in its collection directory; the call that
// brings the last missing piece joins them and dispatches the whole message
// one level deeper. `headers` is the enclosing message's header block;
// `params` its Content-Type parameters. Returns with the part read to its
// end, whatever happened.
void reassemble_partial(PartReader *reader, const HeaderFields &headers, char **params, CallContext *context);

#endif
