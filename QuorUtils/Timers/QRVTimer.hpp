#pragma once

#include "QuorUtils/Timers/BackgroundAwareTimer.hpp"

namespace QuorUtils {

// A repeating timer on the main run loop that stops while the application is
// in the background and starts again, without an immediate tick, when it
// returns. Use on the main thread. Destroying it stops it.
class QRVTimer : public BackgroundAwareTimer {
public:
    QRVTimer(std::function<void()> tickHandler, double timeInterval)
        : BackgroundAwareTimer(true, false, std::move(tickHandler), timeInterval) {}

    using BackgroundAwareTimer::elapsedTime;
    using BackgroundAwareTimer::isRunning;
};

} // namespace QuorUtils
