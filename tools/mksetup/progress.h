// What mksetup shows while it works: a progress line by bytes on a terminal,
// and the sizes and times of its summaries.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace mksetup
{

// "1.5 MB", "12.0 kB", "17 B".
std::string FormatBytes(double bytes);
// "34.9%"; "-" without a whole.
std::string FormatPercent(double part, double whole);

// Seconds since it was made.
class Stopwatch
{
  public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double Seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

  private:
    std::chrono::steady_clock::time_point start_;
};

// One line on standard error, rewritten in place at most a few times a
// second: "packing    45%  90.1 MB of 200.0 MB  12.3 MB/s". Shown only when
// standard error is a terminal and `enabled`.
class ProgressLine
{
  public:
    ProgressLine(const char* label, uint64_t total, bool enabled);
    ~ProgressLine()
    {
        Finish();
    }
    void Show(uint64_t done);
    // Clears the line.
    void Finish();

  private:
    const char* label_;
    uint64_t total_;
    bool enabled_;
    bool shown_ = false;
    Stopwatch clock_;
    double lastShown_ = -1;
};

// Whether standard error is a terminal.
bool ErrorIsTerminal();

} // namespace mksetup
