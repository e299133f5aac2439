// The audio session's output volume: observers hear changes, not the current
// value nor a repeat, and stop hearing once their observation ends.

#include "media/AudioSession.hpp"

#include <gtest/gtest.h>

namespace {

TEST(AudioSessionTests, OutputVolumeObserversHearChangesUntilTheirObservationEnds) {
    media::AudioSession session;
    std::vector<float> heard;
    auto observation = session.observeOutputVolume([&](float volume) { heard.push_back(volume); });
    EXPECT_TRUE(heard.empty());
    session.setOutputVolume(0.8f);
    session.setOutputVolume(0.8f);
    session.setOutputVolume(0.2f);
    EXPECT_EQ(heard, (std::vector<float>{0.8f, 0.2f}));
    EXPECT_EQ(session.outputVolume(), 0.2f);
    {
        auto moved = std::move(observation);
        EXPECT_FALSE(observation.isValid());
        EXPECT_EQ(session.outputVolumeObserverCount(), 1u);
    }
    EXPECT_EQ(session.outputVolumeObserverCount(), 0u);
    session.setOutputVolume(1.0f);
    EXPECT_EQ(heard.size(), 2u);
    EXPECT_TRUE(session.setActive(true));
    EXPECT_TRUE(session.isActive());
}

} // namespace
