/*
 * Shows two tiles, records the tapped one as the gender of the first person in the shared
 * FaceSwapKeeper, and moves on to the next step. loadView builds the tiles and fills the weak
 * outlets, viewDidLoad styles them, and viewDidLayoutSubviews gives them frames. A tap reaches
 * btnGenderTapped, which repaints the tiles and updates both the keeper and the view model. The
 * view model's selectedGender tells the next tap which tile to clear.
 */
#include "QuorAITrainedFlow/selection/SelectGenderVC.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/flow/FlowScreenParts.hpp"
#include "QuorAITrainedFlow/selection/StepScreenHead.hpp"

#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Views/ResultScreenParts.hpp"
#include "QuorVestiroCore/Views/VestiroQuorButton.hpp"
#include "QuorVestiroCore/UI/NamedViews.hpp"

#include "ui/NavigationController.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

#include <algorithm>

namespace QuorAITrainedFlow {

using QuorVestiroCore::coreLocalized;
using QuorVestiroCore::VestiroEventsKeeper;
using QuorVestiroCore::VestiroPathType;

// Button actions hold this weak pointer. A strong one would close a cycle from controller to view
// to button to action, and the screen would never be freed.
std::weak_ptr<SelectGenderVC> SelectGenderVC::weakSelf() {
    return std::static_pointer_cast<SelectGenderVC>(sharedController());
}

void SelectGenderVC::loadView() {
    auto root = ui::View::make();
    const auto weak = weakSelf();

    const auto head = makeStepScreenHead("Gender.Question", QuorVestiroCore::weakAction(weak, &SelectGenderVC::btnBackTapped),
                                         QuorVestiroCore::weakAction(weak, &SelectGenderVC::btnContinueTapped));

    // Builds one tile and hands it back twice: the returned shared pointer keeps it alive until
    // placeHead receives it, while the outlets are weak and don't own it.
    auto makeTile = [&](const std::string& name, const std::string& key, int tag, std::weak_ptr<ui::View>& tileOut,
                        std::weak_ptr<ui::Label>& labelOut) {
        auto tile = ui::View::make();
        tile->setAccessibilityIdentifier("view" + name);
        tile->layer()->setCornerRadius(20);
        tile->layer()->setBorderWidth(2);
        auto label = makeNamedLabel("lbl" + name, 18, gfx::FontWeight::semibold, QuorVestiroCore::centredLines());
        label->setText(coreLocalized(key));
        auto picture = ui::View::make<ui::ImageView>();
        picture->setContentMode(ui::ContentMode::scaleAspectFit);
        if (auto image = flowImage("SelectGender_" + std::string(tag == kFemaleTag ? "female" : "male")))
            picture->setImage(*image);
        tile->addSubview(picture);
        auto control = ui::View::make<ui::Button>(ui::ButtonType::custom);
        control->setAccessibilityIdentifier("btn" + name);
        // The tag is how btnGenderTapped tells the tiles apart, since both buttons share one
        // handler.
        control->setTag(tag);
        control->addAction(ui::ControlEvent::touchUpInside, [weak](ui::Control& sender, unsigned) {
            if (auto self = weak.lock())
                self->btnGenderTapped(sender);
        });
        tile->addSubview(label);
        // The button is added last so that it lies over the picture and the label and takes taps
        // anywhere on the tile.
        tile->addSubview(control);
        tileOut = tile;
        labelOut = label;
        return tile;
    };
    auto female = makeTile("Female", "Gender.Female", kFemaleTag, viewFemale, lblFemale);
    auto male = makeTile("Male", "Gender.Male", kMaleTag, viewMale, lblMale);

    placeHead(*root, head, {female, male});
    setView(root);
}

void SelectGenderVC::viewDidLayoutSubviews() {
    VestiroBaseVC::viewDidLayoutSubviews();
    auto root = view();
    if (!root)
        return;
    const auto b = root->bounds();
    const auto safe = root->safeAreaInsets();
    const double side = 24, top = safe.top;
    layoutHead(b, top, safe.bottom, side);
    // Two tiles, two side margins and a 15 point gap fill the width. At 390 points a tile is (390
    // - 48 - 15) / 2 = 163.5 wide and 196.2 high, and the second starts at 202.5 and ends at 366,
    // 24 points from the edge.
    const double tileWidth = (b.width() - 2 * side - 15) / 2;
    const double tileHeight = tileWidth * 1.2;
    const double tileY = top + 180;
    auto layoutTile = [&](const std::weak_ptr<ui::View>& tile, const std::weak_ptr<ui::Label>& label, double x) {
        auto t = tile.lock();
        if (!t)
            return;
        t->setFrame({x, tileY, tileWidth, tileHeight});
        if (auto l = label.lock())
            l->setFrame({8, tileHeight - 48, tileWidth - 16, 32});
        // The 88 points are 24 above the picture, 48 for the label's strip and 16 between them.
        // For a 163.5 by 196.2 tile the picture is min(123.5, 108.2) = 108.2 points square.
        const double picture = std::min(tileWidth - 40, tileHeight - 88);
        // The button and the picture have no outlets, so they are found by type. A second button
        // or image view added to a tile would get the same frame as the first.
        for (const auto& sub : t->subviews()) {
            if (dynamic_cast<ui::Button*>(sub.get()))
                sub->setFrame({0, 0, tileWidth, tileHeight});
            else if (dynamic_cast<ui::ImageView*>(sub.get()))
                sub->setFrame({(tileWidth - picture) / 2, 24, picture, picture});
        }
    };
    layoutTile(viewFemale, lblFemale, side);
    layoutTile(viewMale, lblMale, side + tileWidth + 15);
}

void SelectGenderVC::setupUI() {
    styleStepScreenHead(view().get(), btnBack, {lblTitle, lblSubtitle, lblFemale, lblMale}, stepSegments(), 1, btnContinue);
    setTileSelected(viewFemale, false);
    setTileSelected(viewMale, false);
}

// Changes colours only; the caller keeps selectedGender in step. The border keeps its width and
// turns clear when the tile isn't selected.
void SelectGenderVC::setTileSelected(const std::weak_ptr<ui::View>& tile, bool selected) {
    auto v = tile.lock();
    if (!v)
        return;
    v->setBackgroundColor(selected ? flowColor("VestiroMainColor", 0.26) : flowColor("VestiroDisabledBgColor"));
    v->layer()->setBorderColor(selected ? flowColor("VestiroMainColor") : gfx::DynamicColor{gfx::Color::clear()});
}

void SelectGenderVC::viewDidLoad() {
    VestiroBaseVC::viewDidLoad();
    setupUI();
    showStepLine(genderStepLine(VestiroEventsKeeper::shared().path.get()), lblTitle,
                 stepSegments());
}

void SelectGenderVC::viewWillAppear(bool animated) {
    VestiroBaseVC::viewWillAppear(animated);
    // Done on every appearance, not once at load, because another screen of the same navigation
    // stack may have shown the bar in the meantime.
    if (auto* navigation = navigationController())
        navigation->setNavigationBarHidden(true, false);
}

void SelectGenderVC::btnGenderTapped(ui::Control& sender) {
    auto& vm = *viewModel();
    const int tag = sender.tag();
    // Tapping the picked tile again changes nothing. With female picked (1), a tap on male (2)
    // clears the female tile, stores "male", paints the male tile and sets selectedGender to 2. On
    // the first tap the value is 0 and neither tile is cleared.
    if (tag == vm.selectedGender)
        return;
    if (vm.selectedGender == kFemaleTag)
        setTileSelected(viewFemale, false);
    else if (vm.selectedGender == kMaleTag)
        setTileSelected(viewMale, false);
    auto& keeper = FaceSwapKeeper::shared();
    // The lines below write to people.front(), which is undefined on an empty list, so a blank
    // person is added first. A person already there is kept and only the gender changes.
    if (keeper.people.empty()) {
        keeper.people.push_back(std::make_shared<FaceSwapPerson>(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                                 std::map<std::string, gfx::Size>{}));
        keeper.updateEventParams();
    }
    if (tag == kMaleTag) {
        keeper.people.front()->gender = "male";
        setTileSelected(viewMale, true);
    } else if (tag == kFemaleTag) {
        keeper.people.front()->gender = "female";
        setTileSelected(viewFemale, true);
    }
    // Set after the old tile has been cleared, because that choice needs the previous value.
    vm.selectedGender = tag;
    keeper.updateEventParams();
    // A pick can be swapped but not withdrawn, so no branch here disables Continue again.
    if (auto v = btnContinue.lock()) {
        v->setEnabled(true);
        v->setUserInteractionEnabled(true);
        v->setBackgroundColor(flowColor("VestiroMainColor"));
        v->setTitleColor(gfx::DynamicColor{gfx::Color::whiteColor()});
    }
}

void SelectGenderVC::btnContinueTapped() {
    const auto path = VestiroEventsKeeper::shared().path.get();
    // The aiAvatar and flux paths skip the skin step and go straight to the photo import; any
    // other path asks for the skin first. The gender was already stored at the tap.
    if (path == VestiroPathType::aiAvatar || path == VestiroPathType::flux)
        FaceSwapKeeper::showImportPhoto(sharedController());
    else
        FaceSwapKeeper::showSelectSkin(sharedController());
}

void SelectGenderVC::btnBackTapped() {
    if (auto* navigation = navigationController())
        navigation->popViewController(true);
}

} // namespace QuorAITrainedFlow
