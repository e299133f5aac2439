/*
 * Shows a bottom card that asks for the user's gender and hands the answer to GlobalKeeper. The
 * constructor takes the stored answer, loadView() builds the backdrop, the card and four tappable
 * rows, and viewWillAppear() colours them and adds the two buttons. A tap on a row changes only
 * `selectedGender` and redraws the rows through updateSelection(); the stored answer changes only
 * when the button with tag 0 is tapped. Rows and answers are paired by position, so the row arrays
 * here must keep the order of QuestionnaireCases<QuestionnaireGender>::all.
 */
#include "Pictora/Onboarding/GenderSelectionVC.hpp"

#include "Pictora/Editor/Dialogs/DialogPanel.hpp"
#include "Pictora/Onboarding/QuestionnaireAnswers.hpp"
#include "Pictora/Shell/Base/BaseButton.hpp"
#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "Pictora/Views/ViewExtensions.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "gfx/Color.hpp"
#include "ui/GestureRecognizer.hpp"
#include "ui/Layer.hpp"
#include "ui/LayoutConstraint.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "ui/Screen.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/StackView.hpp"
#include "ui/controls/VisualEffectView.hpp"

#include <algorithm>
#include <array>

namespace Pictora {

namespace {

constexpr std::string_view kAccentHex = "#785CE6";

// An asset colour of the application's colour sets; clear when it is missing.
gfx::DynamicColor assetColor(const std::string& name, double alpha) {
    auto color = gfx::NamedColors::shared().find(name);
    if (!color)
        return gfx::DynamicColor(gfx::Color::clear());
    // Both variants get the same alpha, so a translucent colour still follows the light and dark
    // appearance.
    return {color->light.withAlpha(alpha), color->dark.withAlpha(alpha)};
}

} // namespace

// Starting from the stored answer lets viewDidLoad() mark it; an empty optional means that no row
// is marked yet.
GenderSelectionVC::GenderSelectionVC() : selectedGender(GlobalKeeper::shared().questionnaireGender()) {}

// Builds one answer row: a round indicator, a text and a transparent button over both. The row
// doesn't know its answer; genderBtnTapped() and updateSelection() work that out from its place
// among the four views.
std::shared_ptr<ui::View> GenderSelectionVC::makeRow(const std::string& text, const std::string& identifier) {
    auto row = ui::View::make();
    row->setAccessibilityIdentifier(identifier);
    row->layer()->setCornerRadius(14);
    row->layer()->setBorderWidth(1);
    row->heightAnchor().constraintEqualToConstant(52)->setActive(true);

    auto indicator = ui::View::make();
    // updateSelection() finds the indicator again by this tag and takes its first subview as the
    // dot, so the dot has to stay the first child.
    indicator->setTag(indicatorTag);
    // Half of the 22-point side set below, which makes the indicator a circle; the dot does the
    // same with 5 for 10 points.
    indicator->layer()->setCornerRadius(11);
    indicator->setUserInteractionEnabled(false);
    auto dot = ui::View::make();
    dot->layer()->setCornerRadius(5);
    dot->setTranslatesAutoresizingMaskIntoConstraints(false);
    indicator->addSubview(dot);
    indicator->setTranslatesAutoresizingMaskIntoConstraints(false);
    row->addSubview(indicator);

    auto label = ui::View::make<ui::Label>();
    label->setText(text);
    label->setFont(ui::fontNamed("Prompt-Regular", 16));
    label->setTextColor(assetColor("BlackAndWhite", 1));
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    row->addSubview(label);

    // The whole row answers a tap; its direct superview tells which row it was.
    auto button = ui::View::make<ui::Button>(ui::ButtonType::custom);
    button->setAccessibilityIdentifier(identifier + "Button");
    // Added last, so it lies above the indicator and the label and takes the taps of the whole
    // row.
    QuorUtils::addSubview(*row, button, QuorUtils::LayoutEdgeInsets::zero());
    // The button keeps this closure and the controller keeps the button through its views, so a
    // strong pointer here would form a cycle and the controller would never be freed. The raw
    // button pointer is enough, as the closure belongs to that same button.
    std::weak_ptr<GenderSelectionVC> weak = std::static_pointer_cast<GenderSelectionVC>(sharedController());
    ui::Button* raw = button.get();
    button->addTarget(ui::ControlEvent::touchUpInside, [weak, raw] {
        if (auto self = weak.lock())
            self->genderBtnTapped(*raw);
    });

    // The text starts 50 points from the row's leading edge: 16 of margin, 22 of indicator and 12
    // of gap. Trailing constraints are written from the outer view to the inner one, so that their
    // constants stay positive.
    ui::LayoutConstraint::activate({
        indicator->leadingAnchor().constraintEqualTo(row->leadingAnchor(), 16),
        indicator->centerYAnchor().constraintEqualTo(row->centerYAnchor()),
        indicator->widthAnchor().constraintEqualToConstant(22),
        indicator->heightAnchor().constraintEqualToConstant(22),
        dot->centerXAnchor().constraintEqualTo(indicator->centerXAnchor()),
        dot->centerYAnchor().constraintEqualTo(indicator->centerYAnchor()),
        dot->widthAnchor().constraintEqualToConstant(10),
        dot->heightAnchor().constraintEqualToConstant(10),
        label->leadingAnchor().constraintEqualTo(indicator->trailingAnchor(), 12),
        row->trailingAnchor().constraintEqualTo(label->trailingAnchor(), 16),
        label->centerYAnchor().constraintEqualTo(row->centerYAnchor()),
    });
    return row;
}

// Creates every view that the later steps touch: viewDidLoad() needs the four rows,
// viewWillAppear() needs the backdrop, the card and the empty button stack.
void GenderSelectionVC::loadView() {
    auto root = ui::View::make();
    root->setBackgroundColor(gfx::DynamicColor(gfx::Color::clear()));

    backgroundView = ui::View::make();
    backgroundView->setAccessibilityIdentifier("genderBackdrop");
    QuorUtils::addSubview(*root, backgroundView, QuorUtils::LayoutEdgeInsets::zero());
    std::weak_ptr<GenderSelectionVC> weak = std::static_pointer_cast<GenderSelectionVC>(sharedController());
    // The recognizer sits on the backdrop and not on the root. The card is a sibling placed above
    // it, so taps inside the card don't dismiss the sheet.
    backgroundView->addGestureRecognizer(
        std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer& g) {
            if (auto self = weak.lock())
                self->tapGestureHandler(g);
        }));

    blurView = ui::View::make<ui::VisualEffectView>();
    blurView->setAccessibilityIdentifier("genderCard");
    blurView->layer()->setCornerRadius(24);
    blurView->setClipsToBounds(true);
    blurView->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(blurView);

    // The card and the column inside it each leave 16 points on both sides, 64 in total: a screen
    // 390 points wide gives 326 for the text. The message label needs this width to wrap its
    // lines; the lower bound keeps it from going negative. Change it together with the insets
    // below.
    const double textWidth = std::max(0.0, ui::Screen::main().bounds().width() - 64);
    lblTitle = ui::View::make<ui::Label>();
    lblTitle->setText(ui::localized("Gender"));
    lblTitle->setFont(ui::fontNamed("Prompt-Medium", 20));
    lblTitle->setTextColor(assetColor("BlackAndWhite", 1));
    lblTitle->setTextAlignment(gfx::TextAlignment::center);
    lblTitle->setAccessibilityIdentifier("genderTitle");
    lblMessage = ui::View::make<ui::Label>();
    lblMessage->setText(ui::localized("Choose how you identify, so results suit you better"));
    lblMessage->setFont(ui::fontNamed("Prompt-Regular", 15));
    lblMessage->setTextColor(assetColor("BlackAndWhite", 0.6));
    lblMessage->setTextAlignment(gfx::TextAlignment::center);
    lblMessage->setNumberOfLines(0);
    lblMessage->setPreferredMaxLayoutWidth(textWidth);
    lblMessage->setAccessibilityIdentifier("genderMessage");

    viewFemale = makeRow(ui::localized(displayText(QuestionnaireGender::female)), "genderFemale");
    viewMale = makeRow(ui::localized(displayText(QuestionnaireGender::male)), "genderMale");
    viewNone = makeRow(ui::localized(displayText(QuestionnaireGender::nonBinary)), "genderNonBinary");
    viewNotToSay = makeRow(ui::localized(displayText(QuestionnaireGender::notToSay)), "genderNotToSay");
    auto rows = ui::StackView::make({viewFemale, viewMale, viewNone, viewNotToSay});
    rows->setAxis(ui::LayoutAxis::vertical);
    rows->setSpacing(8);

    // Stays empty here; viewWillAppear() fills it.
    stackButtons = ui::StackView::make({});
    stackButtons->setAxis(ui::LayoutAxis::vertical);
    stackButtons->setSpacing(8);
    stackButtons->setAccessibilityIdentifier("genderButtons");

    auto column = ui::StackView::make({lblTitle, lblMessage, rows, stackButtons});
    column->setAxis(ui::LayoutAxis::vertical);
    column->setSpacing(16);
    column->setAlignment(ui::StackViewAlignment::fill);
    column->setTranslatesAutoresizingMaskIntoConstraints(false);
    blurView->contentView()->addSubview(column);
    // The card is fixed to the bottom safe area and has no top constraint of its own. Its height
    // follows the column plus 24 points above and 20 below, so longer texts make it grow upwards.
    ui::LayoutConstraint::activate({
        blurView->leadingAnchor().constraintEqualTo(root->leadingAnchor(), 16),
        root->trailingAnchor().constraintEqualTo(blurView->trailingAnchor(), 16),
        root->safeAreaLayoutGuide()->bottomAnchor().constraintEqualTo(blurView->bottomAnchor(), 24),
        column->topAnchor().constraintEqualTo(blurView->topAnchor(), 24),
        blurView->bottomAnchor().constraintEqualTo(column->bottomAnchor(), 20),
        column->leadingAnchor().constraintEqualTo(blurView->leadingAnchor(), 16),
        blurView->trailingAnchor().constraintEqualTo(column->trailingAnchor(), 16),
    });
    setView(root);
}

void GenderSelectionVC::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    // Safe to call only once loadView() has made the rows, since updateSelection() uses them
    // without a null check.
    updateSelection(selectedGender);
}

void GenderSelectionVC::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    backgroundView->setBackgroundColor(gfx::DynamicColor(gfx::Color::black().withAlpha(0.4)));
    blurView->setStyle(ui::BlurEffectStyle::systemThinMaterial);
    // The theme's surface over the blur, so the texts read whatever the sheet covers.
    blurView->contentView()->setBackgroundColor(palette(ThemePalette::Surface, 0.8));
    stackButtons->addArrangedSubview(makeButton(ui::localized("Apply"), 0, DialogButtonStyle::primary));
    stackButtons->addArrangedSubview(makeButton(ui::localized("Cancel"), 1, DialogButtonStyle::secondary));
}

// The tag decides what buttonTapped() does, while the style decides the colours and the
// accessibility identifier. The two are independent arguments, so the primary style has to go with
// tag 0 for "genderApply" to be the button that saves.
std::shared_ptr<ui::Button> GenderSelectionVC::makeButton(const std::string& title, int tag,
                                                          DialogButtonStyle style) {
    auto button = ui::View::make<BaseButton>(ui::ButtonType::custom);
    button->setTitle(title);
    const bool filled = style == DialogButtonStyle::primary;
    button->setBackgroundColor(filled ? palette(ThemePalette::AppPrimary, 1)
                                      : gfx::DynamicColor(gfx::Color::clear()));
    button->setTitleColor(filled ? palette(ThemePalette::OnPrimary, 1) : role(ThemeRole::onLightPrimary));
    const auto& label = button->titleLabel();
    label->setNumberOfLines(0);
    label->setTextAlignment(gfx::TextAlignment::center);
    label->setFont(ui::fontNamed("Prompt-Medium", 16));
    std::weak_ptr<GenderSelectionVC> weak = std::static_pointer_cast<GenderSelectionVC>(sharedController());
    ui::Button* raw = button.get();
    button->addTarget(ui::ControlEvent::touchUpInside, [weak, raw] {
        if (auto self = weak.lock())
            self->buttonTapped(*raw);
    });
    button->setTag(tag);
    button->setAccessibilityIdentifier(filled ? "genderApply" : "genderCancel");
    // Half of the fixed height of 52, which rounds the ends fully.
    button->layer()->setCornerRadius(26);
    button->setClipsToBounds(true);
    button->heightAnchor().constraintEqualToConstant(52)->setActive(true);
    return button;
}

// Redraws all four rows from the given answer: first each one is reset to the unmarked look, then
// the matching one is marked. The reset makes a previous mark disappear without having to remember
// which row had it. An empty or unknown answer leaves every row unmarked.
void GenderSelectionVC::updateSelection(const std::optional<std::string>& gender) {
    const std::array rows{viewFemale, viewMale, viewNone, viewNotToSay};
    for (const auto& row : rows) {
        row->setBackgroundColor(gfx::DynamicColor(gfx::Color::clear()));
        row->layer()->setBorderColor(assetColor("BlackAndWhite", 0.4));
        if (auto indicator = row->viewWithTag(indicatorTag)) {
            indicator->setBackgroundColor(assetColor("BlackAndWhite", 0.15));
            if (!indicator->subviews().empty())
                indicator->subviews().front()->setHidden(true);
        }
    }
    if (!gender)
        return;
    std::shared_ptr<ui::View> chosen;
    // The position of the answer is the position of its row: a value equal to all[2] marks
    // rows[2], which is viewNone.
    for (std::size_t at = 0; at < rows.size(); ++at)
        if (*gender == answerValue(QuestionnaireCases<QuestionnaireGender>::all[at])) {
            chosen = rows[at];
            break;
        }
    if (!chosen)
        return;
    // Black stands in if the hex text can't be parsed, so the chosen row stays visibly marked.
    const auto accent = colorWithHexString(kAccentHex).value_or(gfx::Color::black());
    chosen->setBackgroundColor(gfx::DynamicColor(accent.withAlpha(0.1)));
    chosen->layer()->setBorderColor(gfx::DynamicColor(accent));
    auto indicator = chosen->viewWithTag(indicatorTag);
    if (!indicator)
        return;
    // The indicator and its dot use opposite colour sets, which keeps the dot visible against its
    // ring.
    indicator->setBackgroundColor(assetColor("BlackAndWhite", 1));
    if (!indicator->subviews().empty()) {
        const auto& dot = indicator->subviews().front();
        dot->setBackgroundColor(assetColor("WhiteAndBlack", 1));
        dot->setHidden(false);
    }
}

// Identifies the row by comparing the button's superview with the four views, then takes the
// answer at the same position: the button in viewMale matches index 1 and selects all[1]. Tapping
// the marked row again keeps it selected. Nothing is stored yet.
void GenderSelectionVC::genderBtnTapped(ui::Button& sender) {
    auto row = sender.superview();
    if (!row)
        return;
    const std::array rows{viewFemale, viewMale, viewNone, viewNotToSay};
    for (std::size_t at = 0; at < rows.size(); ++at)
        if (rows[at] == row) {
            selectedGender = std::string(answerValue(QuestionnaireCases<QuestionnaireGender>::all[at]));
            break;
        }
    updateSelection(selectedGender);
}

// Tag 0 stores and logs the selection; any other tag leaves the stored answer alone. Either way
// the handler, if set, gets the tag before the sheet is dismissed, so on tag 0 it can already read
// the new answer from GlobalKeeper.
void GenderSelectionVC::buttonTapped(ui::Button& sender) {
    if (sender.tag() == 0) {
        // With no row chosen this stores an empty optional, and the event carries an empty string
        // as its gender.
        GlobalKeeper::shared().setQuestionnaireGender(selectedGender);
        EventsModule::shared().log(EventName::genderApply,
                                   Parameters{{"gender", selectedGender.value_or("")}}, 0, true);
    }
    if (handler)
        handler(sender.tag());
    ui::dismiss(sharedController(), true);
}

// Leaves without storing the selection and without calling the handler, unlike the second button,
// which does report its tag.
void GenderSelectionVC::tapGestureHandler(ui::GestureRecognizer&) {
    ui::dismiss(sharedController(), true);
}

} // namespace Pictora
