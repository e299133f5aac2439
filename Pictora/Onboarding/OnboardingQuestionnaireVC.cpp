/*
 * Builds the onboarding question flow in code: a welcome screen, then gender, age, interest and
 * frequency, pushed one after another on the navigation stack. The four question screens share a
 * template base that lays out the rows, clears their highlight on appearing and locks the view
 * while a step is under way. Answers travel forward in a record set as the next screen's data
 * before the push; viewDidLoad copies it into that screen's view model, so the last one holds the
 * earlier answers. In each screen loadView must run before setupUI, which fills in views made
 * there.
 */
#include "Pictora/Onboarding/OnboardingQuestionnaireVC.hpp"

#include "Pictora/Onboarding/QuestionnaireLoadingView.hpp"
#include "Pictora/Onboarding/QuestionnaireViews.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/ScreenCoordinator.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "Pictora/Views/ViewExtensions.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "ui/Layer.hpp"
#include "ui/LayoutConstraint.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Resources.hpp"
#include "ui/Screen.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/StackView.hpp"

#include <algorithm>

namespace Pictora {

namespace {

// Applied on both the leading and trailing side, so text widths below subtract it twice: a 390
// point wide screen leaves 390 - 2 * 24 = 342.
constexpr double kSideMargin = 24;
constexpr double kRowHeight = 56;
constexpr double kButtonHeight = 56;

// Handlers capture this weak pointer because the screen owns the buttons and rows that store them;
// a strong capture would form a cycle and keep the screen alive. The cast is unchecked, so Screen
// must be the controller's real class or a base of it.
template <class Screen> std::weak_ptr<Screen> weakSelf(Screen& screen) {
    return std::static_pointer_cast<Screen>(screen.sharedController());
}

// Text is white at the given alpha, and zero lines means no limit, so long translations wrap
// instead of being cut. Autoresizing translation is off because callers place the label with
// constraints, which would otherwise conflict with the generated ones.
std::shared_ptr<ui::Label> makeLabel(const char* font, double size, double alpha) {
    auto label = ui::View::make<ui::Label>();
    label->setFont(ui::fontNamed(font, size));
    label->setTextColor(gfx::DynamicColor(gfx::Color::whiteColor().withAlpha(alpha)));
    label->setNumberOfLines(0);
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    return label;
}

// Fixes the height but neither position nor title; the caller must add the button to a view and
// pin its sides and bottom. Clipping makes the content follow the rounded corners.
std::shared_ptr<CTAButton> makeCTAButton() {
    auto button = ui::View::make<CTAButton>();
    button->titleLabel()->setFont(ui::fontNamed("Prompt-Medium", 18));
    button->layer()->setCornerRadius(16);
    button->setClipsToBounds(true);
    button->setTranslatesAutoresizingMaskIntoConstraints(false);
    button->heightAnchor().constraintEqualToConstant(kButtonHeight)->setActive(true);
    return button;
}

// The record a screen hands the next one, when `data` holds it.
template <class Record> std::shared_ptr<Record> handed(const std::shared_ptr<ViewModelData>& data) {
    // Yields null both for missing data and for a record of another type; callers then leave their
    // view model's earlier answers untouched.
    return std::dynamic_pointer_cast<Record>(data);
}

} // namespace

// One engine is seeded on first use and then shared, so successive screens continue a single
// random sequence. It has no lock around its draws, so callers should stay on one thread.
std::mt19937_64& questionnaireRandomEngine() {
    static std::mt19937_64 engine{std::random_device{}()};
    return engine;
}

// Shuffles a copy of the declared cases with Fisher-Yates, which makes every order equally likely.
// Taking the engine as a parameter lets a caller pass a fixed seed and get a repeatable order.
std::vector<QuestionnaireFeature> interestDisplayOrder(std::mt19937_64& engine) {
    const auto& all = QuestionnaireCases<QuestionnaireFeature>::all;
    std::vector<QuestionnaireFeature> order(all.begin(), all.end());
    // The unshuffled part is the first i entries. With four entries, i = 4 picks from 0 to 3 and
    // swaps into slot 3, then i = 3 fills slot 2 and i = 2 fills slot 1; slot 0 is what remains.
    // The bounds of the distribution are inclusive, hence i - 1. Stopping at i > 1 also leaves an
    // empty or single-entry list alone.
    for (std::size_t i = order.size(); i > 1; --i) {
        std::uniform_int_distribution<std::size_t> pick(0, i - 1);
        std::swap(order[i - 1], order[pick(engine)]);
    }
    return order;
}

// Gives either the declared order or its exact reverse, with equal chance. Unlike the interest
// answers these are not shuffled, so neighbouring frequencies stay next to each other.
std::vector<QuestionnaireFrequency> frequencyDisplayOrder(std::mt19937_64& engine) {
    const auto& all = QuestionnaireCases<QuestionnaireFrequency>::all;
    std::vector<QuestionnaireFrequency> order(all.begin(), all.end());
    if (std::bernoulli_distribution(0.5)(engine))
        std::reverse(order.begin(), order.end());
    return order;
}

// ---------------------------------------------------------------- welcome

void OnboardingQuestionnaireWelcomeVC::loadView() {
    // Creates the root view through the toolkit's base class; view() is used right after it.
    // Subviews are then added back to front: picture, gradient, and last the texts and button,
    // which must stay readable on top.
    ui::ViewController::loadView();
    const auto& root = view();
    root->setBackgroundColor(gfx::DynamicColor(gfx::Color::black()));

    imgView = ui::View::make<ui::ImageView>();
    if (auto picture = ui::Image::named("onb-questionnaire-welcome"))
        imgView->setImage(*picture);
    imgView->setAccessibilityIdentifier("welcomePicture");
    QuorUtils::addSubview(*root, imgView, QuorUtils::LayoutEdgeInsets::zero());

    gradientView = ui::View::make();
    // The gradient is decoration, so touches are not meant to land on it.
    gradientView->setUserInteractionEnabled(false);
    gradientView->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(gradientView);

    lblTitle = makeLabel("Prompt-Medium", 34, 1);
    lblTitle->setAccessibilityIdentifier("welcomeTitle");
    lblSubtitle = makeLabel("Prompt-Regular", 17, 1);
    lblSubtitle->setAccessibilityIdentifier("welcomeSubtitle");
    btnContinue = makeCTAButton();
    btnContinue->setAccessibilityIdentifier("welcomeContinue");
    for (const auto& part :
         {std::static_pointer_cast<ui::View>(lblTitle), std::static_pointer_cast<ui::View>(lblSubtitle),
          std::static_pointer_cast<ui::View>(btnContinue)})
        root->addSubview(part);
    // The layout hangs from the bottom: the button sits 24 above the safe area, the subtitle 32
    // above the button and the title 8 above the subtitle. Nothing pins the title's top, so longer
    // text grows upwards over the picture.
    const auto safe = root->safeAreaLayoutGuide();
    // Activated after the subviews are in the root, because a constraint needs its two views to
    // share an ancestor. Trailing constraints start from the root so that their constants stay
    // positive.
    ui::LayoutConstraint::activate({
        gradientView->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
        gradientView->trailingAnchor().constraintEqualTo(root->trailingAnchor()),
        gradientView->bottomAnchor().constraintEqualTo(root->bottomAnchor()),
        gradientView->heightAnchor().constraintEqualTo(root->heightAnchor(), 0.55),
        lblTitle->leadingAnchor().constraintEqualTo(root->leadingAnchor(), kSideMargin),
        root->trailingAnchor().constraintEqualTo(lblTitle->trailingAnchor(), kSideMargin),
        lblSubtitle->topAnchor().constraintEqualTo(lblTitle->bottomAnchor(), 8),
        lblSubtitle->leadingAnchor().constraintEqualTo(root->leadingAnchor(), kSideMargin),
        root->trailingAnchor().constraintEqualTo(lblSubtitle->trailingAnchor(), kSideMargin),
        btnContinue->topAnchor().constraintEqualTo(lblSubtitle->bottomAnchor(), 32),
        btnContinue->leadingAnchor().constraintEqualTo(root->leadingAnchor(), kSideMargin),
        root->trailingAnchor().constraintEqualTo(btnContinue->trailingAnchor(), kSideMargin),
        safe->bottomAnchor().constraintEqualTo(btnContinue->bottomAnchor(), 24),
    });
    // Wrapping labels need a width to work out their height. It comes from the screen because the
    // root view may not have its final size during loadView; a result of zero leaves the labels'
    // own setting alone.
    const double textWidth = std::max(0.0, ui::Screen::main().bounds().width() - 2 * kSideMargin);
    if (textWidth > 0) {
        lblTitle->setPreferredMaxLayoutWidth(textWidth);
        lblSubtitle->setPreferredMaxLayoutWidth(textWidth);
    }
    std::weak_ptr<OnboardingQuestionnaireWelcomeVC> weak = weakSelf(*this);
    btnContinue->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto self = weak.lock())
            self->btnContinueClicked();
    });
}

// By now loadView has made the views that setupUI styles. The start event is logged here rather
// than on appearing, so it goes out once for each loaded screen.
void OnboardingQuestionnaireWelcomeVC::viewDidLoad() {
    BaseVC::viewDidLoad();
    setupUI();
    EventsModule::shared().log(EventName::onbStart, std::nullopt, 0, true);
}

void OnboardingQuestionnaireWelcomeVC::setupUI() {
    setOverrideUserInterfaceStyle(ui::UserInterfaceStyle::dark);
    // Runs from clear at the top to black at the bottom, darkening the lower part of the picture
    // behind the white text.
    backgroundGradient = ui::GradientLayer::make();
    backgroundGradient->setColors({gfx::Color::clear(), gfx::Color::black()});
    backgroundGradient->setStartPoint({0, 0});
    backgroundGradient->setEndPoint({0, 1});
    backgroundGradient->setCornerRadius(0);
    // The bounds may still be empty at this point; viewDidLayoutSubviews sets the frame again once
    // constraints are resolved.
    backgroundGradient->setFrame(gradientView->bounds());
    // Index 0 puts the gradient beneath any other sublayer of its view.
    gradientView->layer()->insertSublayer(backgroundGradient, std::size_t{0});
    imgView->setContentMode(ui::ContentMode::scaleAspectFill);
    imgView->setClipsToBounds(true);
    btnContinue->setTitle(ui::localized("onboarding_next_button"));
    btnContinue->setTitleColor(gfx::DynamicColor(colorWithHex("#15151A")));
    btnContinue->setUserInteractionEnabled(true);
    lblSubtitle->setTextColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    // Right-to-left languages get explicit right alignment; otherwise the labels keep their
    // default.
    if (isRightToLeftLanguage()) {
        lblTitle->setTextAlignment(gfx::TextAlignment::right);
        lblSubtitle->setTextAlignment(gfx::TextAlignment::right);
    }
    lblTitle->setText(ui::localized("Welcome"));
    lblSubtitle->setText(ui::localized("Pictora is your new everyday photo app"));
}

void OnboardingQuestionnaireWelcomeVC::viewDidAppear(bool animated) {
    BaseVC::viewDidAppear(animated);
    viewModel()->screenDidAppear();
}

// A plain layer is not sized by constraints, so it must be fitted to its view after each layout
// pass. The check covers a pass that comes before setupUI has created the layer.
void OnboardingQuestionnaireWelcomeVC::viewDidLayoutSubviews() {
    BaseVC::viewDidLayoutSubviews();
    if (backgroundGradient)
        backgroundGradient->setFrame(gradientView->bounds());
}

// Touches are switched off before the push so that a second tap during the animation cannot push a
// second gender screen.
void OnboardingQuestionnaireWelcomeVC::btnContinueClicked() {
    EventsModule::shared().log(EventName::onbNext, std::nullopt, 0, true);
    view()->setUserInteractionEnabled(false);
    auto gender = Storyboard::onboardingQuestionnaire().instantiate<OnboardingQuestionnaireGenderVC>();
    if (auto* navigation = navigationController())
        navigation->pushViewController(gender, true);
}

// ---------------------------------------------------------------- question screens

template <class VM> void QuestionnaireQuestionVC<VM>::viewWillAppear(bool animated) {
    // Also runs when the user comes back from a later question. The highlight of the earlier
    // choice is cleared, and the lock taken by beginStep is released if unlocksOnAppear allows it;
    // otherwise a screen returned to would ignore touches.
    BaseVC<VM>::viewWillAppear(animated);
    if (auto* navigation = this->navigationController())
        navigation->setNavigationBarHidden(true, false);
    for (const auto& row : optionViews)
        row->setSelectedLook(false);
    if (unlocksOnAppear())
        this->view()->setUserInteractionEnabled(true);
}

// Called from a subclass's loadView in place of the base call, since it creates the root view
// itself. A null subtitle or finish button leaves that part out, and withBack = false leaves
// backButton unset. Subviews are added as they are made, while their constraints are gathered and
// activated together at the end.
template <class VM>
void QuestionnaireQuestionVC<VM>::buildQuestionLayout(std::size_t rows, bool withBack,
                                                      const std::shared_ptr<ui::Label>& subtitle,
                                                      const std::shared_ptr<CTAButton>& finish) {
    ui::ViewController::loadView();
    const auto& root = this->view();
    const auto safe = root->safeAreaLayoutGuide();
    const double textWidth = std::max(0.0, ui::Screen::main().bounds().width() - 2 * kSideMargin);

    skipButton = ui::View::make<ui::Button>(ui::ButtonType::custom);
    skipButton->titleLabel()->setFont(ui::fontNamed("Prompt-Medium", 15));
    skipButton->setTitleColor(gfx::DynamicColor(gfx::Color::whiteColor().withAlpha(0.7)));
    skipButton->setAccessibilityIdentifier("questionSkip");
    skipButton->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(skipButton);
    // Measured from the safe area's top, the skip button covers 8 to 52, so the title, 24 below
    // it, starts at 76.
    std::vector<ui::ConstraintPtr> constraints{
        skipButton->topAnchor().constraintEqualTo(safe->topAnchor(), 8),
        root->trailingAnchor().constraintEqualTo(skipButton->trailingAnchor(), 16),
        skipButton->heightAnchor().constraintEqualToConstant(44),
    };
    if (withBack) {
        backButton = ui::View::make<ui::Button>(ui::ButtonType::system);
        if (auto arrow = ui::Image::named("arrow-back"))
            backButton->setImage(arrow->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate));
        backButton->setTintColor(gfx::DynamicColor(gfx::Color::whiteColor()));
        backButton->setAccessibilityIdentifier("questionBack");
        backButton->setTranslatesAutoresizingMaskIntoConstraints(false);
        root->addSubview(backButton);
        constraints.insert(constraints.end(),
                           {
                               backButton->centerYAnchor().constraintEqualTo(skipButton->centerYAnchor()),
                               backButton->leadingAnchor().constraintEqualTo(root->leadingAnchor(), 12),
                               backButton->widthAnchor().constraintEqualToConstant(44),
                               backButton->heightAnchor().constraintEqualToConstant(44),
                           });
    }

    titleLabel = makeLabel("Prompt-Medium", 28, 1);
    titleLabel->setAccessibilityIdentifier("questionTitle");
    if (textWidth > 0)
        titleLabel->setPreferredMaxLayoutWidth(textWidth);
    root->addSubview(titleLabel);
    constraints.insert(
        constraints.end(),
        {
            titleLabel->topAnchor().constraintEqualTo(skipButton->bottomAnchor(), 24),
            titleLabel->leadingAnchor().constraintEqualTo(root->leadingAnchor(), kSideMargin),
            root->trailingAnchor().constraintEqualTo(titleLabel->trailingAnchor(), kSideMargin),
        });
    // Tracks the lowest text so far, so the rows start 32 below the subtitle when there is one and
    // 32 below the title when there is not.
    std::shared_ptr<ui::View> above = titleLabel;
    if (subtitle) {
        subtitle->setAccessibilityIdentifier("questionSubtitle");
        if (textWidth > 0)
            subtitle->setPreferredMaxLayoutWidth(textWidth);
        root->addSubview(subtitle);
        constraints.insert(
            constraints.end(),
            {
                subtitle->topAnchor().constraintEqualTo(titleLabel->bottomAnchor(), 8),
                subtitle->leadingAnchor().constraintEqualTo(root->leadingAnchor(), kSideMargin),
                root->trailingAnchor().constraintEqualTo(subtitle->trailingAnchor(), kSideMargin),
            });
        above = subtitle;
    }

    std::vector<std::shared_ptr<ui::View>> column;
    // Position in optionViews is the row index used by the tap handlers and setRowText, so the
    // list starts empty and is filled from top to bottom.
    optionViews.clear();
    for (std::size_t row = 0; row < rows; ++row) {
        auto option = ui::View::make<QuestionnaireOptionView>();
        option->setAccessibilityIdentifier("questionOption" + std::to_string(row));
        option->heightAnchor().constraintEqualToConstant(kRowHeight)->setActive(true);
        optionViews.push_back(option);
        column.push_back(option);
    }
    auto stack = ui::StackView::make(column);
    stack->setAxis(ui::LayoutAxis::vertical);
    // Row heights are fixed, so the stack's height follows from the count: three rows take 3 * 56
    // + 2 * 12 = 192.
    stack->setSpacing(12);
    stack->setAlignment(ui::StackViewAlignment::fill);
    stack->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(stack);
    constraints.insert(constraints.end(),
                       {
                           stack->topAnchor().constraintEqualTo(above->bottomAnchor(), 32),
                           stack->leadingAnchor().constraintEqualTo(root->leadingAnchor(), kSideMargin),
                           root->trailingAnchor().constraintEqualTo(stack->trailingAnchor(), kSideMargin),
                       });
    // The finish button is tied to the bottom of the safe area and not to the rows, so its place
    // does not depend on how many there are.
    if (finish) {
        finish->setAccessibilityIdentifier("questionFinish");
        root->addSubview(finish);
        constraints.insert(
            constraints.end(),
            {
                finish->leadingAnchor().constraintEqualTo(root->leadingAnchor(), kSideMargin),
                root->trailingAnchor().constraintEqualTo(finish->trailingAnchor(), kSideMargin),
                safe->bottomAnchor().constraintEqualTo(finish->bottomAnchor(), 24),
            });
    }
    ui::LayoutConstraint::activate(constraints);
}

// Needs titleLabel and skipButton from buildQuestionLayout, so call it from viewDidLoad or later.
// The title doubles as the localization key.
template <class VM> void QuestionnaireQuestionVC<VM>::setupQuestionUI(std::string_view title) {
    if (auto* navigation = this->navigationController())
        navigation->setNavigationBarHidden(true, false);
    this->setOverrideUserInterfaceStyle(ui::UserInterfaceStyle::dark);
    this->view()->setBackgroundColor(role(ThemeRole::background, 1));
    titleLabel->setText(ui::localized(title));
    skipButton->setTitle(ui::localized("SKIP"));
}

// A row beyond those built makes at() throw std::out_of_range.
template <class VM> void QuestionnaireQuestionVC<VM>::setRowText(std::size_t row, std::string_view key) {
    optionViews.at(row)->textLabel->setText(ui::localized(key));
}

// Uses the root view's interaction flag as the lock for leaving the screen. The first call turns
// it off and returns true; a further call returns false until viewWillAppear turns it on again, so
// one visit pushes at most one next screen.
template <class VM> bool QuestionnaireQuestionVC<VM>::beginStep() {
    const auto& root = this->view();
    if (!root->isUserInteractionEnabled())
        return false;
    root->setUserInteractionEnabled(false);
    return true;
}

template <class VM>
void QuestionnaireQuestionVC<VM>::pushNext(const std::shared_ptr<ui::ViewController>& next) {
    if (auto* navigation = this->navigationController())
        navigation->pushViewController(next, true);
}

// Logs before popping, so the event is sent even when there is no navigation controller to pop
// from.
template <class VM> void QuestionnaireQuestionVC<VM>::popBack(const QuestionnaireQuestion& question) {
    logQuestionBack(question);
    if (auto* navigation = this->navigationController())
        navigation->popViewController(true);
}

// The template's members are defined in this source file, so other files can link only against the
// instantiations listed here. A question screen with a new view model needs its own line.
template class QuestionnaireQuestionVC<OnboardingQuestionnaireGenderVM>;
template class QuestionnaireQuestionVC<OnboardingQuestionnaireAgeVM>;
template class QuestionnaireQuestionVC<OnboardingQuestionnaireFeatureVM>;
template class QuestionnaireQuestionVC<OnboardingQuestionnaireFrequencyVM>;

namespace {

// Wires the rows to the screen's optionTapped, in display order.
template <class Screen, class Answer> void wireRows(Screen& screen, const std::vector<Answer>& order) {
    std::weak_ptr<Screen> weak = weakSelf(screen);
    // Stops at the shorter of the two lists, so extra answers are dropped and extra rows stay
    // without text or handler.
    for (std::size_t row = 0; row < order.size() && row < screen.optionViews.size(); ++row) {
        const Answer answer = order[row];
        screen.optionViews[row]->textLabel->setText(ui::localized(displayText(answer)));
        // Row and answer are captured by value, so the pair survives later changes to the order.
        // The index is the position on screen, not in the enum: if the third declared answer is
        // shown on top, tapping it reports index 0 with that answer.
        screen.optionViews[row]->onTapHandler = [weak, row, answer] {
            if (auto self = weak.lock())
                self->optionTapped(static_cast<int>(row), answer);
        };
    }
}

// A null button is skipped, which suits screens laid out without one. The action is a member
// function without arguments, run only if the screen still exists at the time of the tap.
template <class Screen>
void wireButton(const std::shared_ptr<ui::Button>& button, Screen& screen, void (Screen::*action)()) {
    if (!button)
        return;
    std::weak_ptr<Screen> weak = weakSelf(screen);
    button->addTarget(ui::ControlEvent::touchUpInside, [weak, action] {
        if (auto self = weak.lock())
            ((*self).*action)();
    });
}

} // namespace

// ---------------------------------------------------------------- gender

void OnboardingQuestionnaireGenderVC::loadView() {
    // The label must exist before the layout is built, which places it between title and rows.
    subtitleLabel = makeLabel("Prompt-Regular", 17, 0.7);
    buildQuestionLayout(QuestionnaireCases<QuestionnaireGender>::all.size(), false, subtitleLabel, nullptr);
    wireButton(skipButton, *this, &OnboardingQuestionnaireGenderVC::didTapSkipButton);
}

void OnboardingQuestionnaireGenderVC::viewDidLoad() {
    QuestionnaireQuestionVC::viewDidLoad();
    setupUI();
}

void OnboardingQuestionnaireGenderVC::setupUI() {
    setupQuestionUI("Let's tailor Pictora for you");
    subtitleLabel->setText(ui::localized("I identify myself as..."));
    const auto& all = QuestionnaireCases<QuestionnaireGender>::all;
    // Gender rows keep their declared order, so here the reported index equals the answer's
    // position in the enum.
    displayOrder.assign(all.begin(), all.end());
    wireRows(*this, displayOrder);
}

// Logged on each appearance, so returning from the age question counts as another view; the other
// question screens do the same.
void OnboardingQuestionnaireGenderVC::viewDidAppear(bool animated) {
    QuestionnaireQuestionVC::viewDidAppear(animated);
    logQuestionView(QuestionnaireQuestion::gender);
}

// The tap is itself the decision: the answer goes to the view model and the next question follows
// at once, with no confirming button. Age and interest work the same way.
void OnboardingQuestionnaireGenderVC::optionTapped(int index, QuestionnaireGender answer) {
    optionViews.at(index)->setSelectedLook(true);
    viewModel()->answer(answer, index);
    showNextQuestion(answer);
}

void OnboardingQuestionnaireGenderVC::didTapSkipButton() {
    viewModel()->skip();
    showNextQuestion(std::nullopt);
}

// An empty answer stands for a skipped question. The view model has already been told by the
// caller; this step only carries the value forward.
void OnboardingQuestionnaireGenderVC::showNextQuestion(std::optional<QuestionnaireGender> answer) {
    if (!beginStep())
        return;
    auto next = Storyboard::onboardingQuestionnaire().instantiate<OnboardingQuestionnaireAgeVC>();
    auto record = std::make_shared<OnboardingQuestionnaireAgeViewModelData>();
    record->selectedGender = answer;
    // Must be set before the push, because the next screen reads its data in viewDidLoad.
    next->data = record;
    pushNext(next);
}

// ---------------------------------------------------------------- age

void OnboardingQuestionnaireAgeVC::loadView() {
    buildQuestionLayout(QuestionnaireCases<QuestionnaireAge>::all.size(), true, nullptr, nullptr);
    wireButton(skipButton, *this, &OnboardingQuestionnaireAgeVC::didTapSkipButton);
    wireButton(backButton, *this, &OnboardingQuestionnaireAgeVC::didTapBackButton);
}

// Takes over the gender from the previous screen so that showNextQuestion can pass it on.
void OnboardingQuestionnaireAgeVC::viewDidLoad() {
    QuestionnaireQuestionVC::viewDidLoad();
    if (auto record = handed<OnboardingQuestionnaireAgeViewModelData>(data))
        viewModel()->selectedGender = record->selectedGender;
    setupUI();
}

void OnboardingQuestionnaireAgeVC::setupUI() {
    setupQuestionUI("My age is...");
    const auto& all = QuestionnaireCases<QuestionnaireAge>::all;
    displayOrder.assign(all.begin(), all.end());
    wireRows(*this, displayOrder);
}

void OnboardingQuestionnaireAgeVC::viewDidAppear(bool animated) {
    QuestionnaireQuestionVC::viewDidAppear(animated);
    logQuestionView(QuestionnaireQuestion::age);
}

void OnboardingQuestionnaireAgeVC::optionTapped(int index, QuestionnaireAge answer) {
    optionViews.at(index)->setSelectedLook(true);
    viewModel()->answer(answer, index);
    showNextQuestion(answer);
}

void OnboardingQuestionnaireAgeVC::didTapSkipButton() {
    viewModel()->skip();
    showNextQuestion(std::nullopt);
}

void OnboardingQuestionnaireAgeVC::didTapBackButton() {
    popBack(QuestionnaireQuestion::age);
}

// The gender comes from the view model, the age from the argument. A user who answered, came back
// and then skipped therefore hands on an empty age, not the earlier one.
void OnboardingQuestionnaireAgeVC::showNextQuestion(std::optional<QuestionnaireAge> answer) {
    if (!beginStep())
        return;
    auto next = Storyboard::onboardingQuestionnaire().instantiate<OnboardingQuestionnaireFeatureVC>();
    auto record = std::make_shared<OnboardingQuestionnaireFeatureViewModelData>();
    record->selectedGender = viewModel()->selectedGender;
    record->selectedAge = answer;
    next->data = record;
    pushNext(next);
}

// ---------------------------------------------------------------- interest

void OnboardingQuestionnaireFeatureVC::loadView() {
    buildQuestionLayout(QuestionnaireCases<QuestionnaireFeature>::all.size(), true, nullptr, nullptr);
    wireButton(skipButton, *this, &OnboardingQuestionnaireFeatureVC::didTapSkipButton);
    wireButton(backButton, *this, &OnboardingQuestionnaireFeatureVC::didTapBackButton);
}

// Two answers arrive here, gender and age; the record grows by one answer with each question.
void OnboardingQuestionnaireFeatureVC::viewDidLoad() {
    QuestionnaireQuestionVC::viewDidLoad();
    if (auto record = handed<OnboardingQuestionnaireFeatureViewModelData>(data)) {
        viewModel()->selectedGender = record->selectedGender;
        viewModel()->selectedAge = record->selectedAge;
    }
    setupUI();
}

void OnboardingQuestionnaireFeatureVC::setupUI() {
    setupQuestionUI("I\u2019m most interested in...");
    // Drawn once per loaded screen: coming back from the frequency question shows the same order,
    // while a newly pushed interest screen draws again. Keeping it in displayOrder preserves what
    // the user saw.
    displayOrder = interestDisplayOrder(questionnaireRandomEngine());
    wireRows(*this, displayOrder);
}

void OnboardingQuestionnaireFeatureVC::viewDidAppear(bool animated) {
    QuestionnaireQuestionVC::viewDidAppear(animated);
    logQuestionView(QuestionnaireQuestion::interest);
}

void OnboardingQuestionnaireFeatureVC::optionTapped(int index, QuestionnaireFeature answer) {
    optionViews.at(index)->setSelectedLook(true);
    viewModel()->answer(answer, index);
    showNextQuestion(answer);
}

void OnboardingQuestionnaireFeatureVC::didTapSkipButton() {
    viewModel()->skip();
    showNextQuestion(std::nullopt);
}

void OnboardingQuestionnaireFeatureVC::didTapBackButton() {
    popBack(QuestionnaireQuestion::interest);
}

// Builds the fullest record of the chain, with gender and age from the view model and the interest
// just given or skipped.
void OnboardingQuestionnaireFeatureVC::showNextQuestion(std::optional<QuestionnaireFeature> answer) {
    if (!beginStep())
        return;
    auto next = Storyboard::onboardingQuestionnaire().instantiate<OnboardingQuestionnaireFrequencyVC>();
    auto record = std::make_shared<OnboardingQuestionnaireFrequencyViewModelData>();
    record->selectedGender = viewModel()->selectedGender;
    record->selectedAge = viewModel()->selectedAge;
    record->selectedFeature = answer;
    next->data = record;
    pushNext(next);
}

// ---------------------------------------------------------------- frequency

void OnboardingQuestionnaireFrequencyVC::loadView() {
    // Made before the layout call, which takes it as an argument and pins it to the bottom.
    finishButton = makeCTAButton();
    buildQuestionLayout(QuestionnaireCases<QuestionnaireFrequency>::all.size(), true, nullptr, finishButton);
    wireButton(skipButton, *this, &OnboardingQuestionnaireFrequencyVC::didTapSkipButton);
    wireButton(backButton, *this, &OnboardingQuestionnaireFrequencyVC::didTapBackButton);
}

void OnboardingQuestionnaireFrequencyVC::viewDidLoad() {
    QuestionnaireQuestionVC::viewDidLoad();
    // After this the view model has the three earlier answers, and the frequency chosen here
    // completes the set.
    if (auto record = handed<OnboardingQuestionnaireFrequencyViewModelData>(data)) {
        viewModel()->selectedGender = record->selectedGender;
        viewModel()->selectedAge = record->selectedAge;
        viewModel()->selectedFeature = record->selectedFeature;
    }
    setupUI();
}

void OnboardingQuestionnaireFrequencyVC::setupUI() {
    setupQuestionUI("I share my photos on social media...");
    displayOrder = frequencyDisplayOrder(questionnaireRandomEngine());
    wireRows(*this, displayOrder);
    finishButton->setTitle(ui::localized("Finish"));
    wireButton(std::static_pointer_cast<ui::Button>(finishButton), *this,
               &OnboardingQuestionnaireFrequencyVC::didTapFinishButton);
    // Finish stays untappable until optionTapped has stored a choice, so finish() is not reached
    // from the button without one. Skip does not depend on it.
    finishButton->setUserInteractionEnabled(false);
}

void OnboardingQuestionnaireFrequencyVC::viewDidAppear(bool animated) {
    QuestionnaireQuestionVC::viewDidAppear(animated);
    logQuestionView(QuestionnaireQuestion::frequency);
}

// Unlike the earlier questions, a tap here only selects, and the user may change it before
// pressing Finish. The other rows are cleared first so that one row at a time looks chosen, and a
// later tap overwrites both the stored answer and its index.
void OnboardingQuestionnaireFrequencyVC::optionTapped(int index, QuestionnaireFrequency answer) {
    for (const auto& row : optionViews)
        row->setSelectedLook(false);
    optionViews.at(index)->setSelectedLook(true);
    viewModel()->selectedFrequency = answer;
    viewModel()->selectedAnswerIndex = index;
    finishButton->setUserInteractionEnabled(true);
}

// Skipping still completes the questionnaire; it differs from Finish in calling skip() on the view
// model instead of finish().
void OnboardingQuestionnaireFrequencyVC::didTapSkipButton() {
    viewModel()->skip();
    finishQuestionnaire();
}

void OnboardingQuestionnaireFrequencyVC::didTapBackButton() {
    popBack(QuestionnaireQuestion::frequency);
}

void OnboardingQuestionnaireFrequencyVC::didTapFinishButton() {
    viewModel()->finish();
    finishQuestionnaire();
}

// Common end of Skip and Finish. Touches go off first, so neither button can be pressed again
// while the questionnaire completes, with or without the loading view.
void OnboardingQuestionnaireFrequencyVC::finishQuestionnaire() {
    view()->setUserInteractionEnabled(false);
    std::weak_ptr<OnboardingQuestionnaireFrequencyVC> weak = weakSelf(*this);
    if (!viewModel()->shouldShowLoading()) {
        viewModel()->completeQuestionnaire(weak);
        return;
    }
    // Starts with an empty frame and takes its size when added with zero insets on the root view,
    // covering the question.
    auto loading = ui::View::make<QuestionnaireLoadingView>(gfx::Rect{});
    loading->setAccessibilityIdentifier("questionnaireLoading");
    QuorUtils::addSubview(*view(), loading, QuorUtils::LayoutEdgeInsets::zero());
    // Completion waits for the loading view's callback. The capture is weak because the screen's
    // view holds the loading view; if the screen has gone by then, completeQuestionnaire is not
    // called.
    loading->start([weak] {
        if (auto self = weak.lock())
            self->viewModel()->completeQuestionnaire(weak);
    });
}

} // namespace Pictora
