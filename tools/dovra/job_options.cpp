// The options of extract -j N and list -j N, and the command line that
// starts a worker.
#include "jobs.h"

#include "embed/embed.h"

#include <cstdint>
#include <cstring>

namespace {

// Windows waits on at most 64 handles at once.
constexpr unsigned JOBS_MAX = 64;

// "45", "30s", "15m", "2h": seconds.
bool take_seconds(const std::string &text, long long *seconds)
{
    std::string digits = text;
    long long unit = 1;
    if (!digits.empty() && (digits.back() == 's' || digits.back() == 'm' || digits.back() == 'h')) {
        unit = digits.back() == 'h' ? 3600 : digits.back() == 'm' ? 60 : 1;
        digits.pop_back();
    }
    // Nine digits at most keep std::stoll from throwing and the product in range: 999999999h is
    // about 3.6e12 seconds. "15m" leaves "15" and a unit of 60, so 900.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *seconds = std::stoll(digits) * unit;
    return true;
}

// "512", "64K", "200M", "2G": bytes.
bool take_bytes(const std::string &text, uint64_t *bytes)
{
    std::string digits = text;
    int shift = 0;
    if (!digits.empty() && std::strchr("KkMmGg", digits.back())) {
        char u = static_cast<char>(digits.back() | 0x20);
        shift = u == 'k' ? 10 : u == 'm' ? 20 : 30;
        digits.pop_back();
    }
    if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    uint64_t value = std::stoull(digits);
    // Checked before the shift, which would drop high bits unnoticed: with G the largest number
    // let through is 17179869183. "64K" gives 64 << 10, or 65536.
    if (value > UINT64_MAX >> shift)
        return false;
    *bytes = value << shift;
    return true;
}

// At most three digits, so std::stoul cannot overflow on a text that passes. Zero passes here and
// is refused by the range check in jobs_take_option.
bool is_count(const char *text)
{
    return *text && std::strlen(text) <= 3 && std::strspn(text, "0123456789") == std::strlen(text);
}

// The workers when -j gives no number: as many as there are processors,
// up to 8 (see tools/dovra/README.md, "Workers").
unsigned default_count()
{
    unsigned cores = platform_cores();
    return cores < 8 ? cores : 8;
}

} // namespace

bool jobs_is_option(const std::string &arg)
{
    for (const char *name : {"--jobs", "--timeout", "--max-memory"})
        if (arg == name || arg.compare(0, std::strlen(name) + 1, std::string(name) + "=") == 0)
            return true;
    // Anything that starts with "-j" is claimed, so "-jx" reaches jobs_take_option and gets its
    // message about the number.
    return arg.compare(0, 2, "-j") == 0 || arg == "--worker";
}

// Returns an empty string on success, else the message. `i` moves only when the value was the next
// argument, and is then left on that value.
std::string jobs_take_option(int argc, char **argv, int &i, JobOptions &options)
{
    std::string arg = argv[i];
    if (arg == "--worker") {
        options.worker = true;
        return {};
    }
    std::string name = arg.compare(0, 2, "-j") == 0 ? "-j" : arg.substr(0, arg.find('='));
    std::string value;
    // The value may be attached ("-j4"), follow '=' ("--jobs=4") or be the next argument. A bare
    // -j takes the next one only when it looks like a count, so "-j mail.eml" leaves the file name
    // alone and uses the default count.
    bool given = true;
    if (name == "-j" && arg.size() > 2)
        value = arg.substr(2);
    else if (arg.size() > name.size())
        value = arg.substr(name.size() + 1);
    else if (i + 1 < argc && (name != "-j" || is_count(argv[i + 1])))
        value = argv[++i];
    else
        given = false;
    if (name == "-j" || name == "--jobs") {
        if (!given && name == "-j") {
            options.count = default_count();
            return {};
        }
        if (!is_count(value.c_str()) || std::stoul(value) < 1 || std::stoul(value) > JOBS_MAX)
            return name + " takes a number of workers from 1 to " + std::to_string(JOBS_MAX) + ", not '" + value + "'";
        options.count = static_cast<unsigned>(std::stoul(value));
        return {};
    }
    if (!given)
        return "option " + name + " needs a value";
    if (name == "--timeout" && !take_seconds(value, &options.timeout))
        return "--timeout takes seconds such as 60, 90s or 5m (0: none), not '" + value + "'";
    if (name == "--max-memory" && !take_bytes(value, &options.max_memory))
        return "--max-memory takes a size such as 512M or 2G (0: none), not '" + value + "'";
    return {};
}

// --worker goes right after the subcommand, and the parent's other arguments follow unchanged, so
// the worker sees the same options. argc must be at least 2, since argv[1] is read in every case.
std::vector<std::string> jobs_worker_argv(int argc, char **argv)
{
    std::vector<std::string> args = {platform_self_path(argv[0]), argv[1], "--worker"};
    for (int i = 2; i < argc; i++)
        args.push_back(argv[i]);
    return args;
}

