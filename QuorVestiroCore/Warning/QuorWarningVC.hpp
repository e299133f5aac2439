#pragma once

#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"
#include "QuorVestiroCore/Warning/QuorWarning.hpp"

#include <memory>
#include <optional>
#include <string>

namespace ui {
class Button;
class ImageView;
class Label;
} // namespace ui

namespace QuorVestiroCore {

class QuorWarningViewModel : public VestiroBaseVM {
public:
    std::optional<std::string> warningId;
};

// The modal warning of the AI flows: an optional icon, title and text, and
// one or two buttons whose taps reach the delegate.
class QuorWarningVC : public VestiroBaseVC<QuorWarningViewModel> {
public:
    std::string className() const override { return "QuorWarningVC"; }

    std::weak_ptr<ui::ImageView> imgView;
    std::weak_ptr<ui::Label> lblTitle;
    std::weak_ptr<ui::Label> lblDesc;
    std::weak_ptr<ui::Button> btnFirst;
    std::weak_ptr<ui::Button> btnSecond;
    // Weak: the delegate is usually the screen that presents the warning,
    // which holds the warning while it is up.
    std::weak_ptr<QuorWarningDelegate> delegate;

    virtual void setupUI();
    virtual void btnFirstClicked(ui::Button& sender);
    virtual void btnSecondClicked(ui::Button& sender);
    // Escape answers with the second button, or the first when it is alone; the
    // forced update stays up.
    bool keyPressed(ui::KeyCode key) override;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void onStateChanged(const ViewState&) override {}
};

class QWForceUpdateVM : public VestiroBaseVM {};

// Asks the user to update the application; stays up whatever is tapped.
class QWForceUpdateVC : public VestiroBaseVC<QWForceUpdateVM> {
public:
    std::string className() const override { return "QWForceUpdateVC"; }

    std::weak_ptr<ui::ImageView> imgView;
    std::weak_ptr<ui::Label> lblTitle;
    std::weak_ptr<ui::Label> lblDesc;
    std::weak_ptr<ui::Button> btnFirst;
    // Weak, as the warning's: the delegate usually presents this screen.
    std::weak_ptr<ForceUpdateDelegate> delegate;

    virtual void setupUI();
    virtual void btnFirstClicked(ui::Button& sender);

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void onStateChanged(const ViewState&) override {}
};

// The storyboard "QuorWarning" with its scenes "QuorWarningVC" and "QWForceUpdateVC".
void registerWarningStoryboard();

} // namespace QuorVestiroCore
