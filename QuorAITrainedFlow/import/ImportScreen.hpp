#pragma once
// What both import screens do alike over their own view models: the bar
// hidden and the panel reset as they appear, the guide's opening logged, back,
// the cancel of a running import, the counter and the selfie warning.

#include "QuorAITrainedFlow/import/ImportViews.hpp"

#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"
#include "QuorVestiroCore/Warning/QuorWarning.hpp"

#include "ui/Presentation.hpp"

namespace QuorAITrainedFlow {

// The shared steps behind ImportScreen, over the screen as a view controller.
void importScreenWillAppear(ui::ViewController& screen, ImportScreenOutlets& outlets);
void importScreenDidAppear();
void importScreenBack(ui::ViewController& screen);
std::shared_ptr<QuorVestiroCore::QuorWarningModelData> importSelfieWarning(int count, int total, bool notQualified,
                                                                           const PhotoImportVM& vm);

template <class VM>
class ImportScreen : public QuorVestiroCore::VestiroBaseVC<VM>,
                     public QuorVestiroCore::QuorWarningDelegate,
                     public ui::AdaptivePresentationControllerDelegate,
                     public ImportScreenOutlets {
public:
    void viewWillAppear(bool animated) override {
        QuorVestiroCore::VestiroBaseVC<VM>::viewWillAppear(animated);
        importScreenWillAppear(*this, *this);
    }
    void viewDidAppear(bool animated) override {
        QuorVestiroCore::VestiroBaseVC<VM>::viewDidAppear(animated);
        importScreenDidAppear();
    }

    void btnCancelTapped() { importScreenBack(*this); }
    void btnImportingCancelTapped() { cancelImport(*this->viewModel()); }
    virtual void updateProgress(int total) { showImportCount(total); }
    virtual void showSelfieWarning(int count, int total, bool notQualified) {
        this->showWarning(importSelfieWarning(count, total, notQualified, *this->viewModel()),
                          std::dynamic_pointer_cast<QuorVestiroCore::QuorWarningDelegate>(this->sharedController()));
    }

    bool implementsSecondButtonClicked() const override { return true; }
    void secondButtonClicked(const std::optional<std::string>&) override {}
};

} // namespace QuorAITrainedFlow
