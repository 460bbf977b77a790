// A body part whose transfer encoding is uuencode (x-uuencode, x-uue,
// uuencode, uue): the lines of one uuencoded file, with or without their
// "begin" and "end" lines.
#ifndef DOVRA_UUPART_H
#define DOVRA_UUPART_H

struct OutFile;
struct PartReader;

// Reads past the blank lines that open the part and a "begin MODE NAME"
// line after them: NAME as a new string from checked_alloc, or null when
// there is no such line (the line read is then put back) or it names none.
char *uu_part_begin(PartReader *reader);

// Decodes the part's lines into `file` up to an "end" line, and reads the
// part to its end. "begin" lines are skipped. A line too long for a uuencoded one is decoded from its
// start; the rest of it is dropped. True when the part ends inside the data:
// no "end" line, and the last line decoded not the zero-length one.
bool decode_uuencoded_part(PartReader *reader, OutFile *file);

#endif
