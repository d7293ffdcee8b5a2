// Resident memory of the benchmark process, for peak-memory counters.
#pragma once

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace benchmem {

// A "Name:   123 kB" line of /proc/self/status in KiB; 0 when there is none.
inline long StatusKiB(const std::string& name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name + ":", 0) == 0)
            return std::atol(line.c_str() + name.size() + 1);
    return 0;
}

// Starts a new peak (VmHWM) from the memory resident now; false where the kernel does not offer
// the reset, and PeakRssKiB then gives the process's peak since it started.
inline bool ResetPeakRss()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

// Peak resident memory in KiB since the last reset (or since the process started).
inline long PeakRssKiB()
{
    if (const long kib = StatusKiB("VmHWM"))
        return kib;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

inline long CurrentRssKiB() { return StatusKiB("VmRSS"); }

}  // namespace benchmem
