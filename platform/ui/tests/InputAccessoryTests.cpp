#include <gtest/gtest.h>

#include "ui/TextSegmentation.hpp"
#include "ui/controls/TextView.hpp"
#include "ui/testing/Driver.hpp"

using namespace ui;
using ui::testing::Driver;

namespace {

// A bar holding a text view, offered by its screen only while `open`.
class Bar : public View {
public:
    gfx::Size intrinsicContentSize() const override { return {noIntrinsicMetric, 60}; }
};

class HostVC : public ViewController {
public:
    bool open = false;
    std::shared_ptr<Bar> bar = View::make<Bar>();
    std::shared_ptr<TextView> field = View::make<TextView>();
    HostVC() { bar->addSubview(field); }
    bool canBecomeFirstResponder() const override { return open; }
    std::shared_ptr<View> inputAccessoryView() const override { return open ? bar : nullptr; }
};

} // namespace

TEST(GraphemeCount, CountsWhatAReaderSeesAsOneCharacter) {
    struct Case {
        const char* text;
        std::size_t count;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"ça va", 5},
        {"e\xCC\x81", 1},                          // e + combining acute
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1},   // thumbs up, skin tone
        {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 1},   // a flag: two regional indicators
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1},  // a family joined by ZWJ
        {"a\xF0\x9F\x98\x80" "b", 3},
        {"\r\n", 1},
        {"a\xFF" "b", 3},                          // an invalid byte is one
    };
    for (const auto& c : cases)
        EXPECT_EQ(graphemeCount(c.text), c.count) << c.text;
}

TEST(InputAccessory, TheFirstRespondersBarIsDockedAtTheBottomAndStaysWhileItsFieldTypes) {
    Driver driver{{{300, 500}, 1, {0, 0, 20, 0}}};
    auto host = std::make_shared<HostVC>();
    driver.show(host);
    EXPECT_FALSE(driver.window()->dockedAccessoryView());

    host->open = true;
    ASSERT_TRUE(host->becomeFirstResponder());
    driver.settle();
    ASSERT_EQ(driver.window()->dockedAccessoryView(), host->bar);
    EXPECT_EQ(host->bar->superview().get(), driver.window().get());
    EXPECT_EQ(host->bar->frame(), (gfx::Rect{0, 500 - 20 - 60, 300, 60}));

    // Focus moving into the bar keeps it; typing reaches the field.
    ASSERT_TRUE(host->field->becomeFirstResponder());
    EXPECT_EQ(driver.window()->dockedAccessoryView(), host->bar);
    EXPECT_TRUE(driver.typeText("hi"));
    EXPECT_EQ(host->field->text(), "hi");

    // Closing: the flag drops, the field resigns and the bar leaves.
    host->open = false;
    host->field->resignFirstResponder();
    EXPECT_FALSE(driver.window()->dockedAccessoryView());
    EXPECT_FALSE(host->bar->superview());

    // A screen that offers nothing docks nothing.
    ASSERT_FALSE(host->becomeFirstResponder());
    EXPECT_FALSE(driver.window()->dockedAccessoryView());
}
