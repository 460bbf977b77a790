// Reading the command line: the usage, the help, the options and their values.
#include "options.h"

#include "embed/embed.h"

#include <cstdio>
#include <string>

namespace {

// Goes to standard error after a usage error and to standard output ahead of the help, so it has
// to end in a newline: neither caller adds one after it.
const char USAGE[] = "usage: dovra extract [-o DIR] [--json] [-q] [-a] [OPTIONS] [INPUT...]\n"
                     "       dovra list [--json] [-a] [OPTIONS] [INPUT...]\n"
                     "       dovra cat [OPTIONS] INPUT PART\n"
                     "       dovra pending [--json]\n"
                     "       dovra pending --clear [--older-than AGE] [ID...]\n"
                     "       dovra pending --finish [-o DIR] [--json]\n";

// Written with fputs, not as a printf format, so a percent sign in this text would need no
// doubling. The defaults quoted here are plain words that nothing in the parser refers to; a
// default changed elsewhere has to be changed here by hand.
const char HELP[] =
    "extract writes every file carried in the messages given into DIR (default:\n"
    "the current directory, created with its parents if missing) and prints the\n"
    "path of each file written, one a line. list writes nothing and prints, for\n"
    "each file extract would write, its message, name, type and size.\n"
    "\n"
    "cat writes the decoded part numbered PART (as list shows it) of the first\n"
    "message of INPUT to standard output.\n"
    "\n"
    "INPUT is a message file, an mbox file (split into its messages), a maildir\n"
    "(its messages in new/ then cur/), a folder of such (read recursively), or -\n"
    "for standard input (the default when it is not a terminal).\n"
    "\n"
    "  -o, --output DIR        write the files into DIR (extract)\n"
    "      --json              print a JSON manifest instead\n"
    "      --jsonl             print it as JSON lines, one object a line, each\n"
    "                          flushed as it is printed\n"
    "  -q, --quiet             print no path lines (extract)\n"
    "  -v, --verbose           tell each piece stored and what its collection\n"
    "                          still waits for, and end with a summary\n"
    "  -a, --attachments-only  only attachments: parts whose Content-Disposition\n"
    "                          says so, or that give a file name and are not inline\n"
    "      --named-parts       skip parts that give no file name\n"
    "      --parts LIST        only these parts and the parts below them\n"
    "                          (LIST: part numbers as list shows them, 1,2.1)\n"
    "      --type PATTERN      only files of a matching content type (image/*)\n"
    "      --name PATTERN      only files whose name matches (*.pdf); --parts,\n"
    "                          --type and --name may be repeated\n"
    "      --overwrite         replace a file of the same name in DIR (extract)\n"
    "      --skip-existing     leave a file of the same name as it is and write\n"
    "                          nothing (extract); by default a new name is\n"
    "                          numbered: photo-1.png\n"
    "      --folder-per-message\n"
    "                          each message's files in a folder of their own in\n"
    "                          DIR, named from its input (extract)\n"
    "      --dot-names         write names that begin with '.' as they are, not\n"
    "                          with a leading '_'\n"
    "      --portable-names    apply Windows' naming rules on every system\n"
    "      --raw-names         take file names as written, without decoding\n"
    "      --keep-crlf         pass CR LF messages as they are, not with LF ends\n"
    "      --text-lf           drop carriage returns decoded in text parts\n"
    "      --keep-tnef         write a TNEF part (winmail.dat) as well as the files in it\n"
    "      --no-decode FORMAT,...\n"
    "                          leave these formats undecoded: uuencode (MIME\n"
    "                          parts), yenc, binhex, tnef\n"
    "      --pending-max-bytes SIZE\n"
    "                          let the waiting pieces of split messages hold at\n"
    "                          most SIZE bytes (suffix K, M or G; default 1G;\n"
    "                          0: no cap) (extract)\n"
    "      --pending-max-count N\n"
    "                          let at most N collections wait (default 1000;\n"
    "                          0: no cap) (extract)\n"
    "  -j, --jobs [N]          read the messages in N worker processes (-j alone:\n"
    "                          one per processor, at most 8), each message under\n"
    "                          the limits below; the output is the same as in one\n"
    "                          process\n"
    "      --timeout SECONDS   (-j) stop a message that takes longer (default 60;\n"
    "                          also 90s, 5m; 0: no limit)\n"
    "      --max-memory SIZE   (-j) stop a message whose worker holds more (default\n"
    "                          1G; 0: no limit)\n"
    "  -h, --help              print this help\n"
    "      --version           print the version\n"
    "\n"
    "Each file is written under a temporary name in DIR (.dovra-XXXXXX.tmp) and\n"
    "gets its own name only once complete; a run that is killed may leave such\n"
    "files, which can be removed.\n"
    "\n"
    "A part cut off by the end of its message (no closing boundary, encoded data\n"
    "that stops inside itself) is written as far as it goes and told on standard\n"
    "error as possibly incomplete. Inputs that hold no message are named there.\n"
    "On a terminal, or with -v, a summary ends the run on standard error.\n"
    "\n"
    "Exit status: 0 when every input was read and every file written; 1 when an\n"
    "input could not be read, a file could not be written or anything else was\n"
    "reported (the others are still handled; with --json each report is also an\n"
    "entry with an \"error\" member); 2 for a usage error; 3 when nothing else\n"
    "failed but a file may be incomplete; 130 or 143 when interrupted (a line on\n"
    "standard error then says what was removed and what was kept).\n"
    "\n"
    "The pieces of a split message (message/partial) wait between runs in\n"
    "$TMPDIR/m-prts-$USER/ID/ (TMPDIR unset: /usr/tmp if it exists, else\n"
    "/var/tmp; on Windows the user's temporary folder) until the last one\n"
    "arrives, in this run or a later one. `dovra pending` lists the collections\n"
    "still waiting: directory, pieces present, total (? if not known yet), the\n"
    "age of the newest piece, and `interrupted` for one whose completion was\n"
    "cut short.\n"
    "\n"
    "      --clear             (pending) remove the collections waiting: all, or\n"
    "                          each ID given (a name, or the directory listed)\n"
    "      --older-than AGE    (pending --clear) only those in which nothing\n"
    "                          changed for longer than AGE: 30s, 15m, 12h, 7d\n"
    "      --finish            (pending) finish the interrupted completions, their\n"
    "                          files into DIR (-o; default: the current directory)\n";

// Returns the exit status for a usage error, which lets a parser stop with a single `return
// usage_error(...)`. The problem text often quotes what the user typed.
int usage_error(const std::string &problem)
{
    // The problem is passed as an argument, not as the format, so a '%' in a mistyped option is
    // printed as it stands.
    std::fprintf(stderr, "dovra: %s\n%s", problem.c_str(), USAGE);
    return 2;
}

// The parsers call this as soon as they meet the option, so arguments before it have been checked
// and those after it are never looked at: `extract --bogus --help` is a usage error, `extract
// --help --bogus` prints the help and gives 0.
int print_help()
{
    std::fputs(USAGE, stdout);
    std::fputs(HELP, stdout);
    return 0;
}

int print_version()
{
    // DOVRA_VERSION has to be a string literal, since it is joined to the text before it at
    // compile time. puts adds the newline.
    std::puts("dovra " DOVRA_VERSION);
    return 0;
}

// "--no-decode uuencode,binhex": false for a name that is none of them.
bool take_no_decode(const std::string &list, Options &options)
{
    // Walks the list one name at a time, with `start` at the first character of the current name.
    // Formats named before a bad one are already switched off when false is returned, which does
    // no harm as the caller then ends in a usage error.
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (name == "uuencode")
            options.decode_uuencode = false;
        else if (name == "yenc")
            options.decode_yenc = false;
        else if (name == "binhex")
            options.decode_binhex = false;
        else if (name == "tnef")
            options.decode_tnef = false;
        else
            return false;
        // No comma after this name means it was the last one, and each name before it was known.
        if (comma == std::string::npos)
            return true;
        // After a trailing comma this equals the size of the list, which substr accepts and
        // answers with an empty name. So "tnef," and an empty list are both refused as unknown
        // names.
        start = comma + 1;
    }
}

// "512", "64K", "10M", "1G" (powers of 1024): false for anything else or a
// size past 64 bits.
bool take_size(const std::string &text, uint64_t *size)
{
    // Counts the leading digits, and after the loop is also the index where a suffix letter would
    // stand.
    size_t digits = 0;
    uint64_t value = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; digits++) {
        unsigned d = static_cast<unsigned>(text[digits] - '0');
        // Tests before multiplying, because unsigned arithmetic would wrap silently. With value
        // 1844674407370955161, a next digit 5 is let through and gives exactly UINT64_MAX, while
        // for 6 the bound drops to 1844674407370955160 and the number is refused.
        if (value > (UINT64_MAX - d) / 10)
            return false;
        value = value * 10 + d;
    }
    // At least one digit and at most one character after the digits: "K" and the empty string fail
    // on the first test, "10MB" on the second.
    if (digits == 0 || text.size() > digits + 1)
        return false;
    // Stays 0 for a number without a suffix, so the range test and the shift below leave such a
    // value as it is.
    int shift = 0;
    if (text.size() == digits + 1) {
        switch (text[digits]) {
        case 'K': case 'k': shift = 10; break;
        case 'M': case 'm': shift = 20; break;
        case 'G': case 'g': shift = 30; break;
        default: return false;
        }
    }
    // Refuses a value whose upper bits the shift would drop. For G the bound is 17179869183, so
    // "17179869183G" passes and "17179869184G" does not. The result is stored only after this, so
    // a failed call leaves the caller's earlier value in place.
    if (value > UINT64_MAX >> shift)
        return false;
    *size = value << shift;
    return true;
}

// "45", "30s", "15m", "12h", "7d", in seconds.
bool take_age(const std::string &text, long long *seconds)
{
    uint64_t value;
    long long unit = 1;
    // A copy, because the unit letter is cut off it before the digits are checked.
    std::string number = text;
    if (!text.empty()) {
        // The last character alone decides the unit. In "45" it is a digit, so the default case
        // sets unit to 0, meaning no letter to remove; the number stays "45" and the unit becomes
        // 1 again. "5x" takes the same way and then fails the digit check.
        switch (text.back()) {
        case 's': unit = 1; break;
        case 'm': unit = 60; break;
        case 'h': unit = 3600; break;
        case 'd': unit = 86400; break;
        default: unit = 0;
        }
        if (unit)
            number.pop_back();
        else
            unit = 1;
    }
    // The digit check comes first because take_size accepts suffixes of its own: without it "5Kd"
    // would be read as 5120 days. `value` is looked at only once take_size has set it. The last
    // test keeps the product within a signed 64-bit number: for days the largest value is
    // 106751991167300.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || !take_size(number, &value)
        || value > static_cast<uint64_t>(INT64_MAX / unit))
        return false;
    *seconds = static_cast<long long>(value) * unit;
    return true;
}

// The value of an option given as "--name VALUE" or "--name=VALUE", in
// `value`; false (after a usage error in `status`) when none follows.
bool option_value(int argc, char **argv, int &i, const std::string &name, std::string &value, int &status)
{
    // Expects that is_option has already matched this argument against `name`, so anything longer
    // than the name must be the "=" form.
    std::string arg = argv[i];
    if (arg.size() > name.size()) {
        // Skips the name and the "=". "--type=" therefore gives an empty value and still counts as
        // having one; whether that is acceptable is left to the caller.
        value = arg.substr(name.size() + 1);
        return true;
    }
    if (i + 1 < argc) {
        // Takes the next argument whatever it looks like, so in `--type --json` the pattern is
        // "--json". Moving `i`, the caller's loop index, keeps the value from being read again as
        // an argument.
        value = argv[++i];
        return true;
    }
    status = usage_error("option " + name + " needs a value");
    return false;
}

// True for both spellings that option_value can read, the bare name and the name with "=".
bool is_option(const std::string &arg, const std::string &name)
{
    // Comparing one character past the name makes the "=" part of the match. "--named-parts" is
    // not taken for "--name", since its first seven characters are "--named" and not "--name=".
    return arg == name || arg.compare(0, name.size() + 1, name + "=") == 0;
}

// `dovra pending [--json] [--clear [--older-than AGE] [ID...]] [--finish [-o DIR]]`.
int parse_pending(int argc, char **argv, Options &options)
{
    // Returns -1 when the command may run, otherwise the exit status to end with. The loop only
    // collects what was given; which options go together is checked after it, so their order on
    // the command line does not matter.
    options.pending = true;
    // out_given records that -o appeared, which the directory itself could not tell if the user
    // named the default one.
    bool out_given = false, options_done = false;
    for (int i = 2; i < argc; i++) {
        std::string arg = argv[i];
        // Filled in by option_value when it fails; it is not read otherwise.
        int status = -1;
        std::string value;
        // The size test also protects arg[0] from an empty argument. A lone "-" and whatever
        // follows "--" are collected here as well; for this command these are the IDs to clear.
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            options.inputs.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--jsonl") {
            options.jsonl = true;
        } else if (arg == "--clear") {
            options.clear = true;
        } else if (arg == "--finish") {
            options.finish = true;
        } else if (is_option(arg, "--older-than")) {
            if (!option_value(argc, argv, i, "--older-than", value, status))
                return status;
            // take_age writes older_than only on success and never a negative number, so a value
            // of 0 or more means further down that the option was given.
            if (!take_age(value, &options.older_than))
                return usage_error("--older-than takes an age such as 30s, 15m, 12h or 7d, not '" + value + "'");
        } else if (arg == "-o" || arg == "--output") {
            // Checked before the index moves, so argv is not read past its last argument.
            if (i + 1 == argc)
                return usage_error("option " + arg + " needs a directory");
            options.out_dir = argv[++i];
            out_given = true;
        } else if (arg.compare(0, 9, "--output=") == 0) {
            options.out_dir = arg.substr(9);
            out_given = true;
        } else if (arg.compare(0, 2, "-o") == 0) {
            // The attached form, "-oDIR". It has to come after the test for a bare "-o", which
            // would otherwise match here and give an empty directory.
            options.out_dir = arg.substr(2);
            out_given = true;
        } else if (arg == "-h" || arg == "--help") {
            return print_help();
        } else {
            return usage_error("unknown argument '" + arg + "' for pending");
        }
    }
    if (options.clear && options.finish)
        return usage_error("pending takes --clear or --finish, not both");
    // A negative older_than stands for "not given", so even an age of 0 is refused without
    // --clear. If an ID was given too, the message names the first ID: `dovra pending abc` reports
    // 'abc' as an unknown argument.
    if (!options.clear && (options.older_than >= 0 || !options.inputs.empty()))
        return usage_error(options.inputs.empty() ? "--older-than goes with --clear"
                                                  : "unknown argument '" + options.inputs[0] + "' for pending");
    if (options.clear && options.json)
        return usage_error("--json does not go with --clear");
    // Refuses --jsonl with --clear too, because --clear and --finish together have been turned
    // away above.
    if (options.jsonl && !options.finish)
        return usage_error("--jsonl goes with --finish");
    if (!options.finish && out_given)
        return usage_error("-o goes with --finish");
    // Reached with an empty name after "--output=" or an empty argument to -o.
    if (options.out_dir.empty())
        return usage_error("the output directory is empty");
    return -1;
}

} // namespace

// Fills `options` and returns -1 when the command should run; any other result is the exit status
// to end with, 0 after the help or version and 2 after a usage error. In that case `options` may
// be half filled and should not be acted on.
int parse_args(int argc, char **argv, Options &options)
{
    if (argc < 2)
        return usage_error("no command given");
    std::string command = argv[1];
    if (command == "-h" || command == "--help")
        return print_help();
    if (command == "--version")
        return print_version();
    // Handed over whole, since pending has a parser with its own, smaller set of options; nothing
    // below applies to it.
    if (command == "pending")
        return parse_pending(argc, argv, options);
    if (command != "extract" && command != "list" && command != "cat")
        return usage_error("unknown command '" + command + "'");
    // cat counts as a kind of list, so the tests of options.list below refuse it the options that
    // belong to extract. A refused option falls through the chain to the "unknown option" error at
    // its end.
    options.list = command == "list" || command == "cat";
    options.cat = command == "cat";

    bool options_done = false;
    for (int i = 2; i < argc; i++) {
        std::string arg = argv[i];
        // A lone "-" is shorter than two characters and so is kept as an input, the name for
        // standard input. After "--" a file whose name begins with "-" can be given.
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            options.inputs.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (!options.list && (arg == "-o" || arg == "--output")) {
            if (i + 1 == argc)
                return usage_error("option " + arg + " needs a directory");
            options.out_dir = argv[++i];
        } else if (!options.list && arg.compare(0, 9, "--output=") == 0) {
            options.out_dir = arg.substr(9);
        } else if (!options.list && arg.compare(0, 2, "-o") == 0) {
            // Comes after the exact "-o" for the same reason as in parse_pending. Since "--output"
            // begins with two dashes, it cannot match this prefix.
            options.out_dir = arg.substr(2);
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--jsonl") {
            options.jsonl = true;
        } else if (!options.list && (arg == "-q" || arg == "--quiet")) {
            options.quiet = true;
        } else if (arg == "-v" || arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "-a" || arg == "--attachments-only") {
            // This is the member behind -a and --attachments-only; options.attachments_only is a
            // different one, set by --named-parts.
            options.choice.attachments = true;
        } else if (arg == "--named-parts") {
            options.attachments_only = true;
        } else if (is_option(arg, "--parts") || is_option(arg, "--type") || is_option(arg, "--name")) {
            // Cuts the argument at its "=", if there is one; without it find gives npos and the
            // whole argument is kept. What remains is exactly one of the three names, which the
            // tests below rely on.
            std::string option = arg.substr(0, arg.find('='));
            int status = -1;
            std::string value;
            if (!option_value(argc, argv, i, option, value, status))
                return status;
            if (option == "--parts" && !take_part_list(value, options.choice.parts))
                return usage_error("--parts takes part numbers such as 1,2.1, not '" + value + "'");
            // Patterns pile up when the option is repeated, and are not checked here: an empty one
            // is stored as given.
            if (option == "--type")
                options.choice.types.push_back(value);
            if (option == "--name")
                options.choice.names.push_back(value);
        } else if (!options.list && arg == "--overwrite") {
            // Shares one setting with --skip-existing, so if both are given the later one wins.
            options.names = NamePolicy::overwrite;
        } else if (!options.list && arg == "--skip-existing") {
            options.names = NamePolicy::skip;
        } else if (!options.list && arg == "--folder-per-message") {
            options.folder_per_message = true;
        } else if (arg == "--dot-names") {
            options.dot_names = true;
        } else if (arg == "--portable-names") {
            options.portable_names = true;
        } else if (arg == "--raw-names") {
            options.raw_names = true;
        } else if (arg == "--keep-crlf") {
            options.keep_crlf = true;
        } else if (arg == "--text-lf") {
            options.text_lf = true;
        } else if (arg == "--keep-tnef") {
            options.keep_tnef = true;
        } else if (arg == "--no-decode" || arg.compare(0, 12, "--no-decode=") == 0) {
            std::string list;
            // "--no-decode" has 11 characters, so anything longer has its "=" at index 11 and the
            // list from index 12. An empty list is caught by take_no_decode.
            if (arg.size() > 11) {
                list = arg.substr(12);
            } else if (i + 1 < argc) {
                list = argv[++i];
            } else {
                return usage_error("option --no-decode needs a list of formats");
            }
            if (!take_no_decode(list, options))
                return usage_error("--no-decode takes uuencode, yenc, binhex and tnef, not '" + list + "'");
        } else if (!options.list && is_option(arg, "--pending-max-bytes")) {
            int status = -1;
            std::string value;
            if (!option_value(argc, argv, i, "--pending-max-bytes", value, status))
                return status;
            if (!take_size(value, &options.pending_max_bytes))
                return usage_error("--pending-max-bytes takes a size such as 500M or 2G, not '" + value + "'");
        } else if (!options.list && is_option(arg, "--pending-max-count")) {
            int status = -1;
            std::string value;
            // Read as 64 bits so that a number too large for the 32-bit setting is seen before the
            // cast below could cut it down: 4294967295 is accepted, 4294967296 refused.
            uint64_t count = 0;
            if (!option_value(argc, argv, i, "--pending-max-count", value, status))
                return status;
            // The digit check rules out the suffixes take_size would allow, so "1K" is not a
            // count. An empty value passes that check and is refused by take_size.
            if (value.find_first_not_of("0123456789") != std::string::npos || !take_size(value, &count)
                || count > UINT32_MAX)
                return usage_error("--pending-max-count takes a number of collections, not '" + value + "'");
            options.pending_max_count = static_cast<uint32_t>(count);
        } else if (arg == "-h" || arg == "--help") {
            return print_help();
        } else if (arg == "--version") {
            return print_version();
        } else if (jobs_is_option(arg)) {
            // The answer is the text of the problem, empty when the option was taken. There is no
            // test of options.list here, so list takes these options as well; cat turns down a job
            // count further on.
            std::string problem = jobs_take_option(argc, argv, i, options.jobs);
            if (!problem.empty())
                return usage_error(problem);
        } else {
            return usage_error("unknown option '" + arg + "'");
        }
    }
    if (options.out_dir.empty())
        return usage_error("the output directory is empty");
    // Finished separately because the second argument of cat is a part number and not an input.
    // Returning from this block also means that cat needs its input named and never falls back to
    // standard input.
    if (options.cat) {
        if (options.inputs.size() != 2)
            return usage_error("cat takes one input and one part number");
        // A fresh list, so that the count of parts covers this argument alone and not what a
        // --parts option added.
        std::vector<std::string> part;
        if (!take_part_list(options.inputs[1], part) || part.size() != 1)
            return usage_error("cat takes a part number such as 2.1, not '" + options.inputs[1] + "'");
        // Replaces the parts chosen by any --parts option given along with cat.
        options.choice.parts = part;
        options.choice.exact_parts = true;
        // Drops the part number, leaving the message input as the sole entry.
        options.inputs.pop_back();
        if (options.json || options.jsonl)
            return usage_error("--json and --jsonl do not go with cat");
        if (options.jobs.count)
            return usage_error("-j does not go with cat");
        return -1;
    }
    if (options.json && options.jsonl)
        return usage_error("--json and --jsonl do not go together");
    if (options.inputs.empty()) {
        // Nothing given and nothing piped in: say how, instead of waiting.
        if (platform_stdin_is_terminal())
            return usage_error("no input given (and standard input is a terminal)");
        // From here on, input piped in without a name is the same as an explicit "-".
        options.inputs.push_back("-");
    }
    return -1;
}
