#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace photos::detail {

// Watches a folder tree with GLib file monitors on a thread of its own and calls
// `changed` there on each change. Hidden names are ignored.
class FolderWatcher {
public:
    FolderWatcher(std::filesystem::path root, std::function<void()> changed);
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;
    bool isWatching() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace photos::detail
