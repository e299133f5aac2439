/*
 * Runs the screen that shows one job's pictures in a grid and lets the user share them, save them
 * all or export them as stickers. viewDidLoad copies the job from data into the view model, and
 * the grid callbacks read it through categoryFor, which holds the section numbering that
 * CustomLayout must match. Saving is a loop: beginSaveAll starts a numbered run, the view model
 * reports each picture to onStateChanged, and advanceSaveAll steps on from the main queue. Views
 * are held weakly and belong to the view tree, so they are locked before use.
 */
#include "QuorAITrainedFlow/results/packs/PacksVC.hpp"
#include "QuorAITrainedFlow/results/ModuleArt.hpp"

#include "QuorAITrainedFlow/flow/FlowScreenParts.hpp"
#include "QuorAITrainedFlow/results/PictureDimensions.hpp"
#include "QuorAITrainedFlow/results/packs/PackCells.hpp"
#include "QuorAITrainedFlow/results/packs/PackImages.hpp"
#include "QuorAITrainedFlow/results/packs/StickerExport.hpp"
#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"

#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"
#include "QuorVestiroCore/Views/ResultScreenParts.hpp"

#include "dispatch/DispatchQueue.hpp"
#include "gfx/Path.hpp"
#include "photos/PhotoLibrary.hpp"
#include "ui/AlertController.hpp"
#include "ui/Layer.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Screen.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

#include <cctype>
#include <cmath>
#include <numbers>

namespace QuorAITrainedFlow {

using namespace QuorVestiroCore;

namespace {

// Longest side in pixels of the pictures loaded for the grid. presentShareSheet hands out the
// bitmap shown in the cell, so this also bounds the size of what is shared from there.
constexpr int kThumbnailSide = 500;
// The centre is half of the 96 point ring view laid out below. Radius 38 plus half the line width
// reaches 40, so the stroke stays 8 points inside the edge.
constexpr double kRingCenter = 48, kRingRadius = 38, kRingLine = 4;
constexpr double kTopBarHeight = 56, kStickerBarHeight = 88;
constexpr const char* kSectionCell = "PackSectionCell";
constexpr const char* kWarningCell = "PackWarningCell";
constexpr const char* kDownloadAllCell = "PackDownloadAllCell";
// An id of its own, which the two warning button handlers do not name, so the report of unsaved
// pictures does not start a download again.
constexpr const char* kUnsavedPicturesWarningId = "saveAllIncomplete";
constexpr const char* kPromotionCell = "PackPromotionCell";
constexpr const char* kSectionHeader = "PackSectionHeader";

// One route shared by all instances of the screen, created on first use. It is empty until
// setPromotionRoute is called, so tryNow tests it before calling.
PacksVC::PromotionRoute& promotionRoute() {
    static PacksVC::PromotionRoute route;
    return route;
}

// Each word with its first letter upper case and the rest lower case.
std::string capitalizedWords(const std::string& text) {
    // "OLD money" becomes "Old Money". Runs of white space are kept as they are.
    std::string out = text;
    bool start = true;
    for (auto& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isspace(u)) {
            start = true;
            continue;
        }
        // Bytes from 0x80 up are parts of multibyte UTF-8 characters and must not be changed
        // singly. Such a character still counts as the start of its word, so the letters after it
        // become lower case.
        if (u < 0x80)
            c = static_cast<char>(start ? std::toupper(u) : std::tolower(u));
        start = false;
    }
    return out;
}

// Returns the title of the first entry with this prompt id. Without titles or without a match it
// returns nothing, and the callers choose what to show then.
std::optional<std::string> titleFor(const std::optional<std::vector<VestiroCategoryKeyTitle>>& titles,
                                    const std::optional<std::string>& promptId) {
    if (!titles)
        return std::nullopt;
    for (const auto& t : *titles)
        if (t.prompt_id == promptId)
            return t.title;
    return std::nullopt;
}

// Fills a placeholder such as %1$s in a localized text. Only the first occurrence is replaced, and
// a text without the mark comes back unchanged.
std::string replacingFirst(std::string text, const std::string& what, const std::string& with) {
    if (auto at = text.find(what); at != std::string::npos)
        text.replace(at, what.size(), with);
    return text;
}

} // namespace

PacksVC::PacksVC() = default;
PacksVC::~PacksVC() = default;

void PacksVC::setPromotionRoute(PromotionRoute route) { promotionRoute() = std::move(route); }

// Handlers and queued blocks capture this weak pointer, so a pending download or a cell's callback
// does not keep a closed screen alive. The controller must already be owned by a shared pointer.
std::weak_ptr<PacksVC> PacksVC::weakSelf() { return std::static_pointer_cast<PacksVC>(sharedController()); }

// ---------------------------------------------------------------- views

void PacksVC::loadView() {
    auto root = ui::View::make();
    const auto weak = weakSelf();
    // Wraps a member function as a button action over the weak pointer, so the views do not own
    // the screen that owns them.
    auto on = [weak](void (PacksVC::*action)()) { return weakAction(weak, action); };
    auto back = QuorVestiroCore::makeBackButton("leftBarButton");
    back->addTarget(ui::ControlEvent::touchUpInside, on(&PacksVC::btnBackTapped));
    auto title = makeNamedLabel("lblTitle", 18, gfx::FontWeight::bold);
    title->setTextAlignment(gfx::TextAlignment::center);
    auto saveAll = makeNamedButton("btnSaveAll");
    saveAll->setTitle(coreLocalized("Save All"));
    saveAll->titleLabel()->setFont(gfx::Font::system(15, gfx::FontWeight::semibold));
    saveAll->addTarget(ui::ControlEvent::touchUpInside, on(&PacksVC::btnSaveAllTapped));

    // Kept as a member because viewDidLoad still has to give the layout its delegate and its
    // promotion flag.
    layout_ = std::make_shared<CustomLayout>();
    auto grid = std::make_shared<ui::CollectionView>(gfx::Rect{}, layout_);
    grid->setAccessibilityIdentifier("collectionView");
    grid->setBackgroundColor(gfx::DynamicColor(gfx::Color::clear()));

    auto bar = ui::View::make();
    bar->setAccessibilityIdentifier("stickerBottomView");
    auto addStickers = makeNamedButton("stickerWhatsappButton");
    addStickers->setTitle(coreLocalized("Add to WhatsApp"));
    addStickers->titleLabel()->setFont(gfx::Font::system(15, gfx::FontWeight::semibold));
    // Deep enough a green for its white title and icon.
    addStickers->setBackgroundColor(gfx::DynamicColor(gfx::Color::hex(0x0F7D4F)));
    addStickers->setTitleColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    addStickers->setTintColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    addStickers->layer()->setCornerRadius(24);
    addStickers->addTarget(ui::ControlEvent::touchUpInside, on(&PacksVC::onTapStickerAddWhatsapp));
    auto downloadAll = makeNamedButton("stickerDownloadButton");
    downloadAll->setTitle(coreLocalized("Save All"));
    downloadAll->titleLabel()->setFont(gfx::Font::system(15, gfx::FontWeight::semibold));
    downloadAll->layer()->setCornerRadius(24);
    downloadAll->addTarget(ui::ControlEvent::touchUpInside, on(&PacksVC::onTapStickerDownloadAll));
    bar->addSubview(addStickers);
    bar->addSubview(downloadAll);

    auto overlay = ui::View::make();
    overlay->setAccessibilityIdentifier("viewSaveAll");
    overlay->setBackgroundColor(gfx::DynamicColor(gfx::Color{0, 0, 0, 0.55}));
    overlay->setHidden(true);
    auto card = ui::View::make();
    card->setAccessibilityIdentifier("viewSaveAllContent");
    card->layer()->setCornerRadius(24);
    auto ring = ui::View::make();
    ring->setAccessibilityIdentifier("viewSaveAllProgress");
    ring->setClipsToBounds(true);
    auto rate = makeNamedLabel("lblSaveAllRate", 20, gfx::FontWeight::bold);
    rate->setTextAlignment(gfx::TextAlignment::center);
    ring->addSubview(rate);
    auto savingTitle = makeNamedLabel("lblSavingTitle", 18, gfx::FontWeight::bold);
    savingTitle->setTextAlignment(gfx::TextAlignment::center);
    auto savingDesc = makeNamedLabel("lblSavingDesc", 14);
    savingDesc->setTextAlignment(gfx::TextAlignment::center);
    savingDesc->setNumberOfLines(2);
    auto cancel = makeNamedButton("btnSaveAllCancel");
    cancel->setTitle(coreLocalized("Cancel"));
    cancel->setTitleColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    cancel->titleLabel()->setFont(gfx::Font::system(16, gfx::FontWeight::semibold));
    cancel->layer()->setCornerRadius(22);
    cancel->addTarget(ui::ControlEvent::touchUpInside, on(&PacksVC::btnSaveAllCancelTapped));
    for (const auto& v : std::vector<std::shared_ptr<ui::View>>{ring, savingTitle, savingDesc, cancel})
        card->addSubview(v);
    overlay->addSubview(card);

    // Later subviews lie on top, so the save-all overlay comes last and covers the grid and the
    // sticker bar.
    for (const auto& v : std::vector<std::shared_ptr<ui::View>>{back, title, saveAll, grid, bar, overlay})
        root->addSubview(v);

    // The members only observe the views. The local pointers, the root and then setView keep them
    // alive, so a view left out of the tree would vanish when this method returns.
    leftBarButton = back;
    lblTitle = title;
    btnSaveAll = saveAll;
    collectionView = grid;
    stickerBottomView = bar;
    stickerWhatsappButton = addStickers;
    stickerDownloadButton = downloadAll;
    viewSaveAll = overlay;
    viewSaveAllContent = card;
    viewSaveAllProgress = ring;
    lblSaveAllRate = rate;
    lblSavingTitle = savingTitle;
    lblSavingDesc = savingDesc;
    btnSaveAllCancel = cancel;
    setView(root);
}

void PacksVC::viewDidLayoutSubviews() {
    VestiroBaseVC::viewDidLayoutSubviews();
    const auto b = view()->bounds();
    const auto safe = view()->safeAreaInsets();
    const double W = b.width(), top = safe.top;
    if (auto back = leftBarButton.lock())
        back->setFrame({8, top + 6, 44, 44});
    if (auto save = btnSaveAll.lock())
        save->setFrame({W - 16 - btnSaveAllWidthConstraint, top + 12, btnSaveAllWidthConstraint, 32});
    if (auto title = lblTitle.lock()) {
        // Centred between the back button and the save-all button.
        const double side = std::max(60.0, btnSaveAllWidthConstraint + 24);
        title->setFrame({side, top + 6, std::max(0.0, W - 2 * side), 44});
    }
    auto bar = stickerBottomView.lock();
    const bool barShown = bar && !bar->isHidden();
    // The grid ends above the sticker bar only while the bar is shown. At height 844 with a bottom
    // inset of 34 that is 722; otherwise the grid runs to the screen's bottom edge.
    const double bottom = b.height() - (barShown ? kStickerBarHeight + safe.bottom : 0);
    if (auto grid = collectionView.lock())
        grid->setFrame({0, top + kTopBarHeight, W, std::max(0.0, bottom - top - kTopBarHeight)});
    if (bar) {
        bar->setFrame({0, b.height() - kStickerBarHeight - safe.bottom, W, kStickerBarHeight + safe.bottom});
        // Two buttons share the width with 16 points at each side and between them: W = 390 gives
        // 171 each, the second starting at 203.
        const double half = (W - 48) / 2;
        if (auto add = stickerWhatsappButton.lock())
            add->setFrame({16, 16, half, 48});
        if (auto all = stickerDownloadButton.lock())
            all->setFrame({32 + half, 16, half, 48});
    }
    if (auto overlay = viewSaveAll.lock()) {
        overlay->setFrame(b);
        if (auto card = viewSaveAllContent.lock()) {
            const double w = W - 64, h = 300;
            card->setFrame({32, (b.height() - h) / 2, w, h});
            if (auto ring = viewSaveAllProgress.lock()) {
                ring->setFrame({(w - 96) / 2, 24, 96, 96});
                if (auto rate = lblSaveAllRate.lock())
                    rate->setFrame({0, 34, 96, 28});
            }
            if (auto t = lblSavingTitle.lock())
                t->setFrame({16, 134, w - 32, 26});
            if (auto d = lblSavingDesc.lock())
                d->setFrame({16, 166, w - 32, 44});
            if (auto c = btnSaveAllCancel.lock())
                c->setFrame({(w - 160) / 2, 228, 160, 44});
        }
    }
}

// ---------------------------------------------------------------- life cycle

void PacksVC::viewDidLoad() {
    VestiroBaseVC::viewDidLoad();
    auto& vm = *viewModel();
    view()->setBackgroundColor(namedColorOr("VestiroPageBg", gfx::Color::whiteColor()));
    if (auto back = leftBarButton.lock())
        showBackArrow(*back);
    const auto title1 = namedColorOr("VestiroAppTitle1", gfx::Color::black());
    for (const auto& weakLabel : {lblTitle, lblSaveAllRate, lblSavingTitle})
        if (auto label = weakLabel.lock())
            label->setTextColor(title1);
    if (auto save = btnSaveAll.lock())
        save->setTitleColor(title1);
    if (auto desc = lblSavingDesc.lock()) {
        desc->setTextColor(namedColorOr("VestiroAppText1", gfx::Color{0.45, 0.45, 0.5, 1}));
        auto text = coreLocalized("Don’t exit or switch the %1$s");
        if (auto config = ::QuorVestiroCore::QuorVestiroCore::shared().config(); config && config->app_title)
            text = replacingFirst(text, "%1$s", *config->app_title);
        desc->setText(text);
    }
    if (auto card = viewSaveAllContent.lock())
        card->setBackgroundColor(namedColorOr("VestiroItemPlaceholderBg", gfx::Color::whiteColor()));
    if (auto cancel = btnSaveAllCancel.lock())
        cancel->setBackgroundColor(namedColorOr("VestiroMainColor", gfx::Color::black()));
    if (auto all = stickerDownloadButton.lock()) {
        all->setBackgroundColor(namedColorOr("VestiroBlackAndWhite", gfx::Color::black()));
        all->setTitleColor(namedColorOr("VestiroWhiteAndBlack", gfx::Color::whiteColor()));
        all->setTintColor(namedColorOr("VestiroWhiteAndBlack", gfx::Color::whiteColor()));
    }
    // Both colours must be set before buildProgressRing runs further down, because it copies them
    // into the ring's layers.
    stokeColor = namedColorOr("VestiroMainColor");
    stokeBottomColor = namedColorOr("VestiroSaveAllCircleOuter");

    // Without data of this type the view model is left as it is. If it then has no categories,
    // numberOfSections answers 0 and the grid stays empty.
    auto record = std::dynamic_pointer_cast<PacksViewModelData>(data);
    if (record) {
        std::optional<std::string> collection = record->result ? record->result->collection : std::nullopt;
        // The collection is looked up under the path of the events keeper. When there is no path
        // or no match, the title falls back to Avatar and result_group is not touched.
        std::optional<ConfigPathCollection> found;
        if (auto path = VestiroEventsKeeper::shared().path.get())
            found = findCollection(VestiroSessionKeeper::shared().allPathsConfig.get(), core::toString(*path),
                                   collection);
        if (auto title = lblTitle.lock())
            title->setText(found ? found->title : std::optional<std::string>("Avatar"));
        if (found)
            vm.result_group = found->result_group;
        vm.currentResult = record->result;
        vm.corrId = record->result ? record->result->correlation : std::nullopt;
        vm.titles = record->result ? record->result->resultTitles : std::nullopt;
        vm.setCategories(record->result ? record->result->results : std::nullopt);
        vm.ref = record->ref;
    }

    if (auto grid = collectionView.lock()) {
        grid->registerCell<PackSectionCell>(kSectionCell);
        grid->registerCell<PackWarningCell>(kWarningCell);
        grid->registerCell<PackDownloadAllCell>(kDownloadAllCell);
        grid->registerCell<PackPromotionCell>(kPromotionCell);
        grid->registerSupplementaryView(ui::elementKindSectionHeader, kSectionHeader,
                                        [] { return ui::View::make<PackSectionHeader>(); });
        // The layout holds its delegate weakly, so no ownership cycle forms through the screen.
        // The delegate and hasPromotion are set before reloadData, because the layout pass that
        // follows needs both to place the rows.
        auto self = std::static_pointer_cast<PacksVC>(sharedController());
        layout_->layoutDelegate = std::static_pointer_cast<CustomLayoutDelegate>(self);
        layout_->hasPromotion = vm.promotedCategory.has_value();
        grid->setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(self));
        grid->setDelegate(std::static_pointer_cast<ui::CollectionViewDelegate>(self));
        grid->reloadData();
    }

    if (vm.categories) {
        // A job without categories has no first one: its list is empty.
        if (!vm.categories->empty())
            vm.shareItems = vm.shareItemsFor(vm.categories->at(vm.selectedShareItemIndex), 0);
        else
            vm.shareItems.emplace();
        buildProgressRing();
    }

    if (auto save = btnSaveAll.lock()) {
        const auto titleText = save->titleLabel()->text();
        // Text width plus 36 points of padding: a 64 point title gives 100. An empty title leaves
        // just the padding.
        btnSaveAllWidthConstraint =
            (titleText && !titleText->empty() ? save->titleLabel()->intrinsicContentSize().width : 0) + 36;
    }
    // Decides whether the sticker bar is shown. cellForItem and willDisplayCell make the same
    // test, so the bar, the picture style and the hidden save-all row go together.
    const bool sticker = isStickerCollection(vm.currentResult ? vm.currentResult->collection : std::nullopt);
    if (auto bar = stickerBottomView.lock())
        bar->setHidden(!sticker);
    if (auto add = stickerWhatsappButton.lock())
        add->setImage(moduleIcon("vestiro_stickerAddWhatsapp"));
    if (auto all = stickerDownloadButton.lock())
        all->setImage(moduleIcon("vestiro_stickerDownloadAll"));
    // The button width and the bar's visibility changed above, and viewDidLayoutSubviews computes
    // frames from both.
    view()->setNeedsLayout();
}

void PacksVC::viewWillAppear(bool animated) {
    VestiroBaseVC::viewWillAppear(animated);
    if (auto* navigation = navigationController())
        navigation->setNavigationBarHidden(true, animated);
}

void PacksVC::viewDidAppear(bool animated) {
    VestiroBaseVC::viewDidAppear(animated);
    VestiroEventsKeeper::shared().logEvent(EventName::packOpen);
}

void PacksVC::viewWillDisappear(bool animated) {
    VestiroBaseVC::viewWillDisappear(animated);
    // Runs whenever the screen leaves view, also when the share screen is pushed over it. Cells
    // filled after a return therefore cannot count on cached pictures.
    clearPackImageCaches();
}

// ---------------------------------------------------------------- grid

int PacksVC::categoryCount() const {
    // viewModel() is not const, hence the cast; the method only reads. Absent categories count as
    // 0 here, and numberOfSections tells them apart from an empty list.
    auto& vm = const_cast<PacksVC*>(this)->viewModel();
    return vm->categories ? static_cast<int>(vm->categories->size()) : 0;
}

bool PacksVC::promoted() const { return const_cast<PacksVC*>(this)->viewModel()->promotedCategory.has_value(); }

// Maps a section to its category, or to null for the single rows. With two categories and a
// promotion, sections 1 and 2 are the categories, 4 is the promoted one, and 0, 3 and 5 give null.
// The pointer refers into the view model, so do not keep it once the categories change.
const AIVestiroCategory* PacksVC::categoryFor(int section) const {
    auto& vm = *const_cast<PacksVC*>(this)->viewModel();
    const int n = categoryCount();
    if (!vm.categories)
        return nullptr;
    if (section >= 1 && section <= n)
        return &vm.categories->at(section - 1);
    if (promoted() && section == n + 2)
        return &*vm.promotedCategory;
    return nullptr;
}

int PacksVC::numberOfSections(ui::CollectionView&) {
    if (!viewModel()->categories)
        return 0;
    // The 2 are the information and save-all rows; a promotion adds its category and its row. Two
    // categories give 4 or 6 sections. CustomLayout finds the last rows by counting back from this
    // number, so a change here needs one there.
    return categoryCount() + (promoted() ? 4 : 2);
}

int PacksVC::numberOfItems(ui::CollectionView&, int section) {
    if (auto* category = categoryFor(section))
        return static_cast<int>(itemCount(*category));
    return 1;
}

std::shared_ptr<ui::CollectionViewCell> PacksVC::cellForItem(ui::CollectionView& grid, const ui::IndexPath& indexPath) {
    auto& vm = *viewModel();
    const int n = categoryCount();
    const int section = indexPath.section, row = indexPath.item;
    const auto weak = weakSelf();
    if (section == 0)
        return grid.dequeueReusableCell(kWarningCell, indexPath);
    if (section == n + 1) {
        auto cell = grid.dequeue<PackDownloadAllCell>(kDownloadAllCell, indexPath);
        // The cell is kept for reuse and may outlive this call, so its callback holds the screen
        // weakly.
        cell->btnTapCompletion = [weak] {
            if (auto self = weak.lock())
                self->btnSaveAllTapped();
        };
        return cell;
    }
    if (promoted() && section == n + 3) {
        auto cell = grid.dequeue<PackPromotionCell>(kPromotionCell, indexPath);
        const auto& category = *vm.promotedCategory;
        if (auto title = titleFor(vm.titles, category.prompt_id))
            cell->lblDesc->setText(replacingFirst(coreLocalized("Result.promotion.description"), "%1$s", *title));
        const auto buttonTitle = cell->btnTryNow->titleLabel()->text();
        cell->btnTryNowWidthConstraint =
            (buttonTitle && !buttonTitle->empty() ? cell->btnTryNow->titleLabel()->intrinsicContentSize().width : 0) +
            12;
        // Absent addresses stay in the list as empty entries. Dropping them would shift later
        // pictures to other views, because position i - 1 belongs to the view with tag i.
        std::vector<std::optional<std::string>> addresses;
        if (category.images)
            for (const auto& image : *category.images)
                addresses.push_back(image.image_url);
        else if (category.image_urls)
            for (const auto& url : *category.image_urls)
                addresses.push_back(url);
        for (std::size_t i = 1; i <= addresses.size(); ++i) {
            auto view = std::dynamic_pointer_cast<ui::ImageView>(cell->viewImagesContainer->viewWithTag(int(i)));
            // The cell has picture views for tags 1 to 4 only, so further addresses find no view
            // and are skipped.
            if (!view || !addresses[i - 1])
                continue;
            std::weak_ptr<ui::ImageView> target = view;
            loadPackImage(*addresses[i - 1], kThumbnailSide, [target](std::optional<gfx::Image> image) {
                if (auto v = target.lock(); v && image)
                    v->setImage(ui::Image(*image));
            });
        }
        cell->buttonTapCompletion = [weak] {
            if (auto self = weak.lock())
                self->tryNow();
        };
        // The button width was changed above and is only used in the cell's layoutSubviews.
        cell->setNeedsLayout();
        return cell;
    }
    auto cell = grid.dequeue<PackSectionCell>(kSectionCell, indexPath);
    const auto* category = categoryFor(section);
    // Identifies the place the cell now stands for: section 2, item 3 gives 20003. Numbers stay
    // unique while a section has fewer than 10000 items.
    const int tag = section * 10000 + row;
    cell->setTag(tag);
    if (isStickerCollection(vm.currentResult ? vm.currentResult->collection : std::nullopt))
        cell->applyStickerStyle();
    // Removes the picture of the cell's former place. An empty image also tells presentShareSheet
    // that there is nothing to share yet.
    cell->imgView->setImage(ui::Image());
    std::optional<std::string> address;
    if (category) {
        // A category with a collection id takes the address from its image records. If the record
        // is missing or has no address, the plain list of addresses is tried, and without either
        // the placeholder colour stays.
        if (category->collection_id && category->images && row < int(category->images->size()) &&
            (*category->images)[row].image_url)
            address = (*category->images)[row].image_url;
        else if (category->image_urls && row < int(category->image_urls->size()))
            address = (*category->image_urls)[row];
    }
    if (address) {
        std::weak_ptr<PackSectionCell> target = cell;
        loadPackImage(*address, kThumbnailSide, [target, tag](std::optional<gfx::Image> image) {
            auto c = target.lock();
            // The cell may have been reused while the picture was loading. Its tag then names
            // another place, and the late picture is dropped instead of appearing in the wrong
            // cell.
            if (c && image && c->tag() == tag)
                c->imgView->setImage(ui::Image(*image));
        });
    }
    // Set again on each pass, so the button of a reused cell shares the picture of its present
    // place and not of the former one.
    cell->btnTappedCompletion = [weak, indexPath] {
        if (auto self = weak.lock())
            self->presentShareSheet(indexPath);
    };
    return cell;
}

std::shared_ptr<ui::CollectionReusableView> PacksVC::viewForSupplementaryElement(ui::CollectionView& grid,
                                                                                 const std::string& kind,
                                                                                 const ui::IndexPath& indexPath) {
    auto header = std::dynamic_pointer_cast<PackSectionHeader>(
        grid.dequeueReusableSupplementaryView(kind, kSectionHeader, indexPath));
    const auto* category = categoryFor(indexPath.section);
    // Categories with a collection id get no title from here. For the others a missing title
    // clears the label, so a reused header does not show an old one.
    if (header && category && !category->collection_id) {
        auto title = titleFor(viewModel()->titles, category->prompt_id);
        header->lblTitle->setText(title ? std::optional(capitalizedWords(*title)) : std::nullopt);
    }
    return header;
}

void PacksVC::willDisplayCell(ui::CollectionView&, ui::CollectionViewCell& cell, const ui::IndexPath&) {
    if (auto* row = dynamic_cast<PackDownloadAllCell*>(&cell)) {
        auto& vm = *viewModel();
        // For stickers the row is made transparent, not removed. It keeps its section and height,
        // so the numbering in categoryFor and CustomLayout holds for both kinds of collection.
        row->setRowAlpha(isStickerCollection(vm.currentResult ? vm.currentResult->collection : std::nullopt) ? 0 : 1);
    }
}

void PacksVC::didSelectItem(ui::CollectionView& grid, const ui::IndexPath& indexPath) {
    grid.deselectItem(indexPath, false);
    // categoryFor gives null for the information, save-all and promotion rows, so a tap there
    // opens nothing.
    if (const auto* category = categoryFor(indexPath.section))
        openShare(*category, indexPath.item);
}

void PacksVC::scrollViewDidEndDecelerating(ui::ScrollView&) { showRatingPrompt(); }

// Gives the height of a picture from its aspect ratio. CustomLayout asks only for category
// sections and uses its own constants for the single rows; the branches for those return the same
// constants.
double PacksVC::itemHeight(int item, int section) {
    if (!viewModel()->categories)
        return 0;
    const int n = categoryCount();
    if (section == 0)
        return CustomLayout::kInfoRowHeight;
    if (section == n + 1)
        return CustomLayout::kSaveAllRowHeight;
    if (promoted() && section == n + 3)
        return CustomLayout::kPromotionRowHeight;
    const auto* category = categoryFor(section);
    std::optional<std::string> size;
    if (category) {
        // Without a collection id one size applies to the whole category; with one, each image
        // record carries its own.
        if (!category->collection_id)
            size = category->dimensions;
        else if (category->images && item >= 0 && item < int(category->images->size()))
            size = (*category->images)[item].dimensions;
    }
    // Dimensions that do not read make a square cell.
    const auto dimensions = size ? pictureDimensions(*size) : std::nullopt;
    const double ratio = dimensions ? dimensions->height / dimensions->width : 1;
    // On a 390 point screen, dimensions 3 wide by 4 high give 4 / 3 * 318 / 2 = 212.
    return ratio * (ui::Screen::main().bounds().width() - 72) / 2;
}

// Headers appear only when there are at least two ordinary categories. With two and a promotion,
// sections 1, 2 and 4 have one; with a single category even the promoted section has none.
bool PacksVC::showsHeader(int, int section) {
    if (!viewModel()->categories)
        return false;
    const int n = categoryCount();
    if (section == 0 || section == n + 1 || (promoted() && section == n + 3))
        return false;
    return n > 1;
}

// ---------------------------------------------------------------- share

void PacksVC::openShare(const AIVestiroCategory& category, int index) {
    auto screen = std::dynamic_pointer_cast<VestiroBaseViewController>(
        ui::Storyboard::instantiate(kShareStoryboard, kShareAvatarScene));
    if (!screen)
        return;
    auto& vm = *viewModel();
    auto input = std::make_shared<ShareAvatarVMData>();
    input->items = vm.shareItemsFor(category, index);
    input->result = vm.currentResult;
    input->corrId = vm.corrId;
    input->index = vm.selectedShareItemIndex;
    // Handed over before the push, since a screen may read its data as soon as it loads, as this
    // one does in viewDidLoad.
    screen->data = input;
    if (auto* navigation = navigationController())
        navigation->pushViewController(screen, true);
}

std::string PacksVC::platformName(std::optional<ui::ActivityType> activity, bool completed) {
    return shareOutcomeName(activity, completed, "Other_App");
}

void PacksVC::presentShareSheet(const ui::IndexPath& indexPath) {
    auto grid = collectionView.lock();
    if (!grid)
        return;
    auto cell = std::dynamic_pointer_cast<PackSectionCell>(grid->cellForItem(indexPath));
    // Shares what the cell shows, so the cell must exist and its picture must have arrived;
    // otherwise the tap does nothing.
    if (!cell || cell->imgView->image().empty())
        return;
    auto sheet = std::make_shared<ui::ActivityViewController>(
        std::vector<ui::ActivityItem>{cell->imgView->image().bitmap()});
    sheet->photoLibrarySaver = saveSharedItemToPhotos;
    // On an iPad the activity sheet is a popover and needs a view to start from.
    sheet->popoverPresentationController()->sourceView = view();
    std::optional<std::string> itemId;
    if (const auto* category = categoryFor(indexPath.section))
        itemId = category->prompt_id;
    // Falls back to the job's first item id and then to an empty string. After this step itemId
    // holds a value, which the completion handler relies on when it dereferences it.
    if (!itemId) {
        auto& job = viewModel()->currentResult;
        itemId = job && !job->itemIds.empty() ? job->itemIds.front() : std::string();
    }
    sheet->completionWithItemsHandler = [itemId](std::optional<ui::ActivityType> activity, bool completed,
                                                 std::optional<std::string>) {
        VestiroEventsKeeper::shared().logEvent(
            EventName::appShare,
            EventParameters{{"itemId", *itemId}, {"src", "img"}, {"platform", platformName(activity, completed)}});
    };
    ui::present(sharedController(), sheet, true);
}

void PacksVC::tryNow() {
    auto& vm = *viewModel();
    auto& keeper = FaceSwapKeeper::shared();
    // The collection and usage state are stored before the route runs, so whatever it opens can
    // already read them. The event is logged afterwards, even when no route is set.
    keeper.collection = vm.promotedCollection;
    VestiroEventsKeeper::shared().collection.set(vm.promotedCollection);
    keeper.usage_state = vm.promotionUsageState;
    if (auto& route = promotionRoute())
        route(sharedController());
    std::optional<EventParameters> params;
    if (vm.currentResult && vm.currentResult->collection)
        params = EventParameters{{"srcCollection", *vm.currentResult->collection}};
    VestiroEventsKeeper::shared().logEvent(EventName::tryResultPromotion, params);
}

// ---------------------------------------------------------------- save all

void PacksVC::btnBackTapped() {
    auto* navigation = navigationController();
    if (!navigation)
        return;
    // From the history one step back leads to the list. From elsewhere the screen returns to the
    // root and skips the screens in between.
    if (viewModel()->ref == PackRef::history)
        navigation->popViewController(true);
    else
        navigation->popToRootViewController(true);
}

void PacksVC::btnSaveAllTapped() { startSaveAll(); }
void PacksVC::onTapStickerDownloadAll() { startSaveAll(); }

// Both save-all buttons and the save-all row end here. Undetermined access goes on as well, and a
// refusal met later is handled by the galleryPermError case in onStateChanged. Known refusals show
// the warning without starting a run.
void PacksVC::startSaveAll() {
    switch (photos::PhotoLibrary::shared().authorizationStatus(photos::AccessLevel::readWrite)) {
    case photos::AuthorizationStatus::notDetermined:
    case photos::AuthorizationStatus::authorized:
    case photos::AuthorizationStatus::limited: beginSaveAll(); return;
    case photos::AuthorizationStatus::restricted:
    case photos::AuthorizationStatus::denied:
        showWarning(QuorWarning::galleryNotAllowed, std::static_pointer_cast<PacksVC>(sharedController()));
        return;
    }
}

void PacksVC::beginSaveAll() {
    auto vm = viewModel();
    // Nothing to save: no ring to fill and nothing to divide by.
    if (!vm->shareItems || vm->shareItems->empty())
        return;
    // The run number ties later steps to this start. Blocks queued for an earlier run compare it
    // through isCurrentRun and do nothing if it has changed.
    const int run = vm->startSaveAll();
    updateSaveAllProgress();
    setSaveAllShown(true);
    if (auto title = lblSavingTitle.lock())
        title->setText(coreLocalized("Saving Avatars..."));
    // The first download starts off the main queue, so its reports may arrive on another thread;
    // onStateChanged moves them back. The block captures the view model, not the screen.
    dispatch::DispatchQueue::global().async([vm, run] { vm->downloadCurrentItem(run); });
    VestiroEventsKeeper::shared().logEvent(EventName::appSaveAll);
}

// Takes one step after a picture is finished, whether it was saved or failed, so one failure does
// not stop the rest. Must run on the main queue, as it changes views and downloadIndex.
void PacksVC::advanceSaveAll() {
    auto& vm = *viewModel();
    updateSaveAllProgress();
    const int count = vm.shareItems ? static_cast<int>(vm.shareItems->size()) : 0;
    // downloadIndex counts from 0, so of three pictures index 2 is the last. The overlay then
    // stays one more second with the full ring before it closes and any failures are reported.
    if (count == vm.downloadIndex + 1) {
        const auto weak = weakSelf();
        // A run started within that second keeps its overlay.
        dispatch::DispatchQueue::main().asyncAfter(1.0, [weak, run = vm.saveAllRun()] {
            if (auto self = weak.lock(); self && self->viewModel()->isCurrentRun(run)) {
                self->setSaveAllShown(false);
                self->showUnsavedPictures();
            }
        });
        return;
    }
    // Raised before the call, because downloadCurrentItem is given no index here.
    ++vm.downloadIndex;
    vm.downloadCurrentItem();
}

void PacksVC::showUnsavedPictures() {
    const auto& vm = *viewModel();
    if (vm.failedDownloads.empty())
        return;
    // The pictures by their places in the pack, counted from 1: "3", "3 and 7", "2, 5 and 9".
    std::string places;
    for (std::size_t i = 0; i < vm.failedDownloads.size(); ++i) {
        // Puts " and " before the last place and a comma before the others. Indexes 1, 4 and 8
        // become "2, 5 and 9".
        if (i > 0)
            places += i + 1 == vm.failedDownloads.size() ? " and " : ", ";
        places += std::to_string(vm.failedDownloads[i] + 1);
    }
    // With 9 pictures and failed indexes 2 and 6, the text is the incomplete one for several
    // pictures, with "3 and 7" for %1$s and 9 for %2$s. If all 9 failed, the failed texts are used
    // instead.
    const std::size_t total = vm.shareItems ? vm.shareItems->size() : 0;
    const bool one = vm.failedDownloads.size() == 1;
    // With nothing saved there are no others in the photos to speak of.
    const bool none = vm.failedDownloads.size() >= total;
    auto text = coreLocalized(none ? (one ? "SaveAll.Failed.One" : "SaveAll.Failed.Many")
                                   : (one ? "SaveAll.Incomplete.One" : "SaveAll.Incomplete.Many"));
    const auto count = std::to_string(total);
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"%1$s", places}, {"%2$s", count}})
        if (auto at = text.find(mark); at != std::string::npos)
            text.replace(at, mark.size(), value);
    auto model = std::make_shared<QuorWarningModelData>(kUnsavedPicturesWarningId, std::nullopt,
                                                        coreLocalized(none ? "SaveAll.Failed.Title" : "SaveAll.Incomplete.Title"), text,
                                                        coreLocalized("Ok, Got it"), std::nullopt);
    showWarning(model, std::static_pointer_cast<PacksVC>(sharedController()));
}

// Adds two layers, the full circle as track and above it the arc that grows. The order of adding
// puts the arc on top. Call it once: a second call would add another pair and leave the old arc in
// place.
void PacksVC::buildProgressRing() {
    auto ring = viewSaveAllProgress.lock();
    if (!ring)
        return;
    ring->setClipsToBounds(true);
    auto track = ui::ShapeLayer::make();
    gfx::Path circle;
    circle.addArc({kRingCenter, kRingCenter}, kRingRadius, 0, 2 * std::numbers::pi, true);
    circle.closeSubpath();
    track->setPath(circle);
    track->setStrokeColor(stokeBottomColor);
    track->setFillColor(gfx::DynamicColor(gfx::Color::clear()));
    track->setLineWidth(kRingLine);
    auto arc = ui::ShapeLayer::make();
    gfx::Path empty;
    // Start and end angle are equal, so nothing is drawn until the first progress update.
    empty.addArc({kRingCenter, kRingCenter}, kRingRadius, 0, 0, true);
    arc->setPath(empty);
    arc->setStrokeColor(stokeColor);
    arc->setFillColor(gfx::DynamicColor(gfx::Color::clear()));
    arc->setLineWidth(kRingLine);
    ring->layer()->addSublayer(track);
    ring->layer()->addSublayer(arc);
    progressLayer = arc;
}

void PacksVC::updateSaveAllProgress() {
    auto& vm = *viewModel();
    const int count = vm.shareItems ? static_cast<int>(vm.shareItems->size()) : 0;
    // Share of pictures up to the current index: index 2 of 12 gives 0.25. With no items the
    // result is 0 and nothing is divided.
    const double p = count > 0 ? double(vm.downloadIndex + 1) / count : 0;
    if (progressLayer) {
        gfx::Path arc;
        // Angle 0 points to the right, so the arc starts a quarter turn earlier, at the top. A
        // share of 0.25 then ends at angle 0, on the right.
        const double start = -std::numbers::pi / 2;
        arc.addArc({kRingCenter, kRingCenter}, kRingRadius, start, start + 2 * std::numbers::pi * std::clamp(p, 0.0, 1.0),
                   true);
        progressLayer->setPath(arc);
        progressLayer->setLineWidth(kRingLine);
        progressLayer->setLineCap(gfx::LineCap::round);
        progressLayer->setLineJoin(gfx::LineJoin::round);
    }
    // The percentage is cut off, not rounded: 2 of 3 shows 66%. It reaches 100% only with the last
    // picture.
    if (auto rate = lblSaveAllRate.lock())
        rate->setText(std::to_string(static_cast<int>(p * 100)) + "%");
}

void PacksVC::setSaveAllShown(bool shown) {
    if (auto overlay = viewSaveAll.lock()) {
        overlay->setHidden(!shown);
        if (shown)
            view()->bringSubviewToFront(overlay);
    }
}

void PacksVC::btnSaveAllCancelTapped() {
    // The view model is told first, then the overlay goes. Steps already queued still check
    // isCurrentRun before they touch the screen.
    viewModel()->cancelSaveAll();
    setSaveAllShown(false);
}

void PacksVC::onTapStickerAddWhatsapp() { exportStickers(); }

void PacksVC::exportStickers() {
    // The member keeps the exporter alive after this method returns. Another tap puts a new
    // exporter in its place and releases this reference to the old one.
    export_ = std::make_shared<StickerExport>(std::static_pointer_cast<PacksVC>(sharedController()));
    export_->start();
}

// ---------------------------------------------------------------- states and warnings

void PacksVC::showWarningOnMain(QuorWarning warning, bool hideOverlay) {
    // State changes can arrive off the main queue, so both the overlay and the warning are handled
    // in one block there. Hiding comes first, so the warning does not appear over a saving card
    // that is about to vanish.
    const auto weak = weakSelf();
    dispatch::DispatchQueue::main().async([weak, warning, hideOverlay] {
        auto self = weak.lock();
        if (!self)
            return;
        if (hideOverlay)
            self->setSaveAllShown(false);
        self->showWarning(warning, self);
    });
}

void PacksVC::onStateChanged(const ViewState& state) {
    // States of any other kind are ignored; only those of this screen's own enum are handled.
    auto value = dynamic_cast<const EnumViewState<PacksViewState>*>(&state);
    if (!value)
        return;
    switch (value->value) {
    // For these two errors the overlay stays, because the warning's first button tries the same
    // picture again and the second one closes the overlay. Missing gallery access closes it at
    // once, as retrying would not help.
    case PacksViewState::getShareItemsError: showWarningOnMain(QuorWarning::somethingWrong, false); return;
    case PacksViewState::noInternet: showWarningOnMain(QuorWarning::noInternet, false); return;
    case PacksViewState::galleryPermError: showWarningOnMain(QuorWarning::galleryNotAllowed, true); return;
    // Saved and failed pictures take the same step forward; showUnsavedPictures reads the failures
    // from failedDownloads at the end.
    case PacksViewState::imageDownloaded:
    case PacksViewState::downloadError: {
        const auto weak = weakSelf();
        // The step belongs to the run current when it was told.
        dispatch::DispatchQueue::main().async([weak, run = viewModel()->saveAllRun()] {
            if (auto self = weak.lock(); self && self->viewModel()->isCurrentRun(run))
                self->advanceSaveAll();
        });
        return;
    }
    }
}

void PacksVC::firstButtonClicked(const std::optional<std::string>& warningId) {
    if (!warningId)
        return;
    // Retries without a new run and without moving downloadIndex, so saving goes on from the
    // picture that failed and not from the first. For missing gallery access the button leads to
    // the app's settings instead.
    if (*warningId == rawValue(QuorWarning::noInternet) || *warningId == rawValue(QuorWarning::somethingWrong))
        viewModel()->downloadCurrentItem();
    else if (*warningId == rawValue(QuorWarning::galleryNotAllowed))
        openAppSettings();
}

void PacksVC::secondButtonClicked(const std::optional<std::string>& warningId) {
    if (!warningId)
        return;
    // The second button gives up after a download error, so it closes the overlay that
    // showWarningOnMain left open. Other warnings need nothing here.
    if (*warningId == rawValue(QuorWarning::noInternet) || *warningId == rawValue(QuorWarning::somethingWrong)) {
        const auto weak = weakSelf();
        dispatch::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock())
                self->setSaveAllShown(false);
        });
    }
}

} // namespace QuorAITrainedFlow
