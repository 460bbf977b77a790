#include "progress.h"

#include "platform/platform.h"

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
    char text[128];
    int n = std::snprintf(text, sizeof text, "dovra: %llu messages read, %llu files written, %.1f MB",
                          static_cast<unsigned long long>(messages_), static_cast<unsigned long long>(files_),
                          static_cast<double>(bytes_) / 1e6);
    size_t len = n < 0 ? 0 : static_cast<size_t>(n);
    std::string line = "\r";
    line.append(text, len);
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
