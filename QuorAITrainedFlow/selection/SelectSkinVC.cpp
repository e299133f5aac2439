/*
 * Shows four skin tiles in a two-column grid and stores the chosen text on the first person of the
 * shared FaceSwapKeeper. The controller is the grid's data source and delegate, and selectedIndex
 * links the parts: didSelectItem changes it and reloads the affected tiles, and cellForItem paints
 * from it. Nothing reaches the keeper until Continue is tapped, which also logs the choice and
 * opens the photo import.
 */
#include "QuorAITrainedFlow/selection/SelectSkinVC.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/flow/FlowScreenParts.hpp"
#include "QuorAITrainedFlow/selection/StepScreenHead.hpp"

#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Views/ResultScreenParts.hpp"
#include "QuorVestiroCore/Views/VestiroQuorButton.hpp"

#include "ui/NavigationController.hpp"
#include "ui/Screen.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

namespace QuorAITrainedFlow {

using QuorVestiroCore::coreLocalized;
using QuorVestiroCore::VestiroEventsKeeper;

namespace {

// Shared by the head and the grid's section inset, so both keep the same margin. The 60 in
// sizeForItem contains it twice and must change with it.
constexpr double kSideInset = 24;

} // namespace

void SelectSkinCell::didMake() {
    // The background and border are set on the cell itself and the content view lies over it, so
    // both get the same rounding.
    contentView()->layer()->setCornerRadius(20);
    layer()->setCornerRadius(20);
    layer()->setBorderWidth(2);
    auto image = ui::View::make<ui::ImageView>();
    image->setContentMode(ui::ContentMode::scaleAspectFit);
    // The content view owns the picture from here on; imgView is weak and would expire at the end
    // of this method without it.
    contentView()->addSubview(image);
    imgView = image;
}

void SelectSkinCell::layoutSubviews() {
    ui::CollectionViewCell::layoutSubviews();
    if (auto image = imgView.lock()) {
        const auto b = bounds();
        // A margin of 15% on each side leaves 70% for the picture: in a 165 point tile it starts
        // at 24.75 and is 115.5 wide.
        image->setFrame({b.width() * 0.15, b.height() * 0.15, b.width() * 0.7, b.height() * 0.7});
    }
}

std::weak_ptr<SelectSkinVC> SelectSkinVC::weakSelf() {
    return std::static_pointer_cast<SelectSkinVC>(sharedController());
}

void SelectSkinVC::loadView() {
    auto root = ui::View::make();
    const auto weak = weakSelf();

    const auto head = makeStepScreenHead("Skin.Question", QuorVestiroCore::weakAction(weak, &SelectSkinVC::btnBackTapped),
                                         QuorVestiroCore::weakAction(weak, &SelectSkinVC::btnContinueTapped));

    auto flow = std::make_shared<ui::CollectionViewFlowLayout>();
    flow->minimumLineSpacing = 12;
    // What the two tiles leave of the width between the insets.
    flow->minimumInteritemSpacing = 12;
    auto grid = ui::View::make<ui::CollectionView>(gfx::Rect{}, flow);
    grid->setAccessibilityIdentifier("skinCollection");
    grid->setBackgroundColor(std::nullopt);
    // Must use the identifier that cellForItem dequeues with.
    grid->registerCell<SelectSkinCell>(SelectSkinCell::kReuseIdentifier);

    placeHead(*root, head, {grid});
    skinCollection = grid;
    setView(root);
}

void SelectSkinVC::viewDidLayoutSubviews() {
    VestiroBaseVC::viewDidLayoutSubviews();
    auto root = view();
    if (!root)
        return;
    const auto b = root->bounds();
    const auto safe = root->safeAreaInsets();
    const double side = kSideInset, top = safe.top;
    layoutHead(b, top, safe.bottom, side);
    const double buttonY = b.height() - safe.bottom - 24 - 56;
    // The grid runs from 172 points below the safe top to 16 above buttonY. On a 844 point high
    // screen with insets of 47 and 34, buttonY is 730 and the grid is 730 - 16 - 219 = 495 high.
    // On a very short screen the height stops at zero instead of going negative. The grid spans
    // the full width; its side margins come from insetForSection.
    if (auto v = skinCollection.lock())
        v->setFrame({0, top + 172, b.width(), std::max(0.0, buttonY - 16 - (top + 172))});
}

void SelectSkinVC::setupUI() {
    styleStepScreenHead(view().get(), btnBack, {lblTitle, lblSubtitle}, stepSegments(), 2, btnContinue);
}

void SelectSkinVC::viewDidLoad() {
    VestiroBaseVC::viewDidLoad();
    setupUI();
    showStepLine(skinStepLine(VestiroEventsKeeper::shared().path.get()), lblTitle,
                 stepSegments());
    if (auto grid = skinCollection.lock()) {
        grid->setDataSource(std::static_pointer_cast<SelectSkinVC>(sharedController()));
        grid->setDelegate(std::static_pointer_cast<SelectSkinVC>(sharedController()));
    }
}

// Must match the number of entries in skinColors and of numbered tile pictures.
int SelectSkinVC::numberOfItems(ui::CollectionView&, int) { return 4; }

std::optional<gfx::EdgeInsets> SelectSkinVC::insetForSection(ui::CollectionView&, int) {
    return gfx::EdgeInsets{0, kSideInset, 0, kSideInset};
}

std::optional<gfx::Size> SelectSkinVC::sizeForItem(ui::CollectionView&, const ui::IndexPath&) {
    // The 60 points are two side insets of 24 and the gap of 12. At 390 points a tile is 165, and
    // 24 + 165 + 12 + 165 + 24 fills the row exactly; a larger tile would no longer fit two to a
    // row.
    const double side = (ui::Screen::main().bounds().width() - 60) * 0.5;
    return gfx::Size{side, side};
}

std::shared_ptr<ui::CollectionViewCell> SelectSkinVC::cellForItem(ui::CollectionView& collectionView,
                                                                  const ui::IndexPath& indexPath) {
    auto cell = collectionView.dequeue<SelectSkinCell>(SelectSkinCell::kReuseIdentifier, indexPath);
    if (!cell)
        return nullptr;
    // Picture names count from 1 while items count from 0, so item 0 shows
    // "vestiro_skinType1.png". A missing picture sets an empty image, so a reused cell doesn't
    // keep its old one.
    if (auto image = cell->imgView.lock())
        image->setImage(flowImage("vestiro_skinType" + std::to_string(indexPath.item + 1) + ".png").value_or(ui::Image{}));
    cell->setAccessibilityIdentifier("skin." + std::to_string(indexPath.item));
    // Both looks are written in full each time, because a reused cell may still carry the colours
    // of another item.
    const bool picked = indexPath.item == selectedIndex;
    cell->setBackgroundColor(picked ? flowColor("VestiroMainColor", 0.26) : flowColor("VestiroDisabledBgColor"));
    cell->layer()->setBorderColor(picked ? flowColor("VestiroMainColor") : gfx::DynamicColor{gfx::Color::clear()});
    return cell;
}

void SelectSkinVC::didSelectItem(ui::CollectionView& collectionView, const ui::IndexPath& indexPath) {
    // The grid's own selection is dropped at once; selectedIndex is the record that counts.
    collectionView.deselectItem(indexPath, false);
    if (indexPath.item == selectedIndex)
        return;
    if (auto v = btnContinue.lock()) {
        v->setEnabled(true);
        v->setUserInteractionEnabled(true);
        v->setBackgroundColor(flowColor("VestiroMainColor"));
        v->setTitleColor(gfx::DynamicColor{gfx::Color::whiteColor()});
    }
    // Only the tiles that change are reloaded: going from item 1 to item 3 reloads those two,
    // while the first pick has no old tile and reloads one.
    std::vector<ui::IndexPath> reload;
    if (selectedIndex != -1)
        reload.push_back(ui::IndexPath::forItem(selectedIndex, 0));
    reload.push_back(indexPath);
    // Must be set before the reload, since cellForItem compares against it to choose the colours.
    selectedIndex = indexPath.item;
    collectionView.reloadItems(reload);
}

void SelectSkinVC::btnContinueTapped() {
    // Covers the -1 of no pick as well as an index past the end of the list.
    if (selectedIndex < 0 || selectedIndex >= static_cast<int>(skinColors.size()))
        return;
    const auto& skin = skinColors[selectedIndex];
    auto& keeper = FaceSwapKeeper::shared();
    // With no person in the job the skin isn't stored, but the event is still logged and the
    // import still opens.
    if (!keeper.people.empty())
        keeper.people.front()->skin = skin;
    keeper.updateEventParams();
    VestiroEventsKeeper::shared().logEvent(QuorVestiroCore::EventName::skinSelected,
                                           QuorVestiroCore::EventParameters{{"skin", skin}});
    FaceSwapKeeper::showImportPhoto(sharedController());
}

void SelectSkinVC::btnBackTapped() {
    if (auto* navigation = navigationController())
        navigation->popViewController(true);
}

} // namespace QuorAITrainedFlow
