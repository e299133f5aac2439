// The prompt bar in a host that offers it while open: the 150-character
// limit as typed and pasted, deletion, emoji, the send state, the height and
// the right-to-left margin.

#include "CropFixture.hpp"

#include "QuorAIEditorFlow/Illusion/KeyboardInputAccessoryView.hpp"

#include "core/Locale.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/TextView.hpp"

using namespace editorflowtest;
using QuorAIEditorFlow::KeyboardInputAccessoryView;

namespace {

// Exercises the prompt bar through a host screen and simulated input. The fixture's open() shows a
// fresh host, attaches a bar to it and brings the bar up. The tests then type, delete and tap
// through the driver and read the result back from the field, counter, button and layout. The host
// stands on both sides of the bar: it offers the bar to the window as its accessory view, and it
// records what the bar sends.
class PromptHost : public ui::ViewController, public QuorAIEditorFlow::KeyboardInputAccessoryViewProtocol {
public:
    std::shared_ptr<KeyboardInputAccessoryView> bar;
    std::vector<std::string> sent;
    void keyboardInputDidSend(const std::string& text) override { sent.push_back(text); }
    bool canBecomeFirstResponder() const override { return bar && bar->canBecomeFirstResponder(); }
    // The bar is offered only while it accepts focus itself, so after hide() the window has
    // nothing to dock. The null check matters because open() shows the host before its bar exists.
    std::shared_ptr<ui::View> inputAccessoryView() const override {
        return bar && bar->canBecomeFirstResponder() ? bar : nullptr;
    }
};

class PromptBarTest : public CropFlowTest {
protected:
    // The prompt goes in while the bar is hidden, and the counter is refreshed by hand before
    // show(). Each call replaces the host and bar, so a test may open more than once.
    void open(const std::string& prompt = "") {
        host = std::make_shared<PromptHost>();
        driver.show(host);
        host->bar = KeyboardInputAccessoryView::loadFromNib();
        host->bar->delegate = host;
        host->bar->hostViewController = host;
        host->bar->setupTextView();
        host->bar->hide();
        text()->setText(prompt);
        host->bar->updateCounter();
        host->bar->show();
        driver.advance(0.1);
    }
    std::shared_ptr<ui::TextView> text() const { return host->bar->inputTextView.lock(); }
    std::string counter() const { return textOf(host->bar->numberOfLabel); }
    bool placeholderShown() const { return !host->bar->placeholderLabel.lock()->isHidden(); }
    // Sends one character per call, so the limit is tested at each one. A single typeText with a
    // long string acts as a paste instead.
    void typeEach(const std::string& character, int times) {
        for (int i = 0; i < times; ++i)
            driver.typeText(character);
    }

    std::shared_ptr<PromptHost> host;
};

} // namespace

TEST_F(PromptBarTest, OpeningDocksTheBarAtTheBottomWithTheFieldFocused) {
    open();
    EXPECT_EQ(driver.window()->dockedAccessoryView(), host->bar);
    EXPECT_TRUE(text()->isFirstResponder());
    // An empty prompt counts 0.
    EXPECT_EQ(counter(), "0 / 150");
    const auto frame = driver.frameInWindow(*host->bar);
    EXPECT_DOUBLE_EQ(frame.maxY(), driver.window()->bounds().height());
    host->bar->hide();
    EXPECT_FALSE(driver.window()->dockedAccessoryView());
    EXPECT_FALSE(text()->isFirstResponder());
}

TEST_F(PromptBarTest, TheLimitStopsTypingButNotDeletionOrAPasteBelowIt) {
    struct Step {
        const char* name;
        std::function<void()> act;
        std::size_t bytes;
        const char* counter;
    };
    const std::string seventy(70, 'p');
    // The steps share one field, so their order matters. From 149, three more letters add only
    // one; from 100, a paste of 70 goes in whole and leaves 170, past the limit, after which a
    // single letter is refused.
    const Step steps[] = {
        {"typing stops at 150", [this] { typeEach("a", 160); }, 150, "150 / 150"},
        {"deletion is always taken", [this] { driver.pressKey(ui::KeyCode::backspace); }, 149,
         "149 / 150"},
        {"typing works again below the limit", [this] { typeEach("b", 3); }, 150, "150 / 150"},
        {"back to 100", [this] { for (int i = 0; i < 50; ++i) driver.pressKey(ui::KeyCode::backspace); },
         100, "100 / 150"},
        {"a paste below the limit is taken whole", [this, seventy] { driver.typeText(seventy); }, 170,
         "170 / 150"},
        {"and nothing more after it", [this] { driver.typeText("c"); }, 170, "170 / 150"},
    };
    open();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(text()->text().size(), step.bytes);
        EXPECT_EQ(counter(), step.counter);
    }
}

TEST_F(PromptBarTest, AnEmojiCountsAsOneCharacter) {
    // Eight bytes that must count as one character, so a counter working in bytes would fail here.
    const std::string thumbs = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    open();
    driver.typeText(thumbs);
    EXPECT_EQ(counter(), "1 / 150");
    // One emoji and 148 letters make 149, so the next emoji just fits and the one after it is
    // refused.
    typeEach("a", 148);
    driver.typeText(thumbs);
    EXPECT_EQ(counter(), "150 / 150");
    driver.typeText(thumbs);
    EXPECT_EQ(counter(), "150 / 150");
}

TEST_F(PromptBarTest, TheSendButtonAndPlaceholderFollowTypedTextOnly) {
    open();
    EXPECT_TRUE(placeholderShown());
    driver.typeText("x");
    EXPECT_FALSE(placeholderShown());
    EXPECT_TRUE(host->bar->sendButton->isEnabled());
    driver.pressKey(ui::KeyCode::backspace);
    EXPECT_TRUE(placeholderShown());
    EXPECT_FALSE(host->bar->sendButton->isEnabled());
    // Text the host puts in leaves the button as it was.
    text()->setText("from the host");
    EXPECT_FALSE(host->bar->sendButton->isEnabled());

    // Typing adds to the host's text, and the message sent holds both parts.
    driver.typeText(" and typed");
    ASSERT_TRUE(driver.tap(*host->bar->sendButton));
    // Comparing the whole list also catches a message delivered twice.
    EXPECT_EQ(host->sent, std::vector<std::string>{"from the host and typed"});
    EXPECT_EQ(text()->text(), "");
    EXPECT_FALSE(host->bar->firstResponder);
    EXPECT_FALSE(driver.window()->dockedAccessoryView());
}

TEST_F(PromptBarTest, TheFieldGrowsTo110PointsAndThenScrolls) {
    open();
    driver.typeText("one line");
    driver.settle();
    EXPECT_LT(host->bar->inputHeightConstraint, KeyboardInputAccessoryView::kMaxInputHeight);
    EXPECT_FALSE(host->bar->inputScrollEnabled);
    // The one-line height, kept to show later that the whole bar grew along with its field.
    const double small = host->bar->inputHeightConstraint;
    // Ten line breaks ask for more height than the cap allows, so the field stops at 110 and
    // starts scrolling.
    for (int i = 0; i < 10; ++i)
        driver.pressKey(ui::KeyCode::returnKey);
    driver.settle();
    EXPECT_DOUBLE_EQ(host->bar->inputHeightConstraint, 110);
    EXPECT_TRUE(host->bar->inputScrollEnabled);
    EXPECT_DOUBLE_EQ(text()->frame().height(), 110);
    EXPECT_GT(driver.frameInWindow(*host->bar).height(), small + 16);
}

TEST_F(PromptBarTest, TheWideMarginIsOnTheTrailingSide) {
    struct Case {
        const char* locale;
        gfx::EdgeInsets insets;
    };
    // The 44-point margin moves from the fourth inset to the second in the right-to-left locales,
    // while top and bottom stay the same.
    const Case cases[] = {{"en_US", {10, 8, 8, 44}}, {"ar_EG", {10, 44, 8, 8}}, {"he_IL", {10, 44, 8, 8}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // Set before open(), so the bar is built under the locale being tested.
        core::Locale::setCurrent(core::Locale(c.locale));
        open();
        EXPECT_EQ(text()->textContainerInset, c.insets);
        EXPECT_EQ(text()->font().size, 16);
    }
    // The current locale outlives the test, so it is cleared to keep later tests from inheriting
    // Hebrew.
    core::Locale::setCurrent(std::nullopt);
}
