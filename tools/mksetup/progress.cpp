#include "tools/mksetup/progress.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace mksetup
{
namespace
{
// The line is redrawn at most this often.
const double kRedrawSeconds = 0.1;
const int kBarWidth = 24;
} // namespace

std::string FormatBytes(double bytes)
{
    char text[32];
    if (bytes >= 1e9)
        std::snprintf(text, sizeof text, "%.2f GB", bytes / 1e9);
    else if (bytes >= 1e6)
        std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    else if (bytes >= 1e3)
        std::snprintf(text, sizeof text, "%.1f kB", bytes / 1e3);
    else
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    return text;
}

std::string FormatPercent(double part, double whole)
{
    if (whole <= 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", part * 100 / whole);
    return text;
}

bool ErrorIsTerminal()
{
    return isatty(fileno(stderr)) != 0;
}

ProgressLine::ProgressLine(const char* label, uint64_t total, bool enabled)
    : label_(label), total_(total), enabled_(enabled && ErrorIsTerminal())
{
}

void ProgressLine::Show(uint64_t done)
{
    if (!enabled_)
        return;
    double seconds = clock_.Seconds();
    if (lastShown_ >= 0 && seconds - lastShown_ < kRedrawSeconds && done < total_)
        return;
    lastShown_ = seconds;
    int percent = total_ ? (int)(done * 100 / total_) : 100;
    int filled = percent * kBarWidth / 100;
    std::string bar =
        std::string((size_t)filled, '#') + std::string((size_t)(kBarWidth - filled), '.');
    std::fprintf(stderr, "\r%-10s [%s] %3d%%  %s of %s  %s/s   ", label_, bar.c_str(), percent,
                 FormatBytes((double)done).c_str(), FormatBytes((double)total_).c_str(),
                 FormatBytes(seconds > 0 ? (double)done / seconds : 0).c_str());
    std::fflush(stderr);
    shown_ = true;
}

void ProgressLine::Finish()
{
    if (shown_)
        std::fprintf(stderr, "\r%*s\r", 79, "");
    shown_ = false;
}

} // namespace mksetup
