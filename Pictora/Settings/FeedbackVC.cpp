/*
 * Builds the feedback form, posts the typed text with facts about the device as JSON, and shows
 * the outcome. loadView creates the views, viewDidLoad fills them, and the text view hooks swap a
 * hint for typed text by colour. A tap on send goes through sendFeedback to the current
 * FeedbackAPI; its answer is brought back to the main queue and ends in showResult or sendFailed.
 * sending_ is set before the request and cleared only by a failure, so a form that has delivered
 * its text sends no more. The overlay is found by its accessibility identifier in the view tree,
 * not through a stored pointer.
 */
#include "Pictora/Settings/FeedbackVC.hpp"

#include "Pictora/Home/DeviceModel.hpp"
#include "Pictora/ImageProcess/ImageProcessConfig.hpp"
#include "Pictora/Shell/Base/BaseButton.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/Reachability.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "QuorUtils/Environment/Environment.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "QuorVestiroCore/Feedback/FeedbackForm.hpp"
#include "QuorVestiroCore/Views/ProgressOverlay.hpp"
#include "core/Bundle.hpp"
#include "core/Date.hpp"
#include "core/Locale.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "net/URLSession.hpp"
#include "ui/LayoutConstraint.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "ui/Window.hpp"
#include "ui/controls/ActivityIndicatorView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/StackView.hpp"
#include "ui/controls/TextView.hpp"

#include <cstdio>
#include <mutex>

namespace Pictora {

// ---------------------------------------------------------------- request

void FeedbackAPI::send(const core::Json& body, std::function<void(bool)> completion) {
    // The host setting must bring its own scheme, because only the path is added: a bare "h"
    // becomes "h/feedback", which has no scheme and is refused below.
    auto url = core::URL::parse(ImageProcessConfig::current().feedbackHost + "/feedback");
    if (!url || !url->scheme() || !url->host()) {
        // This path answers on the caller's thread before send returns, unlike the network path.
        // sendFeedback copes with both because it posts the outcome to the main queue either way.
        if (completion)
            completion(false);
        return;
    }
    net::URLRequest request(*url, net::CachePolicy::useProtocolCachePolicy, 60);
    request.httpMethod = "POST";
    request.addValue("application/json", "Content-Type");
    request.addValue("application/json", "Accept");
    // Any JSON value other than an object goes out as a POST without a body. The indent of 2
    // changes the layout of the text, not its meaning.
    if (body.is_object())
        request.httpBody = core::dataFromString(body.dump(2));
    // The body is already serialised into the request, so the caller's Json need not outlive this
    // call. The completion moves into the handler and lives as long as it does.
    net::URLSession::shared().data(std::move(request), [completion = std::move(completion)](auto result) {
        if (!result)
            std::fprintf(stderr, "%s\n", result.error().description().c_str());
        // A transport error has no response to read, so has_value() must be tested first. Other
        // success codes, such as 201 or 204, count as failures too.
        const bool ok = result.has_value() && result->response.statusCode == 200;
        if (completion)
            completion(ok);
    });
}

namespace {

// Guards the slot that holds the sender, not the sending: currentAPI gives the lock back before
// send is called.
std::mutex apiMutex;
// The sender is created on first use. The result is a reference to the shared slot itself, so
// callers must hold apiMutex for as long as they use it.
std::shared_ptr<FeedbackAPI>& apiSlot() {
    static std::shared_ptr<FeedbackAPI> api = std::make_shared<FeedbackAPI>();
    return api;
}
// Returns a copy of the pointer, so the sender stays alive through a send call even if setAPI
// replaces it meanwhile.
std::shared_ptr<FeedbackAPI> currentAPI() {
    std::lock_guard lock(apiMutex);
    return apiSlot();
}

// ---------------------------------------------------------------- overlay

std::shared_ptr<ui::View> findOverlay(const std::shared_ptr<ui::View>& in) {
    return QuorVestiroCore::overlayIn(in, FormOverlay::kIdentifier);
}

// Returns null when the view has no overlay host, and the callers then show nothing.
std::shared_ptr<ui::View> makeCover(const std::shared_ptr<ui::View>& over) {
    auto target = QuorVestiroCore::overlayHost(over);
    if (!target)
        return nullptr;
    // Removing the old cover first keeps one overlay per host. It lets showText take the place of
    // a running spinner without a hide call, as sendFailed does.
    if (auto old = findOverlay(target))
        old->removeFromSuperview();
    auto cover = ui::View::make();
    cover->setAccessibilityIdentifier(FormOverlay::kIdentifier);
    cover->setBackgroundColor(gfx::DynamicColor(gfx::Color{0, 0, 0, 0.35}));
    QuorUtils::addSubview(*target, cover, QuorUtils::LayoutEdgeInsets::zero());
    return cover;
}

// The panel is centred but gets no size here; each caller has to supply one, by a fixed size or
// through its content.
std::shared_ptr<ui::View> makePanel(const std::shared_ptr<ui::View>& cover) {
    auto panel = ui::View::make();
    panel->setAccessibilityIdentifier("formOverlayPanel");
    panel->setBackgroundColor(gfx::DynamicColor(gfx::Color{0.1, 0.1, 0.12, 0.9}));
    panel->layer()->setCornerRadius(16);
    QuorUtils::addSubviewCentered(*cover, panel);
    return panel;
}

} // namespace

void FormOverlay::showActivity(const std::shared_ptr<ui::View>& over) {
    auto cover = makeCover(over);
    if (!cover)
        return;
    auto panel = makePanel(cover);
    // Centring the spinner places it but does not stretch the panel, so the panel needs this fixed
    // size.
    QuorUtils::setSize(*panel, QuorUtils::LayoutSize(88.0, 88.0));
    auto spinner = ui::View::make<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::large);
    spinner->setColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    QuorUtils::addSubviewCentered(*panel, spinner);
    spinner->startAnimating();
}

void FormOverlay::showText(const std::shared_ptr<ui::View>& over, const std::string& text) {
    auto cover = makeCover(over);
    if (!cover)
        return;
    auto panel = makePanel(cover);
    auto label = ui::View::make<ui::Label>();
    label->setAccessibilityIdentifier("formOverlayText");
    label->setText(text);
    label->setNumberOfLines(1);
    label->setFont(ui::systemFont(15, gfx::FontWeight::medium));
    label->setTextColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    // The label is tied to all four edges of the panel, so the text sets the panel's size: a label
    // 100 points wide gives a panel of 20 + 100 + 20 = 140.
    QuorUtils::addSubview(*panel, label, QuorUtils::LayoutEdgeInsets{14, 20, 14, 20});
}

void FormOverlay::hide(const std::shared_ptr<ui::View>& over) {
    if (auto cover = findOverlay(QuorVestiroCore::overlayHost(over)))
        cover->removeFromSuperview();
}

// The timer holds the view weakly and does not keep a closed screen alive. The overlay is looked
// up when the time is up, not when the hide is scheduled.
void FormOverlay::hide(const std::shared_ptr<ui::View>& over, double seconds) {
    std::weak_ptr<ui::View> weak = over;
    dispatch::DispatchQueue::main().asyncAfter(seconds, [weak] {
        if (auto view = weak.lock())
            hide(view);
    });
}

// Reads the state from the view tree: the cover's children are panels, and a label directly inside
// a panel means text. A further view between panel and label would make a text overlay look like
// the spinner.
std::optional<std::string> FormOverlay::shown(const std::shared_ptr<ui::View>& over) {
    auto cover = findOverlay(QuorVestiroCore::overlayHost(over));
    if (!cover)
        return std::nullopt;
    for (const auto& panel : cover->subviews())
        for (const auto& view : panel->subviews())
            if (auto label = std::dynamic_pointer_cast<ui::Label>(view))
                return label->text();
    return std::string();
}

// ---------------------------------------------------------------- form

void FeedbackVC::setAPI(std::shared_ptr<FeedbackAPI> api) {
    // A null argument puts a new standard sender in the slot, so the slot is never empty and
    // sendFeedback can use currentAPI() without a null check.
    std::lock_guard lock(apiMutex);
    apiSlot() = api ? std::move(api) : std::make_shared<FeedbackAPI>();
}

// Looks only at the first character of the UTF-8 text: "\nabc" gives true, "abc\n" gives false.
bool FeedbackVC::beginsWithLineBreak(const std::string& replacement) {
    if (replacement.empty())
        return false;
    // Plain char may be signed, and a byte such as 0xC2 would then be negative and never equal the
    // constants below.
    const auto first = static_cast<unsigned char>(replacement[0]);
    // The range takes in line feed, vertical tab, form feed and carriage return, so a CR LF pair
    // is caught by its first byte.
    if (first >= 0x0A && first <= 0x0D)
        return true;
    // U+0085 (C2 85), U+2028 and U+2029 (E2 80 A8/A9).
    if (replacement.size() >= 2 && first == 0xC2 && static_cast<unsigned char>(replacement[1]) == 0x85)
        return true;
    // The size test comes first so that bytes 1 and 2 exist when they are read. The third byte
    // decides: an ellipsis is E2 80 A6 and shares the first two.
    return replacement.size() >= 3 && first == 0xE2 && static_cast<unsigned char>(replacement[1]) == 0x80 &&
           (static_cast<unsigned char>(replacement[2]) == 0xA8 || static_cast<unsigned char>(replacement[2]) == 0xA9);
}

// Facts that can't be found are left out of the object instead of being sent as null. The feedback
// text goes in unchanged, without trimming.
core::Json FeedbackVC::makeBody(const std::string& feedback) {
    core::Json body = core::Json::object();
    auto bundle = core::Bundle::main();
    body["platform"] = "ios";
    body["device"] = deviceModelName();
    // The type is checked before get, so a version entry that isn't a string is skipped rather
    // than converted.
    if (auto version = bundle.infoValue("CFBundleShortVersionString"); version && version->is_string())
        body["appVersion"] = version->get<std::string>();
    body["osVersion"] = QuorUtils::Environment::osVersion();
    body["timeStamp"] = core::Date::now().iso8601String();
    if (auto language = core::Locale::current().languageCode())
        body["language"] = *language;
    if (auto identifier = bundle.identifier())
        body["package"] = *identifier;
    body["feedback"] = feedback;
    return body;
}

namespace {
// The text field's colours on its surface, in either theme.
gfx::DynamicColor placeholderColor() { return role(ThemeRole::onSurface2); }
// Must differ from placeholderColor(): textViewShouldBeginEditing tells the hint from typed text
// by colour alone.
gfx::DynamicColor typedColor() { return role(ThemeRole::onSurface); }

// Zero lines means no limit, so these labels wrap; the title goes back to a single line in
// loadView.
std::shared_ptr<ui::Label> makeLabel(const std::string& identifier, double size, const char* font) {
    auto label = ui::View::make<ui::Label>();
    label->setAccessibilityIdentifier(identifier);
    label->setFont(ui::fontNamed(font, size));
    label->setNumberOfLines(0);
    label->setTextColor(palette(ThemePalette::OnBg));
    return label;
}
} // namespace

// The button handlers capture the controller weakly. The controller owns the root view and through
// it the buttons, so a strong capture would form a cycle and neither would be freed.
void FeedbackVC::loadView() {
    std::weak_ptr<FeedbackVC> weak = std::static_pointer_cast<FeedbackVC>(sharedController());
    auto root = ui::View::make();
    root->setBackgroundColor(role(ThemeRole::background));

    auto line = ui::View::make();
    line->setAccessibilityIdentifier("feedbackLine");
    line->setBackgroundColor(palette(ThemePalette::OnBg, 0.3));
    line->layer()->setCornerRadius(2.5);
    line->setHidden(true);
    line->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(line);

    auto title = makeLabel("feedbackTitle", 18, "Prompt-Medium");
    title->setText(ui::localized("Feedback"));
    title->setTextAlignment(gfx::TextAlignment::center);
    // One line between the close button and its mirror, whichever title it shows.
    title->setNumberOfLines(1);
    title->setAdjustsFontSizeToFitWidth(true);
    title->setMinimumScaleFactor(0.7);
    title->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(title);

    auto close = ui::View::make<BaseButton>();
    close->setAccessibilityIdentifier("feedbackClose");
    close->keyEquivalent = ui::KeyCode::escape;
    if (auto image = ui::Image::named("close"))
        close->setImage(image->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate));
    close->setTintColor(palette(ThemePalette::OnBg));
    QuorUtils::setSize(*close, QuorUtils::LayoutSize(32.0, 32.0));
    close->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(close);
    close->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto self = weak.lock())
            self->btnCloseTapped();
    });
    // The title starts at least 16 + 32 + 8 = 56 points from the leading edge, past the close
    // button, and keeps the same 56 at the trailing edge. It can thus stay centred; on a root 320
    // wide it has 320 - 112 = 208 points before it must shrink.
    ui::LayoutConstraint::activate({
        line->topAnchor().constraintEqualTo(root->topAnchor(), 8),
        line->centerXAnchor().constraintEqualTo(root->centerXAnchor()),
        line->widthAnchor().constraintEqualToConstant(40),
        line->heightAnchor().constraintEqualToConstant(5),
        title->topAnchor().constraintEqualTo(root->topAnchor(), 28),
        title->centerXAnchor().constraintEqualTo(root->centerXAnchor()),
        close->centerYAnchor().constraintEqualTo(title->centerYAnchor()),
        close->leadingAnchor().constraintEqualTo(root->leadingAnchor(), 16),
        title->leadingAnchor().constraintGreaterThanOrEqualTo(close->trailingAnchor(), 8),
        root->trailingAnchor().constraintGreaterThanOrEqualTo(title->trailingAnchor(), 56),
    });

    // The input part.
    auto form = ui::View::make();
    form->setAccessibilityIdentifier("feedbackForm");
    auto description = makeLabel("feedbackDescription", 15, "Prompt-Regular");
    auto text = ui::View::make<ui::TextView>();
    text->setAccessibilityIdentifier("feedbackText");
    text->setFont(ui::fontNamed("Prompt-Regular", 16));
    text->setBackgroundColor(palette(ThemePalette::Surface));
    text->layer()->setCornerRadius(12);
    // Kept in a variable because viewDidLoad shortens the field on compact models through this
    // constraint.
    auto height = text->heightAnchor().constraintEqualToConstant(260);
    height->setActive(true);
    text->delegate = QuorVestiroCore::formTextDelegate(weak);

    auto send = ui::View::make<BaseButton>();
    send->setAccessibilityIdentifier("feedbackSend");
    send->setTitle(ui::localized("Send"));
    send->titleLabel()->setFont(ui::fontNamed("Prompt-Medium", 16));
    send->setBackgroundColor(editorColors(EditorColor::selectedButtonBackground));
    send->setTitleColor(editorColors(EditorColor::selectedButtonTint));
    // Half of the button's height of 52, which makes its ends round.
    send->layer()->setCornerRadius(26);
    QuorUtils::setSize(*send, QuorUtils::LayoutSize(std::nullopt, 52.0));
    send->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto self = weak.lock())
            self->btnSendTapped();
    });

    auto column = ui::StackView::make({description, text, send});
    column->setAxis(ui::LayoutAxis::vertical);
    column->setSpacing(20);
    QuorUtils::addSubview(*form, column, QuorUtils::LayoutEdgeInsets{0, 0, std::nullopt, 0});
    form->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(form);
    ui::LayoutConstraint::activate({
        form->topAnchor().constraintEqualTo(title->bottomAnchor(), 28),
        form->leadingAnchor().constraintEqualTo(root->leadingAnchor(), 20),
        root->trailingAnchor().constraintEqualTo(form->trailingAnchor(), 20),
        root->bottomAnchor().constraintGreaterThanOrEqualTo(form->bottomAnchor(), 24),
    });

    // The thank-you part.
    auto result = ui::View::make();
    result->setAccessibilityIdentifier("feedbackResult");
    // The thank-you part shares the root with the form. showResult swaps the two by their hidden
    // flags, and nothing here swaps them back.
    result->setHidden(true);
    auto message = makeLabel("feedbackResultMessage", 18, "Prompt-Medium");
    message->setTextAlignment(gfx::TextAlignment::center);
    QuorUtils::addSubviewCentered(*result, message);
    ui::LayoutConstraint::activate({message->widthAnchor().constraintLessThanOrEqualTo(result->widthAnchor())});
    QuorUtils::addSubview(*root, result, QuorUtils::LayoutEdgeInsets{100, 24, 100, 24});

    // These members are weak, so the views live through the tree alone: root holds them, and
    // setView must take root before the local pointers end.
    lineView = line;
    lblTitle = title;
    btnClose = close;
    viewFeedback = form;
    lblFeedbackDescription = description;
    textView = text;
    textViewHeightConstraint = height;
    btnSend = send;
    viewResult = result;
    lblResultMessage = message;
    // The outlet for the height is weak as well; this strong reference makes sure viewDidLoad can
    // still lock it.
    heldConstraint_ = height;
    setView(root);
}

void FeedbackVC::viewDidLoad() {
    BaseVC::viewDidLoad();
    if (auto label = lblFeedbackDescription.lock())
        label->setText(ui::localized("Share your feedback and suggestions about Pictora"));
    if (auto label = lblResultMessage.lock())
        label->setText(ui::localized("THANK YOU for helping Pictora grow!"));
    // A sheet on this desktop has no system close gesture to hint at: the
    // line shows it is a sheet, and the close button stays to end it.
    if (auto line = lineView.lock())
        line->setHidden(false);
    // The button sits at the leading edge, which is the right side in a right-to-left language,
    // and the image is moved to that side within it.
    if (auto close = btnClose.lock())
        close->setContentHorizontalAlignment(isRightToLeftLanguage() ? ui::ContentHorizontalAlignment::right
                                                                     : ui::ContentHorizontalAlignment::left);
    if (auto text = textView.lock()) {
        // The hint is ordinary text in the placeholder colour. Editing recognises it by the colour
        // and sendFeedback by the string, so the same key must be used here, in
        // textViewShouldEndEditing and in sendFeedback.
        text->setTextColor(placeholderColor());
        text->setText(ui::localized("Please type here"));
    }
    if (isCompactDeviceModel())
        if (auto height = textViewHeightConstraint.lock())
            height->setConstant(200);
}

// Clears the field only while it has the placeholder colour, so returning to text typed earlier
// leaves it as it was.
bool FeedbackVC::textViewShouldBeginEditing(ui::TextView& view) {
    if (view.textColor() == placeholderColor()) {
        view.setText("");
        view.setTextColor(typedColor());
    }
    return true;
}

// Brings the hint back only for a field with nothing in it; a single space counts as typed text
// and stays.
bool FeedbackVC::textViewShouldEndEditing(ui::TextView& view) {
    if (view.text().empty()) {
        view.setTextColor(placeholderColor());
        view.setText(ui::localized("Please type here"));
    }
    return true;
}

// Return works as "done": the break is dropped and editing ends. A paste that starts with a break
// is refused whole, while one with a break further in is accepted.
bool FeedbackVC::textViewShouldChangeText(ui::TextView& view, const std::string& replacement) {
    if (beginsWithLineBreak(replacement)) {
        view.resignFirstResponder();
        return false;
    }
    return true;
}

void FeedbackVC::touchesBegan(const ui::Touches& touches, const ui::Event& event) {
    auto text = textView.lock();
    if (!text || touches.empty())
        return;
    // A touch whose view is gone locks to null, which differs from the text view and so counts as
    // a touch outside it.
    auto touched = touches.front()->view.lock();
    if (touched.get() != text.get())
        text->resignFirstResponder();
}

// Closing does not cancel a running request; the closures in sendFeedback keep this controller
// until the answer has been handled.
void FeedbackVC::btnCloseTapped() {
    if (auto text = textView.lock())
        text->resignFirstResponder();
    ui::dismiss(sharedController(), true);
}

void FeedbackVC::sendFeedback() {
    auto text = textView.lock();
    if (!text || sending_)
        return;
    // Checked before the text, so the offline message appears even for an empty form. sending_ is
    // not set yet, and a later tap can try again.
    if (!Reachability::isConnectedToNetwork()) {
        FormOverlay::showText(view(), ui::localized("network_failure"));
        FormOverlay::hide(view(), kOfflineMessageSeconds);
        return;
    }
    // The hint is real text, so an untouched form is not empty and both tests are needed. Typing
    // exactly the hint's words is ignored as well.
    const std::string typed = text->text();
    if (typed.empty() || typed == ui::localized("Please type here"))
        return;
    sending_ = true;
    FormOverlay::showActivity(view());
    text->resignFirstResponder();

    auto body = makeBody(typed);
    // The request keeps the screen until its answer has been shown.
    auto self = std::static_pointer_cast<FeedbackVC>(sharedController());
    currentAPI()->send(body, [self](bool sent) {
        // The views may be touched on the main thread only, while the completion may run on the
        // network's queue or directly inside send.
        dispatch::DispatchQueue::main().async([self, sent] {
            if (sent)
                self->showResultAfterDelay();
            else
                self->sendFailed();
        });
    });
}

// The spinner stays up and sending_ stays true during this delay, so nothing can be sent in
// between.
void FeedbackVC::showResultAfterDelay() {
    auto self = std::static_pointer_cast<FeedbackVC>(sharedController());
    dispatch::DispatchQueue::main().asyncAfter(kResultDelaySeconds, [self] { self->showResult(); });
}

void FeedbackVC::showResult() {
    FormOverlay::hide(view());
    if (auto title = lblTitle.lock())
        title->setText(ui::localized("Feedback & Suggestions"));
    if (auto form = viewFeedback.lock())
        form->setHidden(true);
    if (auto result = viewResult.lock())
        result->setHidden(false);
}

void FeedbackVC::sendFailed() {
    // Nothing was delivered: say so and keep the text for another try.
    sending_ = false;
    // Takes the spinner's place directly, since makeCover removes the overlay already there.
    FormOverlay::showText(view(), ui::localized("feedback_send_failure"));
    FormOverlay::hide(view(), kFailureMessageSeconds);
}

} // namespace Pictora
