// The benchmarks' clock.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

// Seconds: processor time on the host (other work on a shared machine does
// not count); wall-clock time under Windows, whose processor times Wine keeps
// in 10 ms steps. Best-of rounds keep the runs that were not interrupted.
inline double Now()
{
#if defined(_WIN32)
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return (double)count.QuadPart / (double)frequency.QuadPart;
#else
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
#endif
}
