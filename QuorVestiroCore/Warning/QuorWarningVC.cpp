/*
 * Builds and drives two modal warning screens over one shared card scene: a general one filled
 * from a model, and a fixed one that asks for an update. In each, loadView makes the views and
 * wires the taps, and viewDidLoad adds the content and calls setupUI, which lays the named colours
 * over the built-in ones. The controllers keep only weak references to the views, so those live
 * through the root given to setView. The general screen's warning id passes from the model into
 * the view model, and from there steers the logging, the taps and the Escape key.
 */
#include "QuorVestiroCore/Warning/QuorWarningVC.hpp"

#include "QuorVestiroCore/Base/CoreScenes.hpp"
#include "QuorVestiroCore/Base/ProductTitle.hpp"
#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"

#include "QuorUtils/UI/ViewHelpers.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "ui/Screen.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/StackView.hpp"

#include <algorithm>

namespace QuorVestiroCore {

namespace {

// The scene's own colours, used until the named ones are set over them.
const gfx::DynamicColor kCardColor{gfx::Color::hex(0xFFFFFF), gfx::Color::hex(0x1C1C22)};
const gfx::DynamicColor kTitleColor{gfx::Color::hex(0x15151A), gfx::Color::hex(0xF4F4F6)};
const gfx::DynamicColor kTextColor{gfx::Color::hex(0x5C5C66), gfx::Color::hex(0xB4B4BE)};
const gfx::DynamicColor kMainColor{gfx::Color::hex(0x6C4DFF)};

// Gives null once the view is gone or was never set, so callers test the result before touching
// it.
template <class V> std::shared_ptr<V> locked(const std::weak_ptr<V>& weak) { return weak.lock(); }

// Zero lines means no limit, so long translated texts wrap. The wrap width is the screen less 96:
// 24 either side of the card and 24 either side of the column inside it. A screen 390 wide leaves
// 294, and the max keeps a very narrow one from giving a negative width.
std::shared_ptr<ui::Label> makeLabel(const std::string& identifier, double size, int weight,
                                     const gfx::DynamicColor& color) {
    auto label = ui::View::make<ui::Label>();
    label->setAccessibilityIdentifier(identifier);
    label->setFont(ui::systemFont(size, weight));
    label->setTextColor(color);
    label->setTextAlignment(gfx::TextAlignment::center);
    label->setNumberOfLines(0);
    label->setPreferredMaxLayoutWidth(std::max(0.0, ui::Screen::main().bounds().width() - 96));
    return label;
}

// The filled style marks the main action, and the outlined one the alternative. Only the height is
// fixed, at 52, so the corner radius of 26 gives fully round ends; change the two together.
std::shared_ptr<ui::Button> makeButton(const std::string& identifier, bool filled) {
    auto button = ui::View::make<ui::Button>();
    button->setAccessibilityIdentifier(identifier);
    button->titleLabel()->setFont(ui::systemFont(16, gfx::FontWeight::semibold));
    button->layer()->setCornerRadius(26);
    if (filled) {
        button->setBackgroundColor(kMainColor);
        button->setTitleColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    } else {
        button->setTitleColor(kTitleColor);
        button->layer()->setBorderWidth(1);
        button->layer()->setBorderColor(gfx::DynamicColor(gfx::Color::hex(0x9A9AA6, 0.3)));
    }
    QuorUtils::setSize(*button, QuorUtils::LayoutSize(std::nullopt, 52.0));
    return button;
}

// The dimmed backdrop with the centred card: the scene both screens share.
struct WarningScene {
    std::shared_ptr<ui::View> root;
    std::shared_ptr<ui::ImageView> imageView;
    std::shared_ptr<ui::Label> title, desc;
    std::shared_ptr<ui::Button> first, second;
};

// With withSecondButton false, the second button is never made and its pointer in the result stays
// null. The returned struct holds strong references, which keep the views alive until the caller
// hands the root to setView.
WarningScene makeScene(bool withSecondButton) {
    WarningScene s;
    s.root = ui::View::make();
    s.root->setBackgroundColor(gfx::DynamicColor(gfx::Color{0, 0, 0, 0.55}));

    auto card = ui::View::make();
    card->setAccessibilityIdentifier("warningCard");
    card->setBackgroundColor(kCardColor);
    card->layer()->setCornerRadius(24);
    card->setTranslatesAutoresizingMaskIntoConstraints(false);
    s.root->addSubview(card);
    ui::LayoutConstraint::activate({
        card->leadingAnchor().constraintEqualTo(s.root->leadingAnchor(), 24),
        s.root->trailingAnchor().constraintEqualTo(card->trailingAnchor(), 24),
        card->centerYAnchor().constraintEqualTo(s.root->centerYAnchor()),
    });

    s.imageView = ui::View::make<ui::ImageView>();
    s.imageView->setAccessibilityIdentifier("warningIcon");
    s.imageView->setContentMode(ui::ContentMode::scaleAspectFit);
    QuorUtils::setSize(*s.imageView, QuorUtils::LayoutSize(std::nullopt, 88.0));
    s.title = makeLabel("warningTitle", 20, gfx::FontWeight::semibold, kTitleColor);
    s.desc = makeLabel("warningText", 15, gfx::FontWeight::regular, kTextColor);
    s.first = makeButton("warningFirstButton", true);

    std::vector<std::shared_ptr<ui::View>> column{s.imageView, s.title, s.desc, s.first};
    if (withSecondButton) {
        s.second = makeButton("warningSecondButton", false);
        column.push_back(s.second);
    }
    auto stack = ui::StackView::make(column);
    stack->setAxis(ui::LayoutAxis::vertical);
    stack->setSpacing(12);
    // The gap under the description is twice the usual 12, which sets the text apart from the
    // buttons.
    stack->setCustomSpacing(24, s.desc);
    QuorUtils::addSubview(*card, stack, QuorUtils::LayoutEdgeInsets{28, 24, 24, 24});
    return s;
}

// Calls apply at once and only when the name resolves, so callers may capture their locals by
// reference, and an unknown name leaves the present colour in place.
void setIfNamed(const char* name, const std::function<void(const gfx::DynamicColor&)>& apply) {
    if (auto color = ui::namedColor(name))
        apply(*color);
}

} // namespace

// ---------------------------------------------------------------- QuorWarningVC

void QuorWarningVC::loadView() {
    // Both buttons are made here because the model is not read until viewDidLoad, which then hides
    // the ones that have no title.
    auto scene = makeScene(true);
    imgView = scene.imageView;
    lblTitle = scene.title;
    lblDesc = scene.desc;
    btnFirst = scene.first;
    btnSecond = scene.second;
    // The view tree owns the button and the button owns this closure, so a strong pointer to the
    // controller would form a cycle and keep the screen alive after it closes.
    std::weak_ptr<QuorWarningVC> weak = std::static_pointer_cast<QuorWarningVC>(sharedController());
    scene.first->addAction(ui::ControlEvent::touchUpInside, [weak](ui::Control& sender, unsigned) {
        if (auto self = weak.lock())
            self->btnFirstClicked(static_cast<ui::Button&>(sender));
    });
    scene.second->addAction(ui::ControlEvent::touchUpInside, [weak](ui::Control& sender, unsigned) {
        if (auto self = weak.lock())
            self->btnSecondClicked(static_cast<ui::Button&>(sender));
    });
    setView(scene.root);
}

void QuorWarningVC::viewDidLoad() {
    VestiroBaseVC::viewDidLoad();
    // Data of another type, or none, ends the setup here: the id stays unset, nothing is hidden
    // and setupUI does not run, so the scene keeps its own colours.
    auto model = std::dynamic_pointer_cast<QuorWarningModelData>(data);
    if (!model)
        return;
    // Kept in the view model because viewDidAppear, both tap handlers and keyPressed read the id
    // from there and not from the model.
    viewModel()->warningId = model->warningId;
    if (auto label = locked(lblTitle)) {
        label->setText(model->title);
        label->setHidden(!model->title);
    }
    if (auto view = locked(imgView)) {
        view->setHidden(!model->image);
        if (model->image)
            view->setImage(*model->image);
    }
    if (auto label = locked(lblDesc)) {
        label->setHidden(!model->text);
        label->setText(model->text);
    }
    if (auto button = locked(btnFirst)) {
        button->setHidden(!model->btn1Title);
        button->setTitle(model->btn1Title);
    }
    if (auto button = locked(btnSecond)) {
        button->setHidden(!model->btn2Title);
        button->setTitle(model->btn2Title);
    }
    setupUI();
}

void QuorWarningVC::setupUI() {
    auto title = locked(lblTitle);
    auto desc = locked(lblDesc);
    auto first = locked(btnFirst);
    auto second = locked(btnSecond);
    setIfNamed("VestiroAppTitle1", [&](const gfx::DynamicColor& c) {
        if (title)
            title->setTextColor(c);
        if (second)
            second->setTitleColor(c);
    });
    setIfNamed("VestiroAppText1", [&](const gfx::DynamicColor& c) {
        if (desc)
            desc->setTextColor(c);
    });
    setIfNamed("VestiroMainColor", [&](const gfx::DynamicColor& c) {
        if (first)
            first->setBackgroundColor(c);
    });
    if (second) {
        // The border takes the title colour at 0.3 alpha, worked out separately for the light and
        // dark variants. One of the two branches always runs, so the border set in makeButton
        // lasts only if setupUI is not reached.
        auto border = ui::namedColor("VestiroAppTitle1");
        second->layer()->setBorderColor(border ? gfx::DynamicColor(border->light.withAlpha(0.3), border->dark.withAlpha(0.3))
                                               : gfx::DynamicColor(gfx::Color::white(2.0 / 3.0)));
    }
}

void QuorWarningVC::viewDidAppear(bool animated) {
    VestiroBaseVC::viewDidAppear(animated);
    // Logged on every appearance, not once per screen; a warning without an id logs nothing.
    if (const auto& id = viewModel()->warningId)
        VestiroEventsKeeper::shared().logEvent(EventName::alertSeen, EventParameters{{"warningId", *id}});
}

void QuorWarningVC::btnFirstClicked(ui::Button&) {
    auto id = viewModel()->warningId;
    // A forced update tells the delegate but is not dismissed, so the user can't tap past it. An
    // unset id compares unequal to the literal and takes the ordinary path below.
    if (id == "forceUpdate") {
        if (auto target = delegate.lock())
            target->firstButtonClicked(id);
        return;
    }
    auto self = std::static_pointer_cast<QuorWarningVC>(sharedController());
    // The closure holds the controller strongly so that it and its delegate reference are still
    // there when the closure runs. The delegate is locked only then, so one that has gone in the
    // meantime is skipped.
    ui::dismiss(self, true, [self, id] {
        if (auto target = self->delegate.lock())
            target->firstButtonClicked(id);
    });
}

void QuorWarningVC::btnSecondClicked(ui::Button&) {
    auto id = viewModel()->warningId;
    auto self = std::static_pointer_cast<QuorWarningVC>(sharedController());
    ui::dismiss(self, true, [self, id] {
        auto target = self->delegate.lock();
        // The screen is dismissed whatever the delegate supports; one that leaves
        // implementsSecondButtonClicked at its default of false just doesn't hear of the tap.
        if (target && target->implementsSecondButtonClicked())
            target->secondButtonClicked(id);
    });
}

bool QuorWarningVC::keyPressed(ui::KeyCode key) {
    if (key != ui::KeyCode::escape)
        return VestiroBaseVC::keyPressed(key);
    // Must come before the button checks: otherwise Escape would reach btnSecondClicked, which
    // dismisses without looking at the id. Returning true here uses up the key with no action.
    if (viewModel()->warningId == "forceUpdate")
        return true;
    auto second = locked(btnSecond);
    // Being hidden is how viewDidLoad marks a button without a title, so this test picks the
    // answer that the user can actually see.
    if (second && !second->isHidden()) {
        btnSecondClicked(*second);
        return true;
    }
    auto first = locked(btnFirst);
    if (first && !first->isHidden()) {
        btnFirstClicked(*first);
        return true;
    }
    return VestiroBaseVC::keyPressed(key);
}

// ---------------------------------------------------------------- QWForceUpdateVC

void QWForceUpdateVC::loadView() {
    // There is no second button and no model on this screen; its texts come from the core's table
    // and its icon is set in setupUI.
    auto scene = makeScene(false);
    imgView = scene.imageView;
    lblTitle = scene.title;
    lblDesc = scene.desc;
    btnFirst = scene.first;
    // The scene's own texts.
    scene.root->setAccessibilityIdentifier("forceUpdateScreen");
    scene.title->setText(coreLocalized("forceUpdate.Title"));
    scene.desc->setText(withProductTitle(coreLocalized("forceUpdate.Description")));
    scene.first->setTitle(coreLocalized("forceUpdate.Btn.Title"));
    std::weak_ptr<QWForceUpdateVC> weak = std::static_pointer_cast<QWForceUpdateVC>(sharedController());
    scene.first->addAction(ui::ControlEvent::touchUpInside, [weak](ui::Control& sender, unsigned) {
        if (auto self = weak.lock())
            self->btnFirstClicked(static_cast<ui::Button&>(sender));
    });
    setView(scene.root);
}

void QWForceUpdateVC::viewDidLoad() {
    VestiroBaseVC::viewDidLoad();
    // Stays up whatever is pressed, Escape included.
    popoverPresentationController()->isModalInPresentation = true;
    setupUI();
}

void QWForceUpdateVC::setupUI() {
    // Replaces the see-through backdrop of the shared scene with the page colour, when that name
    // is defined.
    setIfNamed("VestiroPageBg", [&](const gfx::DynamicColor& c) { view()->setBackgroundColor(c); });
    if (auto view = locked(imgView)) {
        if (auto icon = image(QuorWarning::forceUpdate))
            view->setImage(*icon);
    }
    setIfNamed("VestiroAppTitle1", [&](const gfx::DynamicColor& c) {
        if (auto label = locked(lblTitle))
            label->setTextColor(c);
    });
    setIfNamed("VestiroAppText1", [&](const gfx::DynamicColor& c) {
        if (auto label = locked(lblDesc))
            label->setTextColor(c);
    });
    setIfNamed("VestiroMainColor", [&](const gfx::DynamicColor& c) {
        if (auto button = locked(btnFirst))
            button->setBackgroundColor(c);
    });
}

void QWForceUpdateVC::viewDidAppear(bool animated) {
    VestiroBaseVC::viewDidAppear(animated);
    // Uses the same id as the general screen's forceUpdate warning, so both are logged alike.
    VestiroEventsKeeper::shared().logEvent(EventName::alertSeen, EventParameters{{"warningId", "forceUpdate"}});
}

// Does not dismiss: closing the screen, if it is to close at all, is left to others.
void QWForceUpdateVC::btnFirstClicked(ui::Button&) {
    if (auto target = delegate.lock())
        target->forceUpdateRequested();
}

// Each factory call makes a new controller, so no state carries over from one warning to the next.
void registerWarningStoryboard() {
    ui::Storyboard::registerScene("QuorWarning", "QuorWarningVC", [] { return std::make_shared<QuorWarningVC>(); });
    ui::Storyboard::registerScene("QuorWarning", "QWForceUpdateVC", [] { return std::make_shared<QWForceUpdateVC>(); });
}

} // namespace QuorVestiroCore
