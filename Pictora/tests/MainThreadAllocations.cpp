// The test program's operator new, over malloc, so that a test can count what the main
// thread allocates. Its deletes are replaced too: each block goes back the way it came.

#include "MainThreadAllocations.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

#include <sys/syscall.h>
#include <unistd.h>

namespace {
std::atomic<std::size_t> threshold{0};
std::atomic<int> counted{0};

void note(std::size_t size) {
    const std::size_t at = threshold.load(std::memory_order_relaxed);
    if (at != 0 && size >= at && ::syscall(SYS_gettid) == ::getpid())
        counted.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

namespace alloctest {
LargeMainThreadBlocks::LargeMainThreadBlocks(std::size_t bytes) {
    counted = 0;
    threshold = bytes;
}
LargeMainThreadBlocks::~LargeMainThreadBlocks() { threshold = 0; }
int LargeMainThreadBlocks::count() const { return counted; }
} // namespace alloctest

void* operator new(std::size_t size) {
    note(size);
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    note(size);
    return std::malloc(size ? size : 1);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
