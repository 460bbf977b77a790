// libFuzzer target: each input is a series of messages for dovramain, fed in
// order with one collection directory, whose headers come from a small set
// so that the pieces of split content meet, complete and are assembled.
//
// The input is cut at MESSAGE_SEPARATOR lines. Each message begins with two
// selector bytes; the headers they pick are followed by the rest of the
// message as it is. The first byte:
//   bits 0-1  kind: a message/partial piece, a split posting named by its
//             subject, the same with a marker block opening the body, or
//             no header of its own
//   bits 2-3  the id (message/partial) or the file name (subject, marker)
//   bits 4-5  the number: 1, 2, 3 or 0
//   bits 6-7  the total: 3, 2, 1, or none given
// The second byte:
//   bit 0     an empty line after the chosen headers (the rest is the body),
//             else the rest continues the header block
//   bits 1-2  the subject's form: "(n/t)", "[n/t]", "n of t", "part n of t"
//   bit 3     the id quoted; bit 4: "MIME-Version: 1.0" first
//   bit 5     "Re: " before the subject
//
// Each input runs twice, with whole and short reads, through the checks of
// scratch.h after every call; both runs must write the same files.
#include "scratch.h"

namespace {

const char *const IDS[] = {"a", "b", "c.d@x", ""};
const char *const NAMES[] = {"f.bin", "g.txt", "pic.bin - holiday picture", "f.bin.txt"};
const int NUMBERS[] = {1, 2, 3, 0};
const int TOTALS[] = {3, 2, 1, -1};

std::string subject_numbering(int form, int number, int total)
{
    std::string n = std::to_string(number), t = total < 0 ? "" : std::to_string(total);
    switch (form) {
    case 0: return " (" + n + "/" + t + ")";
    case 1: return " [" + n + "/" + t + "]";
    case 2: return " " + n + " of " + t;
    default: return " part " + n + " of " + t;
    }
}

// The text of one message: its chosen headers, then the rest of its bytes.
std::string build_message(const uint8_t *data, size_t size)
{
    uint8_t a = size > 0 ? data[0] : 0, b = size > 1 ? data[1] : 0;
    size_t skip = size < 2 ? size : 2;
    int kind = a & 3;
    int which = (a >> 2) & 3;
    int number = NUMBERS[(a >> 4) & 3];
    int total = TOTALS[(a >> 6) & 3];
    std::string m;
    if (b & 16)
        m += "MIME-Version: 1.0\n";
    if (kind == 0) {
        const char *q = b & 8 ? "\"" : "";
        m += std::string("Content-Type: message/partial; id=") + q + IDS[which] + q
             + "; number=" + std::to_string(number);
        if (total >= 0)
            m += "; total=" + std::to_string(total);
        m += "\n";
    } else if (kind != 3) {
        m += std::string("Subject: ") + (b & 32 ? "Re: " : "") + NAMES[which]
             + subject_numbering((b >> 1) & 3, number, total) + "\n";
    }
    if (kind == 2) {
        char marker[128];
        std::snprintf(marker, sizeof marker, "\n_=_ \n_=_ Part %03d of %03d of file %s\n_=_ \n\n", number,
                      total < 0 ? 0 : total, which == 2 ? "pic.bin" : NAMES[which]);
        m += marker;
    } else if (b & 1) {
        m += "\n";
    }
    m.append(reinterpret_cast<const char *>(data) + skip, size - skip);
    return m;
}

scratch::Files run_once(const std::vector<std::string> &messages, const scratch::RunOptions &options)
{
    for (const auto &m : messages) {
        // An exact-size block: a read past the message's end is an ASan report.
        std::vector<uint8_t> block(m.begin(), m.end());
        scratch::run_message(block.data(), block.size(), options);
    }
    return scratch::collect_and_empty();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    scratch::init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> messages;
    for (const auto &piece : scratch::split_messages(data, size))
        messages.push_back(build_message(piece.first, piece.second));
    uint64_t h = scratch::hash_input(data, size);
    scratch::RunOptions options;
    options.seed = h;
    options.command = (h >> 8) & 1;
    options.tail = (h >> 9) & 1;
    scratch::Files whole = run_once(messages, options);
    options.mode = 1 + static_cast<int>(h % 4);
    scratch::Files short_reads = run_once(messages, options);
    scratch::compare_runs(whole, short_reads, options.mode, size);
    return 0;
}
