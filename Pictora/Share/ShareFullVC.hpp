#pragma once

#include "Pictora/Share/ShareFullVM.hpp"
#include "Pictora/Share/ShareTempFeedbackView.hpp"
#include "Pictora/Shell/Base/BaseButton.hpp"
#include "Pictora/Shell/Base/BaseVC.hpp"
#include "services/SocialSDK.hpp"

#include <memory>
#include <optional>
#include <string>

namespace ui {
class BarButtonItem;
class Button;
class ImageView;
class Label;
class ScrollView;
class StackView;
class VisualEffectView;
} // namespace ui

namespace Pictora {

// The last screen of both photo-editing flows: it writes the finished photo
// to the photo library once, shows whether that worked, and offers the photo
// to the social network, Instagram and the system share sheet.
class ShareFullVC : public BaseVC<ShareFullVM>, public services::SharingDelegate {
public:
    ShareFullVC();
    ~ShareFullVC() override;
    std::string className() const override { return "ShareFullVC"; }

    std::shared_ptr<ui::View> mainView;
    std::shared_ptr<ui::ImageView> imageView;
    std::shared_ptr<ui::ScrollView> scrollView;
    std::shared_ptr<ui::View> socialView;
    std::shared_ptr<ui::StackView> socialStackView;
    std::shared_ptr<ui::Button> facebookButton;    // tag 0
    std::shared_ptr<ui::Button> instagramButton;   // tag 1
    std::shared_ptr<ui::Button> whatsappButton;    // tag 2
    std::shared_ptr<ui::Button> tiktokButton;      // tag 3
    std::shared_ptr<ui::Button> capcutButton;      // tag 4
    std::shared_ptr<ui::Button> nativeShareButton; // tag 5
    std::shared_ptr<ui::ImageView> editNewPhotoButtonLeftImageView;
    std::shared_ptr<ui::ImageView> editNewPhotoButtonRightImageView;
    std::shared_ptr<BaseButton> editNewPhotoButton;
    std::shared_ptr<ui::View> editNewPhotoView;
    std::shared_ptr<ui::Label> savingFeedbackLabel;
    std::shared_ptr<ui::View> savingFeedbackView;
    std::shared_ptr<ui::View> savingFeedbackHolderView;
    std::shared_ptr<ui::VisualEffectView> savingFeedbackBlurView;

    // Set by the face-tune caller; nothing on this screen reads it.
    bool forReshape = false;
    std::shared_ptr<ShareTempFeedbackView> tempSavingStatusView;
    const std::shared_ptr<ui::BarButtonItem>& homeButton();

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

    void socialShareButtonDidClick(const ui::Button& sender);
    void editNewPhotoButtonDidClick();
    // The system album's answer to the fallback save: nothing is success.
    void imageDidFinishSaving(const std::optional<std::string>& error);

    void saveImage();
    void layoutContent();
    gfx::Rect imageFrame();
    void placeImage(const gfx::Rect& frame);
    void setupConstraints();
    void enableInteraction();
    void showAvailableApps();
    void showSaveFeedback(bool success);
    void showSaveFeedback(bool success, bool requestReview);
    void presentTemporaryFeedback(bool success, bool requestReview);
    void updateSavingFeedback(bool failed);
    void shareToFacebook();
    void shareToInstagram();
    void shareNatively();
    void goBack();
    void goHome();
    void startNewPhoto();
    void requestReview();

    // The share sheet's file, "photo.jpg" in the Documents folder.
    static constexpr const char* sharedFileName = "photo.jpg";

private:
    std::weak_ptr<ShareFullVC> weakSelf();
    void setupTitleView();
    void setupShareButtons();
    void setupNewPhotoIcons();
    std::shared_ptr<ui::BarButtonItem> homeButton_;
    bool constraintsInstalled_ = false;
};

// Registers the storyboard "ShareFullVC" with its scene of that name.
void registerShareStoryboard();
void unregisterShareStoryboard();

} // namespace Pictora
