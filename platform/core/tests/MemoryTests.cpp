#include "core/Memory.hpp"
#include "core/testing/ResidentMemory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <sys/resource.h>

namespace {

// Through a pointer the compiler cannot see through, so the blocks are really made.
void* (*volatile allocate)(std::size_t) = std::malloc;

void* touched(std::size_t size) {
    void* p = allocate(size);
    std::memset(p, 1, size);
    return p;
}

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

} // namespace

TEST(Memory, APictureFreedAfterALargerOneGoesBackToTheSystem) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator stands in for the system one whose pages this measures";
#endif
    core::returnLargeBlocksWhenFreed();
    // A large picture comes and goes: the allocator would now serve smaller ones from its heap.
    std::free(touched(24 << 20));
    const std::size_t before = core::testing::residentBytes();
    void* picture = touched(3 << 20);
    EXPECT_GT(core::testing::residentBytes(), before + (2 << 20));
    std::free(picture);
    EXPECT_LT(core::testing::residentBytes(), before + (1 << 20));
}

TEST(Memory, AFramesSmallerPicturesReuseTheHeapsPagesOnTheNextFrame) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator stands in for the system one whose pages this measures";
#endif
    core::returnLargeBlocksWhenFreed();
    // Three pictures just under the size that gets pages of its own, made and freed like a frame's.
    const auto frame = [] {
        void* a = touched(900 << 10);
        void* b = touched(900 << 10);
        void* c = touched(900 << 10);
        std::free(c);
        std::free(b);
        std::free(a);
    };
    frame();
    const long before = minorFaults();
    frame();
    // Given back to the system, their 675 pages would each fault again.
    EXPECT_LT(minorFaults() - before, 64);
}
