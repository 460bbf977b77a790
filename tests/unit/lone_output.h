// One file at a time as dovramain's output opens it, each in a call of its
// own (the output directory opened afresh for each), for tests of the
// output files themselves. One output for the process: a test that sets
// its hooks clears them again.
#ifndef DOVRA_TEST_LONE_OUTPUT_H
#define DOVRA_TEST_LONE_OUTPUT_H

#include "core/outfile.h"
#include "core/output.h"

namespace dovra_test {

inline Output &lone_output()
{
    static Output output = output_for_path(nullptr);
    return output;
}

// A new file for `name` (null: generated) in the directory `path` names,
// as output_open makes it; `path` then holds the path tried.
inline OutFile *open_in_buffer(const char *name, char *path, bool utf8 = false)
{
    Output &o = lone_output();
    output_end_call(&o);
    o.path = path;
    o.utf8_paths = utf8;
    output_begin_call(&o, nullptr);
    return output_open(&o, name, nullptr);
}

inline void set_lone_hooks(const OutputHooks *hooks, void *host)
{
    lone_output().hooks = hooks;
    lone_output().host = host;
}

} // namespace dovra_test

#endif
