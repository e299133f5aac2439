#pragma once

#include <functional>

namespace QuorUtils {

// Registers `owner` on the default notification centre for the application's
// return to the foreground and entry into the background, from any sender.
// `removeObserver(owner)` on the same centre drops both.
void observeAppState(const void* owner, std::function<void()> willEnterForeground,
                     std::function<void()> didEnterBackground);

} // namespace QuorUtils
