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

// Resident memory of this process in kB (Linux).
inline long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

}  // namespace virelo::testing_support
