/*
 * Counts messages, files and bytes and shows them on one line rewritten in place. The counting
 * calls go through tick(), which lets draw() run only once its deadline has passed, while
 * restore() draws regardless. draw() and clear() share width_ and shown_, which record what is on
 * the screen.
 */
#include "progress.h"

#include "embed/embed.h"

#include <cstdio>
#include <string>

namespace {

constexpr auto FIRST_DRAW = std::chrono::milliseconds(500);
constexpr auto INTERVAL = std::chrono::milliseconds(250);

} // namespace

Progress::Progress() : enabled_(platform_stderr_is_terminal())
{
    start_ = std::chrono::steady_clock::now();
    next_draw_ = start_ + FIRST_DRAW;
}

void Progress::tick()
{
    if (!enabled_)
        return;
    auto now = std::chrono::steady_clock::now();
    if (now < next_draw_)
        return;
    // Counted from now, not from the old deadline, so a long pause brings no burst of redraws.
    next_draw_ = now + INTERVAL;
    draw();
}

void Progress::draw()
{
    char megabytes[32];
    std::snprintf(megabytes, sizeof megabytes, "%.1f", static_cast<double>(bytes_) / 1e6);
    std::string text = "dovra: " + std::to_string(messages_) + " messages read, " + std::to_string(files_)
                       + " files written, " + megabytes + " MB";
    if (total_ > 0) {
        // Capped so that the percentage stays within 100 and the unsigned total_ - done below
        // can't wrap.
        uint64_t done = bytes_ < total_ ? bytes_ : total_;
        char known[96];
        std::snprintf(known, sizeof known, " of %.1f MB, %d%%", static_cast<double>(total_) / 1e6,
                      static_cast<int>(done * 100 / total_));
        text += known;
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        if (elapsed >= 1 && done > 0) {
            // 30 of 120 MB in 10 seconds leaves 10 * 90 / 30 = 30, shown as "0:30 left".
            long long left = static_cast<long long>(elapsed * static_cast<double>(total_ - done) / static_cast<double>(done) + 0.5);
            std::snprintf(known, sizeof known, ", %lld:%02lld left", left / 60, left % 60);
            text += known;
        }
    }
    size_t len = text.size();
    std::string line = "\r" + text;
    // Spaces cover the tail of a longer line drawn before.
    if (len < width_)
        line.append(width_ - len, ' ');
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    width_ = len;
    shown_ = true;
}

bool Progress::clear()
{
    if (!shown_)
        return false;
    std::string line = "\r";
    line.append(width_, ' ');
    line += '\r';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    shown_ = false;
    width_ = 0;
    return true;
}
