// The names output files get: the final component of a message's name, made
// ordinary by the platform's rules (or Windows' when the output asks for
// portable names), cut to fit the path buffer and a component's 255 bytes;
// and, for a name that is taken, the numbers tried next by the output's
// policy (".N" from one counter, or "-N" before the extension, the smallest
// free for that name and folder).
#ifndef DOVRA_OUT_NAMES_H
#define DOVRA_OUT_NAMES_H

#include <cstddef>
#include <cstdint>

struct Output;

// The final component of `name` (after its last '/' or '\'), or of a
// generated name for null (with an extension for `type` when the output
// asks for typed names), made ordinary; with the output's leading-dot
// rule. `output` may be null: the platform's rules, dots kept. From
// checked_alloc.
char *out_final_component(const Output *output, const char *name, const char *type);

// An empty, "." or ".." component names the directory itself.
bool out_names_directory(const char *component);

// Writes the directory (`dir_len` bytes of `dir`) and `component` with the
// number `number` as the output's policy places it (0: none) into
// `candidate` (DOVRA_OUTPUT_PATH_CAPACITY bytes), the stem cut to fit; a
// final component that would open a device gets a leading '_'. False when
// it cannot be made to fit.
bool out_form_candidate(const Output *output, char *candidate, const char *dir, size_t dir_len,
                        const char *component, int32_t number);

// The number to try for `component` in `dir` after `*number` (0: the name
// itself was taken). False when none is left.
bool out_next_number(Output *output, const char *dir, size_t dir_len, const char *component, int32_t *number);

// `count` letters and digits, random, into `dest` (no NUL): from a generator
// seeded once a process, so that no system call is made for them; a name
// made of them is proved free by its exclusive creation or rename.
void out_random_letters(char *dest, int count);

// Frees what the output remembers of the numbers it gave.
void out_names_release(Output *output);

#endif
