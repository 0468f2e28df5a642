// The process's peak resident memory (Linux's VmHWM), for tests that check a
// load costs memory in proportion to its file.
#pragma once

#include <fstream>
#include <string>

// Sets the peak back to what is resident now; false where that cannot be done.
inline bool ResetPeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5" << std::flush;
    return static_cast<bool>(clear);
}

// The peak resident memory in kB since the last reset; -1 where it is unknown.
inline long PeakMemoryKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}
