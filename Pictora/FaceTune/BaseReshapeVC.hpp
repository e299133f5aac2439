#pragma once

#include "Pictora/FaceTune/ReshapeVM.hpp"
#include "Pictora/FaceTune/TuneCells.hpp"
#include "Pictora/Shell/Base/BaseButton.hpp"
#include "Pictora/Shell/Base/BaseVC.hpp"
#include "rx/Subjects.hpp"

#include <memory>
#include <optional>

namespace ui {
class BarButtonItem;
}

namespace Pictora {

class CenteredFlowLayout;

// A button whose enabled state can be watched: the current state at once,
// then every change.
class ObservableButton : public BaseButton {
public:
    ObservableButton() : BaseButton(ui::ButtonType::custom) {}
    std::string className() const override { return "BaseButton"; }
    void setEnabled(bool enabled) override;
    rx::Publisher<bool> isEnabledPublisher() const { return enabledState_.publisher(); }

private:
    rx::Published<bool> enabledState_{true};
};

// The reshape screen's code-made controls, each built on first read; their
// taps run the hooks below, which do nothing here.
class BaseReshapeVC : public BaseVC<ReshapeVM> {
public:
    const std::shared_ptr<ui::BarButtonItem>& saveButton();
    const std::shared_ptr<ObservableButton>& undoButton();
    const std::shared_ptr<ObservableButton>& redoButton();
    const std::shared_ptr<ToolButton>& compareBtn();
    const std::shared_ptr<BaseButton>& continueBtn();
    const std::shared_ptr<BaseButton>& selectFaceButton();
    const std::shared_ptr<ObservableButton>& resetBtn();
    const ui::Image& circleImageNormal();
    const ui::Image& circleImageHighlighted();
    const ui::Image& circleImageHighlighted2();
    const std::shared_ptr<CenteredFlowLayout>& centerLayout();

    virtual void saveTapped() {}
    virtual void undoTapped() {}
    virtual void redoTapped() {}
    virtual void continueTapped() {}
    virtual void selectFaceTapped() {}
    virtual void resetTapped() {}

protected:
    // Runs `hook` on the screen while it exists.
    std::function<void()> weakHook(void (BaseReshapeVC::*hook)());

private:
    std::shared_ptr<ObservableButton> makeIconButton(const char* imageName, void (BaseReshapeVC::*hook)(),
                                                     bool mirrorExplicitly);

    std::shared_ptr<ui::BarButtonItem> saveButton_;
    std::shared_ptr<ObservableButton> undoButton_, redoButton_, resetBtn_;
    std::shared_ptr<ToolButton> compareBtn_;
    std::shared_ptr<BaseButton> continueBtn_, selectFaceButton_;
    std::optional<ui::Image> circleNormal_, circleHighlighted_, circleHighlighted2_;
    std::shared_ptr<CenteredFlowLayout> centerLayout_;
};

} // namespace Pictora
