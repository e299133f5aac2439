/*
 * Builds the style grid screen in code, places its views by hand and keeps cells, banner and
 * continue button in step with the view model. viewDidLoad empties the shared selection and asks
 * the model for styles; the gotItems state then leads through onStateChanged to showItems on the
 * main queue, which reloads the grid. A cell's still and clip load independently, and a token
 * replaced at each configuration cuts off work begun for an earlier item. Taps change the
 * selection in FaceSwapKeeper, and the continue button copies it to VestiroEditKeeper before
 * moving on.
 */
#include "QuorAITrainedFlow/selection/SelectStyleVC.hpp"
#include "QuorAITrainedFlow/results/ModuleArt.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/selection/SelectStyleCell.hpp"

#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"
#include "QuorVestiroCore/Views/VestiroQuorButton.hpp"
#include "QuorVestiroCore/Views/VideoPlayerView.hpp"

#include "core/URL.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "imagecache/ImageManager.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Screen.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "QuorVestiroCore/UI/NamedViews.hpp"

#include <algorithm>
#include <functional>
#include <iostream>

namespace QuorAITrainedFlow {

using namespace QuorVestiroCore;

namespace {

// Also the gap between cells and rows. The literals 32 and 48 in showItems and sizeForItem are two
// and three times this value, so they have to change together with it.
constexpr double kSideInset = 16;
// Bottom content inset of the grid, so the last row can scroll clear of the continue button. The
// button's top edge lies 72 points plus the bottom safe area above the view's edge, for example
// 106 with a safe area of 34.
constexpr double kContinueArea = 140;

void replaceAll(std::string& text, char from, char to) { std::ranges::replace(text, from, to); }

// Cell sizes and the banner height follow the screen's width, while viewDidLayoutSubviews places
// frames by the view's own width.
double mainScreenWidth() { return ui::Screen::main().bounds().width(); }

// The still sample from the image cache, else downloaded and kept; the
// completion runs on the main queue, with nothing on any failure.
void loadSample(const core::URL& url, std::function<void(std::optional<gfx::Image>)> completion) {
    auto& manager = imagecache::ImageManager::shared();
    auto key = manager.cacheKey(url);
    if (!key)
        return;
    // The url, key and completion are captured by value because the callbacks can run after this
    // function has returned.
    manager.imageCache().queryImage(*key, [url, key = *key, completion](std::optional<gfx::Image> cached,
                                                                       imagecache::ImageCacheType) {
        // An empty cached image counts as a miss and is downloaded again.
        if (cached && !cached->empty()) {
            completion(std::move(cached));
            return;
        }
        imagecache::ImageManager::shared().imageDownloader().downloadImage(
            url, [url, key, completion](std::optional<gfx::Image> image, std::optional<core::Data> data,
                                   std::optional<imagecache::ImageError> error, bool) {
                // An error, a missing image and an empty image all end as nullopt, which is what
                // makes showStill plan a retry.
                if (error || !image || image->empty()) {
                    std::cerr << "QuorAITrainedFlow - Style sample: " << url.absoluteString() << " did not load: "
                              << (error ? error->message : std::string("no image")) << "\n";
                    completion(std::nullopt);
                    return;
                }
                // Stored under the key that was queried above, so the next request for this url
                // finds it. This has to come before the completion, which moves the image away.
                imagecache::ImageManager::shared().imageCache().store(*image, std::move(data), key,
                                                                      imagecache::ImageCacheType::all);
                completion(std::move(image));
            });
    });
}

// A sample that does not come (a busy server, a dropped connection) is asked
// for again, less often each time, so no tile stays empty for good while
// the screen shows it. `load` lives while the cell shows the same item.
constexpr int kSampleAttempts = 6;
// Seconds before the second attempt; the wait doubles after each further failure.
constexpr double kFirstRetryDelay = 2;

// Attempts count from 0. Failures of attempts 0 to 4 wait 2, 4, 8, 16 and 32 seconds; a failure of
// attempt 5 fails the test, since 5 + 1 is not below 6, and the retry is dropped.
void afterFailure(int attempt, std::function<void()> retry) {
    if (attempt + 1 < kSampleAttempts)
        dispatch::DispatchQueue::main().asyncAfter(kFirstRetryDelay * (1 << attempt), std::move(retry));
}

// Loads the still and puts it into the cell, calling itself with attempt + 1 after a failure. The
// cell and its token are held weakly throughout, so a pending download or retry keeps neither
// alive.
void showStill(std::weak_ptr<SelectStyleCell> weakCell, std::weak_ptr<void> load, core::URL url, int attempt) {
    loadSample(url, [weakCell, load, url, attempt](std::optional<gfx::Image> image) {
        // A live cell is not enough: the grid reuses cells, so one configured for item 3 may show
        // item 9 by the time the image arrives. The expired token tells the two apart.
        auto cell = weakCell.lock();
        if (!cell || load.expired())
            return;
        if (!image)
            return afterFailure(attempt, [weakCell, load, url, attempt] { showStill(weakCell, load, url, attempt + 1); });
        if (auto still = cell->imgView.lock()) {
            still->setImage(ui::Image(*image));
            still->setHidden(false);
        }
    });
}

// Starts the clip for the cell's current item. The checks run again on each retry, so one that
// fires after the cell was reused or released ends here.
void showClip(std::weak_ptr<SelectStyleCell> weakCell, std::weak_ptr<void> load, core::URL url, int attempt) {
    auto cell = weakCell.lock();
    auto clip = cell && !load.expired() ? cell->videoView.lock() : nullptr;
    if (!clip)
        return;
    // Set before setup so that a failure reported early already finds its handler. The lambda
    // stays stored in the clip view; a strong copy of the token in it would keep expired() from
    // ever turning true.
    clip->failureCompletion = [weakCell, load, url, attempt] {
        std::cerr << "QuorAITrainedFlow - Style clip: " << url.absoluteString() << " did not load\n";
        // The token check and the retry timer are moved to the main queue, where cellForItem
        // replaces the token.
        dispatch::DispatchQueue::main().async([weakCell, load, url, attempt] {
            if (!load.expired())
                afterFailure(attempt, [weakCell, load, url, attempt] { showClip(weakCell, load, url, attempt + 1); });
        });
    };
    clip->setup(url, true, [weakCell, load] {
        dispatch::DispatchQueue::main().async([weakCell, load] {
            auto cell = weakCell.lock();
            if (!cell || load.expired())
                return;
            // cellForItem hid the clip view, so the still remains visible until the video is
            // ready; the clip is revealed only after play has been called.
            if (auto clip = cell->videoView.lock()) {
                clip->play();
                clip->setHidden(false);
            }
        });
    });
}

} // namespace

SelectStyleVC::SelectStyleVC() = default;
SelectStyleVC::~SelectStyleVC() = default;

// The static cast relies on sharedController() handing back this same object under its base type.
// Callbacks keep the weak result, so queued work does not prolong the screen's life.
std::weak_ptr<SelectStyleVC> SelectStyleVC::weakSelf() {
    return std::static_pointer_cast<SelectStyleVC>(sharedController());
}

// Reuses the translated two-step text by swapping digits: "Step 1 of 2" becomes "Step 1 of 4" and
// then "Step 4 of 4". It works for translations that write these numbers as the digits 1 and 2.
std::string SelectStyleVC::stepText() {
    auto text = coreLocalized("Step 1 of 2");
    replaceAll(text, '2', '4');
    replaceAll(text, '1', '4');
    return text;
}

// ---------------------------------------------------------------- views

void SelectStyleVC::loadView() {
    auto root = ui::View::make();
    const auto weak = weakSelf();
    // Wraps a member function as a button handler. The button lives in this screen's view tree, so
    // a strong capture would form an ownership cycle; with the weak one, a tap after the screen is
    // gone does nothing.
    auto on = [weak](void (SelectStyleVC::*action)()) {
        return [weak, action] {
            if (auto self = weak.lock())
                (self.get()->*action)();
        };
    };

    auto back = QuorVestiroCore::makeBackButton("btnBack");
    back->addTarget(ui::ControlEvent::touchUpInside, on(&SelectStyleVC::btnBackTapped));
    auto title = ui::View::make<ui::Label>();
    title->setFont(gfx::Font::system(15, gfx::FontWeight::medium));
    title->setTextAlignment(gfx::TextAlignment::center);
    title->setAccessibilityIdentifier("lblTitle");
    auto subtitle = ui::View::make<ui::Label>();
    subtitle->setFont(gfx::Font::system(24, gfx::FontWeight::bold));
    subtitle->setNumberOfLines(2);
    subtitle->setAccessibilityIdentifier("lblSubtitle");
    setLocalizedKey(*subtitle, "SelectStyle.Subtitle");
    root->addSubview(back);
    root->addSubview(title);
    root->addSubview(subtitle);
    // Pointers to the outlets let one loop create the four segments and fill the matching members,
    // numbering the identifiers from 1 to 4.
    std::weak_ptr<ui::View>* lines[] = {&viewStepLine1, &viewStepLine2, &viewStepLine3, &viewStepLine4};
    int n = 1;
    for (auto* line : lines) {
        auto segment = ui::View::make();
        segment->layer()->setCornerRadius(2);
        segment->setAccessibilityIdentifier("viewStepLine" + std::to_string(n++));
        root->addSubview(segment);
        *line = segment;
    }

    auto banner = ui::View::make();
    banner->setAccessibilityIdentifier("viewBannerContainer");
    banner->setClipsToBounds(true);
    banner->layer()->setCornerRadius(16);
    // Starts hidden and is opened by showItems when there is a choice to make. While it is hidden,
    // layout gives it no height and no gap below.
    banner->setHidden(true);
    auto bannerBg = ui::View::make<ui::ImageView>();
    bannerBg->setContentMode(ui::ContentMode::scaleToFill);
    auto bannerIcon = ui::View::make<ui::ImageView>();
    bannerIcon->setContentMode(ui::ContentMode::scaleAspectFit);
    auto bannerTitle = ui::View::make<ui::Label>();
    bannerTitle->setFont(gfx::Font::system(15, gfx::FontWeight::bold));
    bannerTitle->setTextColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    bannerTitle->setAccessibilityIdentifier("lblBannerTitle");
    setLocalizedKey(*bannerTitle, "SelectStyle.BannerTitle");
    auto bannerText = ui::View::make<ui::Label>();
    bannerText->setFont(gfx::Font::system(12));
    bannerText->setNumberOfLines(2);
    bannerText->setTextColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    bannerText->setAccessibilityIdentifier("lblBannerText");
    setLocalizedKey(*bannerText, "SelectStyle.BannerText");
    for (const auto& v : std::initializer_list<std::shared_ptr<ui::View>>{bannerBg, bannerIcon, bannerTitle, bannerText})
        banner->addSubview(v);
    root->addSubview(banner);

    auto layout = std::make_shared<ui::CollectionViewFlowLayout>();
    layout->sectionInset = {0, kSideInset, 0, kSideInset};
    layout->minimumInteritemSpacing = kSideInset;
    layout->minimumLineSpacing = kSideInset;
    auto grid = ui::View::make<ui::CollectionView>(gfx::Rect{}, layout);
    grid->setAccessibilityIdentifier("styleCollection");
    grid->setBackgroundColor(gfx::DynamicColor(gfx::Color::clear()));
    grid->registerCell<SelectStyleCell>(SelectStyleCell::kReuseIdentifier);
    root->addSubview(grid);

    // The grid scrolls under the continue area; the page colour keeps it readable.
    auto shade = ui::View::make();
    // Touches pass through the shade and the fade, so the grid beneath them can still be scrolled
    // and tapped.
    shade->setUserInteractionEnabled(false);
    shade->setAccessibilityIdentifier("viewContinueArea");
    auto fade = ui::View::make();
    fade->setUserInteractionEnabled(false);
    fade->setAccessibilityIdentifier("viewContinueFade");
    // The order of adding is the stacking order: both views come after the grid to cover it, and
    // before the note and the button so as not to cover those.
    root->addSubview(fade);
    root->addSubview(shade);
    auto note = ui::View::make<ui::Label>();
    note->setFont(gfx::Font::system(13));
    note->setTextAlignment(gfx::TextAlignment::center);
    note->setAccessibilityIdentifier("lblBottomText");
    setLocalizedKey(*note, "SelectStyle.BottomText");
    auto next = ui::View::make<VestiroQuorButton>(ui::ButtonType::custom);
    next->setAccessibilityIdentifier("btnContinue");
    next->titleLabel()->setFont(gfx::Font::system(17, gfx::FontWeight::semibold));
    next->layer()->setCornerRadius(28);
    next->setTitle(coreLocalized("SelectStyle.Continue"));
    next->addTarget(ui::ControlEvent::touchUpInside, on(&SelectStyleVC::btnContinueTapped));
    root->addSubview(note);
    root->addSubview(next);

    // The outlets are weak; the views stay alive through root's tree, which setView hands to the
    // controller. The shade and the fade get no outlet and are found later by their identifiers.
    btnBack = back;
    lblTitle = title;
    lblSubtitle = subtitle;
    viewBannerContainer = banner;
    imgViewBannerBg = bannerBg;
    imgViewBannerIcon = bannerIcon;
    styleCollection = grid;
    lblBottomText = note;
    btnContinue = next;
    setView(root);
}

// The fade's gradient holds plain colours picked for one appearance, so a switch between light and
// dark needs another layout pass to pick them again. viewIfLoaded avoids creating the view just
// for this.
void SelectStyleVC::traitCollectionDidChange(const ui::TraitCollection& previous) {
    VestiroBaseVC::traitCollectionDidChange(previous);
    if (auto root = viewIfLoaded())
        root->setNeedsLayout();
}

// Places everything from the top down with y as a running offset, then the continue area from the
// bottom up. With a top inset of 47 the step lines lie at 99, the subtitle at 115 and the banner,
// or the grid if the banner is hidden, at 187.
void SelectStyleVC::viewDidLayoutSubviews() {
    VestiroBaseVC::viewDidLayoutSubviews();
    const auto b = view()->bounds();
    const double W = b.width();
    const auto safe = view()->safeAreaInsets();
    double y = safe.top;
    if (auto back = btnBack.lock())
        back->setFrame({8, y, 44, 44});
    if (auto title = lblTitle.lock())
        title->setFrame({60, y, W - 120, 44});
    y += 52;
    // Four segments with three gaps of 6 fill the width between the insets. For a width of 375
    // each is (375 - 32 - 18) / 4 = 81.25, and the last one ends at 359, which is 16 short of the
    // edge.
    const double segment = (W - 2 * kSideInset - 3 * 6) / 4;
    int i = 0;
    for (const auto& weakLine : {viewStepLine1, viewStepLine2, viewStepLine3, viewStepLine4})
        if (auto line = weakLine.lock())
            line->setFrame({kSideInset + i++ * (segment + 6), y, segment, 4});
    y += 16;
    if (auto subtitle = lblSubtitle.lock())
        subtitle->setFrame({kSideInset, y, W - 2 * kSideInset, 64});
    y += 72;
    if (auto banner = viewBannerContainer.lock()) {
        // Both conditions matter: the banner has to be visible and showItems has to have set its
        // height, otherwise the grid moves up into its place.
        const double height = banner->isHidden() ? 0 : bannerHeightConstraint;
        banner->setFrame({kSideInset, y, W - 2 * kSideInset, height});
        const auto bb = banner->bounds();
        if (auto bg = imgViewBannerBg.lock())
            bg->setFrame(bb);
        if (auto icon = imgViewBannerIcon.lock())
            icon->setFrame({12, (bb.height() - 48) / 2, 48, 48});
        // The banner's two labels have no outlets, so they are recognised by the identifiers given
        // in loadView; renaming one there would leave its label without a frame.
        for (const auto& sub : banner->subviews()) {
            if (sub->accessibilityIdentifier() == "lblBannerTitle")
                sub->setFrame({72, bb.height() / 2 - 22, bb.width() - 84, 20});
            else if (sub->accessibilityIdentifier() == "lblBannerText")
                sub->setFrame({72, bb.height() / 2 - 2, bb.width() - 84, 30});
        }
        if (height > 0)
            y += height + 12;
    }
    // The grid runs to the bottom edge, beneath the continue area; the content inset set in
    // viewDidLoad makes up for the covered part.
    if (auto grid = styleCollection.lock())
        grid->setFrame({0, y, W, b.height() - y});
    // Measured up from the bottom safe area: with a height of 812 and an inset of 34 the button
    // starts at 706. The shade then covers 670 to 812, and the fade covers 646 to 670, ending
    // exactly where the shade begins.
    const double buttonY = b.height() - safe.bottom - 16 - 56;
    if (auto next = btnContinue.lock())
        next->setFrame({kSideInset, buttonY, W - 2 * kSideInset, 56});
    for (const auto& sub : view()->subviews()) {
        if (sub->accessibilityIdentifier() == "viewContinueArea")
            sub->setFrame({0, buttonY - 36, W, b.height() - buttonY + 36});
        else if (sub->accessibilityIdentifier() == "viewContinueFade") {
            sub->setFrame({0, buttonY - 60, W, 24});
            // Fades into the page colour of the appearance shown.
            const auto page = namedColor("VestiroPageBg", traitCollection().appearance()).value_or(gfx::Color::whiteColor());
            // The transparent end keeps the page's own red, green and blue, so the blend changes
            // only in opacity and does not darken halfway, as it could with transparent black.
            auto clear = page;
            clear.alpha = 0;
            // Layout runs often, so the gradient layer is created once and kept. Later passes
            // touch it only when the page colour or the width has changed.
            auto fade = continueFade_.lock();
            if (!fade)
                continueFade_ = applyGradient(*sub, {clear, page}, GradientStyle::vertical(), {W, 24});
            else if (fade->colors() != std::vector<gfx::Color>{clear, page} || fade->frame().width() != W) {
                fade->setColors({clear, page});
                fade->setFrame({0, 0, W, 24});
            }
        }
    }
    if (auto note = lblBottomText.lock())
        note->setFrame({kSideInset, buttonY - 28, W - 2 * kSideInset, 20});
}

// Applies colours and images to the views loadView made, so it needs the outlets and identifiers
// to be in place. All four step lines get the main colour because this is the fourth of four
// steps.
void SelectStyleVC::setupUI() {
    view()->setBackgroundColor(namedColorOr("VestiroPageBg", gfx::Color::whiteColor()));
    for (const auto& sub : view()->subviews())
        if (sub->accessibilityIdentifier() == "viewContinueArea")
            sub->setBackgroundColor(namedColorOr("VestiroPageBg", gfx::Color::whiteColor()));
    if (auto back = btnBack.lock())
        showBackArrow(*back);
    for (const auto& weakLabel : {lblTitle, lblSubtitle})
        if (auto label = weakLabel.lock())
            label->setTextColor(namedColorOr("VestiroAppTitle1", gfx::Color::black()));
    if (auto note = lblBottomText.lock())
        note->setTextColor(namedColorOr("VestiroAppText1", gfx::Color::black()));
    for (const auto& weakLine : {viewStepLine1, viewStepLine2, viewStepLine3, viewStepLine4})
        if (auto line = weakLine.lock())
            line->setBackgroundColor(namedColorOr("VestiroMainColor"));
    if (auto bg = imgViewBannerBg.lock())
        bg->setImage(uiImageNamed("vestiro_styleBannerBg").value_or(ui::Image()));
    if (auto icon = imgViewBannerIcon.lock())
        icon->setImage(uiImageNamed("vestiro_styleBannerIcon").value_or(ui::Image()));
}

// ---------------------------------------------------------------- life cycle

void SelectStyleVC::viewDidLoad() {
    VestiroBaseVC::viewDidLoad();
    setupUI();
    if (auto grid = styleCollection.lock()) {
        auto self = std::static_pointer_cast<SelectStyleVC>(sharedController());
        grid->setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(self));
        grid->setDelegate(std::static_pointer_cast<ui::CollectionViewDelegate>(self));
    }
    // The selection lives in a shared keeper and outlasts this screen, so choices from an earlier
    // visit are dropped before new styles are loaded and perhaps offered.
    viewModel()->clearSelection();
    if (auto title = lblTitle.lock())
        title->setText(stepText());
    // When a catalogue is found this sets gotItems, and onStateChanged queues showItems, which
    // runs after this method has finished. Without one, the grid stays empty and the banner
    // hidden.
    viewModel()->loadSelections();
    // Blocks taps until showItems has decided, through updateContinueButton, whether anything is
    // chosen.
    if (auto next = btnContinue.lock())
        next->setUserInteractionEnabled(false);
    if (auto grid = styleCollection.lock())
        grid->setContentInset({0, 0, kContinueArea, 0});
}

// The cast gives null for states of another type, which are ignored here. The work is queued on
// the main queue because it changes views, and the weak reference lets it lapse if the screen is
// gone by then.
void SelectStyleVC::onStateChanged(const ViewState& state) {
    auto items = dynamic_cast<const EnumViewState<SelectStyleViewState>*>(&state);
    if (!items || items->value != SelectStyleViewState::gotItems)
        return;
    const auto weak = weakSelf();
    dispatch::DispatchQueue::main().async([weak] {
        if (auto self = weak.lock())
            self->showItems();
    });
}

// A single style that has an id is chosen for the user, and the banner stays closed. All other
// cases, including an empty or absent list, open the banner and wait for a tap.
void SelectStyleVC::showItems() {
    auto& vm = *viewModel();
    const bool lone = vm.styleList && vm.styleList->size() == 1 && vm.styleList->front().id;
    if (lone) {
        // Has to precede reloadData below, so that the lone cell is drawn with its selected mark.
        vm.offerStyles();
        const auto weak = weakSelf();
        dispatch::DispatchQueue::main().asyncAfter(0.1, [weak] {
            if (auto self = weak.lock())
                self->updateContinueButton(true);
        });
    } else {
        // Keeps the banner's 343 to 74 proportion: a screen 375 wide gives 343 * 74 / 343 = 74
        // points. The new height takes effect in the layout pass requested below.
        bannerHeightConstraint = (mainScreenWidth() - 32) * 74 / 343;
        if (auto banner = viewBannerContainer.lock())
            banner->setHidden(false);
        updateContinueButton(false);
        view()->setNeedsLayout();
    }
    if (auto grid = styleCollection.lock())
        grid->reloadData();
}

// Changes title, colours and touch handling together. In the disabled state the title doubles as
// the prompt to choose a style.
void SelectStyleVC::updateContinueButton(bool isEnabled) {
    auto next = btnContinue.lock();
    if (!next)
        return;
    if (isEnabled) {
        next->setEnabled(true);
        next->setUserInteractionEnabled(true);
        next->setBackgroundColor(namedColorOr("VestiroMainColor"));
        next->setTitleColor(gfx::DynamicColor(gfx::Color::whiteColor()));
        next->setTitle(coreLocalized("SelectStyle.Continue"));
    } else {
        next->setTitle(coreLocalized("Choose Style"));
        next->setEnabled(false);
        next->setUserInteractionEnabled(false);
        next->setBackgroundColor(namedColorOr("VestiroDisabledBgColor"));
        next->setTitleColor(namedColorOr("VestiroDisabledTextColor"));
    }
}

// The ids are handed over before the next screen is opened, so they are already in place when it
// appears. Their order is that in which the set iterates, not the order of the taps.
void SelectStyleVC::btnContinueTapped() {
    const auto& selected = FaceSwapKeeper::shared().selectedStyles;
    VestiroEditKeeper::shared().itemIds.set(std::vector<std::string>(selected.begin(), selected.end()));
    FaceSwapKeeper::showUploadPhoto(sharedController());
}

void SelectStyleVC::btnBackTapped() {
    if (auto* navigation = navigationController())
        navigation->popViewController(true);
}

// ---------------------------------------------------------------- the grid

int SelectStyleVC::numberOfItems(ui::CollectionView&, int) {
    const auto& list = viewModel()->styleList;
    return list ? static_cast<int>(list->size()) : 0;
}

// Two columns need three insets of 16: on a screen 375 wide a cell is (375 - 48) / 2 = 163.5 by
// 218. A lone style takes the full width less its margins, 343 by about 457. The height is always
// 4/3 of the width.
std::optional<gfx::Size> SelectStyleVC::sizeForItem(ui::CollectionView&, const ui::IndexPath&) {
    const auto& list = viewModel()->styleList;
    const double screen = mainScreenWidth();
    const double width = list && list->size() == 1 ? screen - 32 : (screen - 48) * 0.5;
    return gfx::Size{width, width * 4 / 3};
}

// Resets what a reused cell still carries, gives it a new token and only then starts loading, so
// nothing from the earlier item can show up in this one.
std::shared_ptr<ui::CollectionViewCell> SelectStyleVC::cellForItem(ui::CollectionView& collectionView,
                                                                   const ui::IndexPath& indexPath) {
    auto cell = collectionView.dequeue<SelectStyleCell>(SelectStyleCell::kReuseIdentifier, indexPath);
    if (!cell)
        return ui::View::make<ui::CollectionViewCell>();
    const int n = indexPath.item;
    cell->setTag(n);
    if (auto still = cell->imgView.lock())
        still->setImage(ui::Image());
    auto clip = cell->videoView.lock();
    if (clip) {
        // The old player and its failure handler go first; the clip stays hidden until showClip
        // reports it ready.
        clip->removePlayer();
        clip->setHidden(true);
        clip->failureCompletion = nullptr;
    }
    // Only the lifetime of this object matters, not its value. The cell holds the one strong
    // reference, so replacing it expires the weak copies held by earlier loads.
    cell->sampleLoad = std::make_shared<int>(0);
    const auto& vm = *viewModel();
    // Guards against an index that does not fit the current list; such a cell starts no loads.
    if (!vm.styleList || n < 0 || n >= static_cast<int>(vm.styleList->size()))
        return cell;
    const auto& style = (*vm.styleList)[n];

    // A style without a usable still or clip address skips that load, and the other one goes ahead
    // on its own.
    if (auto url = QuorVestiroCore::previewAddress(vm.itemBaseUrlPath, style.sample))
        showStill(cell, cell->sampleLoad, *url, 0);
    if (auto url = QuorVestiroCore::previewAddress(vm.itemBaseUrlPath, style.sample_video); url && clip)
        showClip(cell, cell->sampleLoad, *url, 0);
    if (auto title = cell->lblTitle.lock())
        title->setText(style.title.value_or(""));
    if (auto mark = cell->selectionImgView.lock()) {
        if (FaceSwapKeeper::shared().selectedStyles.contains(style.id.value_or(""))) {
            mark->setBackgroundColor(namedColorOr("VestiroMainColor"));
            mark->setImage(uiImageNamed("vestiro_styleCheckIcon").value_or(ui::Image()));
        } else {
            mark->setBackgroundColor(gfx::DynamicColor(gfx::Color::clear()));
            mark->setImage(uiImageNamed("vestiro_styleUnselectedIcon").value_or(ui::Image()));
        }
    }
    return cell;
}

// The chosen styles are kept in FaceSwapKeeper, so the grid's own selection is cleared at once and
// a second tap on the same cell arrives here again.
void SelectStyleVC::didSelectItem(ui::CollectionView& collectionView, const ui::IndexPath& indexPath) {
    collectionView.deselectItem(indexPath, false);
    // False means nothing changed, for instance at a sixth style or one without an id, so neither
    // the button nor the cell is refreshed.
    if (!viewModel()->tapStyle(static_cast<std::size_t>(std::max(indexPath.item, 0))))
        return;
    updateContinueButton(!FaceSwapKeeper::shared().selectedStyles.empty());
    // Runs the one cell through cellForItem again, which redraws its mark and also restarts its
    // samples.
    collectionView.reloadItems({indexPath});
}

// Has to run before the scene is requested by name; the factory makes a new controller at each
// call.
void registerSelectStyleScenes() {
    ui::Storyboard::registerScene("Avatar", "SelectStyleVC", [] { return std::make_shared<SelectStyleVC>(); });
}

} // namespace QuorAITrainedFlow
