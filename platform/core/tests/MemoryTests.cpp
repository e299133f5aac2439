#include "core/Memory.hpp"
#include "core/testing/ResidentMemory.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <thread>
#include <vector>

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

TEST(Memory, WorkerThreadsDoNotShareTheMainThreadsHeap) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator stands in for the system one whose heaps this looks at";
#endif
    // A worker below the main thread's priority on the main thread's heap holds its lock while
    // it waits for a processor, and the main thread waits with it. In a process of its own,
    // as the application is: six workers alive at once, each looking at where its block came
    // from (the allocator marks a block of any heap but the main one in its size word).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            core::returnLargeBlocksWhenFreed();
            std::free(allocate(64));
            constexpr int kWorkers = 6;
            std::latch allocated(kWorkers);
            std::vector<std::thread> workers;
            std::vector<int> onMainHeap(kWorkers, 0);
            for (int i = 0; i < kWorkers; ++i)
                workers.emplace_back([&, i] {
                    void* block = allocate(64);
                    constexpr std::size_t kNotMainHeap = 4;
                    onMainHeap[i] = (static_cast<std::size_t*>(block)[-1] & kNotMainHeap) == 0;
                    allocated.arrive_and_wait();
                    std::free(block);
                });
            int shared = 0;
            for (int i = 0; i < kWorkers; ++i) {
                workers[i].join();
                shared += onMainHeap[i];
            }
            std::exit(shared);
        },
        testing::ExitedWithCode(0), "");
}
