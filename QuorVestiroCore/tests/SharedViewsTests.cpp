/*
 * Checks the small shared views and helpers: the button, the mirroring collection layout, the
 * looping video view, the web page addresses, the date text and the progress overlay. The view
 * tests build a view, let it lay out, then drive it by touches, property changes or the fixture's
 * clock and read back its alpha, frames and layers. The current locale and the web root are set
 * through static calls, so a test that depends on one sets it first. Results that later lines
 * dereference are awaited with ASSERT, which ends the test at the failed wait.
 */
#include "CoreFixture.hpp"

#include "QuorVestiroCore/Views/ProgressOverlay.hpp"
#include "QuorVestiroCore/Views/QuorVestiroConstants.hpp"
#include "QuorVestiroCore/Views/RTLCollectionFlow.hpp"
#include "QuorVestiroCore/Views/VestiroQuorButton.hpp"
#include "QuorVestiroCore/Views/VideoPlayerView.hpp"

#include "core/Date.hpp"
#include "media/AudioSession.hpp"
#include "media/Player.hpp"
#include "media/testing/Clips.hpp"
#include "ui/testing/Driver.hpp"

using namespace QuorVestiroCore;
using namespace QuorVestiroCore::testing;

namespace {

class SharedViewsTest : public CoreTest {
protected:
    ui::testing::Driver driver{ui::DeviceProfile{{390, 844}, 1, {}}};
};

class Cells : public ui::CollectionViewDataSource {
public:
    int numberOfItems(ui::CollectionView&, int) override { return 3; }
    std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& view, const ui::IndexPath& ip) override {
        auto cell = view.dequeueReusableCell("cell", ip);
        // The tag carries the item index, so a test can pick out item 0 whatever order
        // visibleCells returns.
        cell->setTag(ip.item);
        return cell;
    }
};

} // namespace

TEST_F(SharedViewsTest, TheButtonDimsWhilePressedAndWhenHighlightedInCode) {
    auto root = std::make_shared<ui::ViewController>();
    driver.show(root);
    auto button = ui::View::make<VestiroQuorButton>();
    button->setTitle("Continue");
    button->setFrame({100, 100, 160, 50});
    root->view()->addSubview(button);
    driver.settle();
    // The point is the button's centre: 100 + 160 / 2 = 180 and 100 + 50 / 2 = 125. Alpha is read
    // right after each touch without settling, so the dimming has to take effect at once.
    driver.touch(ui::TouchPhase::began, {180, 125});
    EXPECT_EQ(button->alpha(), 0.5);
    driver.touch(ui::TouchPhase::ended, {180, 125});
    EXPECT_EQ(button->alpha(), 1.0);
    button->setHighlighted(true);
    EXPECT_EQ(button->alpha(), 0.5);
    button->setHighlighted(false);
    EXPECT_EQ(button->alpha(), 1.0);
}

TEST_F(SharedViewsTest, TheFlowLayoutMirrorsForHebrewAndArabicAtTheNextLayout) {
    auto layout = std::make_shared<RTLCollectionFlow>();
    layout->itemSize = {100, 100};
    layout->minimumInteritemSpacing = 10;
    auto collection = std::make_shared<ui::CollectionView>(gfx::Rect{0, 0, 390, 120}, layout);
    collection->registerCell<ui::CollectionViewCell>("cell");
    auto cells = std::make_shared<Cells>();
    collection->setDataSource(cells);
    collection->setSemanticContentAttribute(ui::SemanticContentAttribute::forceRightToLeft);
    auto firstX = [&] {
        collection->reloadData();
        collection->layoutIfNeeded();
        for (auto& cell : collection->visibleCells())
            if (cell->tag() == 0)
                return cell->frame().origin.x;
        // No valid position is negative here, so a layout that yields no cell for item 0 fails the
        // comparison instead of passing as 0.
        return -1.0;
    };
    // Persian is also written right to left, yet it is expected not to flip: the layout goes by
    // language, not by script direction.
    const std::pair<const char*, bool> locales[] = {{"en_US", false}, {"he_IL", true}, {"ar_EG", true}, {"fa_IR", false}};
    for (const auto& [locale, flips] : locales) {
        core::Locale::setCurrent(core::Locale(locale));
        EXPECT_EQ(layout->flipsHorizontallyInOppositeLayoutDirection(), flips) << locale;
        collection->collectionViewLayout()->invalidateLayout();
        // Mirrored, the first 100-wide item ends at the right edge of the 390-wide view, so its
        // left edge is at 390 - 100 = 290.
        EXPECT_EQ(firstX(), flips ? 290.0 : 0.0) << locale;
    }
    // A left-to-right view is never mirrored.
    core::Locale::setCurrent(core::Locale("he_IL"));
    collection->setSemanticContentAttribute(ui::SemanticContentAttribute::forceLeftToRight);
    collection->collectionViewLayout()->invalidateLayout();
    EXPECT_EQ(firstX(), 0.0);
}

TEST_F(SharedViewsTest, TheVideoViewLoopsAReadyVideoAndLetsGoOfAReplacedOne) {
    ASSERT_TRUE(media::testing::writeBlankClip(dir_.path() / "a.mp4", 5));
    ASSERT_TRUE(media::testing::writeBlankClip(dir_.path() / "b.mp4", 5));
    auto view = ui::View::make<VideoPlayerView>(gfx::Rect{0, 0, 200, 120});
    driver.window()->addSubview(view); // frames are decoded only where they can be seen

    // Without a player every control is harmless.
    view->play();
    view->pause();
    view->stopAndRewind();
    view->removePlayer();
    view->removePlayer();

    // Separate counters show which setup's callback ran, and that the first one is not run again
    // once its video is replaced.
    int readyA = 0, readyB = 0;
    view->setup(core::URL::fileURL(dir_.path() / "a.mp4"), true, [&] { ++readyA; });
    ASSERT_TRUE(waitFor([&] { return readyA == 1; }));
    EXPECT_TRUE(view->queuePlayer->isMuted());
    EXPECT_EQ(view->playerLayer->videoGravity(), media::VideoGravity::resizeAspectFill);
    EXPECT_EQ(view->playerLayer->frame(), view->bounds());
    // This count is the baseline for the second setup below, where a leftover layer would make it
    // 2.
    EXPECT_EQ(view->layer()->sublayers().size(), 1u);

    view->play();
    time_.advance(1.3);
    EXPECT_EQ(view->playbackLooper->loopCount(), 2);
    view->stopAndRewind();
    EXPECT_EQ(view->queuePlayer->timeControlStatus(), media::TimeControlStatus::paused);
    EXPECT_DOUBLE_EQ(view->queuePlayer->currentTime().seconds(), 0.0);

    // Set up again without removing: the first video's layer leaves the view.
    view->setup(core::URL::fileURL(dir_.path() / "b.mp4"), false, [&] { ++readyB; });
    ASSERT_TRUE(waitFor([&] { return readyB == 1; }));
    EXPECT_EQ(view->layer()->sublayers().size(), 1u);
    EXPECT_FALSE(view->queuePlayer->isMuted());
    EXPECT_EQ(readyA, 1);

    // The player layer has to follow the view's new bounds in the layout pass, so the layout is
    // forced before the frames are compared.
    view->setFrame({0, 0, 300, 150});
    view->layoutIfNeeded();
    EXPECT_EQ(view->playerLayer->frame(), view->bounds());
    view->removePlayer();
    EXPECT_FALSE(view->queuePlayer);
    EXPECT_TRUE(view->layer()->sublayers().empty());

    // Nothing set for readiness: nothing runs.
    view->setup(core::URL::fileURL(dir_.path() / "a.mp4"), true, nullptr);
    // With no callback to count, readiness is polled on the looper's template item, which also
    // proves that the null callback was passed over without harm.
    ASSERT_TRUE(waitFor([&] { return view->playbackLooper->templateItem()->status() == media::PlayerItemStatus::readyToPlay; }));
    view->setPlaybackAudioSession();
    EXPECT_EQ(media::AudioSession::sharedInstance().category(), media::AudioSessionCategory::playback);
}

TEST_F(SharedViewsTest, LegalPagesLiveOnTheWebRootAndDatesAreWrittenInUTC) {
    VestiroDeepLinkRouter::setGlobalScheme("https://web.example/");
    EXPECT_EQ(QuorVestiroConstants::Urls::privacyPolicy(), "https://web.example/privacy_policy.htm");
    EXPECT_EQ(QuorVestiroConstants::Urls::terms(), "https://web.example/terms.htm");
    EXPECT_EQ(QuorVestiroConstants::Urls::faq(), "https://web.example/faq.html");
    VestiroDeepLinkRouter::setGlobalScheme("");

    const auto text = VestiroUtils::currentDateString();
    // The form is YYYY-MM-DDThh:mm:ssZ: 10 characters of date, the T, 8 of time and the Z make 20,
    // which leaves no room for fractions of a second.
    EXPECT_EQ(text.size(), 20u);
    EXPECT_EQ(text.back(), 'Z');
    // The text holds whole seconds only, so the present time is rounded down before the two are
    // compared.
    EXPECT_EQ(core::Date::fromISO8601(text)->timeIntervalSince1970(), std::floor(core::Date::now().timeIntervalSince1970()));
}

TEST_F(SharedViewsTest, TheProgressOverlayCoversTheWindowOnce) {
    auto root = std::make_shared<ui::ViewController>();
    driver.show(root);
    auto inner = ui::View::make();
    root->view()->addSubview(inner);
    // Shown from a nested view and then from the root view: both lead to the same window, so the
    // second call must not add another cover.
    ProgressOverlay::show(inner);
    ProgressOverlay::show(root->view());
    EXPECT_TRUE(ProgressOverlay::isShown(inner));
    EXPECT_EQ(driver.findAll([](const ui::View& v) { return v.accessibilityIdentifier() == ProgressOverlay::kIdentifier; }).size(), 1u);
    auto cover = driver.find(ProgressOverlay::kIdentifier);
    driver.settle();
    EXPECT_EQ(driver.frameInWindow(*cover), driver.window()->bounds());
    ProgressOverlay::hide(root->view());
    EXPECT_FALSE(ProgressOverlay::isShown(inner));
    // Hiding when nothing is shown has to be harmless.
    ProgressOverlay::hide(root->view());
}
