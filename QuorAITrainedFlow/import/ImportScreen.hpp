#pragma once
// What both import screens do alike over their own view models: the bar
// hidden and the panel reset as they appear, the guide's opening logged, back,
// the cancel of a running import, the counter, the selfie warning and the
// face check's outcomes.

#include "QuorAITrainedFlow/import/ImportViews.hpp"

#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"
#include "QuorVestiroCore/Warning/QuorWarning.hpp"

#include "dispatch/DispatchQueue.hpp"
#include "ui/Presentation.hpp"

namespace QuorAITrainedFlow {

// The shared steps behind ImportScreen, over the screen as a view controller.
void importScreenWillAppear(ui::ViewController& screen, ImportScreenOutlets& outlets);
void importScreenDidAppear();
void importScreenBack(ui::ViewController& screen);
std::shared_ptr<QuorVestiroCore::QuorWarningModelData> importSelfieWarning(int count, int total, bool notQualified,
                                                                           const PhotoImportVM& vm);
// The face check's end logged with the count of photos the user picked.
void logFaceAnalysisEnd(const PhotoImportVM& vm, const char* result);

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

protected:
    // After the warning that too few photos or faces came through; `rejected`
    // when the face check turned photos down (vm.idsToDeselect).
    virtual void importFailed(bool rejected) {}
    // After the panel has shown the import complete.
    virtual void importCompleted() {}

    // The face check's outcomes both screens meet: the counter, the warning a
    // moment after too few photos or faces came through, and the finished
    // panel `doneDelay` after success (on the next turn when 0). False for a
    // kind of the screen's own.
    template <class State> bool onImportOutcome(const State& import, double doneDelay) {
        using Kind = typename State::Kind;
        auto& vm = *this->viewModel();
        const std::weak_ptr<ImportScreen> weak = std::static_pointer_cast<ImportScreen>(this->sharedController());
        const auto failed = [&](int count, int total, bool rejected) {
            logFaceAnalysisEnd(vm, "fail");
            dispatch::DispatchQueue::main().asyncAfter(0.3, [weak, count, total, rejected] {
                auto self = weak.lock();
                if (!self)
                    return;
                self->hideImportProgress();
                self->showSelfieWarning(count, total, rejected);
                self->importFailed(rejected);
            });
        };
        switch (import.kind) {
        case Kind::progress:
            ++currProgressIndex;
            dispatch::DispatchQueue::main().async([weak, total = import.count] {
                if (auto self = weak.lock())
                    self->updateProgress(total);
            });
            return true;
        case Kind::notEnoughPhoto: failed(import.count, 0, false); return true;
        case Kind::notHaveFaces: failed(import.count, import.total, true); return true;
        case Kind::success: {
            if (vm.processCancelled) {
                vm.processCancelled = false;
                return true;
            }
            logFaceAnalysisEnd(vm, "success");
            auto done = [weak] {
                auto self = weak.lock();
                if (!self)
                    return;
                completeImportProgress(self->viewProgress, self->lblProgress, self->imgApplyIcon, self->lblProgressTitle);
                self->importCompleted();
            };
            if (doneDelay > 0)
                dispatch::DispatchQueue::main().asyncAfter(doneDelay, std::move(done));
            else
                dispatch::DispatchQueue::main().async(std::move(done));
            return true;
        }
        default: return false;
        }
    }
};

} // namespace QuorAITrainedFlow
