#pragma once

#include <algorithm>
#include <thread>
#include <vector>

namespace gfx::detail {

int workerCount();

// Runs body(begin, end) over [0, count) split into contiguous chunks, one per
// thread; small jobs run on the caller's thread.
template <class F>
void parallelFor(int count, long long workPerItem, F&& body) {
    const long long total = static_cast<long long>(count) * workPerItem;
    int threads = std::min(workerCount(), count);
    if (total < 200'000 || threads <= 1) {
        body(0, count);
        return;
    }
    std::vector<std::jthread> pool;
    pool.reserve(threads - 1);
    const int chunk = (count + threads - 1) / threads;
    for (int t = 1; t < threads; ++t) {
        int b = t * chunk, e = std::min(count, b + chunk);
        if (b >= e) break;
        pool.emplace_back([&body, b, e] { body(b, e); });
    }
    body(0, std::min(count, chunk));
}

}  // namespace gfx::detail
