#include "core/Memory.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace core {

void returnLargeBlocksWhenFreed() {
    // A picture of a megabyte or more (about 512x512 pixels) has pages of its own.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // Fixing that size also fixes how much free space the heap's top may keep at the
    // allocator's 128 KB, below what one frame's smaller pictures take and give back:
    // each frame would grow the heap anew and fault in every page again.
    ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
    // The number of heaps is left to the allocator (a heap per thread, up to eight per
    // processor): with fewer heaps than threads, threads share the main thread's heap, and
    // one below its priority that holds the heap's lock while the machine is busy keeps
    // the main thread waiting for as long as it waits for a processor (hundreds of ms).
}

void faultInPages(void* start, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    auto at = (reinterpret_cast<std::uintptr_t>(start) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(start) + size) / page * page;
    constexpr std::uintptr_t kStep = 1 << 20;
    for (; at < end; at += kStep)
        if (::madvise(reinterpret_cast<void*>(at), std::min(kStep, end - at), MADV_POPULATE_WRITE) != 0)
            return;
#else
    (void)start, (void)size;
#endif
}

} // namespace core
