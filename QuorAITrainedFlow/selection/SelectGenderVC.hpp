#pragma once
// The gender step of the one-person avatar flows: female or male for the
// first person of the job, then skin or the selfie import.

#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"
#include "QuorVestiroCore/Base/VestiroBaseVM.hpp"
#include "QuorAITrainedFlow/selection/StepScreenHead.hpp"

#include <memory>
#include <string>

namespace ui {
class Button;
class Control;
class Label;
} // namespace ui
namespace QuorVestiroCore {
class VestiroQuorButton;
}

namespace QuorAITrainedFlow {

class SelectGenderVM : public QuorVestiroCore::VestiroBaseVM {
public:
    // 0 nothing picked, 1 female, 2 male.
    int selectedGender = 0;
};

class SelectGenderVC : public QuorVestiroCore::VestiroBaseVC<SelectGenderVM>, public StepScreenOutlets {
public:
    static constexpr int kFemaleTag = 1;
    static constexpr int kMaleTag = 2;

    std::string className() const override { return "SelectGenderVC"; }

    std::weak_ptr<ui::View> viewFemale;
    std::weak_ptr<ui::Label> lblFemale;
    std::weak_ptr<ui::View> viewMale;
    std::weak_ptr<ui::Label> lblMale;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidLayoutSubviews() override;

    virtual void setupUI();
    void btnGenderTapped(ui::Control& sender);
    void btnContinueTapped();
    void btnBackTapped();

private:
    std::weak_ptr<SelectGenderVC> weakSelf();
    void setTileSelected(const std::weak_ptr<ui::View>& tile, bool selected);
};

} // namespace QuorAITrainedFlow
