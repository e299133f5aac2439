/*
 * Builds a bottom sheet with two cards, the kept profile and a new one, and sends the user on from
 * the choice. loadView creates the views and keeps weak references to them, viewDidLoad colours
 * them through setupUI and then marks the current profile, and layout places them from the root's
 * bounds. A tap on a card repeats setupUI and select, so the marks and isNewSelected change
 * together. Continue reads isNewSelected and opens the next screen from fromVC, which the
 * presenter therefore has to set.
 */
#include "QuorAITrainedFlow/profile/AIProfileSelectionVC.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/flow/FlowScreenParts.hpp"
#include "QuorAITrainedFlow/flow/ModuleScenes.hpp"
#include "QuorAITrainedFlow/results/ModuleArt.hpp"
#include "QuorAITrainedFlow/results/ResultsHandover.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"

#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"
#include "QuorVestiroCore/Views/VestiroQuorButton.hpp"
#include "QuorVestiroCore/UI/NamedViews.hpp"

#include "core/URL.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "imagecache/ImageManager.hpp"
#include "ui/GestureRecognizer.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

#include <algorithm>

namespace QuorAITrainedFlow {

using QuorVestiroCore::coreLocalized;
using QuorVestiroCore::EventName;
using QuorVestiroCore::VestiroEventsKeeper;

namespace {

// Tells the new profile's button from the current one's, which carries 0. makeCard also picks the
// identifier of the selection mark by it.
constexpr int kNewProfileTag = 2;

// A name that finds no asset puts an empty image in the view instead of leaving the former one
// there. A view that is already gone is passed over.
void setImage(const std::weak_ptr<ui::ImageView>& view, const char* name) {
    if (auto v = view.lock())
        v->setImage(flowImage(name).value_or(ui::Image{}));
}

// The picture at the address, through the shared image cache; the completion
// runs on the main queue, only with a picture.
void loadProfilePicture(const core::URL& url, std::function<void(gfx::Image)> completion) {
    auto& manager = imagecache::ImageManager::shared();
    auto key = manager.cacheKey(url);
    // Without a key the cache can be neither asked nor filled for this address, so the load ends
    // here and completion is not called.
    if (!key)
        return;
    // The cache is asked first; a miss or an empty cached picture leads to a download. A failed
    // download ends silently, so whatever the view shows by then stays.
    manager.imageCache().queryImage(*key, [url, key = *key, completion](std::optional<gfx::Image> cached,
                                                                        imagecache::ImageCacheType) {
        if (cached && !cached->empty()) {
            // The picture is copied into the block, because the callback's parameter is gone by
            // the time the main queue runs it.
            dispatch::DispatchQueue::main().async([completion, image = *cached] { completion(image); });
            return;
        }
        imagecache::ImageManager::shared().imageDownloader().downloadImage(
            url, [key, completion](std::optional<gfx::Image> image, std::optional<core::Data> data,
                                   std::optional<imagecache::ImageError>, bool) {
                if (!image || image->empty())
                    return;
                // Stored under the key the lookup used, so the next load of the same address can
                // be answered from the cache.
                imagecache::ImageManager::shared().imageCache().store(*image, std::move(data), key,
                                                                      imagecache::ImageCacheType::all);
                dispatch::DispatchQueue::main().async([completion, image = *image] { completion(image); });
            });
    });
}

} // namespace

// Callbacks capture this weak reference, so a button or recognizer owned by the sheet does not
// keep the sheet alive in a cycle. The cast is unchecked and relies on sharedController()
// returning this same object.
std::weak_ptr<AIProfileSelectionVC> AIProfileSelectionVC::weakSelf() {
    return std::static_pointer_cast<AIProfileSelectionVC>(sharedController());
}

void AIProfileSelectionVC::loadView() {
    auto root = ui::View::make();
    root->setBackgroundColor(gfx::DynamicColor{gfx::Color{0, 0, 0, 0.35}});
    auto container = ui::View::make();
    container->setAccessibilityIdentifier("viewContainer");
    container->layer()->setCornerRadius(24);
    root->addSubview(container);

    auto notch = ui::View::make();
    notch->setAccessibilityIdentifier("viewNotch");
    notch->layer()->setCornerRadius(2.5);
    auto title = makeNamedLabel("lblPageTitle", 20, gfx::FontWeight::semibold, QuorVestiroCore::centredLines(coreLocalized("AIProfile.Title")));

    const auto weak = weakSelf();
    // Builds one card and hands its parts out through the reference parameters. Those members are
    // weak: the parts live through the card, and the card lives through the returned pointer until
    // the container takes it.
    auto makeCard = [&](const std::string& name, const std::string& key, int tag, std::weak_ptr<ui::View>& cardOut,
                        std::weak_ptr<ui::ImageView>& imageOut, std::weak_ptr<ui::Label>& titleOut,
                        std::weak_ptr<ui::ImageView>& markOut, std::weak_ptr<ui::Button>& buttonOut) {
        auto card = ui::View::make();
        card->setAccessibilityIdentifier("view" + name);
        card->layer()->setCornerRadius(16);
        card->layer()->setBorderWidth(1);
        auto image = ui::View::make<ui::ImageView>();
        image->setAccessibilityIdentifier("img" + name);
        image->setContentMode(ui::ContentMode::scaleAspectFill);
        image->setClipsToBounds(true);
        auto label = makeNamedLabel("lbl" + name + "Title", 15, gfx::FontWeight::medium, QuorVestiroCore::centredLines(coreLocalized(key)));
        auto mark = ui::View::make<ui::ImageView>();
        mark->setAccessibilityIdentifier("img" + std::string(tag == kNewProfileTag ? "New" : "Current") + "Selection");
        mark->setContentMode(ui::ContentMode::scaleAspectFit);
        auto button = ui::View::make<ui::Button>(ui::ButtonType::custom);
        button->setAccessibilityIdentifier("btn" + name);
        button->setTag(tag);
        button->addAction(ui::ControlEvent::touchUpInside, [weak](ui::Control& sender, unsigned) {
            if (auto self = weak.lock())
                self->profileSelectionTapped(static_cast<ui::Button&>(sender));
        });
        // The button is added last and layoutCard stretches it over the whole card, so a tap on
        // the picture or the title reaches it too.
        for (const auto& v : std::vector<std::shared_ptr<ui::View>>{image, label, mark, button})
            card->addSubview(v);
        cardOut = card;
        imageOut = image;
        titleOut = label;
        markOut = mark;
        buttonOut = button;
        return card;
    };
    auto current = makeCard("CurrentProfile", "AIProfile.Current", 0, viewCurrentProfile, imgCurrentProfile,
                            lblCurrentProfileTitle, imgCurrentSelection, btnCurrentProfile);
    auto fresh = makeCard("NewProfile", "AIProfile.New", kNewProfileTag, viewNewProfile, imgNewProfile,
                          lblNewProfileTitle, imgNewSelection, btnNewProfile);

    auto desc = makeNamedLabel("lblBottomDesc", 14, gfx::FontWeight::regular, QuorVestiroCore::centredLines(coreLocalized("AIProfile.NewDesc")));
    auto next = ui::View::make<QuorVestiroCore::VestiroQuorButton>(ui::ButtonType::custom);
    next->setAccessibilityIdentifier("btnContinue");
    next->setTitle(coreLocalized("Continue"));
    next->setTitleColor(gfx::DynamicColor{gfx::Color::whiteColor()});
    next->titleLabel()->setFont(gfx::Font::system(17, gfx::FontWeight::semibold));
    next->layer()->setCornerRadius(28);
    next->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto self = weak.lock())
            self->btnContinueTapped();
    });

    // What the notch does, as a button a desktop user sees; Escape presses it.
    auto close = QuorVestiroCore::makeBackButton("btnClose");
    close->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto self = weak.lock())
            self->tapGestureHandler();
    });

    // The container has to take the views before this method ends, since the members set below
    // hold them weakly.
    for (const auto& v : std::vector<std::shared_ptr<ui::View>>{notch, title, current, fresh, desc, next, close})
        container->addSubview(v);

    // The grab notch closes the sheet when tapped.
    notchTap_ = std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer&) {
        if (auto self = weak.lock())
            self->tapGestureHandler();
    });
    notch->addGestureRecognizer(notchTap_);

    viewContainer = container;
    viewNotch = notch;
    btnClose = close;
    lblPageTitle = title;
    lblBottomDesc = desc;
    btnContinue = next;
    setView(root);
}

void AIProfileSelectionVC::viewDidLayoutSubviews() {
    VestiroBaseVC::viewDidLayoutSubviews();
    auto root = view();
    auto container = viewContainer.lock();
    if (!root || !container)
        return;
    const auto b = root->bounds();
    const double bottomInset = root->safeAreaInsets().bottom;
    const double side = 24, gap = 12;
    // On a root 390 wide a card gets (390 - 48 - 12) / 2 = 165, its picture the full 88, and the
    // card is 170 high. The clamp to 0 covers a root too narrow for the margins.
    const double cardWidth = std::max(0.0, (b.width() - 2 * side - gap) / 2);
    const double picture = std::min(88.0, cardWidth - 32);
    const double cardHeight = 24 + picture + 12 + 22 + 24;
    // This sum repeats the steps y takes below, from the notch to the Continue button, so a height
    // or gap changed there has to be changed here as well. With cards 170 high and a bottom inset
    // of 34 it comes to 457.
    const double sheetHeight = 16 + 5 + 20 + 28 + 24 + cardHeight + 16 + 40 + 24 + 56 + 24 + bottomInset;
    // The sheet sits on the lower edge and runs 24 points past it, which takes the lower rounded
    // corners, of radius 24, out of sight. On a root 844 high a sheet of 457 starts at 387 and
    // ends at 868.
    container->setFrame({0, std::max(0.0, b.height() - sheetHeight), b.width(), std::min(b.height(), sheetHeight) + 24});

    if (auto v = viewNotch.lock())
        v->setFrame({(b.width() - 40) / 2, 16, 40, 5});
    if (auto v = btnClose.lock())
        v->setFrame({b.width() - 16 - 40, 12, 40, 40});
    double y = 16 + 5 + 20;
    if (auto v = lblPageTitle.lock())
        v->setFrame({side, y, b.width() - 2 * side, 28});
    y += 28 + 24;
    // The card is placed in the container's coordinates, its parts in the card's own. y is
    // captured by reference, so both calls use its value at the time of the call.
    auto layoutCard = [&](const std::weak_ptr<ui::View>& card, const std::weak_ptr<ui::ImageView>& image,
                          const std::weak_ptr<ui::Label>& label, const std::weak_ptr<ui::ImageView>& mark,
                          const std::weak_ptr<ui::Button>& button, double x) {
        if (auto v = card.lock())
            v->setFrame({x, y, cardWidth, cardHeight});
        if (auto v = image.lock()) {
            v->setFrame({(cardWidth - picture) / 2, 24, picture, picture});
            // Half the side as radius turns the square into a circle; the clipping set in loadView
            // cuts the picture to it.
            v->layer()->setCornerRadius(picture / 2);
        }
        if (auto v = label.lock())
            v->setFrame({8, 24 + picture + 12, cardWidth - 16, 22});
        if (auto v = mark.lock())
            v->setFrame({cardWidth - 12 - 22, 12, 22, 22});
        if (auto v = button.lock())
            v->setFrame({0, 0, cardWidth, cardHeight});
    };
    layoutCard(viewCurrentProfile, imgCurrentProfile, lblCurrentProfileTitle, imgCurrentSelection, btnCurrentProfile,
               side);
    layoutCard(viewNewProfile, imgNewProfile, lblNewProfileTitle, imgNewSelection, btnNewProfile,
               side + cardWidth + gap);
    // Both cards stand in one row, so y moves on once for the two of them.
    y += cardHeight + 16;
    if (auto v = lblBottomDesc.lock())
        v->setFrame({side, y, b.width() - 2 * side, 40});
    y += 40 + 24;
    if (auto v = btnContinue.lock())
        v->setFrame({side, y, b.width() - 2 * side, 56});
}

void AIProfileSelectionVC::viewDidLoad() {
    VestiroBaseVC::viewDidLoad();
    // setupUI goes first because it sets both marks to unselected; run after select, it would wipe
    // the mark of the current profile.
    setupUI();
    select(false);
    VestiroEventsKeeper::shared().logEvent(EventName::aiProfileOpen);
}

// Runs again on each card tap, so it has to be repeatable. It resets both selection marks and puts
// the current profile's picture back to the icon before loading it anew.
void AIProfileSelectionVC::setupUI() {
    if (auto v = viewContainer.lock())
        v->setBackgroundColor(flowColor("VestiroPageBg"));
    if (auto v = viewNotch.lock()) {
        // The colour is looked up first so that a missing one clears the notch's background
        // instead of going through flowColor.
        if (QuorVestiroCore::namedColor("VestiroAppTitle1"))
            v->setBackgroundColor(flowColor("VestiroAppTitle1", 0.3));
        else
            v->setBackgroundColor(std::nullopt);
    }
    if (auto v = btnClose.lock())
        showIconOnPlate(*v, "vestiro_closeMark", flowColor("VestiroSectionBgColor"), flowColor("VestiroAppText1"));
    for (const auto& card : {viewCurrentProfile, viewNewProfile})
        if (auto v = card.lock()) {
            v->setBackgroundColor(flowColor("VestiroSectionBgColor"));
            v->layer()->setBorderColor(flowColor("VestiroAppTitle1", 0.1));
        }
    // The icon stands in until the picture arrives, and stays when there is no profile, no usable
    // address or no successful load.
    setImage(imgCurrentProfile, "vestiroProfileIcon");
    setImage(imgNewProfile, "vestiroProfileIcon");
    setImage(imgCurrentSelection, "vestiro_styleUnselectedIcon");
    setImage(imgNewSelection, "vestiro_styleUnselectedIcon");
    for (const auto& label : {lblCurrentProfileTitle, lblNewProfileTitle, lblPageTitle, lblBottomDesc})
        if (auto v = label.lock())
            v->setTextColor(flowColor("VestiroAppTitle1"));
    if (auto v = btnContinue.lock())
        v->setBackgroundColor(flowColor("VestiroMainColor"));

    const auto& profile = AITrainedFlowKeeper::shared().vestiroAIProfile();
    if (!profile || !profile->profileUrl)
        return;
    auto url = core::URL::parse(*profile->profileUrl);
    // An address without a scheme, such as "pictures/a.jpg", is refused here, as it does not say
    // how to reach the picture.
    if (!url || !url->scheme() || url->scheme()->empty())
        return;
    // The load can outlast the sheet, so both the controller and its view are checked when the
    // picture comes; if either is gone, the picture is dropped.
    loadProfilePicture(*url, [weak = weakSelf()](gfx::Image picture) {
        if (auto self = weak.lock())
            if (auto v = self->imgCurrentProfile.lock())
                v->setImage(ui::Image(std::move(picture)));
    });
}

// Fills in the chosen mark but does not clear the other one, so callers run setupUI first. The
// description under the cards speaks of the new profile and is hidden for the current one.
void AIProfileSelectionVC::select(bool isNew) {
    setImage(isNew ? imgNewSelection : imgCurrentSelection, "vestiro_styleSelectedIcon");
    isNewSelected = isNew;
    if (auto v = lblBottomDesc.lock())
        v->setHidden(!isNew);
}

void AIProfileSelectionVC::showSelectGender() {
    // Registration comes before instantiate, which looks the scene up by its storyboard and name.
    registerModuleScenesOnce();
    auto screen = ui::Storyboard::instantiate(kAvatarStoryboard, kSelectGenderScene);
    auto from = fromVC.lock();
    // Nothing is pushed unless the scene really is the gender screen and the presenter is still
    // there to lend its stack.
    if (!screen || screen->className() != kSelectGenderScene || !from)
        return;
    if (auto* navigation = from->navigationController())
        navigation->pushViewController(screen, true);
}

// Tag 2 ends in select(true), tag 0 in select(false). setupUI has to come first, as it clears the
// marks.
void AIProfileSelectionVC::profileSelectionTapped(ui::Button& sender) {
    setupUI();
    select(sender.tag() == kNewProfileTag);
}

// Shared by the notch and the close button. It dismisses with animation, unlike btnContinueTapped,
// where another screen follows.
void AIProfileSelectionVC::tapGestureHandler() { ui::dismiss(sharedController(), true); }

void AIProfileSelectionVC::btnContinueTapped() {
    // Logged before the checks below, so a tap on Continue is recorded even when no screen follows
    // it.
    VestiroEventsKeeper::shared().logEvent(EventName::aiProfileSelected,
                                           QuorVestiroCore::EventParameters{{"isNew", isNewSelected}});
    // Held strongly from here on, so the presenter stays alive through the routing and the
    // dismissal.
    auto from = fromVC.lock();
    if (!from)
        return;
    if (isNewSelected) {
        // The kept model id is dropped before the gender screen opens, so the new profile's steps
        // do not start out with the old id.
        FaceSwapKeeper::shared().modelId.reset();
        showSelectGender();
        ui::dismiss(sharedController(), false);
        return;
    }
    // The kept profile is routed on for the avatar path alone. With another path, or none set, the
    // sheet stays open and nothing is pushed.
    if (VestiroEventsKeeper::shared().path.get() != QuorVestiroCore::VestiroPathType::aiAvatar)
        return;
    FaceSwapKeeper::shared().routeToNextScreen(from, AvatarFlowStep::profile, false);
    ui::dismiss(sharedController(), false);
}

} // namespace QuorAITrainedFlow
