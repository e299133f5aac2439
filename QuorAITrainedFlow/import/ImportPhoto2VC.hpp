#pragma once
// The per-person import of two-person jobs: one card per person, the
// expanded one taking its photos from a picker kept for that person and its
// skin tone; each verdict and skin choice moves the people on, and once all
// are ready continue opens the creating screen.

#include "QuorAITrainedFlow/import/ImportPhoto2VM.hpp"
#include "QuorAITrainedFlow/import/ImportScreen.hpp"

#include "photos/ImagePickerController.hpp"
#include "ui/CollectionView.hpp"

#include <map>
#include <memory>

namespace ui {
class Button;
class ImageView;
class Label;
} // namespace ui

namespace QuorAITrainedFlow {

class MultiSelectionCell;

class ImportPhoto2VC : public ImportScreen<ImportPhoto2VM>,
                       public ui::CollectionViewDataSource,
                       public ui::CollectionViewDelegate {
public:
    std::string className() const override { return "ImportPhoto2VC"; }

    std::weak_ptr<ui::View> viewStepLine1, viewStepLine2, viewStepLine3;
    std::weak_ptr<ui::CollectionView> collectionView;
    // One picker per person, by the person's index; kept with its selection.
    std::map<int, std::shared_ptr<photos::PhotoPickerController>> pickerControllers;
    bool isGalleryOpen = false;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void onStateChanged(const QuorVestiroCore::ViewState& state) override;

    void btnContinueTapped();
    void picker(photos::PhotoPickerController& picker, std::vector<photos::PhotoPickerResult> results);
    void presentationControllerDidDismiss(ui::ViewController& presented) override;
    void firstButtonClicked(const std::optional<std::string>& warningId) override;

    virtual void setupUI();
    virtual void continueToUpload();
    virtual void openGallery();
    virtual void updateExpandedPersonStatus(bool refresh);
    virtual void updateContinueAndExpansion();

    // The card actions.
    void addPhotoTapped();
    void skinChosen(MultiSelectionCell& cell);
    void toggleCard(int index);
    void expandCard(int index);

    int numberOfItems(ui::CollectionView&, int section) override;
    std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& collectionView,
                                                        const ui::IndexPath& indexPath) override;
    std::shared_ptr<ui::CollectionReusableView> viewForSupplementaryElement(ui::CollectionView& collectionView,
                                                                            const std::string& kind,
                                                                            const ui::IndexPath& indexPath) override;
    void didSelectItem(ui::CollectionView& collectionView, const ui::IndexPath& indexPath) override;
    std::optional<gfx::Size> sizeForItem(ui::CollectionView&, const ui::IndexPath& indexPath) override;
    std::optional<gfx::Size> referenceSizeForHeader(ui::CollectionView&, int) override;

protected:
    void importFailed(bool rejected) override;
    void importCompleted() override;
    // Takes the photos the face check turned down out of the person's pick; false when there were none.
    bool dropRejectedPhotos();

private:
    std::weak_ptr<ImportPhoto2VC> weakSelf();
    std::shared_ptr<ui::CollectionViewCell> configureCell(ui::CollectionView& collectionView,
                                                          const ui::IndexPath& indexPath);
    void showThumbnail(const gfx::Image& image, int index, MultiSelectionCell& cell, const ui::IndexPath& indexPath);
    void reloadExpandedItem();
    void reloadCards();
};

} // namespace QuorAITrainedFlow
