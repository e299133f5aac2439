#pragma once

#include "core/URL.hpp"
#include "gfx/Image.hpp"
#include "photos/PhotoLibrary.hpp"
#include "rx/Cancellable.hpp"
#include "rx/Subjects.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace QuorVestiroCore {

// A screen's state as its view model publishes it; each screen of the AI
// flows defines its own and casts to it.
class ViewState {
public:
    virtual ~ViewState() = default;
};

// The usual shape of a screen state: one case of the screen's enumeration.
template <class E> class EnumViewState : public ViewState {
public:
    explicit EnumViewState(E value) : value(value) {}
    const E value;
};

// The base of every view model of the AI flows. The screen makes its view
// model through the argument-less constructor of the concrete class, always
// owned by a shared pointer.
class VestiroBaseVM : public std::enable_shared_from_this<VestiroBaseVM> {
public:
    using Completion = std::function<void(std::optional<std::string> localIdentifier)>;

    VestiroBaseVM();
    virtual ~VestiroBaseVM();
    VestiroBaseVM(const VestiroBaseVM&) = delete;
    VestiroBaseVM& operator=(const VestiroBaseVM&) = delete;

    // A new subscriber gets the current value at once, then every value
    // assigned (nothing included), on the assigning thread and before the
    // stored value changes.
    rx::Published<std::shared_ptr<const ViewState>> state;
    // Subscriptions subclasses keep for the view model's life.
    rx::DisposeBag disposeBag;

    // Shorthand for publishing one case of a screen's enumeration.
    template <class E> void setState(E value) { state = std::make_shared<const EnumViewState<E>>(value); }

    // The creation request of the last image or video saved through
    // saveImageToPhotos or saveVideoToPhotos.
    std::optional<photos::ChangeRequests::Request> changeRequest() const;

    // Photo-library saves: callable from any thread; the completion runs on
    // the main queue with the new asset's identifier, or nothing on any
    // failure (access refused included).
    virtual void saveImageToPhotos(const gfx::Image& image, Completion completion);
    virtual void saveImageFileToPhotos(const core::URL& url, Completion completion);
    virtual void saveVideoToPhotos(const core::URL& url, Completion completion);

    // Writes the image as "savedImageAsPng.png" in the documents folder,
    // replacing the file of the previous call. Nothing when the image cannot
    // be encoded or the file cannot be replaced or written.
    virtual std::optional<core::URL> writePNGToDocuments(const gfx::Image& image);

    // True when an interface with a VPN's name (prefix "tap", "tun", "ppp",
    // "ipsec" or "utun") is up.
    virtual bool isVPNActive() const;
    // True for nothing, or when at least 120 whole minutes have passed since
    // the moment (seconds since 1970); a moment in the future gives false.
    virtual bool minutesSince(std::optional<double> seconds) const;

    // The tests behind the two above.
    static bool namesVPNInterface(const std::optional<std::vector<std::string>>& interfaceNames);
    static bool minutesSince(std::optional<double> seconds, double nowSeconds);

    static constexpr const char* kSavedPNGName = "savedImageAsPng.png";

private:
    enum class SaveKind { image, imageFile, video };
    void save(SaveKind kind, gfx::Image image, std::filesystem::path file, Completion completion);

    mutable std::mutex mutex_;
    std::optional<photos::ChangeRequests::Request> changeRequest_;
};

} // namespace QuorVestiroCore
