/*
 * Checks the cross promotion banner from its data to its tap. The first tests read the groups and
 * the picture, sentence and link derived from each; the later ones configure a banner and look at
 * what it shows. For the tap, the banner stands in the driver's window, a handler registered for
 * https plays the system that opens links, and the recording sink shows what was logged. Logging
 * happens on another queue, so the clicks are counted only after flushEvents.
 */
#include "ScreenSupport.hpp"

#include "Pictora/Home/CrossPromo.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace Pictora;

namespace {

class CrossPromoTest : public screentest::ScreenTest {
protected:
    // A screen holding one banner, shown in the driver's window.
    std::shared_ptr<CrossPromoView> showBanner() {
        // The banner needs a screen in a window for a driver tap to reach it. Tests that only look
        // at its pictures make a bare banner instead.
        auto screen = std::make_shared<ui::ViewController>();
        auto banner = ui::View::make<CrossPromoView>(gfx::Rect{16, 120, 358, 275});
        screen->view()->addSubview(banner);
        driver.show(screen);
        driver.settle();
        return banner;
    }
    std::vector<shelltest::Call> promoClicks() const {
        std::vector<shelltest::Call> out;
        // The sink holds whatever events were logged, the marker from flushEvents included, so the
        // clicks are picked out by name.
        for (const auto& call : sink->of("event"))
            if (call.name == "crossPromoClick")
                out.push_back(call);
        return out;
    }
    // Events leave through the global queue: a marker logged last has arrived
    // once everything logged before it has.
    void flushEvents() {
        EventsModule::shared().log(EventName::feedView);
        ASSERT_TRUE(waitFor([&] {
            for (const auto& call : sink->of("event"))
                if (call.name == "feedView")
                    return true;
            return false;
        }));
    }
};

} // namespace

TEST_F(CrossPromoTest, GroupsAreReadByTheirExactName) {
    EXPECT_EQ(core::fromString<CrossPromoGroup>("aiAvatar"), CrossPromoGroup::aiAvatar);
    EXPECT_EQ(core::fromString<CrossPromoGroup>("beautyMakeup"), CrossPromoGroup::beautyMakeup);
    // Near misses: wrong case, an empty text, a trailing space, and the spelling used in a
    // picture's name (age-gender) where the group itself is ageGender. None may fall back to some
    // group.
    for (const char* text : {"AIAvatar", "aiavatar", "", "hair ", "age-gender"})
        EXPECT_FALSE(core::fromString<CrossPromoGroup>(text)) << text;
}

TEST_F(CrossPromoTest, EveryGroupHasItsOwnPictureSentenceAndLink) {
    CrossPromo enhance(CrossPromoGroup::enhance);
    EXPECT_EQ(enhance.imageName, "cross-promo-enhance");
    EXPECT_EQ(enhance.eventValue, "enhance");
    // Without a translation the key itself, typographic apostrophe and all.
    EXPECT_EQ(enhance.title, "Download Ombrelo: Enhance your photos\u2019 quality with one-tap and explore more.");
    // Picture names don't follow from group names by one rule: ageGender gains a hyphen while
    // aiAvatar becomes aiavatar without one.
    EXPECT_EQ(CrossPromo(CrossPromoGroup::ageGender).imageName, "cross-promo-age-gender");
    EXPECT_EQ(CrossPromo(CrossPromoGroup::aiAvatar).imageName, "cross-promo-aiavatar");

    // Sets drop duplicates, so if two groups shared a link or a picture, the size would fall below
    // six.
    std::set<std::string> links, pictures;
    for (auto group : kAllCrossPromoGroups) {
        CrossPromo promo(group);
        EXPECT_EQ(promo.eventValue, core::toString(group));
        EXPECT_TRUE(core::URL::parse(promo.urlString)) << promo.urlString;
        EXPECT_TRUE(ui::Image::named(promo.imageName)) << promo.imageName << " is among the resources";
        links.insert(promo.urlString);
        pictures.insert(promo.imageName);
    }
    EXPECT_EQ(links.size(), 6u);
    EXPECT_EQ(pictures.size(), 6u);
}

TEST_F(CrossPromoTest, ATapOpensTheLinkAndLogsTheGroupOnlyWhenTheLinkCanBeOpened) {
    auto banner = showBanner();
    std::vector<std::string> opened;
    ui::Application::shared().registerScheme("https", [&](const core::URL& url) {
        opened.push_back(url.absoluteString());
        return true;
    });

    // Before configuration the banner shows its placeholder and ignores taps.
    ASSERT_TRUE(driver.tap(*banner->contentView));
    driver.runUntilIdle();
    EXPECT_TRUE(opened.empty());

    CrossPromo promo(CrossPromoGroup::ageGender);
    banner->configure(promo);
    EXPECT_EQ(banner->textLabel->text(), promo.title);
    EXPECT_FALSE(banner->imageView->image().empty());
    ASSERT_TRUE(driver.tap(*banner->contentView));
    // Comparing the whole list checks the address and also that it was opened just once, and not
    // by the earlier tap.
    ASSERT_EQ(opened, std::vector{promo.urlString});
    flushEvents();
    auto clicks = promoClicks();
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].parameters.at("promoParam"), "ageGender");

    // The system refuses the link: nothing is opened, nothing logged.
    ui::Application::shared().unregisterScheme("https");
    // Called directly rather than through the driver, since what matters here is the decision
    // about the link and not the delivery of the touch.
    banner->didTap();
    // A link that does not parse does nothing either.
    ui::Application::shared().registerScheme("https", [&](const core::URL&) { return true; });
    banner->crossPromo->urlString = "not a link";
    banner->didTap();
    flushEvents();
    EXPECT_EQ(promoClicks().size(), 1u);
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(CrossPromoTest, TheArrowTurnsForRightToLeftLanguagesButThePictureDoesNot) {
    // Built and checked before the locale changes, as the counterpart to the Arabic banner below.
    auto leftToRight = ui::View::make<CrossPromoView>();
    EXPECT_FALSE(leftToRight->arrowImageView->image().flipsForRightToLeftLayoutDirection());
    EXPECT_TRUE(leftToRight->arrowImageView->image().isTemplate());

    core::Locale::setCurrent(core::Locale("ar_SA"));
    auto rightToLeft = ui::View::make<CrossPromoView>();
    rightToLeft->configure(CrossPromo(CrossPromoGroup::hair));
    // The flipped arrow must still be a template, because turning it yields an image that could
    // have lost that mark. The picture is not a direction sign and stays as it is.
    EXPECT_TRUE(rightToLeft->arrowImageView->image().flipsForRightToLeftLayoutDirection());
    EXPECT_TRUE(rightToLeft->arrowImageView->image().isTemplate());
    EXPECT_FALSE(rightToLeft->imageView->image().flipsForRightToLeftLayoutDirection());
}

TEST_F(CrossPromoTest, AMissingPictureLeavesTheBannerWithoutOne) {
    auto banner = ui::View::make<CrossPromoView>();
    CrossPromo promo(CrossPromoGroup::body);
    banner->configure(promo);
    // A real picture is shown first, so the empty image at the end proves that the old one was
    // removed and not merely that none was ever set.
    ASSERT_FALSE(banner->imageView->image().empty());
    promo.imageName = "no-such-picture";
    banner->configure(promo);
    EXPECT_TRUE(banner->imageView->image().empty());
    EXPECT_EQ(banner->textLabel->text(), promo.title);
}
