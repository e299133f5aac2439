#pragma once

#include <glib.h>

#include <functional>
#include <thread>

namespace ui {

// Iterates `context` on a new thread until `loop` quits. `setUp` runs on that
// thread before the call returns; `tearDown` runs there once the loop has
// quit, before the sources it leaves behind are drained.
std::thread startLoopThread(GMainContext* context, GMainLoop* loop, const std::function<void()>& setUp,
                            std::function<void()> tearDown);

}  // namespace ui
