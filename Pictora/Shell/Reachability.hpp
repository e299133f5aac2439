#pragma once

namespace Pictora {

// The quick network test of the main module.
class Reachability {
public:
    // A snapshot: true when the network can be reached right now. False
    // when the system cannot tell.
    static bool isConnectedToNetwork();
};

} // namespace Pictora
