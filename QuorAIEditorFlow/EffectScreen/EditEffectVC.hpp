#pragma once

#include "QuorAIEditorFlow/EffectJob/EditEffectVM.hpp"
#include "QuorAIEditorFlow/EffectScreen/GenerationProgress.hpp"
#include "QuorAIEditorFlow/Flow/EditPhotoSequence.hpp"

#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"
#include "QuorVestiroCore/Warning/QuorWarning.hpp"

#include "core/NotificationCenter.hpp"
#include "ui/CollectionView.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {
class Button;
class ImageView;
class Label;
class LongPressGestureRecognizer;
class GestureRecognizer;
class ScrollView;
} // namespace ui

namespace QuorAIEditorFlow {

class EditCollectionCell;

// The AI effect screen: the photo under a progress bar and loading overlay,
// the effect strip, the result faded in with a press-and-hold compare, skin
// colours, another photo, and save to the result screen.
class EditEffectVC : public QuorVestiroCore::VestiroBaseVC<EditEffectVM>,
                     public QuorVestiroCore::QuorWarningDelegate,
                     public GenerationProgress,
                     public ui::CollectionViewDataSource,
                     public ui::CollectionViewDelegate {
public:
    EditEffectVC();
    ~EditEffectVC() override;
    std::string className() const override { return "EditEffectVC"; }
    // The art the screen and its strip show, and its drawing on a background queue ahead
    // of the screen's push (the pixels are kept process-wide; the push only looks them up),
    // with the fonts its hint falls back to.
    static std::vector<std::string> art();
    static void drawArtAhead();

    std::weak_ptr<ui::Button> btnBack;
    std::weak_ptr<ui::Label> lblTitle;
    std::weak_ptr<ui::Button> btnSave;
    // Width of btnSave, in points.
    double btnSaveWidthConstraint = 72;
    std::weak_ptr<ui::View> mainView;
    std::weak_ptr<ui::ImageView> orgImageView;
    std::weak_ptr<ui::ImageView> imgView;
    std::weak_ptr<ui::ImageView> errorImgView;
    std::weak_ptr<ui::CollectionView> effectsCollectionView;
    // Size of the image area, in points.
    double imgHeightConstraint = 0;
    double imgWidthConstraint = 0;
    std::weak_ptr<ui::View> viewTapInfoContainer;
    std::weak_ptr<ui::View> viewTapInfoGradient;
    std::weak_ptr<ui::Label> lblTapInfo;
    std::weak_ptr<ui::ScrollView> scrollViewChangeItems;
    std::weak_ptr<ui::View> viewChangePhoto;
    std::weak_ptr<ui::View> viewChangeSkin;
    double viewChangeSkinLeadingConstraint = 16;
    double viewChangeSkinTrailingConstraint = 16;
    std::weak_ptr<ui::Button> btnChangeSkinView;
    std::weak_ptr<ui::Button> btnSkin1;
    std::weak_ptr<ui::Button> btnSkin2;
    std::weak_ptr<ui::Button> btnSkin3;
    std::weak_ptr<ui::Button> btnSkin4;
    std::weak_ptr<ui::Label> lblChangeSkinTitle;
    std::weak_ptr<ui::Button> btnChangeSkinApply;
    std::weak_ptr<ui::Label> lblChangePhotoTitle;
    std::weak_ptr<ui::ImageView> imgViewChangePhoto;

    bool appSettingsOppened = false;
    bool imageLoaded = true;
    std::weak_ptr<ui::Button> selectedSkinBtn;
    bool changeSkinOpen = false;
    // The change-photo sequence (sheet, camera, picker) of this screen.
    std::shared_ptr<EditPhotoSequence> photoSequence;

    virtual void layoutChangeItems();
    virtual void setupUI();
    virtual void bindViewModel();
    virtual void updateImageSize();
    virtual void longGestureHandler(ui::GestureRecognizer& sender);
    virtual void startProcess();
    virtual void restartApply();
    virtual void showEffectedImage();
    virtual void checkProgressTimer();
    virtual void showHud();
    virtual void btnBackClicked();
    virtual void btnChangeSkinTapped();
    virtual void closeSkinPanel();
    virtual void btnSkinTypeTapped(const std::shared_ptr<ui::Button>& sender);
    virtual void btnSaveTapped();
    virtual void hudCancelClicked();
    virtual void hideHud();
    virtual void setSaveButton(bool enabled);
    void btnSkinApplyTapped();
    void btnChangePhotoTapped();

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void onStateChanged(const QuorVestiroCore::ViewState& state) override;
    void setupForLayoutDirection() override;

    // The strip.
    int numberOfItems(ui::CollectionView&, int section) override;
    std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& collectionView,
                                                        const ui::IndexPath& indexPath) override;
    std::optional<gfx::Size> sizeForItem(ui::CollectionView&, const ui::IndexPath&) override { return gfx::Size{80, 100}; }
    void didSelectItem(ui::CollectionView& collectionView, const ui::IndexPath& indexPath) override;

    // Warnings shown for this screen.
    void firstButtonClicked(const std::optional<std::string>& warningId) override;
    bool implementsSecondButtonClicked() const override { return true; }
    void secondButtonClicked(const std::optional<std::string>& warningId) override;

    // The variant id of effects[index]; nothing outside the list or without one.
    std::optional<std::string> variantId(int index) const;
    // Whether the index names an effect of the list.
    bool hasEffect(int index) const;

private:
    std::weak_ptr<EditEffectVC> weakSelf();
    // A new progress run at the normal step; the run it replaces stops.
    void startProgressRun();
    void reloadEffects();
    void presentWarning(QuorVestiroCore::QuorWarning warning);
    void popToRoot();
    // The job stops and the screen goes.
    void leave();
    void retryJobFromUpload();
    // The list offered nothing: said so, with the failure's buttons.
    void presentNoEffects();
    // The picked photo cannot be opened: says why and offers another pick.
    void presentUnreadablePhoto(const std::string& reason);

    core::ObserverToken activeObserver_;
    std::shared_ptr<ui::LongPressGestureRecognizer> longPress_;
    // The result download of the latest showEffectedImage, so a late one is dropped.
    std::uint64_t resultLoad_ = 0;
};

} // namespace QuorAIEditorFlow
