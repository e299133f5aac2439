/*
 * Shows the feed held by RemoteConfigHelper as a list, one section per feed entry with a single
 * cell in each, and turns taps, links and shared images into navigation. viewDidLoad loads the
 * feed, sets the bar buttons and then looks for a waiting link; viewWillAppear prunes the feed
 * before it reloads the list. Taps from cells and from the list meet in route(), which starts a
 * flow through the registered entry points or primes DeeplinkRouter and pushes the album. Feed,
 * router and event state are shared singletons, so the list callbacks check the feed again on each
 * call. registerDashboardStoryboard must run first, because it registers the scene and the cells'
 * nibs.
 */
#include "Pictora/Home/DashboardVC.hpp"

#include "Pictora/Album/AlbumVC.hpp"
#include "Pictora/Editor/EditorVC.hpp"
#include "Pictora/Settings/ReviewDialogVC.hpp"
#include "Pictora/Shell/Base/BaseButton.hpp"
#include "Pictora/Shell/DeeplinkRouter.hpp"
#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/RemoteConfigHelper.hpp"
#include "Pictora/Shell/ScreenCoordinator.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "Pictora/Utilities/Images/ImageHelpers.hpp"
#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorUtils/UI/UIKitExtensions.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "core/Bundle.hpp"
#include "core/UserDefaults.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "services/SocialSDK.hpp"
#include "ui/AlertController.hpp"
#include "ui/Application.hpp"
#include "ui/PermissionPrompts.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "ui/Screen.hpp"
#include "ui/Storyboard.hpp"
#include "ui/UserNotifications.hpp"
#include "ui/Window.hpp"

#include <fstream>
#include <memory>
#include <random>
#include <utility>

namespace Pictora {

namespace {

// Built on first use, so setEntryPoints can run at any moment of the start. Until then the entries
// are empty functions, which is why openHistory and route test them before calling.
HomeEntryPoints& storedEntryPoints() {
    static HomeEntryPoints points;
    return points;
}

std::shared_ptr<ui::ViewController> keyRoot() {
    auto window = ui::Application::shared().keyWindow();
    return window ? window->rootViewController() : nullptr;
}

// Which onboarding kinds ask the questionnaire; the others show the intro.
bool onboardingIsQuestionnaire(std::int64_t kind) { return kind >= RemoteConfigHelper::kDefaultOnboardingType; }

// A null result is an accepted outcome: presentOnboarding then shows nothing. The questionnaire
// gets a navigation controller of its own, while the intro is returned bare.
std::shared_ptr<ui::ViewController> makeOnboarding() {
    if (onboardingIsQuestionnaire(RemoteConfigHelper::shared().onboardingType)) {
        auto welcome = ui::Storyboard::instantiate("OnboardingQuestionnaire", "OnboardingQuestionnaireWelcomeVC");
        return welcome ? std::make_shared<ui::NavigationController>(welcome) : nullptr;
    }
    return ui::Storyboard::instantiate("OnboardingSuperAlfaVC", "OnboardingSuperAlfaVC");
}

ui::AuthorizationStatus trackingStatus() { return QuorUtils::currentTrackingStatus(); }

// The button ends up as the container's only subview, and openHistory reaches it as the first
// subview to change its icon. Another view placed before it in the container would break that
// lookup.
std::shared_ptr<ui::BarButtonItem> makeBarButton(const std::shared_ptr<BaseButton>& button) {
    button->setContentHorizontalAlignment(isRightToLeftLanguage() ? ui::ContentHorizontalAlignment::right
                                                                  : ui::ContentHorizontalAlignment::left);
    QuorUtils::setSize(*button, QuorUtils::LayoutSize(24.0, 24.0), ui::LayoutPriority::required);
    // The bar places custom views by their frame; the button keeps its constraints inside.
    auto container = ui::View::make();
    QuorUtils::addSubview(*container, button, QuorUtils::LayoutEdgeInsets::zero());
    container->setFrame({0, 0, 24, 24});
    return ui::BarButtonItem::make(container);
}

std::optional<ui::Image> asset(const char* name) { return ui::Image::named(name); }

} // namespace

// ---------------------------------------------------------------- view model

void DashboardVM::removeCrossPromoIfRestricted() {
    if (!QuorVestiroCore::VestiroSessionKeeper::shared().isRestricted())
        return;
    auto& helper = RemoteConfigHelper::shared();
    // Works on a copy and assigns it back whole. The report goes out even when there was no
    // section to remove.
    auto feed = helper.homeFeedData;
    if (feed && feed->sections) {
        auto& sections = *feed->sections;
        // A section without a type compares unequal to crossPromo and is passed over. The check
        // against end() matters because erasing end() is undefined.
        auto promo = std::ranges::find_if(
            sections, [](const PictoraFeedSection& s) { return s.type == FeedSectionType::crossPromo; });
        if (promo != sections.end())
            sections.erase(promo);
    }
    helper.homeFeedData = feed;
    report(DashboardStateChange(DashboardViewState::feedDataUpdated));
}

void DashboardVM::loadBundledAllPathsConfigIfNeeded() {
    auto& keeper = QuorVestiroCore::VestiroSessionKeeper::shared();
    // A configuration already held wins, so the bundled one cannot replace it. A missing resource,
    // an unreadable file or JSON that does not decode leaves the keeper as it was, without an
    // error.
    if (keeper.allPathsConfig.get())
        return;
    auto path = core::Bundle::main().path("all_paths_config", "json");
    if (!path)
        return;
    std::ifstream file(*path, std::ios::binary);
    if (!file)
        return;
    // The empty braces make the end-of-stream iterator, so this reads the file to its end; binary
    // mode keeps line endings untouched.
    core::Data data{std::istreambuf_iterator<char>(file), {}};
    auto config = core::JSONDecoder{}.decode<QuorVestiroCore::AllPathsConfig>(data);
    if (config)
        keeper.allPathsConfig.set(std::move(*config));
}

// ---------------------------------------------------------------- screen

void DashboardVC::setEntryPoints(HomeEntryPoints entryPoints) { storedEntryPoints() = std::move(entryPoints); }
const HomeEntryPoints& DashboardVC::entryPoints() { return storedEntryPoints(); }

DashboardVC::DashboardVC() = default;
DashboardVC::~DashboardVC() = default;

// For closures that outlive the current call: bar buttons, queued work and subscriptions. The
// screen owns several of them, so a strong pointer inside would form a cycle and keep the screen
// alive; each closure locks this one first and does nothing once the screen is gone.
std::weak_ptr<DashboardVC> DashboardVC::weakSelf() {
    return std::static_pointer_cast<DashboardVC>(sharedController());
}

const std::shared_ptr<ui::BarButtonItem>& DashboardVC::settingsBtn() {
    if (!settingsBtn_) {
        auto button = ui::View::make<BaseButton>();
        // Template rendering lets the tint colour set below paint the icon.
        if (auto image = asset("settings"))
            button->setImage(image->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate));
        button->setTintColor(palette(ThemePalette::OnBg, 1));
        button->setAccessibilityIdentifier("homeSettings");
        button->addTarget(ui::ControlEvent::touchUpInside, [weak = weakSelf()] {
            if (auto self = weak.lock())
                self->navBarSettingsTapped();
        });
        settingsBtn_ = makeBarButton(button);
    }
    return settingsBtn_;
}

const std::shared_ptr<ui::BarButtonItem>& DashboardVC::historyBtn() {
    if (!historyBtn_) {
        auto button = ui::View::make<BaseButton>();
        // The flag is read once, when the button is first built. Later calls return the same
        // button, and openHistory is where this class changes its icon.
        auto name = GlobalKeeper::shared().shouldShowDotOnHistory ? "vestiro_feedHistoryIconDot" : "vestiro_feedHistoryIcon";
        if (auto image = asset(name))
            button->setImage(image->withRenderingMode(ui::ImageRenderingMode::alwaysOriginal));
        button->setAccessibilityIdentifier("homeHistory");
        button->addTarget(ui::ControlEvent::touchUpInside, [weak = weakSelf()] {
            if (auto self = weak.lock())
                self->navBarHistoryTapped();
        });
        historyBtn_ = makeBarButton(button);
    }
    return historyBtn_;
}

void DashboardVC::loadView() {
    ui::ViewController::loadView();
    view()->setBackgroundColor(palette(ThemePalette::Background));
    auto layout = std::make_shared<ui::CollectionViewFlowLayout>();
    layout->minimumLineSpacing = 12;
    layout->minimumInteritemSpacing = 0;
    collectionView = ui::View::make<ui::CollectionView>(view()->bounds(), layout);
    collectionView->setBackgroundColor(gfx::Color::clear());
    // The bounds passed at creation are only a starting frame; this mask makes the list follow
    // later changes of the view's size.
    collectionView->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight);
    // The content inset below already holds the home indicator's room; adding the
    // safe area again left a blank band under the last section.
    collectionView->setContentInsetAdjustmentBehavior(ui::ContentInsetAdjustmentBehavior::never);
    collectionView->setAccessibilityIdentifier("homeFeed");
    // The reuse identifier is also the nib's name, so the two must stay equal for each of the four
    // cell kinds registered here.
    collectionView->registerCell(FeedFeaturedHCell::reuseIdentifier, [] {
        return std::static_pointer_cast<ui::CollectionViewCell>(ui::Nib::require(FeedFeaturedHCell::reuseIdentifier));
    });
    collectionView->registerCell(FeedHorizontal3RowCell::reuseIdentifier, [] {
        return std::static_pointer_cast<ui::CollectionViewCell>(
            ui::Nib::require(FeedHorizontal3RowCell::reuseIdentifier));
    });
    collectionView->registerCell(FeedCollectionWideCell::reuseIdentifier, [] {
        return std::static_pointer_cast<ui::CollectionViewCell>(
            ui::Nib::require(FeedCollectionWideCell::reuseIdentifier));
    });
    collectionView->registerCell(CrossPromoFeedCell::reuseIdentifier, [] {
        return std::static_pointer_cast<ui::CollectionViewCell>(ui::Nib::require(CrossPromoFeedCell::reuseIdentifier));
    });
    view()->addSubview(collectionView);
}

void DashboardVC::viewDidLoad() {
    BaseVC::viewDidLoad();
    auto self = std::static_pointer_cast<DashboardVC>(sharedController());
    collectionView->setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(self));
    collectionView->setDelegate(std::static_pointer_cast<ui::CollectionViewDelegate>(self));

    RemoteConfigHelper::shared().loadHomeFeed();
    viewModel()->loadBundledAllPathsConfigIfNeeded();
    navigationItem()->setRightBarButtonItems({settingsBtn(), historyBtn()});
    navigationItem()->setTitle("Pictora");
    // The bottom inset is the window's safe area plus 12: a safe area of 34 gives 46, and no
    // window at all gives 12.
    auto windows = ui::Application::shared().windows();
    double bottom = windows.empty() ? 0 : windows.front()->safeAreaInsets().bottom;
    collectionView->setContentInset({12, 0, bottom + 12, 0});
    // At rest the first section sits the top inset under the bar.
    collectionView->setContentOffset({0, -12});
    // Comes last because a waiting link can open another screen straight from this call, and by
    // now the list and the bar are set up.
    checkDeeplink();
}

void DashboardVC::viewWillAppear(bool animated) {
    BaseVC::viewWillAppear(animated);
    // Must come before reloadData below, so that the list counts its sections after the promotion
    // has been taken out.
    viewModel()->removeCrossPromoIfRestricted();
    auto& events = EventsModule::shared();
    // Values left from the last photo are cleared here, so events logged from the home screen do
    // not carry them.
    events.imgId.reset();
    events.maleCount.reset();
    events.femaleCount.reset();
    events.faceCount.reset();
    events.selectedFace.reset();
    navigationItem()->setLeftBarButtonItem(nullptr);
    collectionView->reloadData();
    // Read the flag as "onboarding has been shown": presentOnboarding sets it to true after
    // presenting, so false means it is still due.
    if (!GlobalKeeper::shared().showOnboarding)
        presentOnboarding();
}

void DashboardVC::viewDidAppear(bool animated) {
    BaseVC::viewDidAppear(animated);
    requestTrackingAuthorization();
    // viewWillAppear has already tried to present onboarding and set the flag, so at this point it
    // is false only when no onboarding screen could be made; the view event is then left out.
    if (GlobalKeeper::shared().showOnboarding)
        EventsModule::shared().log(EventName::feedView, std::nullopt, 0, true);
}

void DashboardVC::stateChanged(const ViewState& state) {
    // Other kinds of state are ignored. The value inside is not examined, since feedDataUpdated is
    // the only one the enum has.
    if (!dynamic_cast<const DashboardStateChange*>(&state))
        return;
    // Queued rather than run in place, so a change reported in the middle of viewWillAppear
    // reloads the list only after that call has returned.
    dispatch::DispatchQueue::main().async([weak = weakSelf()] {
        if (auto self = weak.lock())
            self->collectionView->reloadData();
    });
}

void DashboardVC::presentOnboarding() {
    auto onboarding = makeOnboarding();
    // An application built without its onboarding screens shows none and
    // asks again at the next appearance.
    if (!onboarding)
        return;
    onboarding->modalPresentationStyle = ui::ModalPresentationStyle::fullScreen;
    onboarding->modalTransitionStyle = ui::ModalTransitionStyle::coverVertical;
    ui::present(sharedController(), onboarding, false);
    // Set in memory and in the stored defaults once the screen is presented, not when the user
    // finishes it. Both lines come after the null check, so a failed creation does not count as
    // shown.
    GlobalKeeper::shared().showOnboarding = true;
    core::UserDefaults::standard().set("showOnboarding", true);
}

// Takes at most one request per call, and the AI results go before a filter link. If both wait,
// the filter link stays pending for a later call. Each request is marked as taken before any
// navigation, so a repeated call cannot open it twice.
bool DashboardVC::takePendingLink(bool whileRunning) {
    auto& router = DeeplinkRouter::shared();
    auto weak = weakSelf();
    if (router.aiShowResultDeeplinked) {
        router.aiShowResultDeeplinked = false;
        // At the start the dashboard is the only screen; later the results
        // open from it as well.
        if (!whileRunning)
            openHistory();
        else
            router.returnToRoot([weak] {
                if (auto self = weak.lock())
                    self->openHistory();
            });
        return true;
    }
    // isDeeplinkActive stays true after this, because openEditor still reads it to mark the
    // photo's source; didDeeplinkFlowStarted is what stops the same link from being taken again.
    if (router.isDeeplinkActive && !router.didDeeplinkFlowStarted) {
        router.didDeeplinkFlowStarted = true;
        EventsModule::shared().log(EventName::deeplinkStart, router.eventParameters({}), 0, true);
        router.returnToRoot([weak] {
            if (auto self = weak.lock())
                self->openAlbum();
        });
        return true;
    }
    return false;
}

// Called once, from viewDidLoad. A link already waiting is taken first, then both subscriptions
// are stored in disposeBag, which lives as long as the screen.
void DashboardVC::checkDeeplink() {
    auto& router = DeeplinkRouter::shared();
    bool linkTaken = takePendingLink(false);
    // Links handed to the running application are routed as at the start.
    disposeBag.push_back(router.routeRequested.receiveOn(dispatch::DispatchQueue::main())
        .sink([weak = weakSelf()](const rx::Void&) {
            if (auto self = weak.lock())
                self->takePendingLink(true);
        }));
    // Images shared while the application runs are picked up whatever the
    // start was; a link taken at the start keeps its place over the image
    // state found with it.
    auto skipCurrent = std::make_shared<bool>(linkTaken);
    disposeBag.push_back(router.didSharedImageDone.receiveOn(dispatch::DispatchQueue::main())
        .sink([weak = weakSelf(), skipCurrent](const bool&) {
            // exchange returns the old value and leaves false, so at most one delivery is dropped.
            // With a link taken at the start, the first delivery returns here and the second goes
            // on; without one, the first already goes on. The flag sits behind a shared pointer
            // because the lambda cannot change a captured copy.
            if (std::exchange(*skipCurrent, false))
                return;
            auto self = weak.lock();
            if (!self)
                return;
            auto& router = DeeplinkRouter::shared();
            // The delivered bool is not used; the router's own state decides. The share must be
            // active, its flow not yet started and the image present.
            if (!router.isShareImageActive || router.didShareImageFlowStarted || !router.sharedImage)
                return;
            // Copied out before the flow starts, so the later callback does not depend on the
            // router still holding the image.
            auto image = *router.sharedImage;
            router.startSharedImageFlow();
            router.returnToRoot([weak, image] {
                if (auto self = weak.lock())
                    self->openEditor(image);
            });
        }));
}

void DashboardVC::openAlbum() { pushAlbum(false); }

void DashboardVC::openAlbum(bool forReshape) { pushAlbum(forReshape); }

void DashboardVC::pushAlbum(bool forReshape) {
    if (!QuorUtils::topViewController(keyRoot()))
        return;
    // Gives up quietly when there is no visible screen, no album or no navigation controller.
    // forReshape is set before the push, so the album has it before it comes on screen.
    auto album = QuorUtils::instantiate<AlbumVC>();
    if (!album)
        return;
    if (forReshape)
        album->forReshape = true;
    if (auto* navigation = navigationController())
        navigation->pushViewController(album, true);
}

void DashboardVC::openEditor(const gfx::Image& sharedImage) {
    // Scaling down comes first, so the turn to upright works on the smaller picture. If no picture
    // results, no editor opens.
    auto upright = normalizedOrientation(downscaledForEditor(sharedImage));
    if (!upright)
        return;
    auto editor = ScreenCoordinator::makeEditorVC<EditorVC>(*upright, EditorVM::EditorCameFrom::customGallery, false);
    // Only an active link marks the photo as external; otherwise both source fields keep their
    // earlier values.
    if (DeeplinkRouter::shared().isDeeplinkActive) {
        EventsModule::shared().imgFrom = "external";
        EventsModule::shared().imgSrc = EventsModule::PhotoSource::external;
    }
    if (auto* navigation = navigationController())
        navigation->pushViewController(editor, false);
}

void DashboardVC::navBarSettingsTapped() { openSettings(); }

void DashboardVC::navBarHistoryTapped() { openHistory(); }

void DashboardVC::openSettings() {
    auto settings = ui::Storyboard::instantiate("SettingsVC", "SettingsVC");
    if (!settings)
        return;
    auto navigation = std::make_shared<ui::NavigationController>(settings);
    navigation->modalPresentationStyle = ui::ModalPresentationStyle::currentContext;
    ui::present(sharedController(), navigation, true);
    EventsModule::shared().log(EventName::homeSttOpen, std::nullopt, 0, true);
}

void DashboardVC::openHistory() {
    if (const auto& show = entryPoints().showHistory)
        show(sharedController());
    // Cleared before historyBtn() is called below: if that call is the one that builds the button,
    // it already picks the icon without the dot. This happens even when no history screen is
    // registered.
    GlobalKeeper::shared().shouldShowDotOnHistory = false;
    const auto& holder = historyBtn()->customView;
    auto button = holder && !holder->subviews().empty() ? std::dynamic_pointer_cast<BaseButton>(holder->subviews().front())
                                                        : nullptr;
    if (button)
        if (auto image = asset("vestiro_feedHistoryIcon"))
            button->setImage(image->withRenderingMode(ui::ImageRenderingMode::alwaysOriginal));
}

void DashboardVC::requestTrackingAuthorization() {
    // The present status is recorded at once, then updated when the answer arrives. The steps form
    // a chain: one second's wait, the tracking question, its answer, half a second more, then the
    // push permission, so the second question never comes before the first is answered. The
    // notification settings fetched on the way are not examined.
    EventsModule::shared().attStatus = static_cast<std::int64_t>(trackingStatus());
    dispatch::DispatchQueue::global().asyncAfter(1.0, [weak = weakSelf()] {
        if (auto self = weak.lock())
            self->showTrackingPrompt([] {
                dispatch::DispatchQueue::main().asyncAfter(0.5, [] {
                    ui::UserNotificationCenter::current().getNotificationSettings(
                        [](ui::NotificationSettings) { GlobalKeeper::shared().requestPushPermission(); });
                });
            });
    });
}

void DashboardVC::showTrackingPrompt(std::function<void()> completion) {
    // Taken before the request, because the status has usually changed by the time of the answer.
    // It limits the view and answer events to a real first question, while the status check
    // further down is logged every time.
    const bool asking = trackingStatus() == ui::AuthorizationStatus::notDetermined;
    if (asking)
        EventsModule::shared().log(EventName::attPermView, std::nullopt, 0, true);
    QuorUtils::requestTrackingAuthorization([asking, completion = std::move(completion)](bool) {
        // The answer may come on any thread; the shared state is the main queue's.
        dispatch::DispatchQueue::main().async([asking, completion] {
            // The status is read again here and the callback's bool is ignored, so the identifier,
            // the social SDK, the user property and the events all rest on one value. Without
            // authorization attIdfa is left as it was.
            const auto answer = trackingStatus();
            const bool authorized = answer == ui::AuthorizationStatus::authorized;
            if (authorized)
                GlobalKeeper::shared().attIdfa = ui::advertisingIdentifier();
            if (auto social = services::SocialSDK::shared())
                social->setAdvertiserTrackingEnabled(authorized);
            if (asking)
                EventsModule::shared().log(EventName::attPermAnswer, Parameters{{"result", authorized}}, 0, true);
            const auto raw = static_cast<std::int64_t>(answer);
            EventsModule::shared().attStatus = raw;
            QuorAnalytics::AnalyticsManager::shared().setUserProperty("attStatus", std::to_string(raw));
            EventsModule::shared().log(EventName::attStatusCheck, std::nullopt, 0, true);
            if (completion)
                completion();
        });
    });
}

// The first call draws a group at random and stores its name; later calls return that same group,
// so the banner does not change between reloads. A stored name that matches no group gives
// beautyMakeup, and the stored text stays as it is.
CrossPromo DashboardVC::currentCrossPromo() {
    auto& keeper = GlobalKeeper::shared();
    if (const auto& stored = keeper.ombreloCrossPromoGroup())
        return CrossPromo(core::fromString<CrossPromoGroup>(*stored).value_or(CrossPromoGroup::beautyMakeup));
    std::random_device random;
    // Both ends of the distribution are included, hence the minus one: six groups give indexes 0
    // to 5, and 6 would read past the array.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kAllCrossPromoGroups) - 1);
    auto group = kAllCrossPromoGroups[pick(random)];
    keeper.setOmbreloCrossPromoGroup(std::string(core::toString(group)));
    return CrossPromo(group);
}

void DashboardVC::presentReviewDialog(const PictoraFeedItem& feedItem) {
    auto dialog = std::dynamic_pointer_cast<ReviewDialogVC>(ui::Storyboard::instantiate("ReviewDialogVC", "ReviewDialogVC"));
    if (!dialog)
        return;
    dialog->modalPresentationStyle = ui::ModalPresentationStyle::overCurrentContext;
    dialog->modalTransitionStyle = ui::ModalTransitionStyle::crossDissolve;
    // The item is captured by value because the handler runs after this call has returned, when
    // the caller's reference may no longer be valid.
    dialog->dismissHandler = [weak = weakSelf(), feedItem] {
        if (auto self = weak.lock())
            self->route(feedItem);
    };
    ui::present(sharedController(), dialog, true);
}

// ---------------------------------------------------------------- list

int DashboardVC::numberOfSections(ui::CollectionView&) {
    const auto& feed = RemoteConfigHelper::shared().homeFeedData;
    return feed && feed->sections ? static_cast<int>(feed->sections->size()) : 0;
}

// One cell fills the whole section, and lists that scroll sideways live inside it. An index path's
// section is therefore also the index into the feed.
int DashboardVC::numberOfItems(ui::CollectionView&, int) { return 1; }

std::shared_ptr<ui::CollectionViewCell> DashboardVC::cellForItem(ui::CollectionView& view,
                                                                 const ui::IndexPath& indexPath) {
    const auto& feed = RemoteConfigHelper::shared().homeFeedData;
    const int index = indexPath.section;
    // Every path returns a cell. A stale index, a section without a type and a failed dequeue all
    // end in a blank one.
    if (!feed || !feed->sections || index >= static_cast<int>(feed->sections->size()))
        return ui::View::make<ui::CollectionViewCell>();
    const auto& section = (*feed->sections)[index];
    if (!section.type)
        return ui::View::make<ui::CollectionViewCell>();
    auto self = std::static_pointer_cast<DashboardVC>(sharedController());
    auto delegate = std::static_pointer_cast<FeedOperationDelegate>(self);
    switch (*section.type) {
    case FeedSectionType::appTools:
        if (auto cell = view.dequeue<FeedFeaturedHCell>(FeedFeaturedHCell::reuseIdentifier, indexPath)) {
            bindFeaturedSection(*cell, section, delegate);
            return cell;
        }
        break;
    case FeedSectionType::horizontal3Row:
        if (auto cell = view.dequeue<FeedHorizontal3RowCell>(FeedHorizontal3RowCell::reuseIdentifier, indexPath)) {
            // The section index and the shared offsets let each sideways list keep its own scroll
            // position when its cell is reused for another section.
            bindHorizontal3RowSection(*cell, section, delegate, index, rowOffsets_);
            return cell;
        }
        break;
    case FeedSectionType::wideCard:
        if (auto cell = view.dequeue<FeedCollectionWideCell>(FeedCollectionWideCell::reuseIdentifier, indexPath)) {
            bindWideCardSection(cell, section, index);
            return cell;
        }
        break;
    case FeedSectionType::crossPromo:
        if (auto cell = view.dequeue<CrossPromoFeedCell>(CrossPromoFeedCell::reuseIdentifier, indexPath)) {
            cell->crossPromoView->configure(currentCrossPromo());
            return cell;
        }
        break;
    }
    return ui::View::make<ui::CollectionViewCell>();
}

// Depends only on its arguments. Whatever cannot be drawn, such as a bad index, a missing feed or
// a section without a type, gets a zero size, which leaves no gap where cellForItem supplies a
// blank cell.
gfx::Size dashboardSectionSize(const std::optional<PictoraFeedData>& feed, int index, double W) {
    if (!feed || !feed->sections || index < 0 || index >= static_cast<int>(feed->sections->size()))
        return {0, 0};
    const auto& section = (*feed->sections)[index];
    if (!section.type)
        return {0, 0};
    switch (*section.type) {
    case FeedSectionType::appTools: {
        if (!section.items)
            return {0, 0};
        // Two tiles a row; an odd last tile gets a row of its own.
        const double rows = static_cast<double>((section.items->size() + 1) / 2);
        // Five tiles make (5 + 1) / 2 = 3 rows, so the height is 3 * 82 + 2 * 8 + 12 = 274. The
        // division above is done on integers, before the conversion to double.
        return {W, rows * 82 + (rows - 1) * 8 + 12};
    }
    case FeedSectionType::horizontal3Row:
        return {W, 288};
    case FeedSectionType::wideCard: {
        const bool titled = section.title && !section.title->empty();
        // The height grows with the width less 32. At 375 points that leaves 343, so the card is
        // 204 high, or 240 with a title; an empty title counts as none.
        return {W, (W - 32) / 343 * 204 + (titled ? 36 : 0)};
    }
    case FeedSectionType::crossPromo:
        // A 5 to 3 shape on the same reduced width plus a fixed 60: at 375 points, 343 / 5 * 3 +
        // 60 = 265.8.
        return {W, (W - 32) / 5 * 3 + 60};
    }
    return {0, 0};
}

std::optional<gfx::Size> DashboardVC::sizeForItem(ui::CollectionView&, const ui::IndexPath& indexPath) {
    return dashboardSectionSize(RemoteConfigHelper::shared().homeFeedData, indexPath.section,
                                ui::Screen::main().bounds().width());
}

void DashboardVC::didSelectItem(ui::CollectionView& view, const ui::IndexPath& indexPath) {
    view.deselectItem(indexPath, false);
    const auto& feed = RemoteConfigHelper::shared().homeFeedData;
    if (!feed || !feed->sections || indexPath.section >= static_cast<int>(feed->sections->size()))
        return;
    // A tap on the section's own cell stands for its first item. Cells that show several items are
    // bound with the delegate and report the chosen one through didSelect instead.
    const auto& items = (*feed->sections)[indexPath.section].items;
    if (!items || items->empty())
        return;
    route(items->front());
}

// ---------------------------------------------------------------- routing

void DashboardVC::didSelect(const PictoraFeedItem& feedItem) { route(feedItem); }

void DashboardVC::route(const PictoraFeedItem& feedItem) {
    auto& events = EventsModule::shared();
    const auto& link = feedItem.deeplink;
    // Written before the checks, so an item without a link also clears the path left by the
    // previous tap.
    events.path = link ? link->path : std::nullopt;
    if (!link || !link->path)
        return;
    auto& router = DeeplinkRouter::shared();
    switch (*link->path) {
    case PictoraPath::vestiro: {
        if (!link->vestiro || !link->vestiro->path)
            return;
        const auto& ai = *link->vestiro;
        Parameters params;
        // A collection goes before an id, and only one of them is logged; with neither, the event
        // has no parameters.
        if (ai.collection)
            params["collection"] = *ai.collection;
        else if (ai.id)
            params["itemId"] = *ai.id;
        // Replaces the general path set above with the inner one, converted by name between the
        // two enums. A name PictoraPath lacks leaves it empty.
        events.path = core::fromString<PictoraPath>(core::toString(*ai.path));
        events.log(EventName::homeSelected, params, 0, true);
        const bool editorFlow = *ai.path == QuorVestiroCore::VestiroPathType::aiEffect ||
                                *ai.path == QuorVestiroCore::VestiroPathType::faceIllusion;
        const auto& start = editorFlow ? entryPoints().startEditorFlow : entryPoints().startTrainedFlow;
        // With no flow registered the selection is still logged, but nothing opens.
        if (start)
            start(ai, sharedController());
        return;
    }
    case PictoraPath::faceStudio: {
        const auto& ids = link->pictora;
        // All three ids are required; if one is missing, nothing is logged or opened. The reshape
        // case below needs no item.
        if (!ids || !ids->category || !ids->subCategory || !ids->item)
            return;
        events.log(EventName::homeSelected,
                   Parameters{{"supCatId", *ids->category}, {"subCatId", *ids->subCategory}, {"filterId", *ids->item}},
                   0, true);
        DeeplinkFilter filter;
        filter.superCategoryId = ids->category;
        filter.subCategoryId = ids->subCategory;
        filter.filterId = ids->item;
        // A tap travels the same way as a link from outside: the filter and the active flag are
        // put in the router before the album is pushed, so they are in place when it opens.
        router.setFilterParameters(filter, 2);
        router.isDeeplinkActive = true;
        openAlbum();
        return;
    }
    case PictoraPath::reShape: {
        const auto& ids = link->pictora;
        if (!ids || !ids->category || !ids->subCategory)
            return;
        events.log(EventName::homeSelected, Parameters{{"supCatId", *ids->category}, {"subCatId", *ids->subCategory}},
                   0, true);
        DeeplinkFilter filter;
        filter.superCategoryId = ids->category;
        filter.subCategoryId = ids->subCategory;
        router.setFilterParameters(filter, 2);
        router.isDeeplinkActive = true;
        openAlbum(true);
        return;
    }
    default:
        // Other paths open nothing and log no selection, though events.path already holds them.
        return;
    }
}

// ---------------------------------------------------------------- wiring

void registerDashboardStoryboard() {
    registerFeedCellNibs();
    registerCrossPromoNibs();
    ui::Storyboard::registerScene("Dashboard", "DashboardVC", [] { return makeScreen<DashboardVC>(); });
    // The desktop's tracking prompt: an alert over the visible screen.
    ui::setPermissionPrompt(ui::PermissionKind::tracking, [](ui::PermissionKind, std::function<void(bool)> answer) {
        // Both buttons share one callback. The reply empties it before calling it, so the first
        // answer counts and a second does nothing. The shared pointer lets the two closures work
        // on the same function rather than on separate copies.
        auto pending = std::make_shared<std::function<void(bool)>>(std::move(answer));
        auto reply = [pending](bool allowed) {
            if (*pending)
                std::exchange(*pending, nullptr)(allowed);
        };
        auto alert = ui::AlertController::make(
            ui::localized("Allow \u201cPictora\u201d to track your activity across other companies\u2019 apps and websites?"),
            ui::localized("Your data will be used to deliver personalized ads to you."), ui::AlertControllerStyle::alert);
        // The refusal answers Escape, as on the other permission questions.
        alert->addAction(ui::AlertAction::make(ui::localized("Ask App Not to Track"), ui::AlertActionStyle::cancel,
                                               [reply](ui::AlertAction&) { reply(false); }));
        alert->addAction(ui::AlertAction::make(ui::localized("Allow"), ui::AlertActionStyle::defaultStyle,
                                               [reply](ui::AlertAction&) { reply(true); }));
        // The question may be asked from any queue; screens are the main queue's. It waits for
        // an alert already shown (a notice of the launch) to be answered, rather than hide it.
        dispatch::DispatchQueue::main().async([alert] { ui::presentOverFrontScreen(alert, 20); });
    });
}

void unregisterDashboardStoryboard() {
    ui::Storyboard::unregister("Dashboard");
    unregisterFeedCellNibs();
    unregisterCrossPromoNibs();
    // Removes the prompt installed at registration, along with the closure it holds.
    ui::setPermissionPrompt(ui::PermissionKind::tracking, nullptr);
}

} // namespace Pictora
