/*
 * Does the import screens' work that does not depend on the view model's type, so the ImportScreen
 * template can forward to plain functions. They keep no state of their own and work on the
 * controller, outlets and model passed in.
 */
#include "QuorAITrainedFlow/import/ImportScreen.hpp"

#include "QuorAITrainedFlow/import/ImportText.hpp"
#include "QuorAITrainedFlow/import/PhotoImportVM.hpp"

#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"

#include "ui/NavigationController.hpp"

namespace QuorAITrainedFlow {

using namespace QuorVestiroCore;

void importScreenWillAppear(ui::ViewController& screen, ImportScreenOutlets& outlets) {
    // A screen outside a navigation controller skips this step but still gets its panel reset.
    if (auto* nav = screen.navigationController())
        nav->setNavigationBarHidden(true, false);
    resetImportProgress(outlets.lblProgress, outlets.imgApplyIcon, outlets.lblProgressTitle);
}

void importScreenDidAppear() { VestiroEventsKeeper::shared().logEvent(EventName::selfieExamplesOpen); }

void importScreenBack(ui::ViewController& screen) {
    if (auto* nav = screen.navigationController())
        nav->popViewController(true);
}

std::shared_ptr<QuorWarningModelData> importSelfieWarning(int count, int total, bool notQualified, const PhotoImportVM& vm) {
    return selfieWarningModel(count, total, notQualified, vm.MIN_PHOTO_COUNT);
}

// The count is the one beginImport stored before the check began, so it tells how many photos were
// picked, not how many were accepted.
void logFaceAnalysisEnd(const PhotoImportVM& vm, const char* result) {
    VestiroEventsKeeper::shared().logEvent(EventName::faceAnalysisEnd,
                                           EventParameters{{"selectedPhotoByUser", vm.selectedPhotoCount}, {"result", result}});
}

} // namespace QuorAITrainedFlow
