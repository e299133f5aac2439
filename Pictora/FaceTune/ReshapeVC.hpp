#pragma once

#include "Pictora/FaceTune/BaseReshapeVC.hpp"
#include "Pictora/Shell/AnalyticsSink.hpp"
#include "rx/Cancellable.hpp"
#include "ui/CollectionView.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Sculptmesh {
class FaceDeformManager;
class LandmarkDetector;
} // namespace Sculptmesh

namespace ui {
class GestureRecognizer;
class ImageView;
class Slider;
class VisualEffectView;
} // namespace ui

namespace Pictora {

class ScrollableView;
class SceneHostView;

// The face tune screen: the picked photo under the face-mesh library's scene,
// face choice when the photo has several faces, five categories of tools on
// a slider with undo and redo, compare on a long press, reset, and save to the
// share screen.
class ReshapeVC : public BaseReshapeVC,
                  public ui::CollectionViewDataSource,
                  public ui::CollectionViewDelegate {
public:
    ReshapeVC();
    ~ReshapeVC() override;
    std::string className() const override { return "ReshapeVC"; }

    // Outlets.
    std::shared_ptr<ui::View> containerView;
    std::shared_ptr<ui::View> hidingView;
    std::shared_ptr<ui::View> toolContainer;
    std::shared_ptr<ui::CollectionView> toolCategoryCollectionView;
    std::shared_ptr<ui::CollectionView> toolCollectionView;
    std::shared_ptr<ui::VisualEffectView> progressContinueContainer;
    std::shared_ptr<ui::View> continueButtonContainer;
    std::shared_ptr<ui::Slider> slider;

    std::shared_ptr<ScrollableView> scrollableView;
    const std::shared_ptr<SceneHostView>& sceneView();
    std::shared_ptr<ui::ImageView> imageView;
    std::shared_ptr<Sculptmesh::FaceDeformManager> deformManager;
    const std::shared_ptr<ui::View>& faceRectsContainer();
    std::optional<gfx::Image> image;
    Parameters eventParams;
    std::vector<rx::AnyCancellable> disposeBag;

    // The library's face detector for new managers (tests may hand in their own).
    using LandmarkDetectorMaker = std::function<std::shared_ptr<Sculptmesh::LandmarkDetector>()>;
    static void setLandmarkDetectorMaker(LandmarkDetectorMaker maker);

    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

    virtual void setupLayout();
    virtual Parameters appEditParams();
    virtual void addFaceRectView(int index);
    virtual void highlightFaceRectView(int tag);
    virtual void setupControls();
    virtual void setupCollectionViews();
    virtual void setupScene(const gfx::Image& photo);
    virtual void refreshSliderValue();
    virtual void setFaceChoosing(bool on);
    virtual void setBackItemUsable(bool usable);
    virtual void setSaveItemUsable(bool usable);
    virtual void disableUndoRedo();
    virtual void backTapped();
    virtual void restartScene();
    virtual void sliderValueChanged(ui::Slider& slider);
    virtual void toggleFaceChoosing();
    virtual void showUneditedPhoto();
    virtual void showEditedScene();
    virtual void logTuneUsed();
    virtual void reapplyCategoryValues();
    virtual void refreshUndoRedo();
    virtual void showNoFaceAlert();
    // The library's set-up failed although faces were found.
    virtual void showSetupFailedAlert();

    void saveTapped() override;
    void undoTapped() override;
    void redoTapped() override;
    void continueTapped() override;
    void selectFaceTapped() override;
    void resetTapped() override;

    void comparePressed(ui::GestureRecognizer& gesture);
    void handleTap(ui::GestureRecognizer& gesture);

    // Collections.
    int numberOfItems(ui::CollectionView& collectionView, int section) override;
    std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& collectionView,
                                                        const ui::IndexPath& indexPath) override;
    void didSelectItem(ui::CollectionView& collectionView, const ui::IndexPath& indexPath) override;
    std::optional<gfx::Size> sizeForItem(ui::CollectionView& collectionView, const ui::IndexPath& indexPath) override;

    // The library's face that best covers the picked box: the largest overlap,
    // else the nearest centre; nothing without faces.
    static std::optional<int> matchingFace(const std::vector<gfx::Rect>& libraryFaces, const gfx::Rect& picked);
    // The text a tool shows: its localised title, else its tool's name.
    static std::string toolText(const FaceTool& tool);

    // The scene changed: the view shows it again on the next turn.
    void sceneChanged();
    bool hasFace() const;

private:
    std::weak_ptr<ReshapeVC> weakSelf();
    void firstLoad();
    void firstLoadDetected(std::vector<gfx::Rect> faces);
    void preselect();
    void catalogueIntoViewModel();
    void reloadLists();
    void observeEnabledStates();
    std::shared_ptr<SceneHostView> sceneView_;
    std::shared_ptr<ui::View> faceRectsContainer_;
    std::shared_ptr<ui::View> content_;
    bool sceneRefreshQueued_ = false;
    std::shared_ptr<ui::View> sliderHolder_;
    double categoryListWidth_ = 0;
    gfx::Size photoAreaSize_;
};

// The screen as the album hands it a photo.
std::shared_ptr<ReshapeVC> makeReshapeVC(const gfx::Image& photo);
// Registers the storyboard scene "ReshapeVC" and the album's maker.
void registerReshapeStoryboard();
void unregisterReshapeStoryboard();

} // namespace Pictora
