/*
 * Turns an incoming link into state the screens pick up later: a shared picture, or the catalogue
 * filters it names. A link enters through handle, which moves to the main queue and drops what the
 * former link left, then process checks its prefix and starts the decoding or the downloads. Slow
 * work runs elsewhere and posts its result back to the main queue, where it is kept only if the
 * router lives and the generation counter still matches. exitDeeplink and deeplinkSucceeded log
 * the outcome and clear the filters. The static helpers at the end hold back pops and alerts while
 * a dialog is open or a stack moves.
 */
#include "Pictora/Shell/DeeplinkRouter.hpp"

#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/ScreenCoordinator.hpp"
#include "Pictora/Utilities/Images/ImageHelpers.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "core/Bundle.hpp"
#include "core/Data.hpp"
#include "core/URL.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "dispatch/RunLoop.hpp"
#include "gfx/Codec.hpp"
#include "net/URLCache.hpp"
#include "net/URLSession.hpp"
#include "ui/AlertController.hpp"
#include "ui/Application.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "ui/ViewController.hpp"
#include "ui/Window.hpp"

#include <cstdio>
#include <mutex>

namespace Pictora {

namespace {

// Guards the two statics below, not the router's own state, which belongs to the main queue.
std::mutex routerMutex;
std::unique_ptr<DeeplinkRouter>& routerSlot() {
    static std::unique_ptr<DeeplinkRouter> router;
    return router;
}
// Kept apart from the router so that it outlives resetShared and the next router is made with it.
std::optional<DeeplinkRouter::Configuration>& sharedConfiguration() {
    static std::optional<DeeplinkRouter::Configuration> configuration;
    return configuration;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The slash closes the host name, so a longer host beginning with the same letters does not pass
// process's prefix test. Empty text stays empty, which switches that prefix off.
std::string withTrailingSlash(std::string text) {
    if (!text.empty() && text.back() != '/')
        text += '/';
    return text;
}

// Looks at names only: an item that is present without a value counts too, unlike a test on the
// result of queryItemValue.
bool hasQueryItem(std::string_view link, std::string_view name) {
    auto components = core::URLComponents::parse(link);
    auto items = components ? components->queryItems() : std::nullopt;
    if (!items)
        return false;
    for (const auto& item : *items)
        if (item.name == name)
            return true;
    return false;
}

std::shared_ptr<ui::ViewController> keyWindowRoot() {
    auto window = ui::Application::shared().keyWindow();
    return window ? window->rootViewController() : nullptr;
}

} // namespace

// These texts are the "reason" values exitDeeplink logs, so changing one changes the reported
// data. A value outside the enum falls through to an empty text.
std::string_view toString(DeeplinkExitReason reason) {
    switch (reason) {
    case DeeplinkExitReason::filterApply: return "filterApply";
    case DeeplinkExitReason::faceSwap: return "faceSwap";
    case DeeplinkExitReason::genderSwap: return "genderSwap";
    case DeeplinkExitReason::genderMismatch: return "genderMismatch";
    case DeeplinkExitReason::agreement: return "agreement";
    case DeeplinkExitReason::processBack: return "processBack";
    case DeeplinkExitReason::photosBack: return "photosBack";
    case DeeplinkExitReason::editorBack: return "editorBack";
    case DeeplinkExitReason::processNoFace: return "processNoFace";
    case DeeplinkExitReason::wrongFilterId: return "wrongFilterId";
    }
    return {};
}

// startSharedImageFlow logs these texts as "endpoint".
std::string_view toString(DeeplinkRouter::ShareWithPreviousScreen screen) {
    using S = DeeplinkRouter::ShareWithPreviousScreen;
    switch (screen) {
    case S::closed: return "closed";
    case S::onboarding: return "onboarding";
    case S::feed: return "feed";
    case S::edit: return "edit";
    case S::share: return "share";
    case S::settings: return "settings";
    case S::appNotOpen: return "appNotOpen";
    case S::photos: return "photos";
    }
    return {};
}

// The keys must stay the same as in encode. Mind the spelling: "subCategoryId" has a capital C,
// "subcategoryName" has not.
core::Decoded<DeeplinkFilter> DeeplinkFilter::decode(const core::JsonReader& r) {
    DeeplinkFilter f;
    r.read("urlPrefix", f.urlPrefix);
    r.read("superCategoryId", f.superCategoryId);
    r.read("superCategoryName", f.superCategoryName);
    r.read("subCategoryId", f.subCategoryId);
    r.read("subcategoryName", f.subcategoryName);
    r.read("filterId", f.filterId);
    r.read("filterName", f.filterName);
    r.read("filterMaleIconUrl", f.filterMaleIconUrl);
    r.read("filterFemaleIconUrl", f.filterFemaleIconUrl);
    return r.result(std::move(f));
}

void DeeplinkFilter::encode(core::JsonWriter& w) const {
    w.write("urlPrefix", urlPrefix);
    w.write("superCategoryId", superCategoryId);
    w.write("superCategoryName", superCategoryName);
    w.write("subCategoryId", subCategoryId);
    w.write("subcategoryName", subcategoryName);
    w.write("filterId", filterId);
    w.write("filterName", filterName);
    w.write("filterMaleIconUrl", filterMaleIconUrl);
    w.write("filterFemaleIconUrl", filterFemaleIconUrl);
}

// downloadFilter asks the catalogue for a single id, so the first filter is taken as the answer
// without comparing ids. The fields are copied, so the result outlives the decoded editor.
std::optional<DeeplinkFilter> DeeplinkFilter::fromEditor(const Editor& editor) {
    if (editor.superCategories.empty())
        return std::nullopt;
    const auto& super = editor.superCategories.front();
    if (super.subcategories.empty())
        return std::nullopt;
    const auto& sub = super.subcategories.front();
    if (sub.filters.empty())
        return std::nullopt;
    const auto& filter = sub.filters.front();
    DeeplinkFilter f;
    f.urlPrefix = editor.urlPrefix;
    f.superCategoryId = super.id;
    f.superCategoryName = super.name;
    f.subCategoryId = sub.id;
    f.subcategoryName = sub.name;
    f.filterId = filter.id;
    f.filterName = filter.name;
    f.filterMaleIconUrl = filter.maleIcon;
    f.filterFemaleIconUrl = filter.femaleIcon;
    return f;
}

// For "s?imageData=AB&id=7#f" the value starts at 12 and ends at 14, giving the link
// "s?imageData=&id=7#f" and the value "AB". The value is a view into the text passed in, not into
// the returned link, so the caller must keep that text alive as long as the value is used.
SplitImageLink splitImageData(std::string_view link) {
    constexpr std::string_view name = "imageData";
    const auto query = link.find('?');
    const auto fragment = link.find('#');
    // A "?" behind the "#" belongs to the fragment, so there is no query. Without a "#" the
    // position is npos, the largest value, and the comparison is false.
    if (query == std::string_view::npos || fragment < query)
        return {std::string(link), std::nullopt};
    const auto end = fragment == std::string_view::npos ? link.size() : fragment;
    // The bound includes the end so that an empty last item is still a valid step; the position
    // after it is end + 1, which stops the loop.
    for (auto at = query + 1; at <= end;) {
        auto next = link.find('&', at);
        if (next == std::string_view::npos || next > end)
            next = end;
        const auto item = link.substr(at, next - at);
        // The "=" right behind the name is required, so a longer name that merely starts with
        // "imageData" is passed over.
        if (item.starts_with(name) && item.size() > name.size() && item[name.size()] == '=') {
            const auto value = at + name.size() + 1;
            std::string rest(link.substr(0, value));
            rest.append(link.substr(next));
            return {std::move(rest), link.substr(value, next - value)};
        }
        at = next + 1;
    }
    return {std::string(link), std::nullopt};
}

// The first item with the name ends the search, even when it carries no value.
std::optional<std::string> queryItemValue(std::string_view link, std::string_view name) {
    auto components = core::URLComponents::parse(link);
    if (!components)
        return std::nullopt;
    auto items = components->queryItems();
    if (!items)
        return std::nullopt;
    for (const auto& item : *items)
        if (item.name == name)
            return item.value;
    return std::nullopt;
}

// The configuration is read only when there is no router yet, so configureShared has to run before
// the first call here, or be followed by resetShared. The lock covers the making of the router,
// not the use of the reference.
DeeplinkRouter& DeeplinkRouter::shared() {
    std::lock_guard lock(routerMutex);
    auto& slot = routerSlot();
    if (!slot) {
        // Without a configuration only the bundle identifier's scheme is recognised, and filterURL
        // yields nothing because the catalogue address has no host.
        auto configuration = sharedConfiguration().value_or(
            Configuration{core::Bundle::main().identifier().value_or(""), "", ""});
        slot = std::make_unique<DeeplinkRouter>(std::move(configuration));
    }
    return *slot;
}

void DeeplinkRouter::configureShared(Configuration configuration) {
    std::lock_guard lock(routerMutex);
    sharedConfiguration() = std::move(configuration);
}

// Destroys the router, so references taken from shared() before this must not be used afterwards.
void DeeplinkRouter::resetShared() {
    std::lock_guard lock(routerMutex);
    routerSlot().reset();
}

// The scheme is the bundle identifier followed by "://". An empty identifier leaves just "://",
// which process tests for, since the scheme itself is never empty.
DeeplinkRouter::DeeplinkRouter(Configuration configuration)
    : scheme(configuration.bundleIdentifier + "://"),
      globalScheme(configuration.webSiteRoot.empty() ? std::string() : withTrailingSlash(configuration.webSiteRoot)),
      catalogueHost(std::move(configuration.catalogueHost)) {}

// Posted blocks hold this flag weakly and look at it before touching the router. They read it on
// the main queue without a lock, so the router should be destroyed there too.
DeeplinkRouter::~DeeplinkRouter() { *alive_ = false; }

void DeeplinkRouter::handle(const std::string& link, bool fromLaunch) {
    // Copies the text once; from here on the queues share that copy.
    handle(std::make_shared<const std::string>(link), fromLaunch);
}

void DeeplinkRouter::handle(std::shared_ptr<const std::string> link, bool fromLaunch) {
    if (!dispatch::isMainThread()) {
        // The block may run after the router is gone, so it carries the flag rather than relying
        // on the pointer alone.
        std::weak_ptr<bool> alive = alive_;
        dispatch::DispatchQueue::main().async([this, alive, link = std::move(link), fromLaunch] {
            if (auto a = alive.lock(); a && *a)
                handle(link, fromLaunch);
        });
        return;
    }
    // The picture rides in the link: the rest of the link is read without it, and the
    // picture is taken out of it away from the main queue.
    auto split = splitImageData(*link);
    // Such a link is dropped before anything is cleared, so the filters and picture of the former
    // link stay.
    if (contains(split.link, errorContent))
        return;
    // The former link's state goes before process decides whether the new link is ours, so a
    // foreign link clears it as well.
    clearFilterState();
    isShareImageActive = false;
    didShareImageFlowStarted = false;
    sharedImage.reset();
    // Makes a decoding still under way for the former link stale; its result is dropped when it
    // arrives.
    ++imageGeneration_;
    // Only the first link sets the launch flag; later links keep that answer, which
    // detectPreviousScreen reads.
    if (!didPreviousScreenSet) {
        didPreviousScreenSet = true;
        isFromAppDidFinishLaunching = fromLaunch;
    }
    // Moving the split is harmless to its image data, which is a view into the shared text and not
    // into the shortened link.
    process(link, std::move(split));
}

// The split must come from this very link, because its image data points into that text.
void DeeplinkRouter::process(const std::shared_ptr<const std::string>& link, SplitImageLink split) {
    const std::string& bare = split.link;
    // Only links that begin with one of our prefixes are ours.
    bool ours = (!scheme.empty() && scheme != "://" && bare.starts_with(scheme)) ||
                (!globalScheme.empty() && bare.starts_with(globalScheme));
    // The empty-prefix tests above matter because every text starts with an empty prefix: an unset
    // web-site root would otherwise claim all links.
    if (!ours)
        return;
    // Kept without the picture, so later query lookups on it stay short.
    sourceUrlString = bare;
    if (split.imageData) {
        isShareImageActive = true;
        // Counts the characters as they stand in the link, percent escapes included. A value of
        // exactly the limit is still decoded.
        if (split.imageData->size() > kMaxImageDataCharacters) {
            std::fprintf(stderr, "[Pictora] shared image refused: %zu characters of image data\n", split.imageData->size());
            tellSharedImageNotOpened("shared_image_too_large_message");
        } else {
            decodeSharedImage(link, *split.imageData);
        }
    }

    // The picture is handled before this test, so a link of ours without the word can still share
    // one; it just names no filter.
    if (!contains(bare, "pictora"))
        return;
    if (contains(bare, "showResult")) {
        aiShowResultDeeplinked = true;
        return;
    }
    // Both genders may be named, and then two downloads run independently and can finish in either
    // order.
    if (auto male = queryItemValue(bare, "maleFilterId")) {
        isDeeplinkActive = true;
        downloadFilter(*male, false);
    }
    if (auto female = queryItemValue(bare, "femaleFilterId")) {
        isDeeplinkActive = true;
        downloadFilter(*female, true);
    }
    // The downloads answer through the main queue, so these two are in place before a result is
    // stored.
    from = queryItemValue(bare, "from");
    id = queryItemValue(bare, "id");
}

void DeeplinkRouter::decodeSharedImage(std::shared_ptr<const std::string> link, std::string_view imageData) {
    // Decoding a large picture takes long: it must not hold up the main queue.
    std::weak_ptr<bool> alive = alive_;
    // Taken on the main queue now and compared there later: if this picture starts at generation 1
    // and another link raises the counter to 2, the result of the first is dropped.
    const std::uint64_t generation = imageGeneration_;
    // Capturing the shared link keeps the text alive that the image data points into. The router's
    // members are not touched here, only in the block posted back to the main queue.
    imageWork.async([this, alive, generation, link = std::move(link), imageData] {
        std::optional<gfx::Image> image;
        const char* refusal = "shared_image_not_a_picture_message";
        std::optional<std::string> unescaped;
        // Unescaping makes a second copy of a possibly huge text, so it is done only when an
        // escape is present.
        if (imageData.find('%') != std::string_view::npos)
            unescaped = core::removingPercentEncoding(imageData).value_or(std::string());
        auto data = core::base64Decoded(unescaped ? std::string_view(*unescaped) : imageData);
        if (!data) {
            std::fprintf(stderr, "[Pictora] shared image refused: its data is not base64\n");
        } else if (auto decoded = gfx::decodeImage(*data)) {
            // Scaled and turned as the editor takes it, here rather than on the main queue.
            image = normalizedOrientation(downscaledForEditor(*decoded));
        } else {
            std::fprintf(stderr, "[Pictora] shared image not decoded: %s\n", decoded.error().message.c_str());
        }
        dispatch::DispatchQueue::main().async([this, alive, generation, refusal, image = std::move(image)]() mutable {
            if (auto a = alive.lock(); !a || !*a || generation != imageGeneration_)
                return;
            // The image is stored before didSharedImageDone changes, so whoever reacts to the flag
            // finds it. The flag is also set after a refusal: it means the decoding is over, not
            // that there is a picture.
            if (image)
                sharedImage = std::move(*image);
            else
                tellSharedImageNotOpened(refusal);
            didSharedImageDone = true;
        });
    });
}

// An id of "a+b" ends up as "a%2Bb" in the address.
std::optional<core::URL> DeeplinkRouter::filterURL(std::string_view filterId) const {
    auto encoded = core::addingPercentEncoding(filterId, core::URLCharacters::queryItemAllowed);
    // A "+" would reach the server as a space.
    std::string escaped;
    for (char c : encoded) {
        if (c == '+')
            escaped += "%2B";
        else
            escaped += c;
    }
    auto url = core::URL::parse(catalogueHost + "/pictora/pictora_filters.json?filterIds=" + escaped);
    // The catalogue host must bring its own scheme. With an empty one the address would be a bare
    // path, which parses to no host and is refused here.
    if (!url || !url->scheme() || !url->host())
        return std::nullopt;
    return url;
}

void DeeplinkRouter::downloadFilter(const std::string& filterId, bool isFemale) {
    auto url = filterURL(filterId);
    if (!url)
        return;
    // Emptying the cache and ignoring it for the request both serve to get the catalogue's current
    // answer. The cache belongs to the shared session, so other users of that session lose their
    // cached responses too.
    auto& session = net::URLSession::shared();
    if (auto cache = session.configuration().urlCache)
        cache->removeAllCachedResponses();
    net::URLRequest request(*url, net::CachePolicy::reloadIgnoringLocalCacheData);
    request.setValue(headerLanguageCode(), "X-Language");
    std::weak_ptr<bool> alive = alive_;
    // clearFilterState raises this counter for a new link, an exit or a success, and an answer
    // that started under an older number is then ignored.
    const std::uint64_t generation = linkGeneration_;
    session.data(std::move(request), [this, alive, generation, isFemale](std::expected<net::DataResponse, net::URLError> result) {
        std::optional<DeeplinkFilter> filter;
        if (!result) {
            std::fprintf(stderr, "Filter loading error: %s\n", result.error().description().c_str());
        } else if (result->data.empty()) {
            std::fprintf(stderr, "Filter request error in deeplink\n");
        } else {
            auto editor = core::JSONDecoder{}.decode<Editor>(result->data);
            if (!editor) {
                std::fprintf(stderr, "Invalid Response in deeplink filter request\n");
            } else {
                std::fprintf(stderr, "filter of deeplink was downloaded\n");
                filter = DeeplinkFilter::fromEditor(*editor);
            }
        }
        // A failed download is passed on as well, as an empty filter, so that setFilterParameters
        // can switch the link off when nothing else was found.
        dispatch::DispatchQueue::main().async([this, alive, generation, isFemale, filter = std::move(filter)] {
            if (auto a = alive.lock(); a && *a && generation == linkGeneration_)
                setFilterParameters(filter, isFemale ? 1 : 0);
        });
    });
}

// Asks the link and not the stored filters, so the answer is right even while one of the two
// downloads is still running.
bool DeeplinkRouter::namesBothGenders() const {
    return sourceUrlString && hasQueryItem(*sourceUrlString, "maleFilterId") &&
           hasQueryItem(*sourceUrlString, "femaleFilterId");
}

// Runs on the main queue for each finished download. The flag at the end is meant for links with
// one gender: a male filter that arrived gives true, while a failed male download leaves both
// empty, is read as female, and gives false.
void DeeplinkRouter::setFilterParameters(std::optional<DeeplinkFilter> filter, int kind) {
    if (kind == 2)
        deeplinkParamaters = std::move(filter);
    else if (kind == 1)
        femaleFilterParameters = std::move(filter);
    else
        maleFilterParameters = std::move(filter);
    // Worked out anew from all three slots: when the male download fails but the female filter is
    // there, the link stays active.
    isDeeplinkActive = maleFilterParameters || femaleFilterParameters || deeplinkParamaters;
    if (!sourceUrlString || namesBothGenders())
        return;
    auto female = singleGenderIsFemale();
    // Tests whether there is an answer at all, not whether the answer is male.
    if (!female)
        return;
    didSnackViewParamtersDone = *female ? femaleFilterParameters.has_value() : maleFilterParameters.has_value();
}

// The result refers to a member, so clearing the filters empties it; copy it before calling
// exitDeeplink or deeplinkSucceeded.
const std::optional<DeeplinkFilter>& DeeplinkRouter::linkedFilter(bool male) const {
    if (deeplinkParamaters)
        return deeplinkParamaters;
    return male ? maleFilterParameters : femaleFilterParameters;
}

bool DeeplinkRouter::hasSingleGenderFilter() const {
    if (!sourceUrlString || namesBothGenders())
        return false;
    return maleFilterParameters || femaleFilterParameters;
}

// Reads the gender from the stored filters: without a male filter it says female, even when
// neither has arrived. Check hasSingleGenderFilter first where that matters.
std::optional<bool> DeeplinkRouter::singleGenderIsFemale() const {
    if (!sourceUrlString || namesBothGenders())
        return std::nullopt;
    return !maleFilterParameters.has_value();
}

void DeeplinkRouter::startSharedImageFlow() {
    didShareImageFlowStarted = true;
    // Has to come before the event, which reports the screen found here.
    detectPreviousScreen();
    EventsModule::shared().log(EventName::shareWithOpen,
                               Parameters{{"endpoint", std::string(toString(previousScreen))}}, 0, true);
}

// Compares class names as text, so renaming one of these screens breaks its match. With no visible
// screen, or one not listed, the former value stays.
void DeeplinkRouter::detectPreviousScreen() {
    // At launch no earlier screen exists, so the pending onboarding decides between the two
    // values.
    if (isFromAppDidFinishLaunching) {
        previousScreen = GlobalKeeper::shared().showOnboarding ? ShareWithPreviousScreen::closed
                                                               : ShareWithPreviousScreen::appNotOpen;
        return;
    }
    auto top = QuorUtils::topViewController(keyWindowRoot());
    if (!top)
        return;
    auto name = top->className();
    if (contains(name, "Onb"))
        previousScreen = ShareWithPreviousScreen::onboarding;
    else if (name == "FeedVC")
        previousScreen = ShareWithPreviousScreen::feed;
    else if (name == "EditorVC" || name == "ReshapeVC")
        previousScreen = ShareWithPreviousScreen::edit;
    else if (name == "SettingsVC")
        previousScreen = ShareWithPreviousScreen::settings;
    else if (name == "ShareFullVC")
        previousScreen = ShareWithPreviousScreen::share;
    else if (name == "AlbumVC")
        previousScreen = ShareWithPreviousScreen::photos;
}

// Leaves from, id and sourceUrlString alone, so they still describe the last link afterwards.
void DeeplinkRouter::clearFilterState() {
    // Downloads started for the link being left must not revive it.
    ++linkGeneration_;
    isDeeplinkActive = false;
    didDeeplinkFlowStarted = false;
    maleFilterParameters.reset();
    femaleFilterParameters.reset();
    deeplinkParamaters.reset();
}

// An inactive link logs nothing, so a second exit in a row is not reported. The event goes out
// before the state is cleared.
void DeeplinkRouter::exitDeeplink(DeeplinkExitReason reason) {
    if (!isDeeplinkActive)
        return;
    EventsModule::shared().log(EventName::deeplinkExit,
                               eventParameters({{"reason", std::string(toString(reason))}}), 0, true);
    clearFilterState();
}

// Has no check for an active link, unlike exitDeeplink: each call logs a success.
void DeeplinkRouter::deeplinkSucceeded() {
    EventsModule::shared().log(EventName::deeplinkSuccess, eventParameters({}), 0, true);
    clearFilterState();
}

// The link's from and id win over those passed in, and where the link had none the passed ones are
// removed. Null values are dropped last.
Parameters DeeplinkRouter::eventParameters(Parameters parameters) const {
    if (from)
        parameters["from"] = *from;
    else
        parameters.erase("from");
    if (id)
        parameters["id"] = *id;
    else
        parameters.erase("id");
    std::erase_if(parameters, [](const auto& entry) { return entry.second.is_null(); });
    return parameters;
}

// Always goes through the queue, so `then` never runs inside the caller's own call, even when
// nothing is busy.
void DeeplinkRouter::returnToRoot(std::function<void()> then) {
    dispatch::DispatchQueue::main().async([then = std::move(then)]() mutable { returnToRootOnceSettled(std::move(then)); });
}

void DeeplinkRouter::returnToRootOnceSettled(std::function<void()> then) {
    whenSettled([then = std::move(then)] {
        // The root is looked up only now, because the screens may have changed during the wait.
        // Without a window nothing is popped, but `then` still runs.
        auto root = keyWindowRoot();
        if (auto top = root ? topMostViewController(root) : nullptr)
            if (auto* navigation = top->navigationController())
                navigation->popToRootViewController(false);
        if (then)
            then();
    });
}

// Looks again every 0.25 seconds, without a limit: if a dialog closes after 0.6 seconds, `then`
// runs at about 0.75. It uses no router state, so a waiting call survives resetShared. `then` must
// not be empty.
void DeeplinkRouter::whenSettled(std::function<void()> then) {
    // A dialog decides first: what arrived while it was open waits until it,
    // and the move it started, are over, so an answer never takes it away.
    if (screensBusy()) {
        dispatch::DispatchQueue::main().asyncAfter(kSettlePoll, [then = std::move(then)]() mutable {
            whenSettled(std::move(then));
        });
        return;
    }
    then();
}

void DeeplinkRouter::tellSharedImageNotOpened(const std::string& messageKey) {
    auto alert = ui::AlertController::make(ui::localized("shared_image_not_opened_title"), ui::localized(messageKey),
                                           ui::AlertControllerStyle::alert);
    alert->addAction(ui::AlertAction::make(ui::localized("OK"), ui::AlertActionStyle::defaultStyle));
    dispatch::DispatchQueue::main().async([alert] {
        whenSettled([alert] {
            // With no screen to present on, the alert is dropped.
            auto root = keyWindowRoot();
            if (auto top = root ? topMostViewController(root) : nullptr)
                ui::present(top, alert, true);
        });
    });
}

namespace {
// A screen presents what covers it; a presented screen that is not a
// navigation stack of its own is a dialog.
bool busyFrom(const ui::ViewController& controller) {
    if (auto* navigation = dynamic_cast<const ui::NavigationController*>(&controller); navigation && navigation->isTransitioning())
        return true;
    if (auto presented = controller.presentedViewController())
        if (!dynamic_cast<const ui::NavigationController*>(presented.get()) || busyFrom(*presented))
            return true;
    for (const auto& child : controller.children())
        if (child && busyFrom(*child))
            return true;
    return false;
}
} // namespace

// Without a key window nothing counts as busy, so waiting work goes ahead.
bool DeeplinkRouter::screensBusy() {
    auto root = keyWindowRoot();
    return root && busyFrom(*root);
}

} // namespace Pictora
