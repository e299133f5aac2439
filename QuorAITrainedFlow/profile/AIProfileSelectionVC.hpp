#pragma once
// The sheet that offers a user with a kept trained profile to reuse it or to
// train a new one.

#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"
#include "QuorVestiroCore/Base/VestiroBaseVM.hpp"

#include <memory>
#include <string>

namespace ui {
class Button;
class ImageView;
class Label;
class TapGestureRecognizer;
} // namespace ui
namespace QuorVestiroCore {
class VestiroQuorButton;
}

namespace QuorAITrainedFlow {

class AIProfileSelectionVM : public QuorVestiroCore::VestiroBaseVM {};

class AIProfileSelectionVC : public QuorVestiroCore::VestiroBaseVC<AIProfileSelectionVM> {
public:
    std::string className() const override { return "AIProfileSelectionVC"; }

    std::weak_ptr<ui::View> viewContainer;
    std::weak_ptr<ui::View> viewNotch;
    std::weak_ptr<ui::Button> btnClose;
    std::weak_ptr<ui::Label> lblPageTitle;
    std::weak_ptr<ui::View> viewCurrentProfile;
    std::weak_ptr<ui::ImageView> imgCurrentProfile;
    std::weak_ptr<ui::Label> lblCurrentProfileTitle;
    std::weak_ptr<ui::ImageView> imgCurrentSelection;
    std::weak_ptr<ui::Button> btnCurrentProfile;
    std::weak_ptr<ui::View> viewNewProfile;
    std::weak_ptr<ui::ImageView> imgNewProfile;
    std::weak_ptr<ui::Label> lblNewProfileTitle;
    std::weak_ptr<ui::ImageView> imgNewSelection;
    // Tag 2.
    std::weak_ptr<ui::Button> btnNewProfile;
    std::weak_ptr<ui::Label> lblBottomDesc;
    std::weak_ptr<QuorVestiroCore::VestiroQuorButton> btnContinue;
    // The screen that presented the sheet; the next screen goes on its stack.
    // Weak: the presenter holds the sheet while it is up and outlives it.
    std::weak_ptr<ui::ViewController> fromVC;
    bool isNewSelected = false;
    // Set by the presenter; the desktop window has no status bar to hand over.
    bool modalPresentationCapturesStatusBarAppearance = false;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

    virtual void setupUI();
    virtual void select(bool isNew);
    virtual void showSelectGender();

    void profileSelectionTapped(ui::Button& sender);
    void btnContinueTapped();
    void tapGestureHandler();

private:
    std::weak_ptr<AIProfileSelectionVC> weakSelf();
    std::shared_ptr<ui::TapGestureRecognizer> notchTap_;
};

} // namespace QuorAITrainedFlow
