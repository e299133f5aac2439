#pragma once

#include "Pictora/Editor/Models/Editor.hpp"
#include "Pictora/Shell/AnalyticsSink.hpp"
#include "core/Data.hpp"
#include "core/Json.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "gfx/Image.hpp"
#include "rx/Subjects.hpp"
#include "ui/LinkHandOver.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Pictora {

enum class DeeplinkExitReason {
    filterApply, faceSwap, genderSwap, genderMismatch, agreement, processBack, photosBack, editorBack,
    processNoFace, wrongFilterId,
};
std::string_view toString(DeeplinkExitReason reason);

// One filter of the catalogue named by a link.
struct DeeplinkFilter {
    std::optional<std::string> urlPrefix;
    std::optional<std::string> superCategoryId;
    std::optional<std::string> superCategoryName;
    std::optional<std::string> subCategoryId;
    std::optional<std::string> subcategoryName;
    std::optional<std::string> filterId;
    std::optional<std::string> filterName;
    std::optional<std::string> filterMaleIconUrl;
    std::optional<std::string> filterFemaleIconUrl;

    bool operator==(const DeeplinkFilter&) const = default;
    static core::Decoded<DeeplinkFilter> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
    // The first filter of the first subcategory of the first super-category;
    // nothing when one of those lists is empty.
    static std::optional<DeeplinkFilter> fromEditor(const Editor& editor);
};

// The first value of the query item with exactly this name, percent-decoded.
std::optional<std::string> queryItemValue(std::string_view link, std::string_view name);

// A link with the value of its "imageData" query item cut out, and that value as it
// stood (percent-encoded, inside the link split); no value when the link has no such
// item. One scan: a picture handed over makes the link megabytes long, too long to
// parse or copy on the main queue.
struct SplitImageLink {
    std::string link;
    std::optional<std::string_view> imageData;
};
SplitImageLink splitImageData(std::string_view link);

// Keeps what an incoming link asks for until the screens act on it. State
// changes run on the main queue.
class DeeplinkRouter {
public:
    enum class ShareWithPreviousScreen { closed, onboarding, feed, edit, share, settings, appNotOpen, photos };

    struct Configuration {
        // The application's bundle identifier (contains the product word).
        std::string bundleIdentifier;
        // The maker's web-site root; a trailing "/" is added when missing.
        std::string webSiteRoot;
        // Scheme and host of the filter catalogue documents.
        std::string catalogueHost;
    };

    // Shared images whose base64 text is longer are refused: what a
    // hand-over link can carry.
    static constexpr std::size_t kMaxImageDataCharacters = ui::kMaxHandOverLinkBytes;

    static DeeplinkRouter& shared();
    // The configuration the shared router is made with (the settings file's).
    static void configureShared(Configuration configuration);
    static void resetShared();

    explicit DeeplinkRouter(Configuration configuration);

    const std::string scheme;
    const std::string globalScheme;
    const std::string errorContent = "request_ip_version";
    const std::string catalogueHost;

    std::optional<DeeplinkFilter> maleFilterParameters;
    std::optional<DeeplinkFilter> femaleFilterParameters;
    std::optional<DeeplinkFilter> deeplinkParamaters;
    bool aiShowResultDeeplinked = false;
    bool didDeeplinkFlowStarted = false;
    rx::Published<bool> didSnackViewParamtersDone{false};
    bool isDeeplinkActive = false;
    bool isShareImageActive = false;
    bool didShareImageFlowStarted = false;
    rx::Published<bool> didSharedImageDone{false};
    std::optional<gfx::Image> sharedImage;
    ShareWithPreviousScreen previousScreen = ShareWithPreviousScreen::closed;
    bool didPreviousScreenSet = false;
    bool isFromAppDidFinishLaunching = false;
    std::optional<std::string> from;
    std::optional<std::string> id;
    std::optional<std::string> sourceUrlString;

    // Every link enters here. Off the main thread the work is posted to the main queue.
    void handle(const std::string& link, bool fromLaunch);
    // The same for a link shared with whoever handed it: a picture in it is kept, not copied.
    void handle(std::shared_ptr<const std::string> link, bool fromLaunch);
    void downloadFilter(const std::string& filterId, bool isFemale);
    // kind 0 male, 1 female, 2 the home feed's target.
    void setFilterParameters(std::optional<DeeplinkFilter> filter, int kind);
    bool hasSingleGenderFilter() const;
    // The filter to apply to a face of this gender: the home feed's target, else
    // the link's filter for that gender.
    const std::optional<DeeplinkFilter>& linkedFilter(bool male) const;
    std::optional<bool> singleGenderIsFemale() const;
    void startSharedImageFlow();
    void exitDeeplink(DeeplinkExitReason reason);
    void deeplinkSucceeded();
    Parameters eventParameters(Parameters parameters) const;
    // On the main queue, once no dialog is open and no screen is moving: pops
    // the navigation stack of the key window's visible screen to its root
    // without animation, then runs `then`.
    void returnToRoot(std::function<void()> then = nullptr);
    // Whether a dialog is open over the key window's screens or one of their
    // navigation stacks is moving.
    static bool screensBusy();

    // A link handed to the running application: the home screen routes it
    // as one the application was launched with.
    rx::PassthroughSubject<rx::Void> routeRequested;
    void requestRoute() { routeRequested.send(); }

    // The catalogue address of one filter; nothing when none can be made.
    std::optional<core::URL> filterURL(std::string_view filterId) const;

    ~DeeplinkRouter();

    // Takes a shared picture out of its link, away from the main queue.
    dispatch::DispatchQueue imageWork{"deeplink.images"};

private:
    static constexpr double kSettlePoll = 0.25;
    static void returnToRootOnceSettled(std::function<void()> then);
    // Runs `then` on the main queue once no dialog is open and no screen moves.
    static void whenSettled(std::function<void()> then);
    // A shared picture the link brought that cannot be opened: said in an
    // alert over the front screen.
    static void tellSharedImageNotOpened(const std::string& messageKey);
    void process(const std::shared_ptr<const std::string>& link, SplitImageLink split);
    // Off the main queue, from the link's image data as it stood (inside `link`) to the
    // picture; the image and didSharedImageDone arrive on it later, unless another link
    // came meanwhile.
    void decodeSharedImage(std::shared_ptr<const std::string> link, std::string_view imageData);
    void detectPreviousScreen();
    void clearFilterState();
    bool namesBothGenders() const;

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Bumped whenever the pending link is replaced or left; main queue only.
    std::uint64_t linkGeneration_ = 0;
    // Bumped whenever a link replaces the shared image; main queue only.
    std::uint64_t imageGeneration_ = 0;
};

std::string_view toString(DeeplinkRouter::ShareWithPreviousScreen screen);

} // namespace Pictora
