#include "core/Memory.hpp"

#include <malloc.h>

namespace core {

void returnLargeBlocksWhenFreed() {
    // A picture of a megabyte or more (about 512x512 pixels) has pages of its own.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

} // namespace core
