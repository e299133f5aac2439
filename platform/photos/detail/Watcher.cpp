#include "photos/detail/Watcher.hpp"

#include "ui/GLibLoopThread.hpp"

#include <gio/gio.h>

#include <map>
#include <string>
#include <thread>

namespace photos::detail {

namespace {

// The library's own hidden files (index, temporaries) count only when the
// index is replaced.
bool relevantName(const std::string& name) {
    return name.empty() || name[0] != '.' || name == ".pictora-library.json";
}

std::string baseName(GFile* file) {
    if (!file)
        return {};
    char* name = g_file_get_basename(file);
    std::string out = name ? name : "";
    g_free(name);
    return out;
}

// Runs in the loop, so a quit asked before the loop runs is not lost.
void quitLater(GMainContext* context, GMainLoop* loop) {
    g_main_context_invoke(
        context,
        [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop);
}

} // namespace

// One GLib file monitor per folder of the tree (a monitor sees one folder's
// entries), on a GLib loop of its own thread. Folders that appear get one.
struct FolderWatcher::Impl {
    std::filesystem::path root;
    std::function<void()> changed;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::map<std::string, GFileMonitor*> monitors;
    std::thread thread;

    // On the loop's thread.
    void add(const std::filesystem::path& dir) {
        if (monitors.count(dir.string()))
            return;
        GFile* file = g_file_new_for_path(dir.c_str());
        GError* error = nullptr;
        GFileMonitor* monitor = g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
        g_object_unref(file);
        if (!monitor) {
            g_clear_error(&error);
            return;
        }
        g_signal_connect(monitor, "changed", G_CALLBACK(&Impl::onChanged), this);
        monitors[dir.string()] = monitor;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            auto name = it->path().filename().string();
            // Symlinked folders are not followed (the scan does not follow them either).
            if (!name.empty() && name[0] != '.' && it->is_directory(ec) && !it->is_symlink(ec))
                add(it->path());
        }
    }

    void remove(const std::string& dir) {
        for (auto it = monitors.begin(); it != monitors.end();) {
            if (it->first == dir || it->first.starts_with(dir + "/")) {
                g_file_monitor_cancel(it->second);
                g_object_unref(it->second);
                it = monitors.erase(it);
            } else {
                ++it;
            }
        }
    }

    static void onChanged(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // Content still being written counts once it is done.
        if (event == G_FILE_MONITOR_EVENT_CHANGED || event == G_FILE_MONITOR_EVENT_PRE_UNMOUNT)
            return;
        GFile* arrived = event == G_FILE_MONITOR_EVENT_RENAMED ? other : file;
        const auto name = baseName(arrived);
        if ((event == G_FILE_MONITOR_EVENT_CREATED || event == G_FILE_MONITOR_EVENT_MOVED_IN ||
             event == G_FILE_MONITOR_EVENT_RENAMED) &&
            !name.empty() && name[0] != '.' &&
            g_file_query_file_type(arrived, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr) == G_FILE_TYPE_DIRECTORY) {
            char* path = g_file_get_path(arrived);
            if (path)
                self->add(path);
            g_free(path);
        }
        if (event == G_FILE_MONITOR_EVENT_DELETED || event == G_FILE_MONITOR_EVENT_MOVED_OUT ||
            event == G_FILE_MONITOR_EVENT_RENAMED) {
            char* path = g_file_get_path(file);
            if (path)
                self->remove(path);
            g_free(path);
        }
        if (!relevantName(baseName(file)) && !relevantName(name))
            return;
        if (self->changed)
            self->changed();
    }
};

FolderWatcher::FolderWatcher(std::filesystem::path root, std::function<void()> changed)
    : impl_(std::make_unique<Impl>()) {
    impl_->root = std::move(root);
    impl_->changed = std::move(changed);
    impl_->context = g_main_context_new();
    impl_->loop = g_main_loop_new(impl_->context, FALSE);
    auto* impl = impl_.get();
    // Monitors report on the context that was the thread's default when they were made.
    impl_->thread = ui::startLoopThread(
        impl_->context, impl_->loop, [impl] { impl->add(impl->root); },
        [impl] {
            for (auto& [_, monitor] : impl->monitors) {
                g_file_monitor_cancel(monitor);
                g_object_unref(monitor);
            }
            impl->monitors.clear();
        });
    if (impl_->monitors.empty()) {
        quitLater(impl_->context, impl_->loop);
        impl_->thread.join();
    }
}

FolderWatcher::~FolderWatcher() {
    if (impl_->thread.joinable()) {
        quitLater(impl_->context, impl_->loop);
        impl_->thread.join();
    }
    g_main_loop_unref(impl_->loop);
    g_main_context_unref(impl_->context);
}

bool FolderWatcher::isWatching() const { return impl_->thread.joinable(); }

} // namespace photos::detail
