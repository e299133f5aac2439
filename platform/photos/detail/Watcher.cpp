#include "photos/detail/Watcher.hpp"

#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace photos::detail {

namespace {
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
}

struct FolderWatcher::Impl {
    std::filesystem::path root;
    std::function<void()> changed;
    int inotify = -1;
    int wake = -1;
    std::map<int, std::filesystem::path> watches;
    std::thread thread;

    void add(const std::filesystem::path& dir) {
        int wd = inotify_add_watch(inotify, dir.c_str(), kMask);
        if (wd >= 0)
            watches[wd] = dir;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            auto name = it->path().filename().string();
            // Symlinked folders are not followed (the scan does not follow them either).
            if (!name.empty() && name[0] != '.' && it->is_directory(ec) && !it->is_symlink(ec))
                add(it->path());
        }
    }

    void run() {
        alignas(inotify_event) char buffer[16384];
        pollfd fds[2] = {{inotify, POLLIN, 0}, {wake, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents)
                return;
            bool relevant = false;
            for (;;) {
                ssize_t n = ::read(inotify, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                for (char* p = buffer; p < buffer + n;) {
                    auto* event = reinterpret_cast<inotify_event*>(p);
                    p += sizeof(inotify_event) + event->len;
                    std::string name = event->len ? event->name : "";
                    auto dir = watches.find(event->wd);
                    if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) &&
                        dir != watches.end() && !name.empty() && name[0] != '.')
                        add(dir->second / name);
                    if (event->mask & IN_IGNORED) {
                        watches.erase(event->wd);
                        continue;
                    }
                    // The library's own hidden files (index, temporaries) count
                    // only when the index is replaced.
                    if (!name.empty() && name[0] == '.' && name != ".pictora-library.json")
                        continue;
                    relevant = true;
                }
            }
            if (relevant && changed)
                changed();
        }
    }
};

FolderWatcher::FolderWatcher(std::filesystem::path root, std::function<void()> changed)
    : impl_(std::make_unique<Impl>()) {
    impl_->root = std::move(root);
    impl_->changed = std::move(changed);
    impl_->inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    impl_->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl_->inotify < 0 || impl_->wake < 0)
        return;
    impl_->add(impl_->root);
    if (impl_->watches.empty())
        return;
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

FolderWatcher::~FolderWatcher() {
    if (impl_->thread.joinable()) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(impl_->wake, &one, sizeof one);
        impl_->thread.join();
    }
    if (impl_->inotify >= 0)
        ::close(impl_->inotify);
    if (impl_->wake >= 0)
        ::close(impl_->wake);
}

bool FolderWatcher::isWatching() const {
    return impl_->thread.joinable();
}

} // namespace photos::detail
