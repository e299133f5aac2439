/*
 * Shows a three-step intro on one screen: a picture, a title, a description, a Continue button and
 * page indicators. The step models are built up front from one of two content sets, picked by the
 * remote onboarding type. The page control's current page is the state the rest follows: Continue
 * logs the page, moves it on, and then the indicators, texts, picture and colours are redrawn from
 * it. Continue on the last step, or the close button at any time, dismisses the screen. The
 * gradients are plain layers, sized in the layout pass.
 */
#include "Pictora/Onboarding/OnboardingSuperAlfaVC.hpp"

#include "Pictora/Shell/Base/BaseButton.hpp"
#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/Launch/LaunchEnvironment.hpp"
#include "Pictora/Shell/RemoteConfigHelper.hpp"
#include "Pictora/Views/ViewExtensions.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "ui/Layer.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Screen.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/PageControl.hpp"

#include <algorithm>
#include <array>

namespace Pictora {

namespace {

// Sizes both content sets, limits the clamp in content and marks the last step in logPageChange
// and btnContinueClicked. When raising it, add a row to both sets: a missing row still compiles
// and leaves null pointers.
constexpr int kStepCount = 3;
// One indicator more than there are steps; the last is never reached.
constexpr int kPageCount = 4;

// The title and description are keys for ui::localized, and the image is an asset name.
struct StepContent {
    const char* title;
    const char* description;
    const char* image;
};

// A row's position is its page. The colours are picked by position too, in titleColorOf and
// gradientOf, so both sets share them and reordering rows changes which colours a text gets.
constexpr std::array<StepContent, kStepCount> kAgingAndGenderSet{{
    {"Welcome", "Pictora is your new everyday photo app", "onb-alfa-welcome-v2"},
    {"Aging Filters", "Meet your future self with just one-tap", "onb-alfa-age-v2"},
    {"Gender Swap", "See what you'd look like as a different gender", "onb-alfa-gender-v2"},
}};

constexpr std::array<StepContent, kStepCount> kBeautyAndCartoonSet{{
    {"Welcome", "Pictora is your new everyday photo app", "side1"},
    {"Natural Beauty Look", "Highlight your natural beauty with the help of our beauty filters", "side2"},
    {"Cartoon Filters", "Turn yourself into cartoon character in one tap", "side3"},
}};

// Any type other than the aging and gender one falls to the beauty set. The index is clamped to 0
// to 2, so -1 gives the first row and 5 the last, and at() cannot throw. The reference points into
// a constant array and stays valid for the whole run.
const StepContent& content(int index, std::int64_t onboardingType) {
    const auto& set =
        onboardingType == kIntroAgingAndGenderOnboardingType ? kAgingAndGenderSet : kBeautyAndCartoonSet;
    return set.at(static_cast<std::size_t>(std::clamp(index, 0, kStepCount - 1)));
}

gfx::Color titleColorOf(int index) {
    switch (index) {
    case 1:
        return colorWithHex("#CDDC69");
    case 2:
        return colorWithHex("#65D4E0");
    default:
        return gfx::Color::whiteColor();
    }
}

// The left and right colours of the Continue button. Two equal whites make the first step's button
// look plain while it uses the same gradient code as the others.
std::pair<gfx::Color, gfx::Color> gradientOf(int index) {
    switch (index) {
    case 1:
        return {colorWithHex("#DADC69"), colorWithHex("#FF92D3")};
    case 2:
        return {colorWithHex("#65D4E0"), colorWithHex("#B79EFF")};
    default:
        return {gfx::Color::whiteColor(), gfx::Color::whiteColor()};
    }
}

std::shared_ptr<ui::Label> makeLabel(const char* font, double size, const char* identifier) {
    auto label = ui::View::make<ui::Label>();
    label->setFont(ui::fontNamed(font, size));
    label->setTextColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    label->setNumberOfLines(0);
    label->setAccessibilityIdentifier(identifier);
    // The 48 is the 24-point margin on both sides that loadView's constraints use: a screen 390
    // wide lets the text wrap at 342. Change the two together. The floor of 0 keeps a very narrow
    // screen from giving a negative width.
    label->setPreferredMaxLayoutWidth(std::max(0.0, ui::Screen::main().bounds().width() - 48));
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    return label;
}

bool startupOperationsCompleted() {
    const auto& completed = LaunchEnvironment::current().isStartupOperationsCompleted;
    return completed && completed();
}

} // namespace

// ---------------------------------------------------------------- models

OnboardingSuperAlfaStepVM::OnboardingSuperAlfaStepVM(int index)
    : titleColor(titleColorOf(index)), buttonGradientColors(gradientOf(index)), index(index) {
    // Read while the model is built, so a type that arrives later does not alter an intro already
    // made.
    const auto type = RemoteConfigHelper::shared().onboardingType;
    const auto& shown = content(index, type);
    titleText = ui::localized(shown.title);
    descriptionText = ui::localized(shown.description);
    backgroundImage = ui::Image::named(shown.image);
}

// Takes the type as an argument rather than from the remote config, so a picture's name can be had
// for either set without building a model.
std::string OnboardingSuperAlfaStepVM::imageName(int index, std::int64_t onboardingType) {
    return content(index, onboardingType).image;
}

OnboardingSuperAlfaVM::OnboardingSuperAlfaVM() {
    // The position in stepModels equals the page number, which updateStep and updateButtonStyle
    // rely on when they index it.
    for (int index = 0; index < kStepCount; ++index)
        stepModels.push_back(std::make_shared<OnboardingSuperAlfaStepVM>(index));
}

void OnboardingSuperAlfaVM::logFirstPageView() {
    EventsModule::shared().log(
        EventName::onbView,
        Parameters{{"page", 1}, {"is_config_operations_completed", startupOperationsCompleted()}}, 0, true);
}

// Takes the zero-based page being left. "onbNext" reports it as it is, while "onbView" counts from
// 1 and names the page coming up: leaving page 0 logs next 0 and view 2, leaving page 1 logs next
// 1 and view 3. Leaving page 2 logs no view, as no step follows.
void OnboardingSuperAlfaVM::logPageChange(int page) {
    auto& events = EventsModule::shared();
    events.log(EventName::onbNext, Parameters{{"page", page}}, 0, true);
    if (page < kStepCount - 1)
        events.log(EventName::onbView, Parameters{{"page", page + 2}}, 0, true);
}

// ---------------------------------------------------------------- screen

void OnboardingSuperAlfaVC::loadView() {
    // Comes first because the root view is fetched and filled right after it.
    ui::ViewController::loadView();
    const auto& root = view();
    root->setBackgroundColor(gfx::DynamicColor(gfx::Color::black()));
    // White texts over a darkened picture whatever the theme.
    setOverrideUserInterfaceStyle(ui::UserInterfaceStyle::dark);

    imgView = ui::View::make<ui::ImageView>();
    imgView->setAccessibilityIdentifier("introPicture");
    QuorUtils::addSubview(*root, imgView, QuorUtils::LayoutEdgeInsets::zero());

    gradientView = ui::View::make();
    // The gradient covers the lower half of the screen and is there for looks, so it takes no
    // touches.
    gradientView->setUserInteractionEnabled(false);
    gradientView->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(gradientView);

    lblTitle = makeLabel("Prompt-Medium", 32, "introTitle");
    lblSubtitle = makeLabel("Prompt-Regular", 17, "introDescription");
    pageControl = ui::View::make<ui::PageControl>();
    pageControl->setAccessibilityIdentifier("introPages");
    pageControl->setTranslatesAutoresizingMaskIntoConstraints(false);
    btnContinue = ui::View::make<BaseButton>(ui::ButtonType::custom);
    btnContinue->setAccessibilityIdentifier("introContinue");
    btnContinue->titleLabel()->setFont(ui::fontNamed("Prompt-Medium", 18));
    btnContinue->layer()->setCornerRadius(16);
    btnContinue->setClipsToBounds(true);
    btnContinue->setTranslatesAutoresizingMaskIntoConstraints(false);
    closeBtn = ui::View::make<ui::Button>(ui::ButtonType::system);
    // Without the asset the button simply has no picture and still closes the screen. Template
    // rendering makes the cross take the white tint set below.
    if (auto cross = ui::Image::named("onb-close"))
        closeBtn->setImage(cross->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate));
    closeBtn->setTintColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    closeBtn->setAccessibilityIdentifier("introClose");
    closeBtn->setTranslatesAutoresizingMaskIntoConstraints(false);
    // Added after the picture and the gradient so that they are drawn on top of both.
    for (const auto& part : std::initializer_list<std::shared_ptr<ui::View>>{
             lblTitle, lblSubtitle, pageControl, btnContinue, closeBtn})
        root->addSubview(part);

    // The texts are laid out from the bottom up: the button sits 24 above the safe area and is 56
    // high, and the description ends 32 above it, so 112 above the safe bottom. The title has no
    // top constraint, so longer texts push it upwards instead of moving the button.
    const auto safe = root->safeAreaLayoutGuide();
    btnContinueTrailingConstraint =
        root->trailingAnchor().constraintEqualTo(btnContinue->trailingAnchor(), 24);
    ui::LayoutConstraint::activate({
        gradientView->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
        gradientView->trailingAnchor().constraintEqualTo(root->trailingAnchor()),
        gradientView->bottomAnchor().constraintEqualTo(root->bottomAnchor()),
        gradientView->heightAnchor().constraintEqualTo(root->heightAnchor(), 0.5),
        closeBtn->topAnchor().constraintEqualTo(safe->topAnchor(), 8),
        root->trailingAnchor().constraintEqualTo(closeBtn->trailingAnchor(), 12),
        closeBtn->widthAnchor().constraintEqualToConstant(44),
        closeBtn->heightAnchor().constraintEqualToConstant(44),
        lblTitle->leadingAnchor().constraintEqualTo(root->leadingAnchor(), 24),
        root->trailingAnchor().constraintEqualTo(lblTitle->trailingAnchor(), 24),
        lblSubtitle->topAnchor().constraintEqualTo(lblTitle->bottomAnchor(), 8),
        lblSubtitle->leadingAnchor().constraintEqualTo(root->leadingAnchor(), 24),
        root->trailingAnchor().constraintEqualTo(lblSubtitle->trailingAnchor(), 24),
        btnContinue->topAnchor().constraintEqualTo(lblSubtitle->bottomAnchor(), 32),
        btnContinueTrailingConstraint,
        btnContinue->widthAnchor().constraintEqualToConstant(168),
        btnContinue->heightAnchor().constraintEqualToConstant(56),
        safe->bottomAnchor().constraintEqualTo(btnContinue->bottomAnchor(), 24),
        pageControl->leadingAnchor().constraintEqualTo(root->leadingAnchor(), 16),
        pageControl->centerYAnchor().constraintEqualTo(btnContinue->centerYAnchor()),
    });

    // The buttons belong to this controller and keep their handlers, so a strong pointer here
    // would form a cycle and the screen would never be freed.
    auto weak = std::weak_ptr<OnboardingSuperAlfaVC>(
        std::static_pointer_cast<OnboardingSuperAlfaVC>(sharedController()));
    btnContinue->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto self = weak.lock())
            self->btnContinueClicked();
    });
    closeBtn->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto self = weak.lock())
            self->btnCloseTapped();
    });
}

void OnboardingSuperAlfaVC::viewDidLoad() {
    BaseVC::viewDidLoad();
    if (auto* navigation = navigationController())
        navigation->setNavigationBarHidden(true, false);
    // The order matters: setupUI sets the number of pages, which drawPageIndicators loops over,
    // and updateStep fills in the first step.
    setupUI();
    updateStep();
    drawPageIndicators();
    EventsModule::shared().log(EventName::onbStart, std::nullopt, 0, true);
}

void OnboardingSuperAlfaVC::viewWillAppear(bool animated) {
    BaseVC::viewWillAppear(animated);
    // Repeated on each appearance, since another screen on the same navigation controller may have
    // shown the bar in between.
    if (auto* navigation = navigationController())
        navigation->setNavigationBarHidden(true, false);
}

void OnboardingSuperAlfaVC::viewDidAppear(bool animated) {
    BaseVC::viewDidAppear(animated);
    viewModel()->logFirstPageView();
}

void OnboardingSuperAlfaVC::viewDidLayoutSubviews() {
    BaseVC::viewDidLayoutSubviews();
    // The gradient layers do not follow their views by themselves, so they are resized here after
    // each layout pass. Both are still null if a pass runs before viewDidLoad has made them.
    if (continueButtonGradient)
        continueButtonGradient->setFrame(btnContinue->bounds());
    if (backgroundGradient)
        backgroundGradient->setFrame(gradientView->bounds());
}

void OnboardingSuperAlfaVC::setupUI() {
    backgroundGradient = ui::GradientLayer::make();
    // Runs from clear at the top to black at the bottom, which darkens the picture behind the
    // white texts.
    backgroundGradient->setColors({gfx::Color::clear(), gfx::Color::black()});
    backgroundGradient->setStartPoint({0, 0});
    backgroundGradient->setEndPoint({0, 1});
    backgroundGradient->setCornerRadius(0);
    backgroundGradient->setFrame(gradientView->bounds());
    gradientView->layer()->insertSublayer(backgroundGradient, std::size_t{0});
    imgView->setContentMode(ui::ContentMode::scaleAspectFill);
    imgView->setClipsToBounds(true);
    // Pages change through Continue alone, so that each change is logged and redrawn.
    pageControl->setUserInteractionEnabled(false);
    btnContinue->setTitle(ui::localized("onboarding_next_button"));
    btnContinue->setTitleColor(gfx::DynamicColor(gfx::Color::black()));
    lblSubtitle->setTextColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    pageControl->setNumberOfPages(kPageCount);
    if (isRightToLeftLanguage()) {
        lblTitle->setTextAlignment(gfx::TextAlignment::right);
        lblSubtitle->setTextAlignment(gfx::TextAlignment::right);
    }
}

void OnboardingSuperAlfaVC::updateStep() {
    const int page = pageControl->currentPage();
    const auto& steps = viewModel()->stepModels;
    // A page without a step model, such as index 3 of the four indicators, leaves the texts,
    // picture and colours as they are.
    if (page < 0 || page >= static_cast<int>(steps.size()))
        return;
    const auto& step = *steps[static_cast<std::size_t>(page)];
    lblTitle->setText(step.titleText);
    lblSubtitle->setText(step.descriptionText);
    // The closure holds its own copies of the image view pointer and the picture, so it does not
    // depend on this controller or the step model. A missing asset shows as an empty image rather
    // than the previous step's picture.
    ui::View::transition(imgView, 0.2, ui::AnimationOptions::transitionCrossDissolve,
                         [image = imgView, picture = step.backgroundImage] {
                             image->setImage(picture.value_or(ui::Image{}));
                         });
    updateButtonStyle();
}

void OnboardingSuperAlfaVC::updateButtonStyle() {
    const int page = pageControl->currentPage();
    const auto& steps = viewModel()->stepModels;
    if (page < 0 || page >= static_cast<int>(steps.size()))
        return;
    const auto& step = *steps[static_cast<std::size_t>(page)];
    // The old layer has to come off first, or one more gradient would pile up under the title with
    // each step.
    if (continueButtonGradient)
        continueButtonGradient->removeFromSuperlayer();
    continueButtonGradient = ui::GradientLayer::make();
    continueButtonGradient->setColors({step.buttonGradientColors.first, step.buttonGradientColors.second});
    continueButtonGradient->setStartPoint({0, 0});
    continueButtonGradient->setEndPoint({1, 0});
    continueButtonGradient->setCornerRadius(0);
    // Left empty here; the setNeedsLayout below asks for a layout pass, and viewDidLayoutSubviews
    // then gives the layer the button's real bounds.
    continueButtonGradient->setFrame({});
    // Index 0 puts the gradient beneath the button's other layers, so it does not cover the title.
    btnContinue->layer()->insertSublayer(continueButtonGradient, std::size_t{0});
    lblTitle->setTextColor(gfx::DynamicColor(step.titleColor));
    btnContinue->setTitleColor(gfx::DynamicColor(gfx::Color::black()));
    view()->setNeedsLayout();
}

void OnboardingSuperAlfaVC::drawPageIndicators() {
    const auto line = ui::Image::named("onb_line");
    const auto dot = ui::Image::named("onb_dot");
    // Every indicator is set anew, which also turns the line of the page just left back into a
    // dot.
    for (int page = 0; page < pageControl->numberOfPages(); ++page)
        pageControl->setIndicatorImage(page == pageControl->currentPage() ? line : dot, page);
    pageControl->setPageIndicatorTintColor(gfx::DynamicColor(gfx::Color::white(2.0 / 3.0)));
}

void OnboardingSuperAlfaVC::btnContinueClicked() {
    // Read before the page moves, because both the log and the test for the last step concern the
    // page being left.
    const int page = pageControl->currentPage();
    viewModel()->logPageChange(page);
    if (page == kStepCount - 1)
        ui::dismiss(sharedController(), false);
    // Has to come before the two redraws, as both read the current page from the control.
    pageControl->setCurrentPage(page + 1);
    drawPageIndicators();
    updateStep();
}

void OnboardingSuperAlfaVC::btnCloseTapped() {
    // Works from any step and, unlike Continue, logs no event of its own.
    ui::dismiss(sharedController(), false);
}

} // namespace Pictora
