#pragma once

#include <fstream>
#include <string>

namespace virelo::testing_support {

// AddressSanitizer keeps freed memory in quarantine on purpose, so resident
// memory says nothing about leaks or growth there; the plain build checks it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMemoryIsMeaningful = false;
#else
inline constexpr bool kMemoryIsMeaningful = true;
#endif

// A value of /proc/self/status in kB (Linux).
inline long StatusKb(const std::string& wanted)
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == wanted) {
            status >> value;
            return value;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

// Resident memory of this process in kB.
inline long ResidentKb() { return StatusKb("VmRSS:"); }

// The most resident memory since the start or the last ResetPeakResident:
// what a burst cost even after it was freed.
inline long PeakResidentKb() { return StatusKb("VmHWM:"); }
inline void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace virelo::testing_support
