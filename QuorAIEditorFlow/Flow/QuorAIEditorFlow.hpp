#pragma once

#include "QuorAIEditorFlow/Flow/PhotoSourceSequence.hpp"

#include "QuorVestiroCore/Records/VestiroDeeplink.hpp"
#include "QuorVestiroCore/Warning/QuorWarning.hpp"

#include <memory>
#include <optional>
#include <string>

namespace photos {
class ItemProvider;
}
namespace ui {
class NavigationController;
}

namespace QuorAIEditorFlow {

// The entry of the AI effect editor: from a tapped AI effect or face-illusion
// item to the first screen of its road, with the photo on the way.
class QuorAIEditorFlow : public PhotoSourceSequence, public QuorVestiroCore::QuorWarningDelegate {
public:
    static std::shared_ptr<QuorAIEditorFlow> shared();
    // A fresh shared instance (tests).
    static void resetShared();

    // The navigation stack of the screen that started the flow; replaced at each start.
    std::shared_ptr<ui::NavigationController> mainNc;

    virtual void start(const QuorVestiroCore::VestiroDeeplink& deeplink, const std::shared_ptr<ui::ViewController>& from);
    virtual void pushEditEffect(std::shared_ptr<photos::ItemProvider> itemProvider);
    virtual void pushCrop(const gfx::Image& image);

    void cameraDidCapture(const gfx::Image& photo) override;
    void firstButtonClicked(const std::optional<std::string>& warningId) override;
    bool implementsSecondButtonClicked() const override { return true; }
    void secondButtonClicked(const std::optional<std::string>&) override {}

protected:
    std::shared_ptr<ui::ViewController> sourcePresenter() const override;
    void cameraNotAllowed() override;
    void pickerPresented(photos::PhotoPickerController& picker) override;
    void pickerDidFinish(std::vector<photos::PhotoPickerResult> results) override;

private:
    std::shared_ptr<QuorAIEditorFlow> self() { return std::static_pointer_cast<QuorAIEditorFlow>(shared_from_this()); }
};

} // namespace QuorAIEditorFlow
