/*
 * Runs a prompt bar that grows with its text and hands the typed prompt to its delegate. An edit
 * first passes shouldChangeText; textViewDidChange then refreshes the placeholder, button, counter
 * and size. A tap on the button goes through send, which passes the text on and ends in hide. The
 * firstResponder flag ties the parts together: show sets it before asking for focus, hide clears
 * it before giving focus up, and the end-editing hook reads it to tell an outside loss of focus
 * from the bar's own closing.
 */
#include "QuorAIEditorFlow/Illusion/KeyboardInputAccessoryView.hpp"

#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"

#include "QuorUtils/Extensions/StringExtensions.hpp"

#include "dispatch/DispatchQueue.hpp"
#include "ui/Storyboard.hpp"
#include "ui/TextSegmentation.hpp"
#include "ui/Window.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/TextView.hpp"

#include <cstdlib>

namespace QuorAIEditorFlow {

namespace {
// Used both for the height asked for and for the frames laid out, so the two agree.
constexpr double kPadding = 8;
constexpr double kCounterHeight = 18;
} // namespace

KeyboardInputAccessoryView::KeyboardInputAccessoryView() {
    setBackgroundColor(gfx::DynamicColor{gfx::Color::hex(0x1C1C22)});
}

// Builds the subviews and wires their callbacks. The callbacks hold the bar weakly, because its
// own subviews keep them and a strong reference would form a cycle.
void KeyboardInputAccessoryView::didMake() {
    auto text = ui::View::make<ui::TextView>();
    text->setAccessibilityIdentifier("inputTextView");
    text->setBackgroundColor(gfx::DynamicColor{gfx::Color::hex(0x2A2A33)});
    text->setTextColor(gfx::DynamicColor{gfx::Color::whiteColor()});
    text->setClipsToBounds(true);
    auto placeholder = ui::View::make<ui::Label>();
    placeholder->setAccessibilityIdentifier("placeholderLabel");
    placeholder->setText(QuorVestiroCore::coreLocalized("Prompt.Placeholder"));
    placeholder->setTextColor(gfx::DynamicColor{gfx::Color::white(0.6)});
    placeholder->setFont(gfx::Font::system(16));
    // The placeholder lies over the field, so it must let taps through to it.
    placeholder->setUserInteractionEnabled(false);
    auto counter = ui::View::make<ui::Label>();
    counter->setAccessibilityIdentifier("numberOfLabel");
    counter->setFont(gfx::Font::system(12));
    counter->setTextColor(gfx::DynamicColor{gfx::Color::white(0.6)});
    auto send = ui::View::make<ui::Button>(ui::ButtonType::custom);
    send->setAccessibilityIdentifier("sendButton");
    addSubview(text);
    addSubview(placeholder);
    addSubview(counter);
    addSubview(send);
    std::weak_ptr<KeyboardInputAccessoryView> weak =
        std::static_pointer_cast<KeyboardInputAccessoryView>(shared());
    send->addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto self = weak.lock())
            self->send();
    });
    auto hooks = std::make_shared<ui::TextViewDelegate>();
    hooks->shouldChangeText = [weak](ui::TextView&, ui::TextRange, const std::string& replacement) {
        auto self = weak.lock();
        return !self || self->shouldChangeText(replacement);
    };
    hooks->didChange = [weak](ui::TextView&) {
        if (auto self = weak.lock())
            self->textViewDidChange();
    };
    // The field let go of the focus while the bar was open: the bar closes, and
    // its host takes away what it showed with it.
    hooks->didEndEditing = [weak](ui::TextView&) {
        auto self = weak.lock();
        // hide clears this flag before it resigns, so a closing begun by the bar stops here and
        // the host is not told of a close after a send.
        if (!self || !self->firstResponder)
            return;
        self->hide();
        if (auto host = self->delegate.lock())
            host->keyboardInputDidClose();
    };
    text->delegate = hooks;
    inputTextView = text;
    placeholderLabel = placeholder;
    numberOfLabel = counter;
    sendButton = send;
    // The field starts empty, so the button starts disabled and dimmed.
    updateSendButton();
}

std::shared_ptr<KeyboardInputAccessoryView> KeyboardInputAccessoryView::loadFromNib() {
    auto bar = std::dynamic_pointer_cast<KeyboardInputAccessoryView>(ui::Nib::instantiate(kNibName, kBundleName));
    // The cast also gives null for a view of another class, so a caller receives a usable bar or
    // the program ends.
    if (!bar)
        std::abort();
    return bar;
}

// The 44-point inset makes room for the button placed in layoutSubviews: 4 points from the edge,
// 36 wide and 4 more before the text.
void KeyboardInputAccessoryView::setupTextView() {
    auto text = inputTextView.lock();
    if (!text)
        return;
    text->setFont(gfx::Font::system(16));
    inputScrollEnabled = false;
    text->layer()->setCornerRadius(8);
    // The wide margin stays on the trailing side, where the send button sits.
    if (QuorVestiroCore::VestiroSessionKeeper::shared().isRightToLeftLanguage())
        text->textContainerInset = {10, 44, 8, 8};
    else
        text->textContainerInset = {10, 8, 8, 44};
    invalidateIntrinsicContentSize();
}

// The delegate type is not itself a responder, hence the cross cast. The result is null when the
// host is gone or is no responder, so callers check it.
std::shared_ptr<ui::Responder> KeyboardInputAccessoryView::hostResponder() const {
    return std::dynamic_pointer_cast<ui::Responder>(delegate.lock());
}

// Prepares the button at once but asks for the focus in a later turn of the main queue, so the
// caller finishes its own work first.
void KeyboardInputAccessoryView::show() {
    if (sendButton)
        if (auto image = ui::Image::named("vestiro_keyboard_apply"))
            sendButton->setImage(*image);
    // The host has put its stored prompt in: the button follows that text.
    updateSendButton();
    std::weak_ptr<KeyboardInputAccessoryView> weak = std::static_pointer_cast<KeyboardInputAccessoryView>(shared());
    dispatch::DispatchQueue::main().async([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        // hide left this false, and canBecomeFirstResponder returns it, so it is raised before the
        // focus is requested.
        self->firstResponder = true;
        if (auto host = self->hostResponder())
            host->becomeFirstResponder();
        if (auto text = self->inputTextView.lock())
            text->becomeFirstResponder();
    });
}

// Empties the field and gives up the focus. The text is lost here, so whoever needs it must copy
// it first, as send does.
void KeyboardInputAccessoryView::hide() {
    auto text = inputTextView.lock();
    if (text)
        text->setText("");
    // Must come before resignFirstResponder, or the end-editing hook would take this for an
    // outside loss of focus and call hide again.
    firstResponder = false;
    updateSendButton();
    if (text)
        text->resignFirstResponder();
    // The host may still hold the focus with the bar docked: it lets go too.
    if (auto host = hostResponder()) {
        if (host->isFirstResponder())
            host->resignFirstResponder();
        host->reloadInputViews();
    }
}

// Counts graphemes rather than bytes, so an accented letter or a joined emoji counts as one, as in
// "12 / 150".
void KeyboardInputAccessoryView::updateCounter() {
    auto text = inputTextView.lock();
    auto counter = numberOfLabel.lock();
    if (!text || !counter)
        return;
    // An empty text reads 0, not the count of the text it replaced.
    counter->setText(std::to_string(ui::graphemeCount(text->text())) + " / " + std::to_string(charLimit));
}

void KeyboardInputAccessoryView::send() {
    auto text = inputTextView.lock();
    // Copied before hide empties the field. The prompt goes out as typed; trimming serves only the
    // blank test.
    const std::string prompt = text ? text->text() : std::string();
    // The service refuses a prompt of nothing but spaces.
    if (!isBlankPrompt(prompt))
        if (auto target = delegate.lock())
            target->keyboardInputDidSend(prompt);
    hide();
}

bool KeyboardInputAccessoryView::isBlankPrompt(std::string_view text) { return QuorUtils::trimmed(text).empty(); }

// A missing field counts as blank, so the button is then disabled too.
void KeyboardInputAccessoryView::updateSendButton() {
    if (!sendButton)
        return;
    auto text = inputTextView.lock();
    const bool enabled = text && !isBlankPrompt(text->text());
    sendButton->setEnabled(enabled);
    // The picture alone would look the same either way.
    sendButton->setAlpha(enabled ? 1.0 : 0.4);
}

// Deletions have an empty replacement and pass, so a full field can still be shortened. Other
// edits depend on the present length: at 149 graphemes they pass, at 150 they are refused.
bool KeyboardInputAccessoryView::shouldChangeText(const std::string& replacement) const {
    if (replacement.empty())
        return true;
    auto text = inputTextView.lock();
    return !text || ui::graphemeCount(text->text()) < static_cast<std::size_t>(charLimit);
}

void KeyboardInputAccessoryView::textViewDidChange() {
    auto text = inputTextView.lock();
    const bool empty = !text || text->text().empty();
    if (auto placeholder = placeholderLabel.lock())
        placeholder->setHidden(!empty);
    updateSendButton();
    updateCounter();
    invalidateIntrinsicContentSize();
    setNeedsLayout();
    // The window docks the bar, so it has to lay out again when the bar's height changes.
    if (auto* w = window())
        w->setNeedsLayout();
}

// Measures the text and also stores the height and scroll flag that layoutSubviews reads. A text
// 38 points high gives 38 + 16 + 18 = 72; one of 140 is held at 110, scrolls, and gives 144.
// Before the bar has a width, 300 stands in for it.
gfx::Size KeyboardInputAccessoryView::intrinsicContentSize() const {
    auto text = inputTextView.lock();
    auto& self = const_cast<KeyboardInputAccessoryView&>(*this);
    const double width = std::max(0.0, bounds().width() - 2 * kPadding);
    double height = text ? text->sizeThatFits({width > 0 ? width : 300, 0}).height : 0;
    if (height >= kMaxInputHeight) {
        height = kMaxInputHeight;
        self.inputScrollEnabled = true;
    } else {
        self.inputScrollEnabled = false;
    }
    self.inputMessageTextViewHeight = height;
    self.inputHeightConstraint = height;
    return {bounds().width(), height + 2 * kPadding + kCounterHeight};
}

void KeyboardInputAccessoryView::layoutSubviews() {
    ui::View::layoutSubviews();
    const auto b = bounds();
    (void)intrinsicContentSize();
    // The call above has just stored this for the current width.
    const double h = inputHeightConstraint;
    const bool rtl = QuorVestiroCore::VestiroSessionKeeper::shared().isRightToLeftLanguage();
    const gfx::Rect field{kPadding, kPadding, b.width() - 2 * kPadding, h};
    if (auto text = inputTextView.lock())
        text->setFrame(field);
    // Starts 4 points inside the text inset. The width loses 56 = 8 + 44 + 4, so the label ends
    // where the text area does.
    if (auto placeholder = placeholderLabel.lock())
        placeholder->setFrame({field.minX() + (rtl ? 44 : 8) + 4, field.minY() + 10, field.width() - 56, 20});
    // Tied to the bottom edge, so the button stays beside the last line as the field grows.
    if (sendButton)
        sendButton->setFrame({rtl ? field.minX() + 4 : field.maxX() - 40, field.maxY() - 40, 36, 36});
    if (auto counter = numberOfLabel.lock()) {
        counter->setTextAlignment(rtl ? gfx::TextAlignment::left : gfx::TextAlignment::right);
        counter->setFrame({field.minX() + 4, field.maxY() + 2, field.width() - 8, kCounterHeight - 2});
    }
}

// Registers the bar under the two names loadFromNib asks for, so it has to run before the first
// load.
void registerKeyboardInputAccessoryNib() {
    ui::Nib::registerNib(
        KeyboardInputAccessoryView::kNibName, [] { return ui::View::make<KeyboardInputAccessoryView>(); },
        KeyboardInputAccessoryView::kBundleName);
}

} // namespace QuorAIEditorFlow
