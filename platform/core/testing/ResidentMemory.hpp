#pragma once

// The bytes of this process held in memory: for tests of what is given back to the system.
#include <cstddef>
#include <fstream>

#include <unistd.h>

namespace core::testing {

inline std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

} // namespace core::testing
