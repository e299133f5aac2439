#pragma once

#include <algorithm>
#include <functional>
#include <memory>

namespace gfx::detail {

int workerCount();

// Runs chunk(0) ... chunk(chunks - 1) on the caller's thread and on threads that stay
// between calls (creating threads for each pass of a resample cost more than the pass on
// small pictures). The caller returns when every chunk is done; calls may nest or come
// from several threads at once.
void runChunks(int chunks, const std::function<void(int)>& chunk);

// Work handed to the same threads without waiting for it. wait() returns once it ran; if no
// thread took it yet, the waiter runs it. A task left unwaited is waited for when dropped.
class Task {
public:
    virtual ~Task() = default;
    virtual void wait() = 0;
};
std::unique_ptr<Task> runAsync(std::function<void()> work);

// Takes one piece of queued pool work and runs it on the caller's thread, so a thread that
// would wait on the pool helps it instead; false when nothing is queued.
bool helpOnce();

// Runs body(begin, end) over [0, count) split into contiguous chunks, one per
// thread; small jobs run on the caller's thread.
template <class F>
void parallelFor(int count, long long workPerItem, F&& body) {
    const long long total = static_cast<long long>(count) * workPerItem;
    const int threads = std::min(workerCount(), count);
    if (total < 200'000 || threads <= 1) {
        body(0, count);
        return;
    }
    const int chunk = (count + threads - 1) / threads;
    const int chunks = (count + chunk - 1) / chunk;
    runChunks(chunks, [&](int k) { body(k * chunk, std::min(count, (k + 1) * chunk)); });
}

}  // namespace gfx::detail
