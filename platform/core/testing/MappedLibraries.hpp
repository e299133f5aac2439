#pragma once

// Whether this process has a library mapped whose path holds `name`: for tests of what is
// loaded on first use only.
#include <fstream>
#include <string>

namespace core::testing {

inline bool mapped(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(name) != std::string::npos)
            return true;
    return false;
}

} // namespace core::testing
