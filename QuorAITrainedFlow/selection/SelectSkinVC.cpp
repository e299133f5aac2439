#include "QuorAITrainedFlow/selection/SelectSkinVC.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/flow/FlowScreenParts.hpp"

#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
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

constexpr double kSideInset = 24;

std::shared_ptr<ui::Label> makeLabel(const std::string& identifier, double size, int weight) {
    auto label = ui::View::make<ui::Label>();
    label->setAccessibilityIdentifier(identifier);
    label->setFont(gfx::Font::system(size, weight));
    label->setTextAlignment(gfx::TextAlignment::center);
    label->setNumberOfLines(0);
    return label;
}

} // namespace

void SelectSkinCell::didMake() {
    contentView()->layer()->setCornerRadius(20);
    layer()->setCornerRadius(20);
    layer()->setBorderWidth(2);
    auto image = ui::View::make<ui::ImageView>();
    image->setContentMode(ui::ContentMode::scaleAspectFit);
    contentView()->addSubview(image);
    imgView = image;
}

void SelectSkinCell::layoutSubviews() {
    ui::CollectionViewCell::layoutSubviews();
    if (auto image = imgView.lock()) {
        const auto b = bounds();
        image->setFrame({b.width() * 0.15, b.height() * 0.15, b.width() * 0.7, b.height() * 0.7});
    }
}

std::weak_ptr<SelectSkinVC> SelectSkinVC::weakSelf() {
    return std::static_pointer_cast<SelectSkinVC>(sharedController());
}

void SelectSkinVC::loadView() {
    auto root = ui::View::make();
    const auto weak = weakSelf();

    auto back = ui::View::make<ui::Button>(ui::ButtonType::custom);
    back->setAccessibilityIdentifier("btnBack");
    back->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto self = weak.lock())
            self->btnBackTapped();
    });
    auto title = makeLabel("lblTitle", 15, gfx::FontWeight::medium);
    auto subtitle = makeLabel("lblSubtitle", 26, gfx::FontWeight::bold);
    subtitle->setText(coreLocalized("Skin.Question"));

    auto flow = std::make_shared<ui::CollectionViewFlowLayout>();
    flow->minimumLineSpacing = 12;
    // What the two tiles leave of the width between the insets.
    flow->minimumInteritemSpacing = 12;
    auto grid = ui::View::make<ui::CollectionView>(gfx::Rect{}, flow);
    grid->setAccessibilityIdentifier("skinCollection");
    grid->setBackgroundColor(std::nullopt);
    grid->registerCell<SelectSkinCell>(SelectSkinCell::kReuseIdentifier);

    auto next = ui::View::make<QuorVestiroCore::VestiroQuorButton>(ui::ButtonType::custom);
    next->setAccessibilityIdentifier("btnContinue");
    next->setTitle(coreLocalized("Continue"));
    next->titleLabel()->setFont(gfx::Font::system(17, gfx::FontWeight::semibold));
    next->layer()->setCornerRadius(28);
    next->setEnabled(false);
    next->setUserInteractionEnabled(false);
    next->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto self = weak.lock())
            self->btnContinueTapped();
    });

    auto segments = makeStepSegments();
    for (const auto& v : std::vector<std::shared_ptr<ui::View>>{back, title, subtitle, grid, next})
        root->addSubview(v);
    for (const auto& s : segments)
        root->addSubview(s);

    btnBack = back;
    lblTitle = title;
    lblSubtitle = subtitle;
    skinCollection = grid;
    btnContinue = next;
    viewStepLine1 = segments[0];
    viewStepLine2 = segments[1];
    viewStepLine3 = segments[2];
    viewStepLine4 = segments[3];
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
    if (auto v = btnBack.lock())
        v->setFrame({12, top + 4, 44, 44});
    if (auto v = lblTitle.lock())
        v->setFrame({64, top + 4, b.width() - 128, 44});
    std::vector<std::shared_ptr<ui::View>> shown;
    for (const auto& s : {viewStepLine1, viewStepLine2, viewStepLine3, viewStepLine4})
        if (auto v = s.lock(); v && !v->isHidden())
            shown.push_back(v);
    const double gap = 6;
    const double width = shown.empty() ? 0 : (b.width() - 2 * side - gap * (shown.size() - 1)) / shown.size();
    for (std::size_t i = 0; i < shown.size(); ++i)
        shown[i]->setFrame({side + i * (width + gap), top + 56, width, 4});
    if (auto v = lblSubtitle.lock())
        v->setFrame({side, top + 84, b.width() - 2 * side, 72});
    const double buttonY = b.height() - safe.bottom - 24 - 56;
    if (auto v = skinCollection.lock())
        v->setFrame({0, top + 172, b.width(), std::max(0.0, buttonY - 16 - (top + 172))});
    if (auto v = btnContinue.lock())
        v->setFrame({side, buttonY, b.width() - 2 * side, 56});
}

void SelectSkinVC::setupUI() {
    if (auto root = view())
        root->setBackgroundColor(flowColor("VestiroPageBg"));
    if (auto v = btnBack.lock())
        if (auto image = flowImage("vestiro_left_arrow"))
            v->setImage(*image);
    for (const auto& label : {lblTitle, lblSubtitle})
        if (auto v = label.lock())
            v->setTextColor(flowColor("VestiroAppTitle1"));
    for (const auto& segment : {viewStepLine1, viewStepLine2})
        if (auto v = segment.lock())
            v->setBackgroundColor(flowColor("VestiroMainColor"));
    for (const auto& segment : {viewStepLine3, viewStepLine4})
        if (auto v = segment.lock())
            v->setBackgroundColor(flowColor("VestiroMainColor", 0.3));
    if (auto v = btnContinue.lock()) {
        v->setBackgroundColor(flowColor("VestiroDisabledBgColor"));
        v->setTitleColor(flowColor("VestiroDisabledTextColor"));
    }
}

void SelectSkinVC::viewDidLoad() {
    VestiroBaseVC::viewDidLoad();
    setupUI();
    const auto line = skinStepLine(VestiroEventsKeeper::shared().path.get());
    if (auto v = lblTitle.lock())
        v->setText(line.text);
    if (auto v = viewStepLine3.lock())
        v->setHidden(!line.segment3Visible);
    if (auto v = viewStepLine4.lock())
        v->setHidden(!line.segment4Visible);
    if (auto grid = skinCollection.lock()) {
        grid->setDataSource(std::static_pointer_cast<SelectSkinVC>(sharedController()));
        grid->setDelegate(std::static_pointer_cast<SelectSkinVC>(sharedController()));
    }
}

int SelectSkinVC::numberOfItems(ui::CollectionView&, int) { return 4; }

std::optional<gfx::EdgeInsets> SelectSkinVC::insetForSection(ui::CollectionView&, int) {
    return gfx::EdgeInsets{0, kSideInset, 0, kSideInset};
}

std::optional<gfx::Size> SelectSkinVC::sizeForItem(ui::CollectionView&, const ui::IndexPath&) {
    const double side = (ui::Screen::main().bounds().width() - 60) * 0.5;
    return gfx::Size{side, side};
}

std::shared_ptr<ui::CollectionViewCell> SelectSkinVC::cellForItem(ui::CollectionView& collectionView,
                                                                  const ui::IndexPath& indexPath) {
    auto cell = collectionView.dequeue<SelectSkinCell>(SelectSkinCell::kReuseIdentifier, indexPath);
    if (!cell)
        return nullptr;
    if (auto image = cell->imgView.lock())
        image->setImage(flowImage("vestiro_skinType" + std::to_string(indexPath.item + 1) + ".png").value_or(ui::Image{}));
    cell->setAccessibilityIdentifier("skin." + std::to_string(indexPath.item));
    const bool picked = indexPath.item == selectedIndex;
    cell->setBackgroundColor(picked ? flowColor("VestiroMainColor", 0.26) : flowColor("VestiroDisabledBgColor"));
    cell->layer()->setBorderColor(picked ? flowColor("VestiroMainColor") : gfx::DynamicColor{gfx::Color::clear()});
    return cell;
}

void SelectSkinVC::didSelectItem(ui::CollectionView& collectionView, const ui::IndexPath& indexPath) {
    collectionView.deselectItem(indexPath, false);
    if (indexPath.item == selectedIndex)
        return;
    if (auto v = btnContinue.lock()) {
        v->setEnabled(true);
        v->setUserInteractionEnabled(true);
        v->setBackgroundColor(flowColor("VestiroMainColor"));
        v->setTitleColor(gfx::DynamicColor{gfx::Color::whiteColor()});
    }
    std::vector<ui::IndexPath> reload;
    if (selectedIndex != -1)
        reload.push_back(ui::IndexPath::forItem(selectedIndex, 0));
    reload.push_back(indexPath);
    selectedIndex = indexPath.item;
    collectionView.reloadItems(reload);
}

void SelectSkinVC::btnContinueTapped() {
    if (selectedIndex < 0 || selectedIndex >= static_cast<int>(skinColors.size()))
        return;
    const auto& skin = skinColors[selectedIndex];
    auto& keeper = FaceSwapKeeper::shared();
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
