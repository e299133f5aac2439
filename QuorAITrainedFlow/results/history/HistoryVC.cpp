/*
 * Shows the kept jobs as a row of videos above a table of avatar packs and keeps them current
 * while jobs are running. Each appearance loads the lists, checks the creating jobs and starts a
 * repeating timer; the outcome of a check arrives in onStateChanged, which loads the lists again
 * and refreshes the views. Rows find their job by index or tag, so handlers check the index
 * against the list as it is then. Taps set the shared path or collection before pushing a screen,
 * and the more menu remembers its job until the warning is answered.
 */
#include "QuorAITrainedFlow/results/history/HistoryVC.hpp"

#include "QuorAITrainedFlow/flow/FlowScreenParts.hpp"
#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/results/ModuleArt.hpp"
#include "QuorAITrainedFlow/results/ResultsHandover.hpp"
#include "QuorAITrainedFlow/results/packs/PacksViewModel.hpp"
#include "QuorAITrainedFlow/results/settings/SettingsVC.hpp"

#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/Core/WebImage.hpp"
#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "QuorVestiroCore/Records/AllPathsConfig.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"
#include "QuorVestiroCore/Views/VideoPlayerView.hpp"

#include "core/Date.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "dispatch/Timer.hpp"
#include "ui/AlertController.hpp"
#include "ui/GestureRecognizer.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/ScrollView.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/ActivityIndicatorView.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/StackView.hpp"

#include <algorithm>
#include <cmath>

namespace QuorAITrainedFlow {

using namespace QuorVestiroCore;

namespace {

// The strip below the top inset that holds back, title and settings: controls 44 high with 6
// points above and 6 below.
constexpr double kHeaderHeight = 56;
// Room kept above each of the two lists for its title, which is 24 high itself.
constexpr double kSectionTitleHeight = 32;

// Replaces each "%1$s" in the text, not just the first: "%1$s images" with "12" becomes "12
// images". The search goes on behind the inserted value, so a value that holds the mark itself
// cannot make the loop endless.
std::string replacingFirstArgument(std::string text, const std::string& value) {
    for (auto at = text.find("%1$s"); at != std::string::npos; at = text.find("%1$s", at + value.size()))
        text.replace(at, 4, value);
    return text;
}

// A running job's status bar: the spinner and the time left.
struct RowStatus {
    // Held strongly only while the row is being built. The cell keeps weak references, so it has
    // to add the bar to its view before this struct goes.
    std::shared_ptr<ui::View> bar;
    std::shared_ptr<ui::ActivityIndicatorView> spinner;
    std::shared_ptr<ui::Label> text;
};

// Frames are left to the cells' layoutSubviews. The pack cell asks for radius 12 and text 13, the
// smaller video cell for 10 and 11.
RowStatus makeRowStatus(double cornerRadius, double textSize) {
    RowStatus status;
    status.bar = ui::View::make();
    status.bar->setAccessibilityIdentifier("viewBottom");
    status.bar->layer()->setCornerRadius(cornerRadius);
    status.spinner = ui::View::make<ui::ActivityIndicatorView>();
    status.text = makeNamedLabel("lblBottom", textSize, gfx::FontWeight::medium);
    status.bar->addSubview(status.spinner);
    status.bar->addSubview(status.text);
    return status;
}

// What both rows colour alike: the title, the texts under it, the status bar
// and the more button.
void styleRow(const std::weak_ptr<ui::Label>& title, std::initializer_list<std::weak_ptr<ui::Label>> texts,
              const std::weak_ptr<ui::View>& bar, const std::weak_ptr<ui::ActivityIndicatorView>& spinner,
              const std::weak_ptr<ui::Button>& more) {
    if (auto label = title.lock())
        label->setTextColor(namedColor("VestiroAppTitle1").value_or(gfx::DynamicColor(gfx::Color::black())));
    const auto text1 = namedColor("VestiroAppText1").value_or(gfx::DynamicColor(gfx::Color::black()));
    for (const auto& weak : texts)
        if (auto label = weak.lock())
            label->setTextColor(text1);
    if (auto view = bar.lock())
        view->setBackgroundColor(namedColor("VestiroPageBg").value_or(gfx::DynamicColor(gfx::Color::whiteColor())));
    if (auto view = spinner.lock())
        view->setColor(namedColor("VestiroAppTitle1").value_or(gfx::DynamicColor(gfx::Color::clear())));
    if (auto button = more.lock())
        showIconOnPlate(*button, "vestiro_historyMoreIcon");
}

// The row's more button tells `tapped` the row it stands in; no `tapped`
// leaves it doing nothing.
void hookMoreButton(const std::shared_ptr<ui::Button>& more, int row, std::function<void(int)> tapped) {
    more->setTag(row);
    // Cells are reused, so the handler of the row shown before has to go first; otherwise one tap
    // would run several.
    more->removeActions(ui::ControlEvent::touchUpInside);
    if (!tapped)
        return;
    // The button owns this closure, so the closure holds the button weakly to avoid a cycle.
    std::weak_ptr<ui::Button> button = more;
    more->addTarget(ui::ControlEvent::touchUpInside, [button, tapped = std::move(tapped)] {
        // The tag is read at the moment of the tap, so the row set last counts and not the one the
        // closure was made for.
        if (auto sender = button.lock())
            tapped(sender->tag());
    });
}

// Gives nothing for an absent text, one that does not parse and one without a scheme, so callers
// need a single test for an address they can load.
std::optional<core::URL> parsedURL(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    auto url = core::URL::parse(*text);
    if (!url || !url->scheme() || url->scheme()->empty())
        return std::nullopt;
    return url;
}

// An absent or unknown path leaves the shared path as it was. didSelectItem differs: it clears the
// path in that case.
void setPathIfValid(const std::optional<std::string>& path) {
    if (!path)
        return;
    if (auto type = core::fromString<VestiroPathType>(*path))
        VestiroEventsKeeper::shared().path.set(*type);
}

// Both keepers hold a collection of their own, so they are set together; an absent one clears
// both.
void setCollection(const std::optional<std::string>& collection) {
    FaceSwapKeeper::shared().collection = collection;
    VestiroEventsKeeper::shared().collection.set(collection);
}

} // namespace

// ---------------------------------------------------------------- pack cell

void HistoryPackCell::didMake() {
    ui::TableViewCell::didMake();
    auto container = ui::View::make();
    container->setAccessibilityIdentifier("containerView");
    container->setClipsToBounds(true);
    container->layer()->setCornerRadius(16);
    std::vector<std::shared_ptr<ui::View>> images;
    // The tags 1 to 4 are how imageView and configure find the frames again, so the two loops and
    // this one have to agree on the range.
    for (int tag = 1; tag <= 4; ++tag) {
        auto image = ui::View::make<ui::ImageView>();
        image->setTag(tag);
        image->setContentMode(ui::ContentMode::scaleAspectFill);
        image->setClipsToBounds(true);
        images.push_back(image);
    }
    auto stack = ui::StackView::make(images);
    stack->setAccessibilityIdentifier("stackViewForImages");
    stack->setAxis(ui::LayoutAxis::horizontal);
    stack->setDistribution(ui::StackViewDistribution::fillEqually);
    stack->setSpacing(2);
    auto overlay = ui::View::make();
    overlay->setAccessibilityIdentifier("viewOverlay");
    // The overlay covers the whole card and would otherwise take the touches meant for the row.
    overlay->setUserInteractionEnabled(false);
    overlay->setBackgroundColor(gfx::DynamicColor(gfx::Color(0, 0, 0, 0.4)));
    auto title = makeNamedLabel("lblPackTitle", 17, gfx::FontWeight::semibold);
    auto subtitle = makeNamedLabel("lblPackSubtitle", 13);
    auto [bottom, spinner, bottomText] = makeRowStatus(12, 13);
    auto more = makeNamedButton("btnMore");
    // Added from back to front: the overlay darkens the pictures but lies below the texts, the
    // status bar and the more button.
    for (const auto& v : std::vector<std::shared_ptr<ui::View>>{stack, overlay, title, subtitle, bottom, more})
        container->addSubview(v);
    contentView()->addSubview(container);

    lblPackTitle = title;
    lblPackSubtitle = subtitle;
    stackViewForImages = stack;
    containerView = container;
    viewBottom = bottom;
    lblBottom = bottomText;
    indicator = spinner;
    viewOverlay = overlay;
    btnMore = more;
    // Comes last because it reaches the views through the members set just above.
    setupUI();
}

void HistoryPackCell::layoutSubviews() {
    ui::TableViewCell::layoutSubviews();
    const auto b = contentView()->bounds();
    auto container = containerView.lock();
    if (!container)
        return;
    // The card keeps 8 points free above and below, so two neighbouring cards stand 16 apart.
    container->setFrame({16, 8, b.width() - 32, b.height() - 16});
    const double w = container->bounds().width(), h = container->bounds().height();
    if (auto stack = stackViewForImages.lock())
        stack->setFrame({0, 0, w, h});
    if (auto overlay = viewOverlay.lock())
        overlay->setFrame({0, 0, w, h});
    // The text starts at 16 and ends 56 before the right edge, 8 points clear of the more button,
    // which starts at w - 48.
    if (auto title = lblPackTitle.lock())
        title->setFrame({16, 12, w - 72, 22});
    if (auto subtitle = lblPackSubtitle.lock())
        subtitle->setFrame({16, 36, w - 72, 18});
    if (auto more = btnMore.lock())
        more->setFrame({w - 48, 6, 42, 42});
    if (auto bottom = viewBottom.lock()) {
        bottom->setFrame({12, h - 46, w - 24, 34});
        if (auto spinner = indicator.lock())
            spinner->setFrame({10, 7, 20, 20});
        // The text begins behind the spinner, at 38, and ends 10 points before the end of the bar,
        // which is w - 24 wide.
        if (auto text = lblBottom.lock())
            text->setFrame({38, 0, w - 24 - 48, 34});
    }
}

void HistoryPackCell::setupUI() {
    const auto placeholder = namedColor("VestiroItemPlaceholderBg").value_or(gfx::DynamicColor(gfx::Color::clear()));
    if (auto container = containerView.lock())
        container->setBackgroundColor(placeholder);
    if (auto stack = stackViewForImages.lock())
        stack->setBackgroundColor(placeholder);
    styleRow(lblPackTitle, {lblPackSubtitle, lblBottom}, viewBottom, indicator, btnMore);
}

// Null when the stack is gone or the tag belongs to no image view, so callers test the result.
std::shared_ptr<ui::ImageView> HistoryPackCell::imageView(int tag) const {
    auto stack = stackViewForImages.lock();
    return stack ? std::dynamic_pointer_cast<ui::ImageView>(stack->viewWithTag(tag)) : nullptr;
}

// Empties all four frames and then loads up to four pictures into them. Nothing passed leaves the
// frames empty, and a list of two fills the first two.
void HistoryPackCell::configure(const std::optional<std::vector<core::URL>>& urls) {
    // Makes loads from earlier calls outdated. A cell reused for another row while they are
    // pending would otherwise get the old row's pictures: a load started under generation 3 finds
    // 4 and drops what it brings.
    const int generation = ++generation_;
    if (auto stack = stackViewForImages.lock())
        stack->setHidden(false);
    for (int tag = 1; tag <= 4; ++tag)
        if (auto image = imageView(tag))
            image->setImage(ui::Image());
    if (!urls)
        return;
    std::weak_ptr<HistoryPackCell> weak = std::static_pointer_cast<HistoryPackCell>(shared_from_this());
    for (std::size_t n = 0; n < urls->size() && n < 4; ++n) {
        // The frame's tag travels with the load, so picture n lands in frame n + 1 whichever load
        // ends first.
        loadWebImage((*urls)[n].absoluteString(), [weak, generation, tag = static_cast<int>(n) + 1](std::optional<gfx::Image> picture) {
            auto self = weak.lock();
            if (!self || self->generation_ != generation || !picture)
                return;
            if (auto image = self->imageView(tag))
                image->setImage(ui::Image(*picture));
        });
    }
}

// ---------------------------------------------------------------- video cell

void HistoryAnimateDiffCell::didMake() {
    ui::CollectionViewCell::didMake();
    contentView()->setClipsToBounds(true);
    contentView()->layer()->setCornerRadius(16);
    auto progress = ui::View::make<ui::ImageView>();
    progress->setAccessibilityIdentifier("imgViewAnimateDiffProgress");
    progress->setContentMode(ui::ContentMode::scaleAspectFit);
    auto player = ui::View::make<VideoPlayerView>();
    player->setAccessibilityIdentifier("videoView");
    // The player, the creating block, the status bar and the play mark take no touches, so a tap
    // on them selects the item; the more button is the exception.
    player->setUserInteractionEnabled(false);
    auto creating = ui::View::make();
    creating->setAccessibilityIdentifier("viewCreating");
    creating->setUserInteractionEnabled(false);
    auto icon = ui::View::make<ui::ImageView>();
    icon->setAccessibilityIdentifier("imgView");
    icon->setContentMode(ui::ContentMode::scaleAspectFit);
    auto title = makeNamedLabel("lblVideoTitle", 15, gfx::FontWeight::semibold);
    title->setTextAlignment(gfx::TextAlignment::center);
    auto subtitle = makeNamedLabel("lblVideoSubtitle", 12);
    subtitle->setTextAlignment(gfx::TextAlignment::center);
    creating->addSubview(icon);
    creating->addSubview(title);
    creating->addSubview(subtitle);
    auto [bottom, spinner, bottomText] = makeRowStatus(10, 11);
    bottom->setUserInteractionEnabled(false);
    auto play = ui::View::make<ui::ImageView>();
    play->setAccessibilityIdentifier("imgViewVideoPlay");
    play->setUserInteractionEnabled(false);
    auto more = makeNamedButton("btnMore");
    // Added from back to front: the ring lies below the player, so the video covers it once drawn,
    // and the creating block lies above the player. The more button comes last to stay within
    // reach.
    for (const auto& v : std::vector<std::shared_ptr<ui::View>>{progress, player, creating, bottom, play, more})
        contentView()->addSubview(v);

    videoView = player;
    lblVideoTitle = title;
    lblVideoSubtitle = subtitle;
    imgViewAnimateDiffProgress = progress;
    viewCreating = creating;
    viewBottom = bottom;
    lblBottom = bottomText;
    imgView = icon;
    indicator = spinner;
    imgViewVideoPlay = play;
    btnMore = more;
    setupUI();
}

void HistoryAnimateDiffCell::layoutSubviews() {
    ui::CollectionViewCell::layoutSubviews();
    const auto b = contentView()->bounds();
    const double w = b.width(), h = b.height();
    if (auto player = videoView.lock())
        player->setFrame(b);
    if (auto progress = imgViewAnimateDiffProgress.lock())
        progress->setFrame({(w - 32) / 2, (h - 32) / 2, 32, 32});
    if (auto creating = viewCreating.lock()) {
        creating->setFrame(b);
        // The block is arranged around the middle. In a cell 200 high the icon takes 40 to 84, the
        // title 92 to 114 and the subtitle 116 to 134.
        if (auto icon = imgView.lock())
            icon->setFrame({(w - 44) / 2, h / 2 - 60, 44, 44});
        if (auto title = lblVideoTitle.lock())
            title->setFrame({8, h / 2 - 8, w - 16, 22});
        if (auto subtitle = lblVideoSubtitle.lock())
            subtitle->setFrame({8, h / 2 + 16, w - 16, 18});
    }
    if (auto bottom = viewBottom.lock()) {
        bottom->setFrame({8, h - 38, w - 16, 30});
        if (auto spinner = indicator.lock())
            spinner->setFrame({6, 6, 18, 18});
        // Starts behind the spinner, which ends at 24, and stops 6 points before the end of the
        // bar.
        if (auto text = lblBottom.lock())
            text->setFrame({30, 0, w - 16 - 36, 30});
    }
    if (auto play = imgViewVideoPlay.lock())
        play->setFrame({10, 10, 22, 22});
    if (auto more = btnMore.lock())
        more->setFrame({w - 42, 4, 38, 38});
}

void HistoryAnimateDiffCell::setupUI() {
    if (auto creating = viewCreating.lock())
        creating->setBackgroundColor(namedColor("VestiroItemPlaceholderBg").value_or(gfx::DynamicColor(gfx::Color::clear())));
    styleRow(lblVideoTitle, {lblVideoSubtitle, lblBottom}, viewBottom, indicator, btnMore);
    if (auto progress = imgViewAnimateDiffProgress.lock())
        progress->setImage(moduleArt("vestiro_spinner").value_or(ui::Image()));
    if (auto icon = imgView.lock())
        icon->setImage(moduleArt("vestiro_historyVideo").value_or(ui::Image()));
    if (auto play = imgViewVideoPlay.lock())
        play->setImage(moduleArt("vestiro_historyPlay").value_or(ui::Image()));
}

// Turns an item from loading to failed by bringing the creating block back with other texts. The
// status bar is not touched here, because cellForItem has hidden it before either way into this
// method.
void HistoryAnimateDiffCell::showLoadFailed() {
    if (auto progress = imgViewAnimateDiffProgress.lock()) {
        // The animation is removed before the ring is hidden, so a hidden ring does not go on
        // turning.
        progress->layer()->removeAnimation("rotationAnimation");
        progress->setHidden(true);
    }
    if (auto creating = viewCreating.lock())
        creating->setHidden(false);
    if (auto title = lblVideoTitle.lock())
        title->setText(coreLocalized("Could not be loaded"));
    if (auto subtitle = lblVideoSubtitle.lock())
        subtitle->setText(coreLocalized("Tap to try again"));
    if (auto play = imgViewVideoPlay.lock())
        play->setHidden(true);
}

// ---------------------------------------------------------------- screen

HistoryVC::HistoryVC() = default;

// The timer and the notification centre hold this screen weakly and would go on calling without
// effect. They are ended here for a screen that goes without having disappeared first.
HistoryVC::~HistoryVC() {
    if (timerForCreation)
        timerForCreation->invalidate();
    removeObservers();
}

std::weak_ptr<HistoryVC> HistoryVC::weakSelf() { return std::static_pointer_cast<HistoryVC>(sharedController()); }

void HistoryVC::loadView() {
    auto root = ui::View::make();
    const auto weak = weakSelf();
    // Turns a member function into a button action that does nothing once the screen is gone. The
    // weak reference is copied into each action, as the action outlives this method.
    auto on = [weak](void (HistoryVC::*action)()) {
        return [weak, action] {
            if (auto self = weak.lock())
                (self.get()->*action)();
        };
    };
    auto back = QuorVestiroCore::makeBackButton();
    back->addTarget(ui::ControlEvent::touchUpInside, on(&HistoryVC::btnBackTapped));
    auto title = makeNamedLabel("lblTitle", 17, gfx::FontWeight::semibold);
    title->setTextAlignment(gfx::TextAlignment::center);
    title->setText(coreLocalized("History"));
    auto settings = makeNamedButton("btnSettings");
    settings->addTarget(ui::ControlEvent::touchUpInside, on(&HistoryVC::openSettings));

    auto empty = ui::View::make();
    empty->setAccessibilityIdentifier("viewEmpty");
    auto placeholder = ui::View::make<ui::ImageView>();
    placeholder->setAccessibilityIdentifier("imgViewEmptyPlaceholder");
    placeholder->setContentMode(ui::ContentMode::scaleAspectFit);
    auto desc1 = makeNamedLabel("lblDesc1", 17, gfx::FontWeight::semibold);
    desc1->setTextAlignment(gfx::TextAlignment::center);
    desc1->setText(coreLocalized("History.Empty.Title"));
    auto desc2 = makeNamedLabel("lblDesc2", 14);
    desc2->setTextAlignment(gfx::TextAlignment::center);
    desc2->setNumberOfLines(0);
    desc2->setText(coreLocalized("History.Empty.Description"));
    empty->addSubview(placeholder);
    empty->addSubview(desc1);
    empty->addSubview(desc2);

    auto results = ui::View::make<ui::ScrollView>();
    results->setAccessibilityIdentifier("viewResults");
    auto animated = ui::View::make();
    animated->setAccessibilityIdentifier("viewAnimatedResults");
    auto animatedTitle = makeNamedLabel("lblAnimateDiffsTitle", 17, gfx::FontWeight::bold);
    animatedTitle->setText(coreLocalized("History.Videos"));
    auto flow = std::make_shared<ui::CollectionViewFlowLayout>();
    flow->scrollDirection = ui::ScrollDirection::horizontal;
    flow->itemSize = kVideoItemSize;
    flow->minimumLineSpacing = 10;
    flow->sectionInset = {0, 16, 0, 16};
    // The width of 390 is provisional, here and for the table; viewDidLayoutSubviews sets the real
    // frames.
    auto collection = ui::View::make<ui::CollectionView>(gfx::Rect{0, 0, 390, kVideoItemSize.height}, flow);
    collection->setAccessibilityIdentifier("animateDiffCollectionView");
    collection->registerCell<HistoryAnimateDiffCell>(HistoryAnimateDiffCell::kReuseIdentifier);
    animated->addSubview(animatedTitle);
    animated->addSubview(collection);
    auto avatars = ui::View::make();
    avatars->setAccessibilityIdentifier("viewAvatarResults");
    auto avatarsTitle = makeNamedLabel("lblAvatarsTitle", 17, gfx::FontWeight::bold);
    avatarsTitle->setText(coreLocalized("History.Avatars"));
    auto table = ui::View::make<ui::TableView>(gfx::Rect{0, 0, 390, kRowHeight});
    table->setAccessibilityIdentifier("avatarTableView");
    table->rowHeight = kRowHeight;
    // The table does not scroll by itself. It gets the full height of its rows, and the scroll
    // view around it moves the videos and the packs together.
    table->setScrollEnabled(false);
    avatars->addSubview(avatarsTitle);
    avatars->addSubview(table);
    results->addSubview(animated);
    results->addSubview(avatars);

    for (const auto& v : std::vector<std::shared_ptr<ui::View>>{back, title, settings, empty, results})
        root->addSubview(v);

    // These members are weak. The local root is the one owner of the views until setView at the
    // end hands it over.
    btnBack = back;
    lblTitle = title;
    btnSettings = settings;
    viewEmpty = empty;
    imgViewEmptyPlaceholder = placeholder;
    lblDesc1 = desc1;
    lblDesc2 = desc2;
    viewResults = results;
    lblAnimateDiffsTitle = animatedTitle;
    viewAnimatedResults = animated;
    animateDiffCollectionView = collection;
    viewAvatarResults = avatars;
    lblAvatarsTitle = avatarsTitle;
    avatarTableView = table;
    setView(root);
}

void HistoryVC::viewDidLayoutSubviews() {
    VestiroBaseVC::viewDidLayoutSubviews();
    auto root = view();
    const auto b = root->bounds();
    const auto safe = root->safeAreaInsets();
    const double W = b.width(), top = safe.top;
    if (auto back = btnBack.lock())
        back->setFrame({8, top + 6, 44, 44});
    if (auto settings = btnSettings.lock())
        settings->setFrame({W - 52, top + 6, 44, 44});
    if (auto title = lblTitle.lock())
        title->setFrame({64, top + 6, W - 128, 44});
    // The clamp keeps the body from a negative height in a window lower than the header.
    const gfx::Rect body{0, top + kHeaderHeight, W, std::max(0.0, b.height() - top - kHeaderHeight)};
    if (auto empty = viewEmpty.lock()) {
        empty->setFrame(body);
        const double y = body.height() * 0.22;
        if (auto image = imgViewEmptyPlaceholder.lock())
            image->setFrame({(W - 180) / 2, y, 180, 180});
        if (auto d1 = lblDesc1.lock())
            d1->setFrame({24, y + 200, W - 48, 26});
        if (auto d2 = lblDesc2.lock())
            d2->setFrame({32, y + 232, W - 64, 44});
    }
    auto results = viewResults.lock();
    if (!results)
        return;
    results->setFrame(body);
    // y is the running height of the content. A hidden section adds nothing, so the packs move up
    // to the top when there are no videos.
    double y = 8;
    if (auto animated = viewAnimatedResults.lock(); animated && !animated->isHidden()) {
        animated->setFrame({0, y, W, kSectionTitleHeight + kVideoItemSize.height});
        if (auto t = lblAnimateDiffsTitle.lock())
            t->setFrame({16, 0, W - 32, 24});
        if (auto c = animateDiffCollectionView.lock())
            c->setFrame({0, kSectionTitleHeight, W, kVideoItemSize.height});
        y += kSectionTitleHeight + kVideoItemSize.height + 16;
    }
    if (auto avatars = viewAvatarResults.lock(); avatars && !avatars->isHidden()) {
        // The table's height is the one updateUI worked out from the number of packs, which is why
        // updateUI asks for a new layout.
        avatars->setFrame({0, y, W, kSectionTitleHeight + viewAvatarTableHeightConstraint});
        if (auto t = lblAvatarsTitle.lock())
            t->setFrame({16, 0, W - 32, 24});
        if (auto table = avatarTableView.lock())
            table->setFrame({0, kSectionTitleHeight, W, viewAvatarTableHeightConstraint});
        y += kSectionTitleHeight + viewAvatarTableHeightConstraint;
    }
    // Ends 16 points above the bottom inset, so the last row can be scrolled clear of it.
    results->setContentSize({W, y + safe.bottom + 16});
}

void HistoryVC::viewDidLoad() {
    VestiroBaseVC::viewDidLoad();
    setupUI();
    if (auto settings = btnSettings.lock())
        settings->setHidden(!VestiroSessionKeeper::shared().isRealVestiroApp.get());
    const auto weak = weakSelf();
    if (auto table = avatarTableView.lock()) {
        // The cell class has to be known before the first dequeue, so it is registered before the
        // table gets its data source.
        table->registerCell<HistoryPackCell>(HistoryPackCell::kReuseIdentifier);
        // The screen serves both lists as data source and delegate. They get it weakly, since the
        // screen holds them through its view.
        table->setTableDataSource(std::weak_ptr<ui::TableViewDataSource>(weak.lock()));
        table->setTableDelegate(std::weak_ptr<ui::TableViewDelegate>(weak.lock()));
    }
    if (auto collection = animateDiffCollectionView.lock()) {
        collection->setDataSource(std::weak_ptr<ui::CollectionViewDataSource>(weak.lock()));
        collection->setDelegate(std::weak_ptr<ui::CollectionViewDelegate>(weak.lock()));
    }
    // Done once at load and not on each appearance, so coming back from a pushed screen leaves the
    // keeper as it is.
    FaceSwapKeeper::shared().reset();
}

void HistoryVC::setupUI() {
    view()->setBackgroundColor(namedColor("VestiroPageBg").value_or(gfx::DynamicColor(gfx::Color::whiteColor())));
    if (auto back = btnBack.lock())
        showBackArrow(*back);
    if (auto settings = btnSettings.lock())
        settings->setImage(moduleArt("vestiro_settingsIcon"));
    const auto title1 = namedColor("VestiroAppTitle1").value_or(gfx::DynamicColor(gfx::Color::black()));
    for (const auto& weak : {lblTitle, lblAnimateDiffsTitle, lblAvatarsTitle})
        if (auto label = weak.lock())
            label->setTextColor(title1);
    const auto history = namedColor("VestiroAppText1").value_or(gfx::DynamicColor(gfx::Color::black()));
    for (const auto& weak : {lblDesc1, lblDesc2})
        if (auto label = weak.lock())
            label->setTextColor(history);
    if (auto image = imgViewEmptyPlaceholder.lock())
        image->setImage(moduleArt("vestiro_history_placeholder").value_or(ui::Image()));
}

void HistoryVC::viewWillAppear(bool animated) {
    VestiroBaseVC::viewWillAppear(animated);
    if (auto nav = navigationController())
        nav->setNavigationBarHidden(true, animated);
    // The order counts: the lists are loaded, then shown, and then the running jobs are checked.
    // This runs again on each return, so changes made on another screen show up.
    loadResults();
    updateUI();
    checkCreatingResults();
    scheduleTimer();
}

void HistoryVC::viewDidAppear(bool animated) {
    VestiroBaseVC::viewDidAppear(animated);
    VestiroEventsKeeper::shared().logEvent(EventName::historyOpen);
    // Taken off first, so two appearances without a disappearance in between still leave one
    // observer of each kind.
    removeObservers();
    const auto weak = weakSelf();
    auto& center = core::NotificationCenter::defaultCenter();
    // Both observers ask for the main queue, as their handlers work with the views and the timer.
    activeObserver_ = center.addObserver(core::UIApplicationDidBecomeActiveNotification, nullptr,
                                         dispatch::DispatchQueue::main(), [weak](const core::Notification&) {
                                             if (auto self = weak.lock())
                                                 self->becameActive();
                                         });
    backgroundObserver_ = center.addObserver(core::UIApplicationDidEnterBackgroundNotification, nullptr,
                                             dispatch::DispatchQueue::main(), [weak](const core::Notification&) {
                                                 if (auto self = weak.lock())
                                                     self->didEnterBackground();
                                             });
}

void HistoryVC::viewDidDisappear(bool animated) {
    VestiroBaseVC::viewDidDisappear(animated);
    // A covered screen does not go on checking. viewWillAppear starts the timer again and
    // viewDidAppear the observers.
    stopTimer();
    removeObservers();
}

void HistoryVC::removeObservers() {
    auto& center = core::NotificationCenter::defaultCenter();
    if (activeObserver_ != core::ObserverToken())
        center.removeObserver(activeObserver_);
    if (backgroundObserver_ != core::ObserverToken())
        center.removeObserver(backgroundObserver_);
    // A default token stands for no observer, so calling this twice, as the destructor may after
    // viewDidDisappear, is harmless.
    activeObserver_ = backgroundObserver_ = core::ObserverToken();
}

void HistoryVC::scheduleTimer() {
    // viewWillAppear and becameActive can both come here while a timer runs; ending it first keeps
    // it to one.
    stopTimer();
    const auto weak = weakSelf();
    // The timer repeats until invalidated, so it holds the screen weakly; a strong reference would
    // keep the screen alive along with it.
    timerForCreation = dispatch::Timer::scheduledTimer(kCheckInterval, true, std::function<void()>([weak] {
                                                           if (auto self = weak.lock())
                                                               self->timerCreationHandler();
                                                       }));
}

void HistoryVC::stopTimer() {
    if (timerForCreation)
        timerForCreation->invalidate();
    timerForCreation.reset();
}

void HistoryVC::timerCreationHandler() { checkCreatingResults(); }

// Checks at once, because the timer was stopped in the background and a new one fires only after a
// full interval.
void HistoryVC::becameActive() {
    checkCreatingResults();
    scheduleTimer();
}

void HistoryVC::didEnterBackground() { stopTimer(); }

void HistoryVC::loadResults() {
    viewModel()->loadResults();
    // Shown as they are meanwhile; filled in once the store has read its lists.
    auto& store = AITrainedFlowKeeper::shared();
    // While the store is still reading, the callback repeats the load and then does what
    // viewWillAppear does after it. Several appearances can leave several callbacks waiting; they
    // merely repeat the same refresh.
    if (!store.isLoaded())
        store.whenLoaded([weak = weakSelf()] {
            if (auto self = weak.lock()) {
                self->viewModel()->loadResults();
                self->updateUI();
                self->checkCreatingResults();
            }
        });
}

void HistoryVC::checkCreatingResults() {
    viewModel()->checkCreatingResults();
    if (auto root = view())
        root->setNeedsLayout();
}

// Switches between the empty view and the two lists by the number of jobs in the view model, so it
// has to follow each change of those lists.
void HistoryVC::updateUI() {
    const auto& vm = *viewModel();
    const auto a = vm.avatarResults.size(), v = vm.animateDiffVideos.size();
    auto empty = viewEmpty.lock();
    auto results = viewResults.lock();
    if (a + v > 0) {
        if (empty)
            empty->setHidden(true);
        if (results)
            results->setHidden(false);
        if (auto avatars = viewAvatarResults.lock())
            avatars->setHidden(a == 0);
        if (auto animated = viewAnimatedResults.lock())
            animated->setHidden(v == 0);
        // Three packs give three times kRowHeight. Without packs the old height may stay, since
        // layout skips the hidden section.
        if (a > 0)
            viewAvatarTableHeightConstraint = static_cast<double>(a) * kRowHeight;
        // Reloaded even when its own section is hidden, so that the row count it holds matches the
        // list.
        if (auto table = avatarTableView.lock())
            table->reloadData();
        if (auto collection = animateDiffCollectionView.lock())
            collection->reloadData();
    } else {
        if (empty)
            empty->setHidden(false);
        if (results)
            results->setHidden(true);
    }
    // The new height and the hidden sections take effect with the next layout pass.
    if (auto root = view())
        root->setNeedsLayout();
}

// ---------------------------------------------------------------- table

std::optional<std::string> HistoryVC::packSubtitle(const AIVestiroResult& job) {
    // What the platform made, as the pack will show it, not what was asked for.
    if (job.state == ResultState::endSuccess && job.results)
        return replacingFirstArgument(coreLocalized("%1$s images"), std::to_string(pictureCount(*job.results)));
    // Before success the number comes from the configuration: first the path by its name, then the
    // collection by its id. If one link is missing the answer is nothing, and cellForRow hides the
    // subtitle.
    const auto config = VestiroSessionKeeper::shared().allPathsConfig.get();
    if (!config || !config->paths)
        return std::nullopt;
    const std::string path = job.path.value_or("");
    auto item = std::ranges::find_if(*config->paths, [&](const ConfigPathItem& p) { return p.name == path; });
    if (item == config->paths->end() || !item->collections)
        return std::nullopt;
    auto collection = std::ranges::find_if(*item->collections,
                                           [&](const ConfigPathCollection& c) { return c.id == job.collection; });
    if (collection == item->collections->end() || !collection->output_image_count)
        return std::nullopt;
    return replacingFirstArgument(coreLocalized("%1$s images"), std::to_string(*collection->output_image_count));
}

// Counts whole minutes and cuts the rest: 150 seconds give 2, 59 seconds give 0 and so the text
// about final touches. An overdue job gets that text too, and so does one without an estimate,
// which counts as due at 0.
std::string HistoryVC::timeLeftText(const AIVestiroResult& job, double now) {
    const double minutes = std::trunc((job.estimatedComplitionDate.value_or(0) - now) / 60.0);
    if (minutes < 1)
        return coreLocalized("Adding final touches...");
    return replacingFirstArgument(coreLocalized("%1$s min time left"), std::to_string(static_cast<long long>(minutes)));
}

// Picks at most four addresses, in the order of the cell's frames. A job without results gives an
// empty list.
std::vector<core::URL> HistoryVC::thumbnailURLs(const AIVestiroResult& job) {
    std::vector<core::URL> urls;
    if (!job.results || job.results->empty())
        return urls;
    const auto& categories = *job.results;
    // The promoted style: the first selection with a promotion of the job's gender.
    std::optional<std::string> promotedPrompt;
    // Kept apart from the prompt id because that id can be absent. Without the flag, a category
    // with no prompt id would pass for the promoted one in a job that has no promotion.
    bool hasPromoted = false;
    if (job.avatarSelections)
        for (const auto& selection : *job.avatarSelections)
            if (selection.promotion && selection.gender == job.gender) {
                promotedPrompt = selection.prompt_id;
                hasPromoted = true;
                // The first match decides; later promotions of the same gender are ignored.
                break;
            }
    // A pack of one category shows its first pictures; a pack of styles the
    // first picture of each style of its own, then the next of each. Other
    // collections and the promoted style come last, so no frame stays empty
    // while the pack has a picture for it.
    std::vector<std::vector<std::optional<std::string>>> own, others;
    for (const auto& category : categories) {
        // A category counts as other if it names a collection or is the promoted style. A pack's
        // sole category is exempt from both tests.
        const bool other = categories.size() > 1 &&
                           (category.collection_id || (hasPromoted && category.prompt_id == promotedPrompt));
        std::vector<std::optional<std::string>> addresses;
        // A single category offers all its pictures, from images if there are any, else from
        // image_urls. In the remaining cases pictureAddresses supplies the list.
        if (categories.size() == 1 && category.images && !category.images->empty())
            for (const auto& image : *category.images)
                addresses.push_back(image.image_url);
        else if (categories.size() == 1 && category.image_urls)
            addresses.assign(category.image_urls->begin(), category.image_urls->end());
        else
            addresses = pictureAddresses(category);
        (other ? others : own).push_back(std::move(addresses));
    }
    for (const auto* group : {&own, &others}) {
        // Each round takes one address per category. With own styles A (a1, a2) and B (b1) and
        // another category C (c1, c2), round 0 gives a1 and b1, round 1 gives a2, round 2 finds
        // nothing and ends the group; C then fills the fourth place with c1.
        for (std::size_t round = 0; urls.size() < 4; ++round) {
            bool any = false;
            for (const auto& addresses : *group) {
                if (round >= addresses.size() || urls.size() >= 4)
                    continue;
                // Set before the address is parsed, so a round of unusable addresses does not end
                // the group while later ones remain.
                any = true;
                if (auto url = parsedURL(addresses[round]))
                    urls.push_back(*url);
            }
            if (!any)
                break;
        }
    }
    return urls;
}

int HistoryVC::numberOfRows(ui::TableView&, int) { return static_cast<int>(viewModel()->avatarResults.size()); }

std::shared_ptr<ui::TableViewCell> HistoryVC::cellForRow(ui::TableView& table, const ui::IndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<HistoryPackCell>(
        table.dequeueReusableTableCell(HistoryPackCell::kReuseIdentifier, indexPath));
    const auto& list = viewModel()->avatarResults;
    // The list may have changed since the table counted its rows. A cell is returned in any case,
    // a plain one if none could be dequeued, and the list is not read past its end.
    if (!cell || indexPath.item < 0 || indexPath.item >= static_cast<int>(list.size()))
        return cell ? cell : ui::View::make<ui::TableViewCell>();
    const auto& job = *list[static_cast<std::size_t>(indexPath.item)];
    if (auto title = cell->lblPackTitle.lock())
        title->setText(job.packName);
    if (auto subtitle = cell->lblPackSubtitle.lock()) {
        auto text = packSubtitle(job);
        subtitle->setHidden(!text);
        subtitle->setText(text);
    }
    auto bottom = cell->viewBottom.lock();
    auto overlay = cell->viewOverlay.lock();
    // A reused cell may come from a row in the other state, so both branches set the bar, the
    // overlay, the text colours and the pictures.
    if (job.state == ResultState::endSuccess) {
        if (auto title = cell->lblPackTitle.lock())
            title->setTextColor(gfx::DynamicColor(gfx::Color::whiteColor()));
        // Over the pack's pictures: strong enough to read on any of them.
        if (auto subtitle = cell->lblPackSubtitle.lock())
            subtitle->setTextColor(gfx::DynamicColor(colorFromHex("#ffffffe6").value_or(gfx::Color::whiteColor())));
        if (bottom)
            bottom->setHidden(true);
        if (overlay)
            overlay->setHidden(false);
        if (job.results)
            cell->configure(thumbnailURLs(job));
        else
            cell->configure(std::nullopt);
    } else {
        const bool failed = job.state == ResultState::endFailed;
        if (bottom)
            bottom->setHidden(false);
        if (overlay)
            overlay->setHidden(true);
        if (auto spinner = cell->indicator.lock()) {
            // A failed job no longer turns: the bar says so instead.
            spinner->setHidden(failed);
            failed ? spinner->stopAnimating() : spinner->startAnimating();
        }
        // Clears the pictures of the row shown before and outdates its pending loads.
        cell->configure(std::nullopt);
        if (auto title = cell->lblPackTitle.lock())
            title->setTextColor(namedColor("VestiroAppTitle1").value_or(gfx::DynamicColor(gfx::Color::black())));
        if (auto subtitle = cell->lblPackSubtitle.lock())
            subtitle->setTextColor(namedColor("VestiroAppText1").value_or(gfx::DynamicColor(gfx::Color::black())));
        if (auto text = cell->lblBottom.lock())
            text->setText(failed ? coreLocalized("Creation Failed")
                                 : timeLeftText(job, core::Date::now().timeIntervalSince1970()));
    }
    if (auto more = cell->btnMore.lock())
        hookMoreButton(more, indexPath.item, [weak = weakSelf()](int row) {
            if (auto self = weak.lock())
                self->btnMoreAvatarTapped(row);
        });
    if (auto bottomView = cell->viewBottom.lock()) {
        // A reused cell's bar keeps its tap: the tag tells which row it shows now.
        bottomView->setTag(indexPath.item);
        // The recognizer is added once per cell. Without this test each reuse would add another
        // one, and a single tap would push the creating screen several times.
        if (bottomView->gestureRecognizers().empty()) {
            const auto weak = weakSelf();
            bottomView->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer& tap) {
                if (auto self = weak.lock(); self && tap.view())
                    self->openCreatingResult(tap.view()->tag());
            }));
        }
    }
    return cell;
}

void HistoryVC::didSelectRow(ui::TableView& table, const ui::IndexPath& indexPath) {
    table.deselectItem(indexPath, false);
    const auto& list = viewModel()->avatarResults;
    if (indexPath.item < 0 || indexPath.item >= static_cast<int>(list.size()))
        return;
    // A copy of the pointer, so the job stays alive here even if the list is loaded anew
    // meanwhile.
    auto job = list[static_cast<std::size_t>(indexPath.item)];
    setPathIfValid(job->path);
    setCollection(job->collection);
    // A finished job opens its pack and a running one the creating screen. For a failed job the
    // tap opens nothing; what can be done with it is in the more menu.
    if (job->state == ResultState::endSuccess)
        openPacks(job);
    else if (job->state == ResultState::creating)
        pushUploadPhoto();
}

// ---------------------------------------------------------------- collection

int HistoryVC::numberOfItems(ui::CollectionView&, int) { return static_cast<int>(viewModel()->animateDiffVideos.size()); }

std::shared_ptr<ui::CollectionViewCell> HistoryVC::cellForItem(ui::CollectionView& collection,
                                                               const ui::IndexPath& indexPath) {
    auto cell = collection.dequeue<HistoryAnimateDiffCell>(HistoryAnimateDiffCell::kReuseIdentifier, indexPath);
    const auto& videos = viewModel()->animateDiffVideos;
    const int index = indexPath.item;
    if (!cell || index < 0 || index >= static_cast<int>(videos.size()))
        return cell;
    const auto& video = *videos[static_cast<std::size_t>(index)];
    // The video carries its own state and address, the job the path and the collection. The job
    // may not be found, hence the tests on it further down.
    auto job = viewModel()->jobOf(video);
    // Names the video this cell shows now. The player's callbacks compare their own index with it
    // and do nothing once the cell has gone on to another video.
    cell->setTag(index);
    auto player = cell->videoView.lock();
    // Takes away the video of the item shown before; an item still being created must not keep it.
    if (player)
        player->removePlayer();
    if (auto play = cell->imgViewVideoPlay.lock())
        play->setHidden(video.state != ResultState::endSuccess);
    if (video.state == ResultState::endSuccess) {
        if (auto creating = cell->viewCreating.lock())
            creating->setHidden(true);
        if (auto bottom = cell->viewBottom.lock())
            bottom->setHidden(true);
        if (auto progress = cell->imgViewAnimateDiffProgress.lock()) {
            // The ring turns behind the player until the video covers it or showLoadFailed takes
            // it away.
            progress->setHidden(false);
            startRotationAnimation(*progress);
        }
        std::weak_ptr<HistoryAnimateDiffCell> weakCell = cell;
        // Set before setup, so that a failure reported during setup already finds its handler.
        if (player)
            player->failureCompletion = [weakCell, index] {
                if (auto c = weakCell.lock(); c && c->tag() == index)
                    c->showLoadFailed();
            };
        // A finished video without a usable address counts as failed at once, with no attempt to
        // load.
        if (auto url = parsedURL(video.urlStr); !url) {
            cell->showLoadFailed();
        } else if (player) {
            std::weak_ptr<VideoPlayerView> weakPlayer = player;
            player->setup(*url, true, [weakCell, weakPlayer, index] {
                // Playing is put off to the main queue. The cell may be reused before that block
                // runs, so the cell, the player and the tag are checked inside it.
                dispatch::DispatchQueue::main().async([weakCell, weakPlayer, index] {
                    auto c = weakCell.lock();
                    auto p = weakPlayer.lock();
                    if (c && p && c->tag() == index)
                        p->play();
                });
            });
        }
    } else {
        // A failed job's placeholder stays, still and saying so, without its time left.
        const bool failed = video.state == ResultState::endFailed;
        if (auto bottom = cell->viewBottom.lock())
            bottom->setHidden(failed);
        if (auto creating = cell->viewCreating.lock())
            creating->setHidden(false);
        if (auto spinner = cell->indicator.lock()) {
            spinner->setHidden(failed);
            failed ? spinner->stopAnimating() : spinner->startAnimating();
        }
        // The numbers count down along the row: of five videos, index 0 is "#5" and index 4 is
        // "#1". Deleting one therefore renumbers those before it.
        if (auto title = cell->lblVideoTitle.lock())
            title->setText(coreLocalized("Video") + " #" + std::to_string(static_cast<int>(videos.size()) - index));
        if (auto subtitle = cell->lblVideoSubtitle.lock())
            subtitle->setText(coreLocalized(failed ? "Creation Failed" : "Creating..."));
        if (auto text = cell->lblBottom.lock()) {
            // timeLeftText takes a job, so a blank one carries the video's estimate to it.
            AIVestiroResult estimate;
            estimate.estimatedComplitionDate = video.estimatedComplitionDate;
            text->setText(timeLeftText(estimate, core::Date::now().timeIntervalSince1970()));
        }
    }
    cell->contentView()->setBackgroundColor(
        namedColor("VestiroItemPlaceholderBg").value_or(gfx::DynamicColor(gfx::Color::clear())));
    if (auto more = cell->btnMore.lock()) {
        // Videos of the path "animateDiff" have no more button unless they failed. A video whose
        // job is not found keeps it.
        const bool hidden = job && job->path == "animateDiff" && video.state != ResultState::endFailed;
        more->setHidden(hidden);
        more->setUserInteractionEnabled(!hidden);
        std::function<void(int)> tapped;
        if (!hidden)
            tapped = [weak = weakSelf()](int row) {
                if (auto self = weak.lock())
                    self->btnMoreAnimateDiffTapped(row);
            };
        // Called for a hidden button too: with an empty handler it still removes the one left by
        // the item shown before.
        hookMoreButton(more, index, std::move(tapped));
    }
    return cell;
}

void HistoryVC::didSelectItem(ui::CollectionView& collection, const ui::IndexPath& indexPath) {
    collection.deselectItem(indexPath, false);
    const auto& videos = viewModel()->animateDiffVideos;
    if (indexPath.item < 0 || indexPath.item >= static_cast<int>(videos.size()))
        return;
    auto video = videos[static_cast<std::size_t>(indexPath.item)];
    auto job = viewModel()->jobOf(*video);
    setCollection(job ? job->collection : std::nullopt);
    std::optional<VestiroPathType> path;
    if (job && job->path)
        path = core::fromString<VestiroPathType>(*job->path);
    // Set even when there is no job or its path is unknown, so the path of an earlier tap does not
    // stay behind.
    VestiroEventsKeeper::shared().path.set(path);
    // The address decides before the state does: a video that has one opens the share screen.
    // Without an address only a running job leads on, to the creating screen.
    if (video->urlStr)
        openShareVideo(job ? job->path : std::nullopt, job ? job->collection : std::nullopt, video->urlStr);
    else if (video->state == ResultState::creating && job)
        pushUploadPhoto();
}

// ---------------------------------------------------------------- navigation

void HistoryVC::btnBackTapped() {
    if (auto nav = navigationController())
        nav->popViewController(true);
}

// Reached from the tap on a pack's status bar, which brings nothing but a row number. That row is
// checked against the current list, and a failed job's bar, though visible, opens nothing.
void HistoryVC::openCreatingResult(int row) {
    const auto& list = viewModel()->avatarResults;
    if (row < 0 || row >= static_cast<int>(list.size()))
        return;
    const auto& job = list[static_cast<std::size_t>(row)];
    if (job->state != ResultState::creating)
        return;
    // The creating screen shows the job of the feature it opens with.
    setPathIfValid(job->path);
    setCollection(job->collection);
    pushUploadPhoto();
}

void HistoryVC::openPacks(const AIVestiroResultRef& result) {
    // The base type is enough, since only its data member is used here. A missing scene or one of
    // another type gives null, and nothing is pushed.
    auto packs = std::dynamic_pointer_cast<VestiroBaseViewController>(
        ui::Storyboard::instantiate(kAvatarStoryboard, kPacksScene));
    auto nav = navigationController();
    if (!packs || !nav)
        return;
    auto input = std::make_shared<PacksViewModelData>();
    input->result = result;
    input->ref = PackRef::history;
    // Handed over before the push, so the record is there when the screen loads.
    packs->data = input;
    nav->pushViewController(packs, true);
}

// Each argument may be absent and is passed on as it is; showVideoDetails gives the address alone.
void HistoryVC::openShareVideo(std::optional<std::string> pathName, std::optional<std::string> collection,
                               std::optional<std::string> urlStr) {
    auto video = std::dynamic_pointer_cast<VestiroBaseViewController>(
        ui::Storyboard::instantiate(kShareStoryboard, kShareVideoScene));
    auto nav = navigationController();
    if (!video || !nav)
        return;
    auto input = std::make_shared<ShareVideoVMData>();
    input->pathName = std::move(pathName);
    input->collection = std::move(collection);
    input->urlStr = std::move(urlStr);
    video->data = input;
    nav->pushViewController(video, true);
}

// Gives the screen no input record. Which job it shows depends on the shared path and collection,
// so callers set those first.
void HistoryVC::pushUploadPhoto() {
    auto upload = ui::Storyboard::instantiate(kAvatarStoryboard, kUploadPhotoScene);
    if (auto nav = navigationController(); upload && nav)
        nav->pushViewController(upload, true);
}

void HistoryVC::openSettings() {
    auto settings = std::dynamic_pointer_cast<SettingsVC>(ui::Storyboard::instantiate(kHistoryStoryboard, "SettingsVC"));
    if (!settings)
        return;
    // Settings gets a navigation controller of its own, so what it pushes does not land on the
    // stack of the history.
    auto nav = std::make_shared<VestiroBaseNC>(settings);
    nav->modalPresentationStyle = ui::ModalPresentationStyle::overFullScreen;
    ui::present(sharedController(), nav, true);
}

// ---------------------------------------------------------------- more, discard, delete

void HistoryVC::btnMoreAvatarTapped(int tag) {
    const auto& list = viewModel()->avatarResults;
    if (tag < 0 || tag >= static_cast<int>(list.size()))
        return;
    // Tells the details and the deletion which of the two remembered jobs is meant, the pack's or
    // the video's.
    isAvatarMoreSelected = true;
    // The job itself is kept and not its row, because rows may have moved by the time the menu and
    // the warning are answered.
    avatarMoreJob = list[static_cast<std::size_t>(tag)];
    showMoreActions(avatarMoreJob->state);
}

void HistoryVC::btnMoreAnimateDiffTapped(int tag) {
    const auto& videos = viewModel()->animateDiffVideos;
    if (tag < 0 || tag >= static_cast<int>(videos.size()))
        return;
    isAvatarMoreSelected = false;
    const auto& video = videos[static_cast<std::size_t>(tag)];
    animateDiffMoreJob = viewModel()->jobOf(*video);
    // Both records are needed later: the details use the video's address, the deletion uses the
    // job.
    animateDiffMoreVideo_ = video;
    showMoreActions(video->state);
}

// Offers Discard for a running job and Delete alone for a failed one. A finished job gets Details
// and Delete, and so does one without a state.
void HistoryVC::showMoreActions(std::optional<ResultState> state) {
    const bool isCreating = state == ResultState::creating;
    auto sheet = ui::AlertController::make(std::nullopt, std::nullopt, ui::AlertControllerStyle::actionSheet);
    const auto weak = weakSelf();
    // The destructive actions remove nothing yet. They open a warning with this screen as
    // delegate, and its first button comes back through firstButtonClicked.
    auto warn = [weak](QuorWarning warning) {
        return [weak, warning](ui::AlertAction&) {
            if (auto self = weak.lock())
                self->showWarning(warning, std::static_pointer_cast<QuorWarningDelegate>(self));
        };
    };
    if (isCreating) {
        sheet->addAction(ui::AlertAction::make(coreLocalized("Discard Creation"), ui::AlertActionStyle::destructive,
                                               warn(QuorWarning::historyDiscard)));
    } else if (state == ResultState::endFailed) {
        // Nothing to look at: it can only go.
        sheet->addAction(ui::AlertAction::make(coreLocalized("Delete"), ui::AlertActionStyle::destructive,
                                               warn(QuorWarning::historyDelete)));
    } else {
        sheet->addAction(ui::AlertAction::make(coreLocalized("Details"), ui::AlertActionStyle::defaultStyle,
                                               [weak](ui::AlertAction&) {
                                                   auto self = weak.lock();
                                                   if (!self)
                                                       return;
                                                   if (self->isAvatarMoreSelected)
                                                       self->showAvatarDetails();
                                                   else
                                                       self->showVideoDetails();
                                               }));
        sheet->addAction(ui::AlertAction::make(coreLocalized("Delete"), ui::AlertActionStyle::destructive,
                                               warn(QuorWarning::historyDelete)));
    }
    sheet->addAction(ui::AlertAction::make(coreLocalized("Cancel"), ui::AlertActionStyle::cancel));
    ui::present(sharedController(), sheet, true);
}

void HistoryVC::showAvatarDetails() {
    if (!avatarMoreJob)
        return;
    setPathIfValid(avatarMoreJob->path);
    openPacks(avatarMoreJob);
}

void HistoryVC::showVideoDetails() {
    // The path is set to animateDiff outright, whatever the job says, and the share screen gets no
    // path name or collection.
    VestiroEventsKeeper::shared().path.set(VestiroPathType::animateDiff);
    if (animateDiffMoreVideo_ && animateDiffMoreVideo_->urlStr)
        openShareVideo(std::nullopt, std::nullopt, animateDiffMoreVideo_->urlStr);
}

void HistoryVC::firstButtonClicked(const std::optional<std::string>& warningId) {
    // The id has to be compared, because saveFailed shows its own warning with this same delegate,
    // and confirming that one must not delete anything.
    if (warningId == rawValue(QuorWarning::historyDiscard) || warningId == rawValue(QuorWarning::historyDelete))
        deleteSelectedResult();
}

// Declining changes nothing. The remembered job may stay, since the next tap on a more button
// replaces it.
void HistoryVC::secondButtonClicked(const std::optional<std::string>&) {}

void HistoryVC::discardOperation(const AIVestiroResult& job) { viewModel()->discardOperation(job); }

// The store is changed first. Only once it reports the change as written is the job's operation
// discarded and its row taken away; otherwise saveFailed shows the lists again and tells the user.
void HistoryVC::deleteSelectedResult() {
    auto& vm = *viewModel();
    const auto weak = weakSelf();
    if (isAvatarMoreSelected) {
        auto job = avatarMoreJob;
        if (!job)
            return;
        // Forgotten before the removal starts, so a second confirmation finds no job and ends at
        // the check above.
        avatarMoreJob.reset();
        // The row has to be found before the removal, as the job is no longer in the list
        // afterwards. Jobs are compared by pointer; if the list was loaded anew with other objects
        // there is no row, and the later updateUI does the refresh.
        auto it = std::ranges::find(vm.avatarResults, job);
        const std::optional<int> row =
            it == vm.avatarResults.end() ? std::nullopt : std::optional<int>(static_cast<int>(it - vm.avatarResults.begin()));
        vm.removeAvatarResult(job, [weak, job, row](bool stored) {
            auto self = weak.lock();
            if (!self)
                return;
            if (!stored) {
                self->saveFailed();
                return;
            }
            self->discardOperation(*job);
            // The table is asked how many rows it still shows, because it may have been reloaded
            // since the row was found. Deleting a row it no longer has would fail.
            if (auto table = self->avatarTableView.lock(); table && row && *row < table->numberOfRows(0))
                table->deleteItems({ui::IndexPath::forRow(*row, 0)});
            // The full reload waits 0.3 seconds so as not to cut the row's removal short. It also
            // brings up the empty view when that was the last job.
            dispatch::DispatchQueue::main().asyncAfter(0.3, [weak] {
                // The table's height follows its rows either way.
                if (auto self = weak.lock())
                    self->updateUI();
            });
        });
        return;
    }
    auto job = animateDiffMoreJob;
    if (!job)
        return;
    animateDiffMoreJob.reset();
    animateDiffMoreVideo_.reset();
    std::vector<ui::IndexPath> items;
    // Several videos can belong to one job, and all with its correlation go together. With the
    // correlations a, b, a and job a, the items are 0 and 2.
    for (std::size_t i = 0; i < vm.animateDiffVideos.size(); ++i)
        if (vm.animateDiffVideos[i]->correlation == job->correlation)
            items.push_back(ui::IndexPath::forItem(static_cast<int>(i), 0));
    vm.removeAnimateDiffResult(job, [weak, job, items](bool stored) {
        auto self = weak.lock();
        if (!self)
            return;
        if (!stored) {
            self->saveFailed();
            return;
        }
        self->discardOperation(*job);
        // Deleted in one batch, so the indexes all refer to the list as it was before the removal;
        // one by one, the second would point to the wrong item.
        if (auto collection = self->animateDiffCollectionView.lock(); collection && !items.empty())
            collection->performBatchUpdates([&] { collection->deleteItems(items); });
        dispatch::DispatchQueue::main().asyncAfter(0.3, [weak] {
            if (auto self = weak.lock())
                self->updateUI();
        });
    });
}

// The store could not write a change: the lists show what the store holds, and the user is told.
void HistoryVC::saveFailed() {
    // Put off to the main queue, so the views are refreshed and the warning presented after the
    // caller has finished, whichever queue it runs on.
    dispatch::DispatchQueue::main().async([weak = weakSelf()] {
        auto self = weak.lock();
        if (!self)
            return;
        self->updateUI();
        self->showWarning(QuorWarning::somethingWrong, std::static_pointer_cast<QuorWarningDelegate>(self));
    });
}

// ---------------------------------------------------------------- finished jobs

void HistoryVC::onStateChanged(const ViewState& state) {
    // Other kinds of state are passed over. Of this kind, a failed save, a failed creation and a
    // finished video have their own branches, and what remains is treated as a finished avatar
    // job.
    auto value = dynamic_cast<const EnumViewState<HistoryViewState>*>(&state);
    if (!value)
        return;
    if (value->value == HistoryViewState::saveFailed) {
        // Loaded first, so the lists that saveFailed goes on to show are what the store holds.
        loadResults();
        saveFailed();
        return;
    }
    auto& vm = *viewModel();
    auto& edit = VestiroEditKeeper::shared();
    auto& events = VestiroEventsKeeper::shared();
    if (value->value == HistoryViewState::creationFailed) {
        events.logEvent(EventName::creationFinished, EventParameters{{"result", "fail"}, {"itemId", ""}});
        // The failed job shows as such; another job still creating is watched next.
        loadResults();
        // Asked after the reload, so the answer fits the fresh lists. The timer runs on as long as
        // a pack or a video is still being created.
        if (!vm.creatingAvatarResult && !vm.creatingAnimateDiffResult)
            stopTimer();
        updateUI();
        return;
    }
    if (value->value == HistoryViewState::creationAnimateCompleted) {
        // Without a creating video there is nothing to report, so neither the event nor the reload
        // below takes place.
        if (!vm.creatingAnimateDiffResult)
            return;
        edit.usage_state.set(std::string(kDefaultUsageState));
        events.logEvent(EventName::creationFinished, EventParameters{{"result", "ok"}, {"itemId", ""}});
    } else {
        // A reference into the view model, not a copy. What is needed from the finished job has to
        // be read before loadResults below, which may put another job in its place.
        const auto& job = vm.creatingAvatarResult;
        if (!job) {
            // Emptied, so that the ids of an earlier job do not stay behind; no event is logged in
            // this case.
            edit.itemIds.set({});
            return;
        }
        edit.itemIds.set(job->itemIds);
        setPathIfValid(job->path);
        edit.usage_state.set(job->usage_state.value_or(kDefaultUsageState));
        std::string ids;
        // Joined with single spaces: the ids a, b and c give "a b c", and no ids give an empty
        // text.
        for (const auto& id : job->itemIds)
            ids += (ids.empty() ? "" : " ") + id;
        events.logEvent(EventName::creationFinished, EventParameters{{"result", "ok"}, {"itemId", ids}});
    }
    loadResults();
    const auto weak = weakSelf();
    // The view model has its new lists already, while the views follow a second later. Until then
    // the index checks in the data source and tap handlers cover a list of another length.
    dispatch::DispatchQueue::main().asyncAfter(1.0, [weak] {
        if (auto self = weak.lock()) {
            self->stopTimer();
            self->updateUI();
        }
    });
}

// ---------------------------------------------------------------- scenes

void registerHistoryScenes() {
    // Each instantiate of this scene makes a new screen through this factory, so the registration
    // has to run before the history is opened.
    ui::Storyboard::registerScene(kHistoryStoryboard, kHistoryScene, [] { return std::make_shared<HistoryVC>(); });
    // Registered along with the history because openSettings takes its screen from the same
    // storyboard.
    registerSettingsScenes();
}

} // namespace QuorAITrainedFlow
