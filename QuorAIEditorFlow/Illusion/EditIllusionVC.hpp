#pragma once

#include "QuorAIEditorFlow/Crop/ProCropVC.hpp"
#include "QuorAIEditorFlow/EffectScreen/GenerationProgress.hpp"
#include "QuorAIEditorFlow/Flow/EditPhotoSequence.hpp"
#include "QuorAIEditorFlow/Illusion/KeyboardInputAccessoryView.hpp"
#include "QuorAIEditorFlow/IllusionJob/EditIllusionVM.hpp"

#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"
#include "QuorVestiroCore/Keepers/EventName.hpp"
#include "QuorVestiroCore/Warning/QuorWarning.hpp"

#include "core/NotificationCenter.hpp"
#include "imagecache/ImageDownloader.hpp"
#include "ui/CollectionView.hpp"

#include <memory>
#include <optional>
#include <string>

namespace ui {
class Button;
class ImageView;
class Label;
class LongPressGestureRecognizer;
} // namespace ui

namespace QuorAIEditorFlow {

// An effect of the strip: thumbnail, name, the selection border and the
// regenerate badge of the effect on screen.
class IllusionEffectCell : public ui::CollectionViewCell {
public:
    std::string className() const override { return "EditCollectionCell"; }
    void didMake() override;
    void layoutSubviews() override;
    void prepareForReuse() override;
    std::weak_ptr<ui::View> containerView;
    std::weak_ptr<ui::ImageView> imgView;
    std::weak_ptr<ui::View> gradientView;
    std::weak_ptr<ui::Label> lblTitle;
    std::weak_ptr<ui::View> redrawView;
    std::weak_ptr<ui::ImageView> imgViewRedraw;
    imagecache::DownloadTokenPtr thumbnailLoad;
    static constexpr const char* kReuseIdentifier = "EditCollectionCell";
};

// The face-illusion screen: the cropped portrait, the illusion effects with
// a prompt of the user's own, the job's progress, compare, re-crop, a new
// photo, and the result handed to the result screen.
class EditIllusionVC : public QuorVestiroCore::VestiroBaseVC<EditIllusionVM>,
                       public QuorVestiroCore::QuorWarningDelegate,
                       public GenerationProgress,
                       public KeyboardInputAccessoryViewProtocol,
                       public ProCropProtocol,
                       public ui::CollectionViewDataSource,
                       public ui::CollectionViewDelegate {
public:
    EditIllusionVC();
    ~EditIllusionVC() override;
    std::string className() const override { return "EditIllusionVC"; }

    std::weak_ptr<ui::Button> btnBack;
    std::weak_ptr<ui::Label> lblTitle;
    std::weak_ptr<ui::Button> btnSave;
    double btnSaveWidthConstraint = 12;
    std::weak_ptr<ui::View> mainView;
    std::weak_ptr<ui::ImageView> orgImageView;
    std::weak_ptr<ui::ImageView> imgView;
    std::weak_ptr<ui::ImageView> errorImgView;
    std::weak_ptr<ui::CollectionView> effectsCollectionView;
    double imgHeightConstraint = 0;
    double imgWidthConstraint = 0;
    std::weak_ptr<ui::View> viewTapInfoContainer;
    std::weak_ptr<ui::View> viewTapInfoGradient;
    std::weak_ptr<ui::Label> lblTapInfo;
    std::weak_ptr<ui::View> viewChangePhoto;
    std::weak_ptr<ui::ImageView> imgViewChangePhoto;
    std::weak_ptr<ui::Label> lblChangePhotoTitle;
    std::weak_ptr<ui::View> viewCropPhoto;
    std::weak_ptr<ui::ImageView> imgViewCropPhoto;
    std::weak_ptr<ui::Label> lblCropTitle;
    std::weak_ptr<ui::View> disabledScreenView;

    bool appSettingsOppened = false;
    bool imageLoaded = true;
    // The photo change: source sheet, camera and picker, and the count of photos taken in.
    std::shared_ptr<EditPhotoSequence> photoSequence;

    // The prompt bar, made and closed on first use.
    const std::shared_ptr<KeyboardInputAccessoryView>& keyboardView();
    virtual void dismissPromptInput();
    virtual void bindViewModel();
    virtual void setupUI();
    virtual void updateImageSize();
    virtual void startProcess();
    virtual void longGestureHandler(ui::GestureRecognizer& sender);
    virtual void restartApply();
    virtual void showEffectedImage();
    virtual void checkProgressTimer();
    virtual void showHud();
    virtual void btnBackClicked();
    virtual void btnSaveTapped();
    virtual void hudCancelClicked();
    virtual void openCrop(const std::optional<gfx::Image>& image);
    virtual void hideHud();
    virtual void setSaveButton(bool enabled);
    void btnCropTapped();
    void btnGalleryTapped();
    void presentSourceSheet();

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void onStateChanged(const QuorVestiroCore::ViewState& state) override;
    void setupForLayoutDirection() override;
    bool canBecomeFirstResponder() const override;
    std::shared_ptr<ui::View> inputAccessoryView() const override;

    // The strip.
    int numberOfItems(ui::CollectionView&, int section) override;
    std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& collectionView,
                                                        const ui::IndexPath& indexPath) override;
    void didSelectItem(ui::CollectionView& collectionView, const ui::IndexPath& indexPath) override;
    std::optional<gfx::Size> sizeForItem(ui::CollectionView&, const ui::IndexPath&) override {
        return gfx::Size{80, 100};
    }

    void keyboardInputDidSend(const std::string& text) override;
    void keyboardInputDidClose() override { dismissPromptInput(); }
    void cropDidFinish() override;
    void firstButtonClicked(const std::optional<std::string>& warningId) override;
    bool implementsSecondButtonClicked() const override { return true; }
    void secondButtonClicked(const std::optional<std::string>& warningId) override;

private:
    std::weak_ptr<EditIllusionVC> weakSelf();
    void reloadEffects();
    void presentWarning(QuorVestiroCore::QuorWarning warning);
    // Replaces the progress timer (the old one stops) at the normal pace.
    void startProgressRun();
    void resetProgress();
    // The job from the upload again: fresh bar, overlay without its cancel timer.
    void restartFromUpload();
    // The user leaves: the apply, polling and both timers stop.
    void stopJob();
    // The job stops and the screen goes.
    void leave();
    std::optional<std::string> variantIdAt(int index) const;
    bool isCustomPrompt(int index) const;
    void logItem(QuorVestiroCore::EventName event, int index) const;

    std::shared_ptr<KeyboardInputAccessoryView> keyboardView_;
    std::shared_ptr<ui::LongPressGestureRecognizer> longPress_;
    imagecache::DownloadTokenPtr resultLoad_;
    core::ObserverToken activeObserver_;
    bool hasActiveObserver_ = false;
};

void registerFaceIllusionScenes();

} // namespace QuorAIEditorFlow
