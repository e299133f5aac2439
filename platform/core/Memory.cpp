#include "core/Memory.hpp"

#include <malloc.h>

namespace core {

void returnLargeBlocksWhenFreed() {
    // A picture of a megabyte or more (about 512x512 pixels) has pages of its own.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // Fixing that size also fixes how much free space the heap's top may keep at the
    // allocator's 128 KB, below what one frame's smaller pictures take and give back:
    // each frame would grow the heap anew and fault in every page again.
    ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
}

} // namespace core
