// Part numbers in subject lines: "foo.zip (2/5)", "foo.zip part 2 of 5".
#ifndef DOVRA_SUBJECT_H
#define DOVRA_SUBJECT_H

#include <cstdint>

// Reads the first line of `subject` (it ends at a line feed or a NUL; null is
// allowed) for the name of the file, this piece's number and the total. 0
// when a pair was found: then 0 <= *part_out <= *total_out, *total_out >= 1,
// and *name_out points into `subject` at the name, which ends in a NUL put
// there. 1 when not (replies never count); the outputs are then untouched.
// Either way the text is cut in place once a first token is found (the byte
// after it, and after a later dotted name, become NUL): pass a copy to keep
// it. Numbers too large for int32_t give 1.
int subject_part_number(char *subject, char **name_out, int32_t *part_out, int32_t *total_out);

#endif
