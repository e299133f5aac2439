#pragma once

#include <cstddef>

namespace alloctest {

// Counts the blocks of at least `bytes` that the main thread asks operator new for,
// from construction on: a copy of a payload made on the main queue shows as one.
class LargeMainThreadBlocks {
public:
    explicit LargeMainThreadBlocks(std::size_t bytes);
    ~LargeMainThreadBlocks();
    LargeMainThreadBlocks(const LargeMainThreadBlocks&) = delete;
    LargeMainThreadBlocks& operator=(const LargeMainThreadBlocks&) = delete;
    int count() const;
};

} // namespace alloctest
