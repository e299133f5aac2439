#pragma once
// The selfie import: a guide of good, bad and similar example selfies with
// the step, and a continue button that opens the photo picker (or, for
// two-person jobs in version "2", hands on to the per-person import). The
// picked photos are counted on a progress panel while they are face-checked;
// too few gives a warning, enough gives the feature's daily-limit check and
// then the flow's next screen.

#include "QuorAITrainedFlow/import/ImportPhotoVM.hpp"
#include "QuorAITrainedFlow/import/ImportScreen.hpp"

#include "photos/ImagePickerController.hpp"

#include <memory>

namespace ui {
class Button;
class ImageView;
class Label;
class ScrollView;
} // namespace ui

namespace QuorAITrainedFlow {

class ImportPhotoVC : public ImportScreen<ImportPhotoVM> {
public:
    std::string className() const override { return "ImportPhotoVC"; }

    std::weak_ptr<ui::Label> lblSubtitle;
    std::weak_ptr<ui::View> viewSteps;
    std::weak_ptr<ui::View> viewStepLine1, viewStepLine2, viewStepLine3, viewStepLine4;
    std::weak_ptr<ui::Label> lblGoodTitle, lblGoodDesc;
    std::weak_ptr<ui::ImageView> imgViewGood1, imgViewGood1Icon, imgViewGood2, imgViewGood2Icon, imgViewGood3,
        imgViewGood3Icon;
    std::weak_ptr<ui::Label> lblBadTitle, lblBadDesc;
    std::weak_ptr<ui::ImageView> imgViewBad1, imgViewBad1Icon, imgViewBad2, imgViewBad2Icon, imgViewBad3,
        imgViewBad3Icon;
    std::weak_ptr<ui::Label> lblSimilarTitle, lblSimilarDesc;
    std::weak_ptr<ui::ImageView> imgViewSimilar1, imgViewSimilar2, imgViewSimilar3;
    std::shared_ptr<photos::PhotoPickerController> pickerController;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void onStateChanged(const QuorVestiroCore::ViewState& state) override;

    void btnContinueTapped();
    void picker(photos::PhotoPickerController& picker, std::vector<photos::PhotoPickerResult> results);
    void presentationControllerDidDismiss(ui::ViewController& presented) override;
    void firstButtonClicked(const std::optional<std::string>& warningId) override;

    virtual void setupUI();
    virtual void checkDailyLimit();
    virtual void continueAfterImport();
    virtual void setupPicker();
    virtual void openGallery();

protected:
    void importFailed(bool rejected) override;
    void importCompleted() override;
    // Takes the photos the face check turned down out of the picker's pick; false when there were none.
    bool dropRejectedPhotos();

private:
    std::weak_ptr<ImportPhotoVC> weakSelf();
    void setupGuide();
    // The picker over this screen, hidden from session recordings.
    void presentPicker();
    // For faceSwapRoop and aiMix in version "2" the per-person import takes over.
    bool routesPerPerson() const;
    std::weak_ptr<ui::ScrollView> guide_;
};

} // namespace QuorAITrainedFlow
