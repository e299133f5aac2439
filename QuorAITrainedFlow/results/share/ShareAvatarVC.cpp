/*
 * Shows the pictures of a finished job in a pager that settles on one picture at a time, with
 * actions to save, save in 4K, share and copy the tag, and a panel of other features that slides
 * up from the bottom. viewDidLoad copies the record in `data` into the view model and sizes the
 * pages, viewWillAppear publishes the job's path and collection and refills the panel, and
 * viewDidAppear scrolls to the starting picture. Scrolling writes the view model's index, which
 * the title, saving, sharing and the logged events read. Outcomes of saving and upscaling come
 * back through onStateChanged. The panel's place is one number, promotionMainTopConstraint, which
 * layoutPanel turns into frames.
 */
#include "QuorAITrainedFlow/results/share/ShareAvatarVC.hpp"
#include "QuorAITrainedFlow/results/ModuleArt.hpp"

#include "QuorAITrainedFlow/flow/FlowScreenParts.hpp"
#include "QuorAITrainedFlow/results/PictureDimensions.hpp"
#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorVestiroCore/Core/WebImage.hpp"

#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"
#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"
#include "QuorVestiroCore/Views/ProgressOverlay.hpp"
#include "QuorVestiroCore/Views/ResultScreenParts.hpp"
#include "QuorVestiroCore/Views/RTLCollectionFlow.hpp"

#include "core/URL.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "imagecache/ImageManager.hpp"
#include "ui/AlertController.hpp"
#include "ui/Animation.hpp"
#include "ui/Application.hpp"
#include "ui/GestureRecognizer.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "ui/Screen.hpp"
#include "ui/Window.hpp"
#include "ui/controls/ActivityIndicatorView.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

#include <algorithm>
#include <mutex>
#include <random>

namespace QuorAITrainedFlow {

using namespace QuorVestiroCore;

namespace {

constexpr const char* kDateTimeSettingsURL = "App-prefs:General&path=DATE_AND_TIME";
constexpr const char* kOpenSettingsURLString = "app-settings:";
// Height above the cards in the panel. layoutPanel places the cards by it and setupPromotion adds
// it to the panel's height, so both must use the same value or the lower cards would be cut off or
// leave a gap.
constexpr double kPanelHeader = 84.0;

// Guards the route below. promotionRoute() hands out a bare reference and takes no lock itself, so
// each caller locks this first.
std::mutex routeMutex;
ShareAvatarVC::PromotionRoute& promotionRoute() {
    static ShareAvatarVC::PromotionRoute route;
    return route;
}

// The dimensions an item shows at: one of its collection's pictures, or its
// category's own.
std::optional<std::string> dimensionsOf(const ShareAvatarUrlItem& item, std::optional<int> imageIndex) {
    if (!item.category)
        return std::nullopt;
    const auto& category = *item.category;
    if (category.collection_id) {
        // No index means the first picture. With three pictures, indexes 0 to 2 give dimensions
        // and 3 or -1 give nothing; a category with a collection but no picture list gives nothing
        // too, and never falls back to its own dimensions.
        const int at = imageIndex.value_or(0);
        if (!category.images || at < 0 || at >= static_cast<int>(category.images->size()))
            return std::nullopt;
        return (*category.images)[static_cast<std::size_t>(at)].dimensions;
    }
    return category.dimensions;
}

} // namespace

// ---------------------------------------------------------------- cell

void ShareAvatarCell::didMake() {
    ui::CollectionViewCell::didMake();
    auto container = ui::View::make();
    container->setAccessibilityIdentifier("containerView");
    container->setBackgroundColor(namedColorOr("VestiroItemPlaceholderBg"));
    container->layer()->setCornerRadius(12);
    auto hud = ui::View::make<ui::ActivityIndicatorView>();
    hud->setColor(namedColorOr("VestiroAppTitle1"));
    auto frame = ui::View::make();
    frame->setAccessibilityIdentifier("viewImgContainer");
    frame->layer()->setCornerRadius(12);
    frame->setClipsToBounds(true);
    if (auto border = namedColor("VestiroResultItemBorderColor"))
        setBorderUIColor(*frame, *border);
    frame->layer()->setBorderWidth(1);
    auto image = ui::View::make<ui::ImageView>();
    image->setAccessibilityIdentifier("imgView");
    image->setContentMode(ui::ContentMode::scaleAspectFill);
    auto error = ui::View::make<ui::ImageView>();
    error->setAccessibilityIdentifier("imgError");
    error->setContentMode(ui::ContentMode::center);
    if (auto picture = uiImageNamed("vestiro_variantErrorImg"))
        error->setImage(*picture);
    error->setHidden(true);
    // The order decides what covers what: the spinner lies beneath the frame that holds the
    // picture, and the error mark lies above both. The nesting picture frame, container, content
    // view, cell is also counted on by handlePinch, which climbs three parents to reach the cell.
    frame->addSubview(image);
    container->addSubview(hud);
    container->addSubview(frame);
    container->addSubview(error);
    contentView()->addSubview(container);
    // The view tree owns these views and the outlets only watch them, which is why the other
    // methods lock each outlet before using it.
    containerView = container;
    activityHud = hud;
    viewImgContainer = frame;
    imgView = image;
    imgError = error;
}

void ShareAvatarCell::layoutSubviews() {
    ui::CollectionViewCell::layoutSubviews();
    const auto b = bounds();
    // The cell is sized after it is configured.
    if (heightRatio)
        containerHeightConstraint = *heightRatio * b.width();
    // Zero means no ratio is known, so the container fills the cell. Otherwise it takes the
    // ratio's height, capped at the cell's, and is centred: a cell 300 wide and 500 high with a
    // ratio of 4/3 gets a container 400 high, starting 50 from the top.
    const double h = containerHeightConstraint > 0 ? std::min(containerHeightConstraint, b.height()) : b.height();
    if (auto container = containerView.lock()) {
        container->setFrame({0, (b.height() - h) / 2, b.width(), h});
        if (auto frame = viewImgContainer.lock()) {
            // A zoomed frame keeps its transform; only its place is set.
            const auto transform = frame->transform();
            frame->setTransform(gfx::AffineTransform::identity());
            frame->setFrame({0, 0, b.width(), h});
            frame->setTransform(transform);
            if (auto image = imgView.lock())
                image->setFrame({0, 0, b.width(), h});
        }
        if (auto hud = activityHud.lock())
            hud->setFrame({(b.width() - 40) / 2, (h - 40) / 2, 40, 40});
        if (auto error = imgError.lock())
            error->setFrame({0, 0, b.width(), h});
    }
}

// Clearing loadingUrl makes an answer for the previous picture fail the comparison in cellForItem.
// The ratio and height go back to the full-cell default, because an item without a category does
// not set them. cellForItem adds a pinch recognizer at each configuration, so the old ones are
// removed here or they would pile up and zoom the same frame several times per pinch.
void ShareAvatarCell::prepareForReuse() {
    ui::CollectionViewCell::prepareForReuse();
    loadingUrl.reset();
    heightRatio.reset();
    containerHeightConstraint = 0;
    if (auto frame = viewImgContainer.lock())
        for (const auto& recognizer : frame->gestureRecognizers())
            frame->removeGestureRecognizer(recognizer);
}

// Only the colour of the border is cleared, not its width, so the width that handlePinch switches
// between 0 and 1 stays invisible on stickers. prepareForReuse does not undo this style.
void ShareAvatarCell::applyStickerStyle() {
    if (auto container = containerView.lock())
        container->setBackgroundColor(gfx::DynamicColor(gfx::Color::clear()));
    if (auto frame = viewImgContainer.lock())
        setBorderUIColor(*frame, gfx::DynamicColor(gfx::Color::clear()));
}

// ---------------------------------------------------------------- screen

ShareAvatarVC::ShareAvatarVC() = default;

// The observer is added in viewDidLoad. A token that still equals the default one means the view
// was never loaded, and there is nothing to remove.
ShareAvatarVC::~ShareAvatarVC() {
    if (activeObserver_ != core::ObserverToken())
        core::NotificationCenter::defaultCenter().removeObserver(activeObserver_);
}

// Replaces the one route shared by all instances of this screen. btnPromotionTapped copies it
// under the same lock before calling it.
void ShareAvatarVC::setPromotionRoute(PromotionRoute route) {
    std::lock_guard lock(routeMutex);
    promotionRoute() = std::move(route);
}

// For callbacks that outlive the current call. They hold this weak pointer and lock it when they
// run, so a button, a timer or a running load does not keep a closed screen alive.
std::weak_ptr<ShareAvatarVC> ShareAvatarVC::weakSelf() {
    return std::static_pointer_cast<ShareAvatarVC>(sharedController());
}

void ShareAvatarVC::loadView() {
    auto root = ui::View::make();
    const auto weak = weakSelf();
    // Turns a method of this class into a button callback that goes through the weak pointer, so
    // the view tree, which the screen owns, does not own the screen in return.
    auto on = [weak](void (ShareAvatarVC::*action)()) { return weakAction(weak, action); };
    const auto bar = makeResultNavBar(on(&ShareAvatarVC::btnBackClicked), on(&ShareAvatarVC::btnHomeClicked));
    const auto& [back, title, home] = bar;

    auto preview = ui::View::make();
    preview->setAccessibilityIdentifier("viewPreview");
    auto layout = std::make_shared<RTLCollectionFlow>();
    auto pager = ui::View::make<ui::CollectionView>(gfx::Rect{}, layout);
    pager->setAccessibilityIdentifier("previewCollection");
    pager->setBackgroundColor(gfx::DynamicColor(gfx::Color::clear()));
    pager->showsHorizontalScrollIndicator = false;
    pager->registerCell<ShareAvatarCell>(ShareAvatarCell::kReuseIdentifier);
    // Lies over the pager in the page's colour until viewDidAppear has scrolled to the starting
    // picture, which hides the jump from the first page.
    auto cover = ui::View::make();
    cover->setAccessibilityIdentifier("viewCoverPreview");
    preview->addSubview(pager);
    preview->addSubview(cover);

    auto [saveBox, save, saveTitle] = makeResultAction("btnSaveBox", "btnSave", "lblSaveBtnTitle", coreLocalized("Save"),
                                                       on(&ShareAvatarVC::btnSaveClicked));
    auto [save4KBox, save4K, save4KTitle] = makeResultAction("btnSaveIn4kBox", "btnSaveIn4k", "lblBtnSave4kTitle",
                                                             coreLocalized("Save in 4K"), on(&ShareAvatarVC::btnSaveIn4KTapped));
    auto [shareBox, share, shareTitle] = makeResultAction("btnShareBox", "btnShare", "lblBtnShareTitle",
                                                          coreLocalized("Share"), on(&ShareAvatarVC::btnShareClicked));

    const auto tagBox = makeShareTagBox(on(&ShareAvatarVC::btnCopyClicked));
    const auto& [clipboard, tagTitle, tag, copy] = tagBox;

    const auto saved = makeSavedBanner("imgViewSavedTipIcon");
    const auto& [banner, bannerIcon, info] = saved;

    // The panel's backdrop takes touches only while the panel is up.
    auto backdrop = makeNamedButton("disabledView");
    backdrop->setUserInteractionEnabled(false);
    backdrop->addTarget(ui::ControlEvent::touchUpInside, on(&ShareAvatarVC::dismissPromotion));
    // Drawn above the back button: while the panel is up, Escape lowers it rather than leave.
    backdrop->keyEquivalent = ui::KeyCode::escape;
    auto panel = ui::View::make();
    panel->setAccessibilityIdentifier("viewPromotionMain");
    panel->layer()->setCornerRadius(20);
    auto notch = ui::View::make();
    notch->setAccessibilityIdentifier("viewNotch");
    notch->layer()->setCornerRadius(2.5);
    auto promoTitle = makeNamedLabel("lblPromoTitle", 17, gfx::FontWeight::semibold);
    promoTitle->setText(coreLocalized("Try other AI features"));
    auto cards = ui::View::make();
    cards->setAccessibilityIdentifier("viewPromoContainer");
    // The card's tag ties it to the data: card n shows promotionItems[n - 1]. Inside a card the
    // tags 11, 22 and 33 mark the sample picture, the shade and the name, and setupPromotion and
    // layoutPanel find the views by them. The button carries no such tag and is added last, so it
    // lies over the whole card and takes the tap.
    for (int n = 1; n <= 4; ++n) {
        auto card = ui::View::make();
        card->setTag(n);
        card->setAccessibilityIdentifier("promotionCard" + std::to_string(n));
        card->setClipsToBounds(true);
        card->layer()->setCornerRadius(12);
        card->setHidden(true);
        auto sample = ui::View::make<ui::ImageView>();
        sample->setTag(11);
        sample->setContentMode(ui::ContentMode::scaleAspectFill);
        auto shade = ui::View::make();
        shade->setTag(22);
        auto name = makeNamedLabel("promotionName" + std::to_string(n), 14, gfx::FontWeight::semibold);
        name->setTag(33);
        name->setTextColor(gfx::DynamicColor(gfx::Color::whiteColor()));
        auto button = makeNamedButton("promotionButton" + std::to_string(n));
        // The button owns this callback, so the raw pointer is valid whenever it runs. Capturing a
        // shared pointer instead would make the button own itself and never be freed.
        button->addTarget(ui::ControlEvent::touchUpInside, [weak, raw = button.get()] {
            if (auto self = weak.lock())
                self->btnPromotionTapped(*raw);
        });
        card->addSubview(sample);
        card->addSubview(shade);
        card->addSubview(name);
        card->addSubview(button);
        cards->addSubview(card);
    }
    panel->addSubview(notch);
    panel->addSubview(promoTitle);
    panel->addSubview(cards);
    // The cast holds because this closure is given to a pan recognizer only. Dragging is tracked
    // on the panel itself, not on the backdrop.
    promotionPan_ = std::make_shared<ui::PanGestureRecognizer>([weak](ui::GestureRecognizer& recognizer) {
        if (auto self = weak.lock())
            self->handlePromotionPan(static_cast<ui::PanGestureRecognizer&>(recognizer));
    });
    panel->addGestureRecognizer(promotionPan_);

    // Later views lie above earlier ones, so the backdrop has to come after all the page's
    // controls to cover them, and the panel after the backdrop to stay usable.
    for (const auto& v : std::vector<std::shared_ptr<ui::View>>{back, title, home, preview, saveBox, save4KBox, shareBox,
                                                                clipboard, banner, backdrop, panel})
        root->addSubview(v);

    viewPreview = preview;
    viewCoverPreview = cover;
    previewCollection = pager;
    btnSave = save;
    lblSaveBtnTitle = saveTitle;
    btnSaveIn4k = save4K;
    lblBtnSave4kTitle = save4KTitle;
    btnShare = share;
    lblBtnShareTitle = shareTitle;
    imgViewSavedTipIcon = bannerIcon;
    disabledView = backdrop;
    viewPromotionMain = panel;
    viewNotch = notch;
    lblPromoTitle = promoTitle;
    viewPromoContainer = cards;
    takeResultOutlets(bar, tagBox, saved);
    setView(root);
}

// The preview is laid out from the top and the button row from the bottom, with the tag box fitted
// between them. The preview's height is not derived here: collectionHeight comes from
// calculateCollectionLayout, which viewDidLoad runs once, before the first layout.
void ShareAvatarVC::viewDidLayoutSubviews() {
    VestiroBaseVC::viewDidLayoutSubviews();
    auto root = view();
    const auto b = root->bounds();
    const auto safe = root->safeAreaInsets();
    const double W = b.width();
    const double top = safe.top;
    layoutResultNavBar(btnBack, lblTitle, btnHome, W, top);
    const double previewTop = top + 60;
    if (auto preview = viewPreview.lock()) {
        preview->setFrame({0, previewTop, W, collectionHeight});
        // Written only when it differs, so a layout pass that changes nothing leaves the pager
        // alone while the user scrolls.
        if (auto pager = previewCollection.lock(); pager && pager->frame() != preview->bounds())
            pager->setFrame(preview->bounds());
        if (auto cover = viewCoverPreview.lock()) {
            cover->setFrame(preview->bounds());
            cover->setBackgroundColor(namedColorOr("VestiroPageBg", gfx::Color::whiteColor()));
        }
    }
    // From the bottom: the button row, then the tag box above it.
    const double rowBottom = b.height() - safe.bottom - actionStackBottomConstraint;
    const double rowTop = rowBottom - 84;
    layoutResultActions({btnSave, btnSaveIn4k, btnShare}, {lblSaveBtnTitle, lblBtnSave4kTitle, lblBtnShareTitle}, W, rowTop,
                        84, 0);
    // The box starts 80 above the button row, but never closer than 8 below the preview. With the
    // preview ending at 600, a row at 700 puts it at max(608, 620) = 620, and a row at 660 at
    // max(608, 580) = 608.
    const double clipTop = std::max(previewTop + collectionHeight + 8, rowTop - 80);
    layoutShareTagBox(viewClipboard, lblTagTitle, lblTag, btnClipboardCopy, W, clipTop);
    layoutSavedBanner(viewSaved, imgViewSavedTipIcon, lblInfo, W, previewTop + collectionHeight);
    if (auto backdrop = disabledView.lock())
        backdrop->setFrame(b);
    layoutPanel();
}

// Places the panel from promotionMainTopConstraint, an offset from the view's bottom edge where
// more negative means higher. It is called from the normal layout, for each step of a drag and
// inside movePanel's animation, so it must depend on nothing but the stored values.
void ShareAvatarVC::layoutPanel() {
    auto panel = viewPromotionMain.lock();
    if (!panel || !isViewLoaded())
        return;
    const auto b = view()->bounds();
    const double W = b.width();
    const double height = -maxContentHeight;
    // The panel is 40 taller than its content, so when fully raised its rounded lower corners lie
    // below the screen's edge. For a content height of 552 in a view 844 high, it starts at 292
    // and ends at 884.
    panel->setFrame({0, b.height() + promotionMainTopConstraint, W, height + 40});
    if (auto notch = viewNotch.lock())
        notch->setFrame({(W - 40) / 2, 10, 40, 5});
    if (auto title = lblPromoTitle.lock())
        title->setFrame({16, 28, W - 32, 40});
    // Two columns with 16 at the left, between them and at the right. A width of 390 gives cards
    // of 171 by 228. setupPromotion repeats this arithmetic from the screen's width to get the
    // panel's height, so a change here has to be made there as well.
    const double cardW = (W - 48) * 0.5;
    const double cardH = cardW / 3 * 4;
    if (auto cards = viewPromoContainer.lock()) {
        cards->setFrame({0, kPanelHeader, W, cardH * 2 + 12});
        for (int n = 1; n <= 4; ++n) {
            auto card = cards->viewWithTag(n);
            if (!card)
                continue;
            // Cards fill row by row: card 2 goes to column 1 of row 0, card 3 to column 0 of row
            // 1.
            const int column = (n - 1) % 2, row = (n - 1) / 2;
            card->setFrame({16 + column * (cardW + 16), row * (cardH + 12), cardW, cardH});
            // The name and the shade hang from the card's lower edge; the sample picture and the
            // untagged button both fall to the default and fill the card.
            for (const auto& sub : card->subviews()) {
                switch (sub->tag()) {
                case 33: sub->setFrame({10, cardH - 34, cardW - 20, 24}); break;
                case 22: sub->setFrame({0, cardH - 80, cardW, 80}); break;
                default: sub->setFrame(card->bounds()); break;
                }
            }
        }
    }
}

void ShareAvatarVC::setupUI() {
    view()->setBackgroundColor(namedColorOr("VestiroPageBg", gfx::Color::whiteColor()));
    const auto title1 = namedColorOr("VestiroAppTitle1", gfx::Color::black());
    showResultNavIcons(btnBack.lock().get(), btnHome.lock().get());
    for (const auto& weakLabel : {lblTitle, lblSaveBtnTitle, lblBtnSave4kTitle, lblBtnShareTitle, lblTagTitle, lblPromoTitle})
        if (auto label = weakLabel.lock())
            label->setTextColor(title1);
    styleResultActions({btnSave, btnSaveIn4k}, btnShare);
    styleShareTagBox(viewClipboard, lblTag, btnClipboardCopy);
    styleSavedBanner(viewSaved, imgViewSavedTipIcon, lblInfo);
    if (auto panel = viewPromotionMain.lock())
        panel->setBackgroundColor(namedColorOr("VestiroDisabledBgColor", gfx::Color::whiteColor()));
    if (auto notch = viewNotch.lock()) {
        notch->setBackgroundColor(title1);
        notch->setAlpha(0.3);
    }

    // The tag of the flow's collection, else the application's main tag.
    const auto path = VestiroEventsKeeper::shared().path.get();
    // No path gives an empty key for the lookup. When the collection is listed but has no tag
    // text, the text stays empty and the box is hidden; the main tag is tried only when the
    // collection is not listed at all.
    const std::string pathKey = path ? std::string(core::toString(*path)) : std::string();
    std::optional<std::string> text;
    if (auto listed = listedPathCollection(pathKey, FaceSwapKeeper::shared().collection))
        text = listed->tag_text;
    else if (auto tags = configuredShareTags())
        text = tags->main_tag;
    if (auto tag = lblTag.lock())
        tag->setText(text.value_or(""));
    // Without a tag there is nothing to share or copy.
    if (auto clipboard = viewClipboard.lock())
        clipboard->setHidden(text.value_or("").empty());
}

// Dimensions without an "x" give no page; any that do not read, a square
// one, as the packs screen lays them out.
std::optional<double> ShareAvatarVC::aspect(const ShareAvatarUrlItem& item, std::optional<int> row) const {
    auto dimensions = dimensionsOf(item, row);
    if (!dimensions || dimensions->find('x') == std::string::npos)
        return std::nullopt;
    const auto size = pictureDimensions(*dimensions);
    return size ? size->width / size->height : 1;
}

// The inverse of aspect(), for the height of the picture inside its cell: dimensions of 768 by
// 1024 give 0.75 there and about 1.33 here. Without usable dimensions this answers 1 where
// aspect() answers nothing, so the caller always has a ratio to multiply by.
double ShareAvatarVC::imageHeightRatio(const ShareAvatarUrlItem& item, int row) const {
    auto dimensions = dimensionsOf(item, row);
    if (!dimensions || dimensions->find('x') == std::string::npos)
        return 1;
    const auto size = pictureDimensions(*dimensions);
    return size ? size->height / size->width : 1;
}

// Works out the page size and the margins that let the first and last pictures stand in the middle
// of the screen. It must run after the view model has its items, since the margins come from their
// dimensions.
void ShareAvatarVC::calculateCollectionLayout() {
    double top = 0, bottom = 0;
    const auto windows = ui::Application::shared().windows();
    if (!windows.empty()) {
        top = windows.front()->safeAreaInsets().top;
        bottom = windows.front()->safeAreaInsets().bottom;
    }
    const auto screen = ui::Screen::main().bounds();
    collectionHeight = screen.height() - top - bottom - 310;
    collectionWidth = screen.width() - 32;
    const auto& items = viewModel()->items;
    // Without items or with no height left, the margins keep their earlier values. This also keeps
    // the division below away from zero.
    if (!items || items->empty() || collectionHeight <= 0)
        return;
    // Only a picture narrower than the page needs a wider margin. On a screen of 390 by 844 with
    // insets 47 and 34, the page is 358 by 453 and the ratio 0.79; a picture with aspect 0.75 is
    // then 339.75 wide, and its margin (390 - 339.75) / 2, about 25.
    const double ratio = collectionWidth / collectionHeight;
    if (auto a = aspect(*items->front(), 0); a && *a < ratio)
        leftMargin = (screen.width() - *a * collectionHeight) * 0.5;
    if (auto a = aspect(*items->back(), 0); a && *a < ratio)
        rightMargin = (screen.width() - *a * collectionHeight) * 0.5;
}

// ---------------------------------------------------------------- life cycle

void ShareAvatarVC::viewDidLoad() {
    VestiroBaseVC::viewDidLoad();
    setupUI();
    auto& vm = *viewModel();
    // A record of another type, or none, leaves the view model as it is. A record without an index
    // starts at the first picture.
    if (auto record = std::dynamic_pointer_cast<ShareAvatarVMData>(data)) {
        vm.result = record->result;
        vm.corrId = record->corrId;
        vm.index = record->index.value_or(0);
        vm.items = record->items;
    }
    if (auto pager = previewCollection.lock()) {
        if (auto flow = std::dynamic_pointer_cast<RTLCollectionFlow>(pager->collectionViewLayout())) {
            flow->minimumLineSpacing = 8;
            flow->scrollDirection = ui::ScrollDirection::horizontal;
        }
        auto self = std::static_pointer_cast<ShareAvatarVC>(sharedController());
        pager->setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(self));
        pager->setDelegate(std::static_pointer_cast<ui::CollectionViewDelegate>(self));
    }
    // Has to follow the copying of the items above, and to come before the pager asks sizeForItem,
    // which returns an empty size while collectionHeight is zero.
    calculateCollectionLayout();
    // The button's superview is hidden rather than the button, so that whatever shares the box
    // with it goes too.
    if (VestiroEventsKeeper::shared().path.get() == VestiroPathType::flux)
        if (auto save4K = btnSaveIn4k.lock())
            if (auto box = save4K->superview())
                box->setHidden(true);
    const auto weak = weakSelf();
    // Retries the upscaling when the user comes back from the date settings that
    // firstButtonClicked opened. The flag is cleared before the retry, so one visit to the
    // settings gives one retry, and other returns to the application do nothing.
    activeObserver_ = core::NotificationCenter::defaultCenter().addObserver(
        core::UIApplicationDidBecomeActiveNotification, nullptr, dispatch::DispatchQueue::main(),
        [weak](const core::Notification&) {
            auto self = weak.lock();
            if (!self || !self->appSettingsOppened)
                return;
            self->appSettingsOppened = false;
            self->viewModel()->startSuperResolution();
        });
}

// Publishes the job's path and collection to the shared keepers at every appearance, not just
// once: btnPromotionTapped overwrites them with the promoted item's values, and coming back here
// must restore the job's own. A path that does not convert leaves the keeper's path untouched,
// whereas a job without a collection clears the shared one.
void ShareAvatarVC::viewWillAppear(bool animated) {
    VestiroBaseVC::viewWillAppear(animated);
    setupPromotion();
    const auto& job = viewModel()->result;
    if (job && job->path)
        if (auto path = core::fromString<VestiroPathType>(*job->path))
            VestiroEventsKeeper::shared().path.set(*path);
    FaceSwapKeeper::shared().collection = job ? job->collection : std::nullopt;
    VestiroEventsKeeper::shared().collection.set(FaceSwapKeeper::shared().collection);
}

void ShareAvatarVC::viewDidAppear(bool animated) {
    VestiroBaseVC::viewDidAppear(animated);
    VestiroEventsKeeper::shared().logEvent(EventName::shareOpen);
    auto pager = previewCollection.lock();
    const int index = viewModel()->index;
    if (pager && index >= 0 && index < numberOfItems(*pager, 0)) {
        // The pager needs its pages laid out before it can scroll to one of them, so pending
        // layout is done first.
        view()->layoutIfNeeded();
        pager->scrollToItem(ui::IndexPath::forItem(index, 0), ui::ScrollPosition::centeredHorizontally, false);
        const auto weak = weakSelf();
        // A second later the starting page is raised above its neighbours, by which time its cell
        // should exist. The index is captured as it is now, so if the user has moved on and that
        // cell is gone, nothing happens.
        dispatch::DispatchQueue::main().asyncAfter(1.0, [weak, index] {
            auto self = weak.lock();
            if (!self)
                return;
            if (auto pager = self->previewCollection.lock())
                if (auto cell = pager->cellForItem(ui::IndexPath::forItem(index, 0)))
                    pager->bringSubviewToFront(cell);
        });
    }
    // Done even when the index is out of range or there are no items; otherwise the cover would
    // stay over the pager for good.
    if (auto cover = viewCoverPreview.lock())
        cover->setHidden(true);
    updateTitle();
}

// Empties the shared image cache, in memory and on disk, so pictures that other screens put there
// have to be loaded again too.
void ShareAvatarVC::viewWillDisappear(bool animated) {
    VestiroBaseVC::viewWillDisappear(animated);
    auto& cache = imagecache::ImageManager::shared().imageCache();
    cache.clearMemory();
    cache.clearDisk(nullptr);
}

void ShareAvatarVC::updateTitle() {
    auto title = lblTitle.lock();
    if (!title)
        return;
    const auto& items = viewModel()->items;
    // The markers are numbered so that a translation may put the total before the position. Each
    // is replaced where it is found, and a marker missing from the translation is skipped. Index 2
    // of 8 items gives "3 of 8".
    std::string text = coreLocalized("%1$s of %2$s");
    auto put = [&text](const std::string& marker, const std::string& value) {
        if (auto at = text.find(marker); at != std::string::npos)
            text.replace(at, marker.size(), value);
    };
    put("%1$s", std::to_string(viewModel()->index + 1));
    put("%2$s", std::to_string(items ? items->size() : 0));
    title->setText(text);
}

// ---------------------------------------------------------------- pager

int ShareAvatarVC::numberOfItems(ui::CollectionView&, int) {
    const auto& items = viewModel()->items;
    return items ? static_cast<int>(items->size()) : 0;
}

std::shared_ptr<ui::CollectionViewCell> ShareAvatarVC::cellForItem(ui::CollectionView& collection,
                                                                   const ui::IndexPath& indexPath) {
    auto cell = collection.dequeue<ShareAvatarCell>(ShareAvatarCell::kReuseIdentifier, indexPath);
    if (!cell)
        return collection.dequeueReusableCell(ShareAvatarCell::kReuseIdentifier, indexPath);
    // A reused cell still carries its last picture, error mark and spinner state, which
    // prepareForReuse does not reset. They are put back before the early returns below, so that
    // even a cell without an item starts clean.
    if (auto image = cell->imgView.lock())
        image->setImage(ui::Image());
    if (auto error = cell->imgError.lock())
        error->setHidden(true);
    if (auto hud = cell->activityHud.lock()) {
        hud->setHidden(false);
        hud->startAnimating();
    }
    if (viewModel()->isStickerJob())
        cell->applyStickerStyle();
    const auto& items = viewModel()->items;
    const int row = indexPath.item;
    if (!items || row < 0 || row >= static_cast<int>(items->size()))
        return cell;
    const auto& item = (*items)[static_cast<std::size_t>(row)];
    if (!item || !item->url)
        return cell;
    // Has to be set before the load starts, because the callback compares it with its own address
    // and drops the picture if the cell has since been given to another item.
    cell->loadingUrl = item->url;
    std::weak_ptr<ShareAvatarCell> weakCell = cell;
    const std::string url = *item->url;
    const bool started = QuorVestiroCore::loadWebImage(url, [weakCell, url](std::optional<gfx::Image> picture) {
        auto cell = weakCell.lock();
        if (!cell || cell->loadingUrl != url)
            return;
        if (picture) {
            if (auto image = cell->imgView.lock())
                image->setImage(ui::Image(*picture));
        } else {
            if (auto error = cell->imgError.lock())
                error->setHidden(false);
            if (auto hud = cell->activityHud.lock()) {
                hud->stopAnimating();
                hud->setHidden(true);
            }
        }
    });
    // A load that did not start is shown as failed right here, with the same error mark and
    // stopped spinner as a failed answer in the callback.
    if (!started) {
        if (auto error = cell->imgError.lock())
            error->setHidden(false);
        if (auto hud = cell->activityHud.lock()) {
            hud->stopAnimating();
            hud->setHidden(true);
        }
    }
    if (auto frame = cell->viewImgContainer.lock()) {
        const auto weak = weakSelf();
        frame->addGestureRecognizer(std::make_shared<ui::PinchGestureRecognizer>([weak](ui::GestureRecognizer& recognizer) {
            if (auto self = weak.lock())
                self->handlePinch(recognizer);
        }));
    }
    if (item->category) {
        // A picture's place within its own category, which differs from the row once the pager
        // runs through several categories. The row serves as a fallback.
        const int at = item->urlIndex.value_or(row);
        cell->heightRatio = imageHeightRatio(*item, at);
        // A first value from the cell's present width, which may still change. The ratio is kept
        // as well, so that layoutSubviews can work the height out again from the final width.
        cell->containerHeightConstraint = *cell->heightRatio * cell->bounds().width();
        cell->contentView()->setNeedsLayout();
        cell->setNeedsLayout();
    }
    return cell;
}

std::optional<gfx::Size> ShareAvatarVC::sizeForItem(ui::CollectionView&, const ui::IndexPath& indexPath) {
    const auto& items = viewModel()->items;
    const int row = indexPath.item;
    if (!items || row < 0 || row >= static_cast<int>(items->size()) || !(*items)[static_cast<std::size_t>(row)])
        return gfx::Size{0, 0};
    const auto& item = *(*items)[static_cast<std::size_t>(row)];
    // A picture's own place in its category, so later categories size too.
    auto a = aspect(item, item.urlIndex.value_or(row));
    // A page without usable dimensions shrinks to nothing, yet numberOfItems and the title still
    // count it.
    if (!a || collectionHeight <= 0)
        return gfx::Size{0, 0};
    // A picture narrower than the page gets the full height and its own width; a wider one gets
    // the full page width, and the cell centres it vertically. On a page of 358 by 453, aspect
    // 0.75 gives a cell 339.75 wide, while aspect 1.5 gives one 358 wide with a picture about 239
    // high.
    const double width = *a < collectionWidth / collectionHeight ? *a * collectionHeight : collectionWidth;
    return gfx::Size{width, collectionHeight};
}

std::optional<gfx::EdgeInsets> ShareAvatarVC::insetForSection(ui::CollectionView&, int) {
    return gfx::EdgeInsets{0, leftMargin, 0, rightMargin};
}

void ShareAvatarVC::scrollViewWillEndDragging(ui::ScrollView& scroll, gfx::Point velocity, gfx::Point& targetContentOffset) {
    auto pager = previewCollection.lock();
    if (!pager || pager.get() != &scroll)
        return;
    // Asking to stop at the present offset cancels the scroll view's own glide, so the animated
    // scroll at the end alone decides where the page settles.
    targetContentOffset = scroll.contentOffset();
    auto visible = pager->indexPathsForVisibleItems();
    if (visible.empty())
        return;
    // The lowest visible page is the reference. With pages 2 and 3 in view, a forward flick goes
    // to 3 and a backward flick to 2. A release without speed goes to 3 only once the offset is
    // more than half a page width past the left edge of page 2. On the last page there is no next
    // one, so it settles back on itself.
    const auto current = *std::min_element(visible.begin(), visible.end());
    const int count = numberOfItems(*pager, 0);
    ui::IndexPath target = current;
    const bool hasNext = current.item + 1 < count;
    if (velocity.x > 0 && hasNext) {
        target = ui::IndexPath::forItem(current.item + 1, 0);
    } else if (velocity.x == 0 && hasNext) {
        if (auto attributes = pager->layoutAttributesForItem(current);
            attributes && scroll.contentOffset().x > attributes->frame.minX() + collectionWidth * 0.5)
            target = ui::IndexPath::forItem(current.item + 1, 0);
    }
    pager->scrollToItem(target, ui::ScrollPosition::centeredHorizontally, true);
}

void ShareAvatarVC::scrollViewDidScroll(ui::ScrollView& scroll) {
    auto pager = previewCollection.lock();
    if (!pager || pager.get() != &scroll)
        return;
    const auto bounds = scroll.bounds();
    // The scroll view's bounds move with its content, so their middle is already a point in
    // content coordinates. In the gap between two pages no item lies under it, and the index keeps
    // its last value.
    const auto under = pager->indexPathForItem({bounds.midX(), bounds.midY()});
    if (!under)
        return;
    viewModel()->index = under->item;
    updateTitle();
    // The page in the middle is raised and its neighbours lowered, so that a picture zoomed beyond
    // its cell is drawn over them. The null checks cover neighbours without a cell, such as the
    // one before the first page.
    if (auto cell = pager->cellForItem(*under))
        pager->bringSubviewToFront(cell);
    for (int neighbour : {under->item - 1, under->item + 1})
        if (auto cell = pager->cellForItem(ui::IndexPath::forItem(neighbour, 0)))
            pager->sendSubviewToBack(cell);
}

void ShareAvatarVC::handlePinch(ui::GestureRecognizer& recognizer) {
    auto& pinch = static_cast<ui::PinchGestureRecognizer&>(recognizer);
    auto frame = recognizer.view() ? std::static_pointer_cast<ui::View>(recognizer.view()->shared_from_this()) : nullptr;
    if (!frame)
        return;
    auto pager = previewCollection.lock();
    // Climbs from the picture's frame over the container and the content view to the cell, as
    // ShareAvatarCell::didMake nests them. If that nesting changes, this count has to change with
    // it.
    std::shared_ptr<ui::View> cell = frame;
    for (int i = 0; i < 3 && cell; ++i)
        cell = cell->superview();
    if (pager && cell)
        pager->bringSubviewToFront(cell);
    switch (recognizer.state()) {
    // While zoomed, the picture loses its border and the pager stops clipping, so it can grow past
    // the pager's edges; the end of the gesture restores both. The middle point is taken once, at
    // the start and only with two fingers down, so the zoom keeps one centre throughout.
    case ui::GestureState::began:
        frame->layer()->setBorderWidth(0);
        if (pager)
            pager->setClipsToBounds(false);
        if (recognizer.numberOfTouches() == 2)
            gestureMiddlePoint = recognizer.location(frame.get());
        return;
    case ui::GestureState::changed:
        pinchZoom(*frame, pinch, gestureMiddlePoint, scaleValue);
        return;
    case ui::GestureState::ended:
        resetPinchZoom(*frame, scaleValue);
        frame->layer()->setBorderWidth(1);
        if (pager)
            pager->setClipsToBounds(true);
        return;
    default: return;
    }
}

// ---------------------------------------------------------------- states

void ShareAvatarVC::onStateChanged(const ViewState& state) {
    // States of other types are ignored. Warnings are handled first, and they end the handling, so
    // the switch sees only kinds for which warningFor gives nothing.
    auto value = dynamic_cast<const ShareAvatarState*>(&state);
    if (!value)
        return;
    if (auto warning = warningFor(value->kind)) {
        showWarningOnMain(weakSelf(), *warning);
        return;
    }
    using Kind = ShareAvatarState::Kind;
    switch (value->kind) {
    case Kind::superResDownloaded:
        // Set before saving, since shareEventParams reads it when the save is reported: "superImg"
        // for an upscaled picture, "img" for the one btnSaveClicked saves.
        isSuperRes = true;
        viewModel()->saveImage(value->image);
        return;
    case Kind::savedToGallery:
        // The photo library answers on its own thread; the flag is read by the
        // back and home buttons, so everything happens on the main queue.
        dispatch::DispatchQueue::main().async([weak = weakSelf()] {
            auto self = weak.lock();
            if (!self)
                return;
            self->showSavedInfo();
            self->imageSaved = true;
            VestiroEventsKeeper::shared().logEvent(EventName::appSave,
                                                   self->shareEventParams().value_or(EventParameters{}));
            VestiroEventsKeeper::shared().logEvent(EventName::app_convert);
        });
        return;
    default: return;
    }
}

std::optional<std::map<std::string, core::Json>> ShareAvatarVC::shareEventParams() {
    auto& vm = *viewModel();
    if (!vm.items)
        return std::nullopt;
    // The identifier comes from the shown picture's category, else it is the first of the job's
    // own, else it stays empty. Without items there are no parameters at all, and the callers fall
    // back to an empty set.
    std::string itemId;
    if (vm.index >= 0 && vm.index < static_cast<int>(vm.items->size())) {
        const auto& item = (*vm.items)[static_cast<std::size_t>(vm.index)];
        if (item && item->category && item->category->prompt_id)
            itemId = *item->category->prompt_id;
    }
    if (itemId.empty() && vm.result && !vm.result->itemIds.empty())
        itemId = vm.result->itemIds.front();
    return std::map<std::string, core::Json>{{"itemId", itemId}, {"src", isSuperRes ? "superImg" : "img"}};
}

void ShareAvatarVC::showSavedInfo() {
    // Takes down the overlay that btnSaveIn4KTapped put up; a plain save shows none.
    ProgressOverlay::hide(view());
    showBanner(coreLocalized("Saved to Photos"));
}

// ---------------------------------------------------------------- actions

bool ShareAvatarVC::mayAddToPhotos() {
    // Asked before either kind of save starts. On refusal it shows the warning whose first button
    // opens the settings, through firstButtonClicked, and the caller stops.
    if (mayAddToPhotoLibrary())
        return true;
    showWarning(QuorWarning::galleryNotAllowed, std::static_pointer_cast<ShareAvatarVC>(sharedController()));
    return false;
}

// Takes the picture from the cell on screen, not from the view model. It gives nothing while the
// picture is loading, after it failed or when the cell is not there, and Save and Share then do
// nothing.
std::optional<gfx::Image> ShareAvatarVC::currentPicture() {
    auto pager = previewCollection.lock();
    if (!pager)
        return std::nullopt;
    auto cell = std::dynamic_pointer_cast<ShareAvatarCell>(pager->cellForItem(ui::IndexPath::forItem(viewModel()->index, 0)));
    if (!cell)
        return std::nullopt;
    auto image = cell->imgView.lock();
    if (!image || image->image().empty())
        return std::nullopt;
    return image->image().bitmap();
}

void ShareAvatarVC::btnSaveClicked() {
    if (!mayAddToPhotos())
        return;
    if (auto picture = currentPicture()) {
        isSuperRes = false;
        viewModel()->saveImage(*picture);
    }
}

void ShareAvatarVC::btnSaveIn4KTapped() {
    if (!mayAddToPhotos())
        return;
    // The overlay stays up through two steps: the superResDownloaded state makes onStateChanged
    // save the picture, and the savedToGallery state then leads to showSavedInfo, which hides it.
    ProgressOverlay::show(view());
    viewModel()->startSuperResolution();
}

std::string ShareAvatarVC::platformName(std::optional<ui::ActivityType> activity, bool completed) {
    return shareOutcomeName(activity, completed, "Other_App");
}

void ShareAvatarVC::btnShareClicked() {
    auto picture = currentPicture();
    if (!picture)
        return;
    auto sheet = std::make_shared<ui::ActivityViewController>(std::vector<ui::ActivityItem>{*picture});
    sheet->photoLibrarySaver = saveSharedItemToPhotos;
    // Logs every outcome, a cancelled sheet included, since `completed` goes into the platform
    // name. The sheet may outlast the screen, hence the weak pointer.
    sheet->completionWithItemsHandler = [weak = weakSelf()](std::optional<ui::ActivityType> activity, bool completed,
                                                          std::optional<std::string>) {
        auto self = weak.lock();
        if (!self)
            return;
        auto params = self->shareEventParams().value_or(std::map<std::string, core::Json>{});
        params["platform"] = platformName(activity, completed);
        VestiroEventsKeeper::shared().logEvent(EventName::appShare, params);
    };
    ui::present(sharedController(), sheet, true);
}

void ShareAvatarVC::btnCopyClicked() { copyTag(); }

void ShareAvatarVC::btnBackClicked() {
    if (auto* navigation = navigationController()) {
        const auto& stack = navigation->viewControllers();
        // With the upload screen right below, going back one step would land on it, so the whole
        // stack is left instead. From root, upload, result the user returns to root; from root,
        // history, result, to history.
        const bool belowIsCreating = stack.size() >= 2 && stack[stack.size() - 2]->className() == kUploadPhotoScene;
        if (belowIsCreating)
            navigation->popToRootViewController(true);
        else
            navigation->popViewController(true);
    }
    VestiroEventsKeeper::shared().logEvent(EventName::shareBack, EventParameters{{"appSave", imageSaved}});
}

void ShareAvatarVC::btnHomeClicked() {
    if (auto* navigation = navigationController())
        navigation->popToRootViewController(true);
    VestiroEventsKeeper::shared().logEvent(EventName::shareHome, EventParameters{{"appSave", imageSaved}});
}

// ---------------------------------------------------------------- promotion panel

void ShareAvatarVC::setupPromotion() {
    // Runs at every appearance, so the choice is drawn anew and all cards start hidden; those for
    // which no item is found stay that way.
    promotionItems.clear();
    const double W = ui::Screen::main().bounds().width();
    // The offset of the fully raised panel, negative because it is measured upwards from the
    // bottom edge. For a width of 390 the cards are 228 high, so this is -(2 * 228 + 84 + 12) =
    // -552, the 12 being the gap between the two rows.
    maxContentHeight = -(((W - 48) * 0.5 / 3 * 4) * 2 + kPanelHeader + 12);
    auto cards = viewPromoContainer.lock();
    if (cards)
        for (int n = 1; n <= 4; ++n)
            if (auto card = cards->viewWithTag(n))
                card->setHidden(true);
    const auto& job = viewModel()->result;
    const auto promotion = VestiroSessionKeeper::shared().exportPromotion.get();
    // Points at what `promotion` hands out by reference, so `promotion` has to stay in scope as
    // long as this is used.
    const std::optional<std::vector<FeedItem>>* list = nullptr;
    if (promotion)
        list = &promotion->items(job ? job->path : std::nullopt);
    auto panel = viewPromotionMain.lock();
    // With nothing to promote, or no base address for the sample pictures, the panel is hidden and
    // the button row moves down to 8 above the safe area.
    if (!promotion || !list || !*list || !promotion->baseUrl) {
        actionStackBottomConstraint = 8;
        if (panel)
            panel->setHidden(true);
        if (isViewLoaded())
            view()->setNeedsLayout();
        return;
    }
    if (panel)
        panel->setHidden(false);
    // Shuffles a copy, so the session's own list keeps its order.
    auto shuffled = **list;
    static std::mt19937 random{std::random_device{}()};
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    const auto jobCollection = job ? job->collection : std::nullopt;
    for (const auto& item : shuffled) {
        if (promotionItems.size() == 4)
            break;
        const auto linked = item.deeplink ? item.deeplink->collection : std::nullopt;
        // Leaves out items that lead to the collection the user has just come from. Two missing
        // values compare equal as well, so for a job without a collection the items without one
        // are skipped.
        if (linked == jobCollection)
            continue;
        // Pushed before the card is looked up, so the item's position always matches the card's
        // tag: the third item kept belongs to card 3.
        promotionItems.push_back(item);
        const int n = static_cast<int>(promotionItems.size());
        auto card = cards ? cards->viewWithTag(n) : nullptr;
        if (!card)
            continue;
        card->setHidden(false);
        const bool noName = item.name.value_or("").empty();
        for (const auto& sub : card->subviews()) {
            if (sub->tag() == 22) {
                // The gradient is made as wide as the screen, wider than any card; the card clips
                // the surplus. Its height of 80 is the one layoutPanel gives the shade.
                applyGradient(*sub, {gfx::Color::clear(), gfx::Color(0, 0, 0, 0.69)}, GradientStyle::vertical(), {W, 80});
                sub->setHidden(noName);
            } else if (sub->tag() == 33) {
                if (auto label = std::dynamic_pointer_cast<ui::Label>(sub))
                    label->setText(item.name);
            } else if (sub->tag() == 11) {
                auto image = std::dynamic_pointer_cast<ui::ImageView>(sub);
                if (!image)
                    continue;
                image->setImage(ui::Image());
                std::weak_ptr<ui::ImageView> weakImage = image;
                QuorVestiroCore::loadWebImage(*promotion->baseUrl + item.sample.value_or(""), [weakImage](std::optional<gfx::Image> picture) {
                    if (auto image = weakImage.lock(); image && picture)
                        image->setImage(ui::Image(*picture));
                });
            }
        }
    }
    // The panel rests in its lowered position after every refill, even if it was left raised.
    promotionMainTopConstraint = minContentHeight;
    if (isViewLoaded())
        view()->setNeedsLayout();
}

void ShareAvatarVC::movePanel(double constant, double duration, bool expanded) {
    // Stored first, because the animated block only calls layoutPanel, which reads it. The
    // backdrop changes only when the animation has finished: it starts taking touches once the
    // panel is up and stops once it is down.
    promotionMainTopConstraint = constant;
    const auto weak = weakSelf();
    ui::View::animate(
        duration, [weak] {
            if (auto self = weak.lock())
                self->layoutPanel();
        },
        [weak, expanded](bool) {
            if (auto self = weak.lock())
                if (auto backdrop = self->disabledView.lock())
                    backdrop->setUserInteractionEnabled(expanded);
        });
}

void ShareAvatarVC::handlePromotionPan(ui::PanGestureRecognizer& recognizer) {
    auto panel = viewPromotionMain.lock();
    if (!panel)
        return;
    const double ty = recognizer.translation(panel.get()).y;
    const double old = promotionMainTopConstraint;
    const bool ended = recognizer.state() == ui::GestureState::ended;
    // Steps that would push the panel past either limit are dropped. The end of the gesture is
    // never dropped, even without movement, since it has to settle the panel at one of the two
    // positions.
    if (!ended) {
        if (ty == 0 || (ty < 0 && old <= maxContentHeight) || (ty > 0 && old >= minContentHeight))
            return;
    }
    // Despite the names, maxContentHeight is the smaller number, being the more negative offset,
    // and so is the lower bound here; std::clamp requires this order.
    const double constant = std::clamp(old + ty, maxContentHeight, minContentHeight);
    if (!ended) {
        promotionMainTopConstraint = constant;
        layoutPanel();
    } else if (constant < (maxContentHeight - minContentHeight) * 0.5) {
        movePanel(maxContentHeight, 0.3, true);
    } else {
        movePanel(minContentHeight, 0.1, false);
    }
    // Each step adds the translation to the current position, so it is set back to zero to leave
    // only the new movement for the next call. Without this the distance already covered would be
    // added again at every step.
    recognizer.setTranslation({0, 0}, panel.get());
}

void ShareAvatarVC::dismissPromotion() {
    // Acts only on a fully raised panel, so a tap on the backdrop during the way down does not
    // start the animation again.
    if (promotionMainTopConstraint <= maxContentHeight)
        movePanel(minContentHeight, 0.1, false);
}

void ShareAvatarVC::btnPromotionTapped(ui::View& sender) {
    auto card = sender.superview();
    // The tag is checked against the items actually chosen, not against the four cards, before it
    // is used as an index.
    if (!card || card->tag() < 1 || card->tag() > static_cast<int>(promotionItems.size()))
        return;
    const auto item = promotionItems[static_cast<std::size_t>(card->tag() - 1)];
    auto& keeper = FaceSwapKeeper::shared();
    auto& events = VestiroEventsKeeper::shared();
    // The shared collection is emptied before the path changes and published last, so whoever
    // reads the keepers in between finds no collection rather than one that belongs to the
    // previous path. All of this has to be in place before the route runs.
    keeper.collection.reset();
    events.collection.set(std::nullopt);
    events.path.set(item.deeplink ? item.deeplink->path : std::nullopt);
    VestiroEditKeeper::shared().usage_state.set(item.deeplink ? item.deeplink->usage_state : std::nullopt);
    keeper.collection = item.deeplink ? item.deeplink->collection : std::nullopt;
    keeper.usage_state = item.deeplink ? item.deeplink->usage_state : std::nullopt;
    keeper.version = item.deeplink ? item.deeplink->version : std::nullopt;
    events.collection.set(keeper.collection);
    // The route is copied under the lock and called after its release, so a route that itself
    // calls setPromotionRoute does not wait for a lock its own thread holds. Without a route
    // nothing opens, but the panel is still lowered.
    PromotionRoute route;
    {
        std::lock_guard lock(routeMutex);
        route = promotionRoute();
    }
    if (route)
        route(sharedController());
    movePanel(minContentHeight, 0.1, false);
    const auto& job = viewModel()->result;
    // Reports the collection the user came from, taken from the job, not the one just chosen; a
    // job without a collection logs the event without parameters.
    if (job && job->collection)
        events.logEvent(EventName::promotionSelected, EventParameters{{"srcCollection", *job->collection}});
    else
        events.logEvent(EventName::promotionSelected);
}

// ---------------------------------------------------------------- warnings

void ShareAvatarVC::firstButtonClicked(const std::optional<std::string>& warningId) {
    if (!warningId)
        return;
    if (*warningId == rawValue(QuorWarning::galleryNotAllowed)) {
        openURLIfPossible(kOpenSettingsURLString);
    } else if (*warningId == rawValue(QuorWarning::invalidAuth)) {
        // The flag is set only if the settings really opened. The observer from viewDidLoad then
        // repeats the upscaling when the application becomes active again.
        if (openURLIfPossible(kDateTimeSettingsURL))
            appSettingsOppened = true;
    } else if (*warningId == rawValue(QuorWarning::noInternet)) {
        // Retries the upscaling at once, with the overlay raised again. It is queued on the main
        // queue, so it runs after the handling of the warning's button has returned.
        dispatch::DispatchQueue::main().async([weak = weakSelf()] {
            auto self = weak.lock();
            if (!self)
                return;
            ProgressOverlay::show(self->view());
            self->viewModel()->startSuperResolution();
        });
    }
}

} // namespace QuorAITrainedFlow
