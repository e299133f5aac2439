/*
 * Forwards two application notifications to plain callbacks that take no argument, registering
 * both under the same owner.
 */
#include "QuorUtils/Timers/AppStateObservation.hpp"

#include "core/NotificationCenter.hpp"

namespace QuorUtils {

// Both functions must hold a target: they are called unchecked, and calling an empty std::function
// throws std::bad_function_call.
void observeAppState(const void* owner, std::function<void()> willEnterForeground,
                     std::function<void()> didEnterBackground) {
    auto& center = core::NotificationCenter::defaultCenter();
    center.addObserver(
        core::UIApplicationWillEnterForegroundNotification, nullptr,
        [handler = std::move(willEnterForeground)](const core::Notification&) { handler(); }, owner);
    center.addObserver(
        core::UIApplicationDidEnterBackgroundNotification, nullptr,
        [handler = std::move(didEnterBackground)](const core::Notification&) { handler(); }, owner);
}

} // namespace QuorUtils
