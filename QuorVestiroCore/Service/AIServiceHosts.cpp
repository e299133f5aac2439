/*
 * Keeps one set of service hosts for the whole process behind a mutex. Readers get a full copy
 * made under the lock, so a later replacement leaves their copy unchanged.
 */
#include "QuorVestiroCore/Service/AIServiceHosts.hpp"

#include "core/Bundle.hpp"

#include <mutex>

namespace QuorVestiroCore {

namespace {
std::mutex hostsMutex;
AIServiceHosts& storedHosts() {
    static AIServiceHosts hosts;
    return hosts;
}
} // namespace

AIServiceHosts AIServiceHosts::current() {
    std::lock_guard lock(hostsMutex);
    return storedHosts();
}

void AIServiceHosts::setCurrent(AIServiceHosts hosts) {
    std::lock_guard lock(hostsMutex);
    storedHosts() = std::move(hosts);
}

std::string appIdentifier() {
    return core::Bundle::main().identifier().value_or("");
}

} // namespace QuorVestiroCore
