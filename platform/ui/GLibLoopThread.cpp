/*
 * Runs a GLib main loop on a thread of its own, holding the caller on a condition variable until
 * the set-up there is done.
 */
#include "ui/GLibLoopThread.hpp"

#include <condition_variable>
#include <mutex>

namespace ui {

std::thread startLoopThread(GMainContext* context, GMainLoop* loop, const std::function<void()>& setUp,
                            std::function<void()> tearDown) {
    std::mutex started;
    std::condition_variable ready;
    bool running = false;
    // `setUp` can stay a reference because the caller waits until it has run; `tearDown` runs
    // after the return, so the thread owns it.
    std::thread thread([context, loop, &setUp, tearDown = std::move(tearDown), &started, &ready, &running] {
        g_main_context_push_thread_default(context);
        setUp();
        {
            std::lock_guard lock(started);
            running = true;
        }
        ready.notify_all();
        g_main_loop_run(loop);
        tearDown();
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
    });
    std::unique_lock lock(started);
    ready.wait(lock, [&] { return running; });
    return thread;
}

}  // namespace ui
