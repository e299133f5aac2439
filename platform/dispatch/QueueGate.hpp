#pragma once

#include "dispatch/DispatchQueue.hpp"

#include <future>
#include <utility>

namespace dispatch::testing {

// For tests: holds a serial queue where its work now ends, so what is given to
// it later waits, until release() or until the gate goes.
class QueueGate {
public:
    explicit QueueGate(const DispatchQueue& queue) {
        queue.async([opened = opened_.get_future().share()] { opened.wait(); });
    }
    ~QueueGate() { release(); }
    QueueGate(const QueueGate&) = delete;
    QueueGate& operator=(const QueueGate&) = delete;
    void release() {
        if (!std::exchange(released_, true))
            opened_.set_value();
    }

private:
    std::promise<void> opened_;
    bool released_ = false;
};

} // namespace dispatch::testing
