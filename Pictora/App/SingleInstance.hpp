#pragma once

#include "ui/LinkHandOver.hpp"

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace Pictora {

// One running application per user: the first start listens on a Unix socket
// in the runtime directory; a later start hands its link over and exits.
class SingleInstance {
public:
    // Links longer than a hand-over carries are refused.
    static constexpr std::size_t kMaxLinkBytes = ui::kMaxHandOverLinkBytes;

    // "$XDG_RUNTIME_DIR/<bundle id>.sock", else a private folder under the temporary directory.
    static std::filesystem::path socketPath(const std::string& bundleIdentifier);

    // Sends the link (may be empty) to the running instance; false when none answers.
    static bool sendToRunning(const std::filesystem::path& socket, const std::string& link);

    // Becomes the running instance. Links from later starts by the same user
    // arrive on the main queue. Fails when another instance holds the socket.
    static std::expected<std::unique_ptr<SingleInstance>, std::string>
    acquire(const std::filesystem::path& socket, std::function<void(const std::string&)> onLink);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    SingleInstance() = default;
    void serve();

    std::filesystem::path path_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::function<void(const std::string&)> onLink_;
    std::thread thread_;
};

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
