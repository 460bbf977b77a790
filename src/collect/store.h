// Storing the pieces of split encoded files, and the poster's description.
#ifndef DOVRA_COLLECT_STORE_H
#define DOVRA_COLLECT_STORE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct CallContext;
struct PartReader;

// Stores piece `number` (0: the description) of the file `name` (null: the
// collection "unknown") in its collection directory: `first_line`
// (`first_length` bytes, null for none), then the rest of the part. With no
// announced total (`total` 0), a line "end" ends the piece, the rest stays
// unread, and the piece's number becomes the total, kept in the count file.
// Once pieces 1 to the total are present the file is assembled.
void uu_store_piece(PartReader *reader, const char *name, int32_t number, int32_t total, const char *first_line,
                    size_t first_length, CallContext *context);

// A new description for `name`, written through desc_file_write and stored
// by desc_file_close (dropped when `drop`: the input was cut, or no piece
// came with it); its collection stays locked in between. Null when the directory cannot be made, a description
// is stored already, or the file cannot be made (reported).
struct DescFile;
DescFile *desc_file_open(const char *name, CallContext *context);
void desc_file_write(DescFile *desc, const char *text, size_t length);
void desc_file_close(DescFile *desc, bool drop);

#endif
