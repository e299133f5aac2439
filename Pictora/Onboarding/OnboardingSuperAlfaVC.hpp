#pragma once

#include "Pictora/Shell/Base/BaseVC.hpp"
#include "gfx/Color.hpp"
#include "ui/LayoutConstraint.hpp"
#include "ui/Resources.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ui {
class Button;
class GradientLayer;
class ImageView;
class Label;
class PageControl;
} // namespace ui

namespace Pictora {

class BaseButton;

// The remote onboarding type whose intro shows the aging and gender-swap
// pictures; every other intro type shows the beauty and cartoon ones.
inline constexpr std::int64_t kIntroAgingAndGenderOnboardingType = 1;

// One page of the intro: picture, texts and colours, fixed when made.
class OnboardingSuperAlfaStepVM {
public:
    explicit OnboardingSuperAlfaStepVM(int index);

    std::optional<ui::Image> backgroundImage;
    std::string titleText;
    std::string descriptionText;
    const gfx::Color titleColor;
    const std::pair<gfx::Color, gfx::Color> buttonGradientColors;
    const int index;

    // The picture's asset name for the step under the remote onboarding type.
    static std::string imageName(int index, std::int64_t onboardingType);
};

class OnboardingSuperAlfaVM : public BaseViewModel {
public:
    OnboardingSuperAlfaVM();

    std::vector<std::shared_ptr<OnboardingSuperAlfaStepVM>> stepModels;

    void logFirstPageView();
    // `page` is the page Continue was tapped on, from 0.
    void logPageChange(int page);
};

// The three-page intro of a first run. Continue moves on and closes after
// the third page; close leaves at once. Nothing is stored.
class OnboardingSuperAlfaVC : public BaseVC<OnboardingSuperAlfaVM> {
public:
    std::shared_ptr<ui::ImageView> imgView;
    std::shared_ptr<ui::View> gradientView;
    std::shared_ptr<ui::Label> lblTitle;
    std::shared_ptr<ui::Label> lblSubtitle;
    std::shared_ptr<BaseButton> btnContinue;
    std::shared_ptr<ui::PageControl> pageControl;
    ui::ConstraintPtr btnContinueTrailingConstraint;
    std::shared_ptr<ui::Button> closeBtn;
    std::shared_ptr<ui::GradientLayer> continueButtonGradient;
    std::shared_ptr<ui::GradientLayer> backgroundGradient;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidLayoutSubviews() override;

    void btnContinueClicked();
    void btnCloseTapped();

private:
    void setupUI();
    void updateStep();
    void updateButtonStyle();
    void drawPageIndicators();
};

} // namespace Pictora
