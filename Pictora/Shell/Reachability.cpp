/*
 * Makes a new monitor for each call, so no earlier answer is reused.
 */
#include "Pictora/Shell/Reachability.hpp"

#include "net/Reachability.hpp"

namespace Pictora {

bool Reachability::isConnectedToNetwork() {
    auto monitor = net::Reachability::make();
    return monitor && monitor->isReachable();
}

} // namespace Pictora
