#pragma once

#include "QuorUtils/Timers/BackgroundAwareTimer.hpp"

namespace Pictora {

// The application's repeating timer on the main run loop. When made with
// observesAppState it stops while the application is in the background and,
// on return, ticks at once and then every interval. Use on the main thread.
// Destroying it stops it.
class QRVTimer : public QuorUtils::BackgroundAwareTimer {
public:
    QRVTimer(bool observesAppState, std::function<void()> tickHandler, double timeInterval)
        : BackgroundAwareTimer(observesAppState, true, std::move(tickHandler), timeInterval) {}
    // A system timer is scheduled (the job client's watchdogs ask).
    using BackgroundAwareTimer::isRunning;
};

} // namespace Pictora
