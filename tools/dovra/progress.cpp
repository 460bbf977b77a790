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
    next_draw_ = now + INTERVAL;
    draw();
}

void Progress::draw()
{
    char megabytes[32];
    std::snprintf(megabytes, sizeof megabytes, "%.1f", static_cast<double>(bytes_) / 1e6);
    std::string text = "dovra: " + std::to_string(messages_) + " messages read, " + std::to_string(files_)
                       + " files written, " + megabytes + " MB";
    size_t len = text.size();
    std::string line = "\r" + text;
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
