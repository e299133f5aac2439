#pragma once

#include "ui/LinkHandOver.hpp"

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Pictora {

class DataFolderLock;

// One running application per user and data folder: the first start locks its
// data folder and listens on a Unix socket in the runtime directory; a later
// start hands its link over and exits.
class SingleInstance {
public:
    // Links longer than a hand-over carries are refused.
    static constexpr std::size_t kMaxLinkBytes = ui::kMaxHandOverLinkBytes;
    // How long a later start waits for the running instance to take its link.
    static constexpr std::chrono::milliseconds kHandOverPatience{5000};

    enum class HandOver {
        delivered,
        // No instance of this user listens.
        nobody,
        // One listens but did not take the link in time (stopped, or hanging).
        noAnswer,
    };

    // "$XDG_RUNTIME_DIR/<bundle id>.sock", else one in a private folder of the
    // temporary directory; fails when another user holds that folder.
    static std::expected<std::filesystem::path, std::string> socketPath(const std::string& bundleIdentifier);

    // A name in the abstract socket namespace the running instance also answers
    // on, so a start from a shell with another runtime folder finds it: one per
    // user and data folder.
    static std::string rendezvousName(const std::string& bundleIdentifier);

    // Sends the link (may be empty) to the running instance of this user at the
    // socket, else at the rendezvous name (either may be empty), waiting at most
    // `patience` in all.
    static HandOver sendToRunning(const std::filesystem::path& socket, const std::string& link,
                                  const std::string& rendezvous = {},
                                  std::chrono::milliseconds patience = kHandOverPatience);

    // sendToRunning(), and while another process holds `lock` but nobody listens (it is
    // still starting), again until it listens, lets the lock go (taken then), or
    // `patience` runs out.
    static HandOver handOver(DataFolderLock& lock, const std::filesystem::path& socket, const std::string& link,
                             const std::string& rendezvous, std::chrono::milliseconds patience = kHandOverPatience);

    // Becomes the running instance. Links from later starts by the same user
    // arrive on the main queue, given to `onLink` to keep. Fails when another instance holds the socket or the name.
    static std::expected<std::unique_ptr<SingleInstance>, std::string>
    acquire(const std::filesystem::path& socket, std::function<void(std::string)> onLink,
            const std::string& rendezvous = {});

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    SingleInstance() = default;
    void serve();
    void take(int listener);

    std::filesystem::path path_;
    std::vector<int> listeners_;
    int wake_[2] = {-1, -1};
    std::function<void(std::string)> onLink_;
    std::thread thread_;
};

// The lock the running application holds on its data folder ("instance.lock" in it,
// flock), whatever holds the socket names: a start that finds it held never becomes a
// second application on the same files. Released when the process ends, however it ends.
class DataFolderLock {
public:
    // Tries once, without waiting; the folder is made when missing.
    explicit DataFolderLock(const std::filesystem::path& folder);
    // Tries again, when not held; whether it is held now.
    bool tryTake();
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    // This process holds it.
    bool held() const { return fd_ >= 0; }
    // Another process holds it: an application runs on this folder.
    bool heldElsewhere() const { return elsewhere_; }
    // Why neither, when the lock file cannot be had.
    const std::string& error() const { return error_; }

private:
    std::filesystem::path file_;
    int fd_ = -1;
    bool elsewhere_ = false;
    std::string error_;
};

// The program a desktop entry's Exec names for `executable`: its own path when
// the desktop's xdg-open can run it as written, else a launcher
// ($XDG_DATA_HOME/pictora-launchers/<launcherName>) that starts it.
std::expected<std::string, std::string> desktopExecProgram(const std::filesystem::path& executable,
                                                           const std::string& launcherName);
// Writes the desktop entry that makes the application the handler of
// "<bundle id>://" links under $XDG_DATA_HOME/applications; returns its path.
std::expected<std::filesystem::path, std::string> writeDesktopEntry(const std::string& bundleIdentifier,
                                                                    const std::string& displayName,
                                                                    const std::filesystem::path& executable);
// Asks the desktop to use that entry for the scheme (xdg-mime, when present).
bool setDefaultSchemeHandler(const std::string& bundleIdentifier, const std::filesystem::path& desktopEntry);
// Whether the user's mimeapps.list already names that entry the scheme's default.
bool isDefaultSchemeHandler(const std::string& bundleIdentifier, const std::filesystem::path& desktopEntry);
// Writes the entry and makes it the scheme's default unless it is already; false when either failed.
bool registerLinkHandler(const std::string& bundleIdentifier, const std::string& displayName,
                         const std::filesystem::path& executable);

} // namespace Pictora
