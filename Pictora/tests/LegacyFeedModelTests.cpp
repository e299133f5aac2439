// The legacy feed's values: device classes, slider cards and the AI-mix links.

#include "Pictora/Home/DeviceModel.hpp"
#include "Pictora/Home/Legacy/FeedSliderItem.hpp"
#include "Pictora/Home/Legacy/FeedVM.hpp"
#include "core/Locale.hpp"

#include <gtest/gtest.h>

using namespace Pictora;

namespace {

// The identifier override is shared by the whole process, so it is dropped after each test to keep
// one test's device out of the next.
class DeviceModelTest : public ::testing::Test {
protected:
    void TearDown() override { setDeviceIdentifier(std::nullopt); }
};

TEST_F(DeviceModelTest, IdentifiersMapToNamesAndClasses) {
    // The two flags are independent: iPhone7,1 is older but not compact, iPhone14,4 is compact but
    // not older, and iPhone10,4 is both.
    struct Case {
        const char* identifier;
        const char* name;
        bool older, compact;
    };
    const Case cases[] = {
        {"iPhone12,8", "iPhone SE (2nd generation)", true, true},
        {"iPhone14,4", "iPhone 13 mini", false, true},
        {"iPhone7,1", "iPhone 6 Plus", true, false},
        {"iPhone10,4", "iPhone 8", true, true},
        {"iPhone14,6", "iPhone SE (3rd generation)", false, true},
        {"iPhone15,3", "iPhone 14 Pro Max", false, false},
        // Past the table's end, and a desktop machine: unchanged, no class.
        {"iPhone15,4", "iPhone15,4", false, false},
        {"iPhone14,8", "iPhone14,8", false, false},
        {"x86_64", "x86_64", false, false},
        // Case matters.
        {"iphone12,8", "iphone12,8", false, false},
        {"iPad8,12", "iPad Pro (12.9-inch) (4th generation)", false, false},
        {"iPad2,5", "iPad Mini", false, false},
        {"AudioAccessory1,1", "HomePod", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        // Setting the override again replaces the previous one, so the rows need no reset between
        // them.
        setDeviceIdentifier(c.identifier);
        EXPECT_EQ(deviceModelName(), c.name);
        EXPECT_EQ(isOlderDeviceModel(), c.older);
        EXPECT_EQ(isCompactDeviceModel(), c.compact);
    }
}

TEST_F(DeviceModelTest, WithoutAnOverrideTheKernelsMachineNameIsUsed) {
    setDeviceIdentifier(std::nullopt);
    // The test is about having no override, so a run that names a device through the environment
    // is skipped.
    if (std::getenv("PICTORA_DEVICE_IDENTIFIER"))
        GTEST_SKIP();
    auto identifier = deviceIdentifier();
    EXPECT_FALSE(identifier.empty());
    // A string copied whole from a fixed-size C buffer would carry its trailing zero bytes and
    // then equal no identifier in a table.
    EXPECT_EQ(identifier.find('\0'), std::string::npos);
    EXPECT_EQ(deviceModelName(), modelName(identifier));
}

// The current locale is process-wide too; clearing it in TearDown keeps the Arabic or German of
// one test from reaching another.
class FeedSliderItemTest : public ::testing::Test {
protected:
    void TearDown() override { core::Locale::setCurrent(std::nullopt); }
};

TEST_F(FeedSliderItemTest, ImageNamesFollowTheLanguageExceptTheNewEditCards) {
    core::Locale::setCurrent(core::Locale("en_GB"));
    EXPECT_EQ(imageName(FeedSliderItem::age), "AGE_EN");
    EXPECT_EQ(imageName(FeedSliderItem::halloween), "HALLOWEEN_EN");
    EXPECT_EQ(imageName(FeedSliderItem::newEdit2), "NEW_EDIT_2");
    for (const char* locale : {"de_DE", "ar", "en-x"}) {
        SCOPED_TRACE(locale);
        core::Locale::setCurrent(core::Locale(locale));
        // The expected name is derived from the parsed language code, so the test does not fix how
        // a tag such as en-x is parsed, just that the image name agrees with the result.
        bool english = core::Locale::current().languageCode() == std::optional<std::string>("en");
        EXPECT_EQ(imageName(FeedSliderItem::age), english ? "AGE_EN" : "AGE");
        EXPECT_EQ(imageName(FeedSliderItem::newEdit2), "NEW_EDIT_2");
    }
    core::Locale::setCurrent(core::Locale(""));
    EXPECT_EQ(imageName(FeedSliderItem::retouch), "RETOUCH");
}

TEST_F(FeedSliderItemTest, RawValuesMatchExactly) {
    EXPECT_EQ(feedSliderItemFromString("newEdit1"), FeedSliderItem::newEdit1);
    EXPECT_EQ(feedSliderItemFromString("NewEdit1"), std::nullopt);
    EXPECT_EQ(feedSliderItemFromString(""), std::nullopt);
    // Walks the numeric values from 0 to newEdit3 and turns each into text and back. This relies
    // on the values being contiguous and on newEdit3 staying last; a card added after it would not
    // be covered until the bound moves.
    for (int i = 0; i <= static_cast<int>(FeedSliderItem::newEdit3); ++i) {
        auto item = static_cast<FeedSliderItem>(i);
        EXPECT_EQ(feedSliderItemFromString(toString(item)), item);
    }
}

TEST_F(FeedSliderItemTest, EachCardSetsOneLinkParameter) {
    // A card fills filterId or categoryId, not both. Retouch fills neither and is told apart by
    // its reshape flow.
    struct Case {
        FeedSliderItem item;
        std::optional<std::string> filterId, categoryId;
        FlowSegment flow;
    };
    const Case cases[] = {
        {FeedSliderItem::age, "old", std::nullopt, FlowSegment::fullPhoto},
        {FeedSliderItem::gender, "female", std::nullopt, FlowSegment::fullPhoto},
        {FeedSliderItem::smile, "smile_2", std::nullopt, FlowSegment::fullPhoto},
        {FeedSliderItem::retouch, std::nullopt, std::nullopt, FlowSegment::reshape},
        {FeedSliderItem::celebrity, "celebrity", std::nullopt, FlowSegment::fullPhoto},
        {FeedSliderItem::cartoon, std::nullopt, "cartoon", FlowSegment::fullPhoto},
        {FeedSliderItem::halloween, std::nullopt, "halloween", FlowSegment::fullPhoto},
        {FeedSliderItem::newEdit1, "newEdit1", std::nullopt, FlowSegment::fullPhoto},
        {FeedSliderItem::newEdit3, "newEdit3", std::nullopt, FlowSegment::fullPhoto},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(toString(c.item)));
        auto params = deeplinkParameters(c.item);
        EXPECT_EQ(params->filterId, c.filterId);
        EXPECT_EQ(params->categoryId, c.categoryId);
        EXPECT_EQ(params->flow, c.flow);
        EXPECT_EQ(params->linkSrc, std::nullopt);
    }
    auto first = deeplinkParameters(FeedSliderItem::smile);
    auto second = deeplinkParameters(FeedSliderItem::smile);
    // Every call has to hand out its own object: with a shared one, the change made through first
    // below would show up in second.
    EXPECT_NE(first, second);
    first->filterId = "changed";
    EXPECT_EQ(second->filterId, "smile_2");
}

TEST(FeedVMTest, AIMixLinksAreMadeOnSetup) {
    FeedVM model;
    EXPECT_FALSE(model.aiMixDeeplink);
    EXPECT_FALSE(model.aiMixVideoDeeplink);
    model.setupAIMixDeeplinks();
    // Both links are dereferenced below, so a missing one has to end the test here.
    ASSERT_TRUE(model.aiMixDeeplink && model.aiMixVideoDeeplink);
    const auto& image = *model.aiMixDeeplink;
    EXPECT_EQ(image.path, QuorVestiroCore::VestiroPathType::aiMix);
    EXPECT_EQ(image.collection, "my_future_baby");
    EXPECT_EQ(image.id, "futureBaby");
    EXPECT_EQ(image.version, "2");
    const auto& video = *model.aiMixVideoDeeplink;
    EXPECT_EQ(video.path, QuorVestiroCore::VestiroPathType::aiMixVideo);
    EXPECT_EQ(video.collection, "aging");
    EXPECT_EQ(video.id, "aging");
    EXPECT_EQ(video.version, std::nullopt);
    // What setup leaves alone must hold for both links, so they are checked together: the default
    // usage state, no op and no correlation.
    for (const auto* link : {&image, &video}) {
        EXPECT_EQ(link->usage_state, QuorVestiroCore::kDefaultUsageState);
        EXPECT_EQ(link->op, std::nullopt);
        EXPECT_EQ(link->correlation, std::nullopt);
    }
    // Preparing the links does not count as starting a creation.
    EXPECT_FALSE(model.aiCreatingStarted);
}

} // namespace
