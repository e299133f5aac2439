#pragma once

// Roads through the AI editor flow from the dashboard: its shared flow and edit
// keeper fresh around each test, and the way to the effect screen.

#include "FeatureRoadSupport.hpp"

#include "QuorAIEditorFlow/EffectScreen/EditEffectVC.hpp"
#include "QuorAIEditorFlow/Flow/QuorAIEditorFlow.hpp"
#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace roadtest {

class AIEditorRoadTest : public FeatureRoadTest {
protected:
    void SetUp() override {
        FeatureRoadTest::SetUp();
        QuorAIEditorFlow::QuorAIEditorFlow::resetShared();
        QuorVestiroCore::VestiroEditKeeper::shared().reset();
    }
    void TearDown() override {
        FeatureRoadTest::TearDown();
        QuorAIEditorFlow::QuorAIEditorFlow::resetShared();
        QuorVestiroCore::VestiroEditKeeper::shared().reset();
    }

    // The dashboard's AI effects entry, the gallery's first photo, and the effect screen it opens.
    std::shared_ptr<QuorAIEditorFlow::EditEffectVC> openEffectScreen(Pictora::DashboardVC& home) {
        tapFeedEntry(home, "tool-ai-effects");
        pickFromTheGallery();
        return topAs<QuorAIEditorFlow::EditEffectVC>(std::chrono::seconds(60));
    }

    // The effect screen once its first result shows and Save can be tapped.
    bool firstEffectShown(QuorAIEditorFlow::EditEffectVC& effect) {
        return await([&] {
            return !effect.mainView.lock()->isHidden() && effect.btnSave.lock()->isUserInteractionEnabled() &&
                   effect.hudIndicatorMainView.lock()->isHidden();
        });
    }
};

} // namespace roadtest
