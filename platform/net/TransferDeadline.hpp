#pragma once

#include <optional>

namespace net {

// A deadline every transfer and WebSocket message of the process meets
// whatever its own configuration allows: for tests of clients that keep their
// session to themselves, against a local server that trickles. nullopt lifts it.
struct TransferDeadline {
    double seconds = 30;
    double minimumBytesPerSecond = 16 * 1024;
    // Request time-outs (silence allowed) are multiplied by this, so a test
    // sees a time-out of many seconds end in a fraction of them.
    double timeoutScale = 1;
};
void limitProcessTransferDeadline(std::optional<TransferDeadline> limit);
std::optional<TransferDeadline> processTransferDeadline();

// Holds a process deadline while it lives.
class ScopedTransferDeadline {
public:
    explicit ScopedTransferDeadline(TransferDeadline limit) { limitProcessTransferDeadline(limit); }
    ~ScopedTransferDeadline() { limitProcessTransferDeadline(std::nullopt); }
    ScopedTransferDeadline(const ScopedTransferDeadline&) = delete;
    ScopedTransferDeadline& operator=(const ScopedTransferDeadline&) = delete;
};

} // namespace net
