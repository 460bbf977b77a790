// The table of the formats library's entry points.
#include "formats/formats.h"

#include "collect/yenc_parts.h"
#include "decode/binhex.h"
#include "decode/uupart.h"
#include "message/names.h"
#include "tnef/tnef_save.h"

// Returns the same read-only table on every call; it has static storage, so callers never free it.
const Formats *formats_table()
{
    // Entries are matched by position, so their order must follow the members of Formats.
    static const Formats table = {
        names_part_filename, uu_part_begin, decode_uuencoded_part, tnef_part,       tnef_save,
        TNEF_HOLD_MAX,       yenc_take,     yenc_keep,             binhex_data_line,      binhex_text_line, binhex_start,
        binhex_feed,         binhex_finish, binhex_decode,         yenc_finish_claim,
    };
    return &table;
}
