/*
 * Keeps one process-wide set of hosts behind a mutex; readers get a copy, so a later replacement
 * does not change what they hold.
 */
#include "QuorAnalytics/Support/ServiceHosts.hpp"

#include <mutex>

namespace QuorAnalytics {

namespace {

std::mutex& mutex() {
    static std::mutex m;
    return m;
}

ServiceHosts& stored() {
    static ServiceHosts hosts;
    return hosts;
}

} // namespace

ServiceHosts ServiceHosts::current() {
    std::lock_guard lock(mutex());
    return stored();
}

void ServiceHosts::setCurrent(ServiceHosts hosts) {
    std::lock_guard lock(mutex());
    stored() = std::move(hosts);
}

} // namespace QuorAnalytics
