// libFuzzer target: each input is one message for dovramain, or several
// separated by MESSAGE_SEPARATOR lines, fed in order with one collection
// directory, so that the pieces of split messages meet and complete.
//
// The host's reads deliver whole chunks, or chunks whose sizes are derived
// from the input (1 or 3 bytes, or pseudo-random sizes), so that short reads
// are fuzzed along with the message. The scratch tree (scratch.h) is made
// once per process; the collections are kept across the messages of one
// run and emptied between runs, so inputs do not depend on each other.
//
// Each input runs twice: with whole reads, and with short reads. Besides what
// the sanitizers catch and the checks after every call (scratch.h), an input
// fails when the two runs write different files, by name or content.
#include "scratch.h"

namespace {

scratch::Files run_once(const uint8_t *data, size_t size, const scratch::RunOptions &options)
{
    for (const auto &message : scratch::split_messages(data, size))
        scratch::run_message(message.first, message.second, options);
    return scratch::collect_and_empty();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    scratch::init(argc, argv);
    return 0;
}

// Each input runs twice, with whole reads and with short reads of sizes
// derived from a hash of the input; both must write the same files. The hash
// also picks the settings (dovramain's or the command's) and whether the
// path buffer holds text after the directory.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint64_t h = scratch::hash_input(data, size);
    scratch::RunOptions options;
    options.seed = h;
    options.command = (h >> 8) & 1;
    options.tail = (h >> 9) & 1;
    scratch::Files whole = run_once(data, size, options);
    options.mode = 1 + static_cast<int>(h % 4);
    scratch::Files short_reads = run_once(data, size, options);
    scratch::compare_runs(whole, short_reads, options.mode, size);
    return 0;
}
