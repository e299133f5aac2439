/*
 * Runs the feedback screen: it builds the form, filters and counts what is typed, and sends it
 * with the session's identifiers attached. A tap on send goes from btnSendTapped through
 * composeMessage to the view model's sendFeedback, whose answer is hopped to the main queue and
 * comes back through onStateChanged as either the thanks or the error line. The views are held
 * weakly by the screen and owned by the view tree, so each use locks them first. The placeholder
 * is ordinary text in the text view, told apart by its colour while editing and by its wording
 * when sending. The text rules work on code points, hence the small UTF-8 converters.
 */
#include "QuorVestiroCore/Feedback/FeedbackVC.hpp"

#include "QuorVestiroCore/Base/ProductTitle.hpp"
#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"
#include "QuorVestiroCore/Feedback/FeedbackForm.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "QuorVestiroCore/Views/ProgressOverlay.hpp"
#include "QuorVestiroCore/Views/QuorVestiroConstants.hpp"
#include "QuorVestiroCore/Views/VestiroQuorButton.hpp"

#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorUtils/Extensions/EncodableExtensions.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "ui/TextSegmentation.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "ui/Screen.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/StackView.hpp"
#include "ui/controls/TextView.hpp"

#include <algorithm>
#include <mutex>

namespace QuorVestiroCore {

// ---------------------------------------------------------------- view model

namespace {
// A function-local static is built on first use, so the mutex is ready even for a caller that runs
// during static initialisation.
std::mutex& makerMutex() {
    static std::mutex mutex;
    return mutex;
}
// Empty until setAPIMaker fills it. Read or write it only with makerMutex held.
std::function<std::shared_ptr<FeedbackAPI>()>& apiMaker() {
    static std::function<std::shared_ptr<FeedbackAPI>()> maker;
    return maker;
}
// The maker runs while the lock is held and the mutex is not recursive, so a maker must not call
// setAPIMaker or create another FeedbackViewModel, or it would deadlock. With no maker set, the
// plain FeedbackAPI is used.
std::shared_ptr<FeedbackAPI> makeAPI() {
    std::lock_guard lock(makerMutex());
    return apiMaker() ? apiMaker()() : std::make_shared<FeedbackAPI>();
}
} // namespace

// Passing an empty function brings back the default sender, since makeAPI tests the maker before
// calling it.
void FeedbackViewModel::setAPIMaker(std::function<std::shared_ptr<FeedbackAPI>()> maker) {
    std::lock_guard lock(makerMutex());
    apiMaker() = std::move(maker);
}

// The sender is picked once here and the field is const, so a maker set later leaves this view
// model alone.
FeedbackViewModel::FeedbackViewModel() : feedbackApi(makeAPI()) {}

// Needs the view model to be owned by a shared_ptr already, because shared_from_this throws
// otherwise. The date is taken at the moment of the call, not when the answer arrives.
void FeedbackViewModel::sendFeedback(const std::string& text) {
    auto params = FeedbackParams::make(VestiroUtils::currentDateString(), text);
    auto dictionary = QuorUtils::asDictionary(params);
    // The answer keeps the view model until it has arrived; the screen learns
    // of it on the main queue, where it draws.
    auto self = std::static_pointer_cast<FeedbackViewModel>(shared_from_this());
    feedbackApi->send(dictionary, [self](bool sent) {
        dispatch::DispatchQueue::main().async([self, sent] {
            self->setState(sent ? FeedbackViewState::feedbackSent : FeedbackViewState::feedbackError);
        });
    });
}

// ---------------------------------------------------------------- form rules

namespace {

// Covers line feed, carriage return, vertical tab, form feed, next line, and the Unicode line and
// paragraph separators.
bool isLineBreak(char32_t c) {
    return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}
bool isSpaceOrTab(char32_t c) { return c == U' ' || c == U'\t'; }
// The wide set, used for trimming the ends before counting: it adds the no-break space and the
// other Unicode spaces to the two narrower sets.
bool isWhitespaceOrLineBreak(char32_t c) {
    return isLineBreak(c) || isSpaceOrTab(c) || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// Turns UTF-8 into code points so that the rules can test whole characters instead of bytes.
// Continuation bytes are not checked, so the result is only meaningful for well-formed text.
std::u32string decode(const std::string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte tell how many bytes follow: 110 means one, 1110 two,
        // 11110 three. A byte that fits no pattern gets zero and passes through as a code point of
        // its own value.
        int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : 0;
        // Keeps only the payload bits of the lead byte. For C3 A9 that is 3, and the loop below
        // makes (3 << 6) | 0x29 = 0xE9.
        char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        std::size_t j = 1;
        // The second bound stops a sequence cut off at the end of the string from reading past it.
        // Since j starts at 1, the outer loop moves on by at least one byte each time.
        for (; j <= static_cast<std::size_t>(extra) && i + j < text.size(); ++j)
            c = (c << 6) | (static_cast<unsigned char>(text[i + j]) & 0x3F);
        out.push_back(c);
        i += j;
    }
    return out;
}

// The reverse of decode, needed because the grapheme counter takes UTF-8. The length follows from
// the size of the code point: 0xE9 is below 0x800 and gives C3 A9, while 0x1F600 takes the last
// branch and gives F0 9F 98 80.
std::string encode(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Drops matching characters from both ends and leaves those inside alone. If everything matches,
// begin meets end and the result is empty, which acceptsChange relies on.
template <class Pred> std::u32string trimmed(const std::u32string& text, Pred drop) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && drop(text[begin]))
        ++begin;
    while (end > begin && drop(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

} // namespace

// Keeps a message from starting with blank input. Once there is some text, every change is taken,
// deletions included.
bool FeedbackVC::acceptsChange(const std::string& current, const std::string& replacement) {
    if (!current.empty())
        return true;
    // The two sets are trimmed separately, so the replacement must survive both: "\n\n" fails the
    // first test, "  " the second, and an empty replacement fails at once. "\n a" passes, as the
    // letter remains either way.
    const auto inserted = decode(replacement);
    return !trimmed(inserted, isLineBreak).empty() && !trimmed(inserted, isSpaceOrTab).empty();
}

// Measures how much was really written, so that padding with spaces does not reach the minimum.
// For "  ab cd\ne " the ends are trimmed, the inner space and line feed removed, and "abcde"
// counts as 5.
std::size_t FeedbackVC::countedCharacters(const std::string& text) {
    auto kept = trimmed(decode(text), isWhitespaceOrLineBreak);
    // Only the plain space and the line feed are removed from the middle; other inner whitespace,
    // such as a tab, stays in and is counted.
    std::erase_if(kept, [](char32_t c) { return c == U' ' || c == U'\n'; });
    // What a person sees as one character counts once: a family emoji is
    // five code points, a letter with a combining accent two.
    return ui::graphemeCount(encode(kept));
}

// Appends each identifier that is present and skips the others along with their labels. With u1,
// p1, v1 and m1 the text "Nice" becomes "Nice ------ A: u1  D: p1  F: v1  H: m1 ------". The
// opening dashes belong to the user id and the closing ones to the model id, so they come and go
// with those values.
std::string FeedbackVC::composeMessage(const std::string& text, const std::optional<std::string>& userId,
                                       const std::optional<std::string>& pCorrelationId,
                                       const std::optional<std::string>& vCorrelationId,
                                       const std::optional<std::string>& aiModelId) {
    std::string message = text;
    if (userId)
        message += " ------ A: " + *userId;
    if (pCorrelationId)
        message += "  D: " + *pCorrelationId;
    if (vCorrelationId)
        message += "  F: " + *vCorrelationId;
    if (aiModelId)
        message += "  H: " + *aiModelId + " ------";
    return message;
}

// ---------------------------------------------------------------- screen

namespace {

// The scene's own colours, under the named ones.
const gfx::DynamicColor kPageColor{gfx::Color::hex(0xF6F5FA), gfx::Color::hex(0x111116)};
const gfx::DynamicColor kTitleColor{gfx::Color::hex(0x15151A), gfx::Color::hex(0xF4F4F6)};
const gfx::DynamicColor kTextColor{gfx::Color::hex(0x5C5C66), gfx::Color::hex(0xB4B4BE)};
const gfx::DynamicColor kFieldColor{gfx::Color::hex(0xFFFFFF), gfx::Color::hex(0x1E1E26)};
const gfx::DynamicColor kPlaceholderColor{gfx::Color::hex(0x9A9AA6), gfx::Color::hex(0x74747E)};
const gfx::DynamicColor kDisabledBg{gfx::Color::hex(0xDCDBE3), gfx::Color::hex(0x2C2C36)};
const gfx::DynamicColor kDisabledText{gfx::Color::hex(0x9A9AA6), gfx::Color::hex(0x6C6C78)};
const gfx::DynamicColor kMainColor{gfx::Color::hex(0x6C4DFF)};
const gfx::DynamicColor kErrorColor{gfx::Color::hex(0xC4292E), gfx::Color::hex(0xFF6369)};

// Lets a named colour from the resources win over the built-in one, so the screen still has usable
// colours when the name is not found.
gfx::DynamicColor named(const char* name, const gfx::DynamicColor& fallback) {
    return ui::namedColor(name).value_or(fallback);
}

std::shared_ptr<ui::Label> makeLabel(const std::string& identifier, double size, int weight) {
    auto label = ui::View::make<ui::Label>();
    label->setAccessibilityIdentifier(identifier);
    label->setFont(ui::systemFont(size, weight));
    label->setNumberOfLines(0);
    // The 48 is the form's two side margins of 24, so a screen 390 wide gives lines of 342. The
    // lower bound of 0 keeps a narrower screen from producing a negative width.
    label->setPreferredMaxLayoutWidth(std::max(0.0, ui::Screen::main().bounds().width() - 48));
    return label;
}

// Gives null once the view is gone, which is why callers test the result before touching it.
template <class V> std::shared_ptr<V> locked(const std::weak_ptr<V>& weak) { return weak.lock(); }

} // namespace

// The button's colours are looked up once, when the screen is made. Those not found stay empty and
// get their fallback where they are used; the enabled text colour is fixed to white.
FeedbackVC::FeedbackVC()
    : btnUnselectedBgColor(ui::namedColor("VestiroDisabledBgColor")), btnSelectedBgColor(ui::namedColor("VestiroMainColor")),
      btnUnselectedTextColor(ui::namedColor("VestiroDisabledTextColor")),
      btnSelectedTextColor(gfx::DynamicColor(gfx::Color::whiteColor())) {}

// Also acts as the mark for "nothing typed yet": textViewShouldBeginEditing compares the text
// colour with it. Setting and comparing must both go through this method.
gfx::DynamicColor FeedbackVC::placeholderColor() const { return named("VestiroFeedbackTextColor", kPlaceholderColor); }

// Builds the view tree in code with the fallback colours; setupUI later replaces those that have a
// named colour. The result view starts hidden and shares the root with the form, and showResult
// swaps the two.
void FeedbackVC::loadView() {
    // The handlers below are stored in views that the controller owns, so a strong capture would
    // form a cycle and keep the screen alive after it closes.
    std::weak_ptr<FeedbackVC> weak = std::static_pointer_cast<FeedbackVC>(sharedController());
    auto root = ui::View::make();
    root->setBackgroundColor(kPageColor);

    auto title = makeLabel("feedbackTitle", 20, gfx::FontWeight::semibold);
    title->setText(coreLocalized("Feedback"));
    title->setTextAlignment(gfx::TextAlignment::center);
    title->setTextColor(kTitleColor);
    title->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(title);

    auto close = ui::View::make<VestiroQuorButton>();
    close->setAccessibilityIdentifier("feedbackClose");
    close->keyEquivalent = ui::KeyCode::escape;
    close->setTitle(std::nullopt);
    QuorUtils::setSize(*close, QuorUtils::LayoutSize(32.0, 32.0));
    close->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(close);
    close->addAction(ui::ControlEvent::touchUpInside, [weak](ui::Control&, unsigned) {
        if (auto self = weak.lock())
            self->btnCloseTapped();
    });
    // The trailing edges are written from the root to the button, which lets the margin be a
    // positive 16.
    ui::LayoutConstraint::activate({
        title->topAnchor().constraintEqualTo(root->topAnchor(), 24),
        title->centerXAnchor().constraintEqualTo(root->centerXAnchor()),
        close->centerYAnchor().constraintEqualTo(title->centerYAnchor()),
        root->trailingAnchor().constraintEqualTo(close->trailingAnchor(), 16),
    });

    // The form.
    auto form = ui::View::make();
    form->setAccessibilityIdentifier("feedbackForm");
    auto description = makeLabel("feedbackDescription", 15, gfx::FontWeight::regular);
    description->setText(coreLocalized("Tell us what you think of the AI features."));
    description->setTextColor(kTextColor);

    auto container = ui::View::make();
    container->setAccessibilityIdentifier("feedbackTextContainer");
    container->setBackgroundColor(kFieldColor);
    container->layer()->setCornerRadius(16);
    QuorUtils::setSize(*container, QuorUtils::LayoutSize(std::nullopt, 220.0));
    auto text = ui::View::make<ui::TextView>();
    text->setAccessibilityIdentifier("feedbackText");
    text->setFont(ui::systemFont(16));
    text->setBackgroundColor(gfx::DynamicColor(gfx::Color::clear()));
    QuorUtils::addSubview(*container, text, QuorUtils::LayoutEdgeInsets{14, 16, 14, 16});
    text->delegate = formTextDelegate(weak);

    auto error = makeLabel("feedbackSendError", 14, gfx::FontWeight::medium);
    error->setTextColor(kErrorColor);
    error->setTextAlignment(gfx::TextAlignment::center);
    error->setText(coreLocalized("Your feedback could not be sent. Check your connection and try again."));
    error->setHidden(true);

    auto send = ui::View::make<VestiroQuorButton>();
    send->setAccessibilityIdentifier("feedbackSend");
    send->setTitle(coreLocalized("Send"));
    send->titleLabel()->setFont(ui::systemFont(16, gfx::FontWeight::semibold));
    send->layer()->setCornerRadius(26);
    // Nothing has been typed at this point; textViewDidChange enables the button once the text is
    // long enough.
    send->setEnabled(false);
    QuorUtils::setSize(*send, QuorUtils::LayoutSize(std::nullopt, 52.0));
    send->addAction(ui::ControlEvent::touchUpInside, [weak](ui::Control&, unsigned) {
        if (auto self = weak.lock())
            self->btnSendTapped();
    });

    auto column = ui::StackView::make({description, container, error, send});
    column->setAxis(ui::LayoutAxis::vertical);
    column->setSpacing(16);
    QuorUtils::addSubview(*form, column, QuorUtils::LayoutEdgeInsets{0, 0, std::nullopt, 0});
    form->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(form);
    ui::LayoutConstraint::activate({
        form->topAnchor().constraintEqualTo(title->bottomAnchor(), 24),
        form->leadingAnchor().constraintEqualTo(root->leadingAnchor(), 24),
        root->trailingAnchor().constraintEqualTo(form->trailingAnchor(), 24),
        root->bottomAnchor().constraintGreaterThanOrEqualTo(form->bottomAnchor(), 24),
    });

    // The thanks.
    auto result = ui::View::make();
    result->setAccessibilityIdentifier("feedbackResult");
    result->setHidden(true);
    auto message = makeLabel("feedbackResultMessage", 17, gfx::FontWeight::medium);
    message->setTextAlignment(gfx::TextAlignment::center);
    message->setTextColor(kTextColor);
    message->setText(coreLocalized("Thank you! Your feedback has been sent."));
    QuorUtils::addSubviewCentered(*result, message);
    QuorUtils::addSubview(*root, result, QuorUtils::LayoutEdgeInsets{80, 24, 80, 24});

    // The fields are weak, so these local pointers and the tree under root are what keep the views
    // alive here. Once the locals end, the tree handed to setView holds them.
    lblTitle = title;
    btnClose = close;
    viewFeedback = form;
    lblFeedbackDescription = description;
    viewTextContainer = container;
    textView = text;
    btnSend = send;
    viewResult = result;
    lblResultMessage = message;
    lblSendError = error;
    setView(root);
}

// Takes the model id from the input if the screen was opened with a FeedbackVMData; any other
// data, or none, leaves it unset and the message goes out without that part.
void FeedbackVC::viewDidLoad() {
    VestiroBaseVC::viewDidLoad();
    if (auto input = std::dynamic_pointer_cast<FeedbackVMData>(data))
        viewModel()->aiModelId = input->aiModelId;
    // Gives the text view the placeholder colour, which has to accompany the placeholder text set
    // just below so that the first edit clears it.
    setupUI();
    if (auto text = locked(textView))
        text->setText(coreLocalized("Please type here"));
    // The description from loadView is replaced only when the configuration carries an app title.
    auto config = QuorVestiroCore::shared().config();
    if (config && config->app_title)
        if (auto label = locked(lblFeedbackDescription))
            label->setText(withProductTitle(coreLocalized("Share your feedback and suggestions about Vestiro")));
}

// Lays the named colours over those from loadView. A name that is not found leaves the earlier
// colour in place.
void FeedbackVC::setupUI() {
    if (auto color = ui::namedColor("VestiroPageBg"))
        view()->setBackgroundColor(*color);
    if (auto label = locked(lblTitle); label && ui::namedColor("VestiroAppTitle1"))
        label->setTextColor(*ui::namedColor("VestiroAppTitle1"));
    if (auto button = locked(btnClose)) {
        // The plain image lookup comes first, so an image found there takes precedence over the
        // one in the core bundle.
        auto close = ui::Image::named("vestiro_settingsClose");
        if (!close)
            close = ui::Image::named("vestiro_settingsClose", coreResourceBundle());
        // Drawn in the title's colour, so it shows on either page colour.
        if (close)
            button->setImage(close->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate));
        button->setTintColor(named("VestiroAppTitle1", kTitleColor));
    }
    if (auto label = locked(lblFeedbackDescription); label && ui::namedColor("VestiroAppText1"))
        label->setTextColor(*ui::namedColor("VestiroAppText1"));
    if (auto container = locked(viewTextContainer); container && ui::namedColor("VestiroItemPlaceholderBg"))
        container->setBackgroundColor(*ui::namedColor("VestiroItemPlaceholderBg"));
    if (auto text = locked(textView))
        text->setTextColor(placeholderColor());
    if (auto label = locked(lblResultMessage); label && ui::namedColor("VestiroAppText1"))
        label->setTextColor(*ui::namedColor("VestiroAppText1"));
    // Matches the look to the disabled state set in loadView, using the same colours
    // textViewDidChange returns to when the text is too short.
    if (auto button = locked(btnSend)) {
        button->setBackgroundColor(btnUnselectedBgColor.value_or(kDisabledBg));
        button->setTitleColor(btnUnselectedTextColor.value_or(kDisabledText));
    }
}

void FeedbackVC::viewWillAppear(bool animated) {
    VestiroBaseVC::viewWillAppear(animated);
    // The text starts at the container's edge.
    if (auto text = locked(textView))
        text->textContainerInset = gfx::EdgeInsets{0, 0, 0, 0};
}

// Clears the placeholder and switches to the typing colour, so coming back to a message already
// begun keeps its text. The typing and placeholder colours must differ, or each return would wipe
// what was typed.
bool FeedbackVC::textViewShouldBeginEditing(ui::TextView& view) {
    if (view.textColor() == placeholderColor()) {
        view.setText("");
        view.setTextColor(named("VestiroAppTitle1", kTitleColor));
    }
    return true;
}

// Puts the placeholder back when editing ends with nothing typed. Text and colour change together,
// because the next edit recognises the placeholder by colour alone.
bool FeedbackVC::textViewShouldEndEditing(ui::TextView& view) {
    if (view.text().empty()) {
        view.setTextColor(placeholderColor());
        view.setText(coreLocalized("Please type here"));
    }
    return true;
}

bool FeedbackVC::textViewShouldChangeText(ui::TextView& view, const std::string& replacement) {
    return acceptsChange(view.text(), replacement);
}

// Runs the count again after each edit and sets the button's state and both its colours from the
// one result. "ab cd" counts 4 and leaves it disabled; "ab cde" counts 5 and enables it. Editing
// also hides the error from an earlier failed send.
void FeedbackVC::textViewDidChange(ui::TextView& view) {
    auto button = locked(btnSend);
    if (!button)
        return;
    const bool enough = countedCharacters(view.text()) >= kMinimumCharacters;
    button->setEnabled(enough);
    button->setBackgroundColor(enough ? btnSelectedBgColor.value_or(kMainColor) : btnUnselectedBgColor.value_or(kDisabledBg));
    button->setTitleColor(enough ? btnSelectedTextColor : btnUnselectedTextColor.value_or(kDisabledText));
    if (auto error = locked(lblSendError))
        error->setHidden(true);
}

// Sends at most one message at a time. sending_ is raised before the request and lowered only by
// showSendError, so after a successful send further taps are ignored until the screen closes.
void FeedbackVC::btnSendTapped() {
    auto text = locked(textView);
    if (!text || sending_)
        return;
    const std::string typed = text->text();
    // The placeholder is real text in the view, so without this comparison it could go out as a
    // message. It must stay the same localized string that viewDidLoad and
    // textViewShouldEndEditing set.
    if (typed.empty() || typed == coreLocalized("Please type here"))
        return;
    sending_ = true;
    if (auto error = locked(lblSendError))
        error->setHidden(true);
    ProgressOverlay::show(view());
    text->resignFirstResponder();

    // An empty user id is passed as no value, which makes composeMessage leave out the label too.
    // The correlation ids are copies of what the session holds at this moment.
    auto userId = QuorAnalytics::AnalyticsManager::shared().userId();
    auto& keeper = VestiroSessionKeeper::shared();
    const auto message = composeMessage(typed, userId.empty() ? std::nullopt : std::optional<std::string>(userId),
                                        keeper.pCorrelationId.get(), keeper.vCorrelationId.get(),
                                        viewModel()->aiModelId);
    viewModel()->sendFeedback(message);
}

// Closing does not cancel a send in progress: the pending request holds the view model, not this
// screen.
void FeedbackVC::btnCloseTapped() {
    if (auto text = locked(textView))
        text->resignFirstResponder();
    ui::dismiss(sharedController(), true);
}

// A touch outside the text view ends editing. A touch whose view is already gone counts as
// outside.
void FeedbackVC::touchesBegan(const ui::Touches& touches, const ui::Event& event) {
    VestiroBaseVC::touchesBegan(touches, event);
    auto text = locked(textView);
    if (!text || touches.empty())
        return;
    auto touched = touches.front()->view.lock();
    if (!touched || !touched->isDescendant(text.get()))
        text->resignFirstResponder();
}

// Reacts only to the feedback outcome; for any other kind of state the cast gives null and the
// screen stays as it is.
void FeedbackVC::onStateChanged(const ViewState& state) {
    auto* outcome = dynamic_cast<const EnumViewState<FeedbackViewState>*>(&state);
    if (!outcome)
        return;
    if (outcome->value == FeedbackViewState::feedbackSent)
        showResult();
    else
        showSendError();
}

// The progress overlay stays up for another 2 seconds, then the thanks replaces the form for 3
// seconds before the screen is dismissed, about 5 seconds in all. Both timers hold the screen
// weakly, so one that has been closed and released meanwhile is left alone.
void FeedbackVC::showResult() {
    std::weak_ptr<FeedbackVC> weak = std::static_pointer_cast<FeedbackVC>(sharedController());
    dispatch::DispatchQueue::main().asyncAfter(2.0, [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        ProgressOverlay::hide(self->view());
        if (auto form = locked(self->viewFeedback))
            form->setHidden(true);
        if (auto result = locked(self->viewResult))
            result->setHidden(false);
        dispatch::DispatchQueue::main().asyncAfter(3.0, [weak] {
            if (auto screen = weak.lock())
                ui::dismiss(screen, true);
        });
    });
}

// Lowering sending_ is what lets the next tap through the check in btnSendTapped. The send button
// keeps its enabled state, so the same text can be sent again without an edit.
void FeedbackVC::showSendError() {
    // The message was not delivered: say so and keep the text for another try.
    sending_ = false;
    ProgressOverlay::hide(view());
    if (auto error = locked(lblSendError))
        error->setHidden(false);
}

// The factory makes a new controller at each call, so no typed text or sending state carries over
// from an earlier one.
void registerFeedbackStoryboard() {
    ui::Storyboard::registerScene("Feedback", "FeedbackVC", [] { return std::make_shared<FeedbackVC>(); });
}

} // namespace QuorVestiroCore
