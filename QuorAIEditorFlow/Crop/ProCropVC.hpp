#pragma once

#include "QuorAIEditorFlow/Crop/ProCropViewModel.hpp"
#include "QuorAIEditorFlow/Flow/FlowHandOver.hpp"

#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"

#include "ui/CollectionView.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {
class Button;
class ImageView;
class Label;
class PanGestureRecognizer;
class PinchGestureRecognizer;
} // namespace ui

namespace QuorAIEditorFlow {

// Told when a presented crop screen has stored its cut-out in the edit keeper.
class ProCropProtocol {
public:
    virtual ~ProCropProtocol() = default;
    virtual void cropDidFinish() = 0;
};

// A ratio chip: its background, icon and title.
class ProRatioCell : public ui::CollectionViewCell {
public:
    std::string className() const override { return "ProRatioCell"; }
    void didMake() override;
    void layoutSubviews() override;
    std::weak_ptr<ui::View> bgView;
    std::weak_ptr<ui::ImageView> imgView;
    std::weak_ptr<ui::Label> label;
    static constexpr const char* kReuseIdentifier = "ProRatioCell";
};

// Frames the face of a photo in a box of a chosen ratio: the user moves and
// zooms the photo under the box while a message line says whether a face is
// in it, and confirming cuts the box out for the face-illusion screen.
class ProCropVC : public QuorVestiroCore::VestiroBaseVC<ProCropViewModel>,
                  public ui::CollectionViewDataSource,
                  public ui::CollectionViewDelegate {
public:
    std::string className() const override { return "ProCropVC"; }

    std::weak_ptr<ui::Button> btnBack;
    std::weak_ptr<ui::Button> btnCancel;
    std::weak_ptr<ui::Button> btnOk;
    std::weak_ptr<ui::View> mainView;
    std::weak_ptr<ui::View> cropContainerView;
    std::weak_ptr<ui::ImageView> cropImageView;
    std::weak_ptr<ui::View> viewResultTitle;
    std::weak_ptr<ui::Label> lblResultTitle;
    std::weak_ptr<ui::CollectionView> ratioCollectionView;

    gfx::Point gestureMiddlePoint;
    double scaleValue = 1.0;
    gfx::DynamicColor buttonEnabledColor;
    gfx::DynamicColor buttonDisabledColor;
    double containerX = 0;
    double containerY = 0;
    std::vector<double> ratioCellWidths;
    // The presenting face-illusion screen; held weakly, as it holds this screen.
    std::weak_ptr<ProCropProtocol> cropDelegate;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void onStateChanged(const QuorVestiroCore::ViewState& state) override;

    virtual void setupUI();
    virtual void calculateRatioCellWidths();
    virtual void focusOnFaces(bool animated);
    virtual void layoutCropContainer();
    virtual void fitOrClampImage(bool animated);
    virtual void fitImageToContainer();
    virtual void clampImageToContainer(bool animated);
    virtual void handlePinch(ui::PinchGestureRecognizer& recognizer);
    virtual void handlePan(ui::PanGestureRecognizer& recognizer);
    virtual void checkFaceInArea();
    virtual void showCheckResult(const std::optional<std::string>& message);
    // True when the cut-out was stored.
    virtual bool cropAndStoreImage();
    virtual void openFaceIllusion();

    void cancelButtonTapped();
    void doneButtonTapped();

    // The crop box and the photo as they stand, in the crop area.
    gfx::Rect cropBoxFrame() const;
    gfx::Rect photoFrame() const;

    int numberOfItems(ui::CollectionView&, int section) override;
    std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& collectionView,
                                                        const ui::IndexPath& indexPath) override;
    void didSelectItem(ui::CollectionView& collectionView, const ui::IndexPath& indexPath) override;
    std::optional<gfx::Size> sizeForItem(ui::CollectionView&, const ui::IndexPath& indexPath) override;

private:
    std::weak_ptr<ProCropVC> weakSelf();
    // Places the photo so that it shows at `frame`, keeping its zoom transform.
    void setPhotoFrame(const gfx::Rect& frame);
    void scrollToSelectedRatio(bool animated);
    bool laidOut_ = false;
};

void registerCropScenes();

} // namespace QuorAIEditorFlow
