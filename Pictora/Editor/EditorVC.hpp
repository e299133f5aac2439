/*
 * Declares the controller that ties the editor's views to an EditorVM and to the photo picker.
 * Published values of the view model come in through bindViewModel and the handlers for process
 * states, while taps, list selections and dialog answers come in through the control, list and
 * answer methods. The outlets and the screen's own state, such as the tip on show, the marked
 * filter cells and the collapsed variants, live in this one object and are shared by all those
 * handlers. The delegate interfaces are implemented by the controller itself, so lists and picker
 * call straight back into it.
 */
#pragma once

#include "Pictora/Editor/EditorVM.hpp"
#include "Pictora/Shell/Base/BaseVC.hpp"
#include "photos/ImagePickerController.hpp"
#include "ui/CollectionView.hpp"
#include "ui/IndexPath.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace dispatch {
// Forward declarations are enough here because these classes appear below only behind shared_ptr
// or as references. A source file that calls into one of them has to include its real header.
class Timer;
}
namespace ui {
class BarButtonItem;
class Button;
class Label;
class LayoutConstraint;
class LongPressGestureRecognizer;
class StackView;
} // namespace ui

namespace Pictora {

class DeeplinkSnackView;
class EditorGenderSelectionView;
class EditorLoadView;
class EditorMiniButtonView;
class EditorTipView;
class EditorUndoRedoButtonView;
class EditorVariantsButtonView;
class FilterItemCollectionViewCell;
class HorizontalCollectionView;
class ZoomableImageView;

// The photo editor's screen (scene "EditorVC" of the storyboard "EditorVC"),
// made only through ScreenCoordinator::makeEditorVC. It mirrors its view
// model's published state, forwards every touch to it, shows the progress,
// tips and dialogs, and hands the finished photo to the share screen.
class EditorVC : public BaseVC<EditorVM>,
                 public ui::CollectionViewDataSource,
                 public ui::CollectionViewDelegate,
                 public photos::ImagePickerControllerDelegate {
public:
    EditorVC();
    ~EditorVC() override;
    std::string className() const override { return "EditorVC"; }

    // ---- outlets
    std::shared_ptr<ui::View> topmostImageHolderView;
    // Like the other outlets it has no initializer, so it is an empty pointer until something
    // assigns it. Code that can run before the view is loaded has to allow for null.
    std::shared_ptr<ZoomableImageView> imageHolderView;
    std::shared_ptr<HorizontalCollectionView> superCategoryCollectionView;
    std::shared_ptr<HorizontalCollectionView> subcategoryCollectionView;
    std::shared_ptr<HorizontalCollectionView> filterCollectionView;
    std::shared_ptr<ui::View> collectionViewsHolderView;
    std::shared_ptr<ui::CollectionView> variantCollectionView;
    std::shared_ptr<EditorMiniButtonView> multiselectButton;
    std::shared_ptr<EditorUndoRedoButtonView> undoButton;
    std::shared_ptr<EditorUndoRedoButtonView> redoButton;
    std::shared_ptr<ui::View> undoRedoButtonHolderView;
    std::shared_ptr<EditorGenderSelectionView> genderSelectionView;
    std::shared_ptr<EditorVariantsButtonView> variantsButton;
    std::shared_ptr<ui::Button> variantsHideButton;
    std::shared_ptr<ui::StackView> variantsHolderStackView;
    std::shared_ptr<ui::LayoutConstraint> variantCVHeightConstraint;
    std::shared_ptr<EditorLoadView> progressView;
    std::shared_ptr<ui::View> multiselectFeedbackView;
    std::shared_ptr<ui::Label> multiselectFeedbackLabel;
    std::shared_ptr<ui::View> bottomContentView;
    std::shared_ptr<ui::LayoutConstraint> bottomContentViewBottomConstraint;
    std::shared_ptr<ui::View> faceSelectionInfoView;
    std::shared_ptr<ui::Label> faceSelectionInfoLabel;
    std::shared_ptr<ui::Button> faceSelectionContinueButton;
    std::shared_ptr<ui::LayoutConstraint> faceSelectionBottomConstraint;
    std::shared_ptr<ui::View> compareTipReferanceView;
    std::shared_ptr<DeeplinkSnackView> deeplinkSnackView;
    std::shared_ptr<ui::View> userInteractionBlockerView;

    std::shared_ptr<EditorMiniButtonView> customBackButton;
    std::shared_ptr<EditorMiniButtonView> selectFacesButton;
    std::shared_ptr<EditorMiniButtonView> saveButton;
    // Returns a reference to the shared pointer, so the call itself adds no owner. Copy the
    // pointer where the item has to be kept.
    const std::shared_ptr<ui::BarButtonItem>& backButtonItem();
    const std::shared_ptr<ui::BarButtonItem>& selectFacesButtonItem();
    const std::shared_ptr<ui::BarButtonItem>& saveButtonItem();

    // ---- state
    std::vector<rx::AnyCancellable> disposeBag;
    // An index path means a row of the filter list shown at that moment, so it loses its meaning
    // once another subcategory replaces the visible filters. EditorVM::appliedFilterIndexPaths
    // returns a vector of the same type, oldest application first.
    std::vector<ui::IndexPath> selectedFilterCells;
    // Emptiness has to be tested through the optional: row 0 is a valid path, that of the list's
    // first cell.
    std::optional<ui::IndexPath> notMultiselectPreviousAppliedCell;
    std::shared_ptr<dispatch::Timer> multiselectFeedbackTimer;
    bool isTipPresented = false;
    // Starts as genderSwitch while isTipPresented starts false, so the type alone does not tell
    // that a tip is up; read the two together.
    EditorVM::TipType presentedTipType = EditorVM::TipType::genderSwitch;
    std::shared_ptr<EditorTipView> tipView;
    bool shouldShowMultiselectTip = false;
    bool isDeeplinkSnackViewShown = false;
    bool isVariantsCollapsed = false;
    bool isVariantsViewShown = false;
    std::optional<ui::IndexPath> previousVariantPath;
    bool firstLoad = true;

    // ---- lifecycle
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    // Every dialog of the screen: over the current context, cross-dissolve,
    // from the main queue.
    void presentDialog(std::shared_ptr<ui::ViewController> dialog, bool animated);

    // ---- structure
    void setupViews();
    void setupButtons();
    void setupImageHolder();
    void setupActions();
    void setupCollectionViews();
    void bindViewModel();
    void askCloudPermission();
    void handleCloudPermissionAnswer(bool accepted);
    void setupNavigationBar();
    void scheduleCollectionLayoutUpdate();
    void updateCollectionLayouts();
    void reloadFiltersAndReselectCategories();
    void scrollToLastSelectedFilter();
    void setBottomContentsHidden(bool hidden);
    void updateVariantList();
    // Static, so it can touch no outlet or state of a particular screen and can run before one
    // exists.
    static void configureTipAppearance();

    // ---- progress, analysis and results
    void handleProcessState(EditorVM::State state);
    void showProgress(const std::string& text, bool animated, bool backEnabled, bool cancelHidden, double percent);
    void hideProgress();
    void handleAnalysisReady();
    void finishAnalysisProgress();
    void handleResultImageDownloaded();
    // EditorVM sets resultImageFromCache inside applySelectedFilter itself, without asking the job
    // client, so this result comes with no effectApplyInProgress or effectApplied state before it.
    // A downloaded result passes through both of them first.
    void handleResultImageFromCache();
    void showAnalysisErrorAlert();
    void showApplyErrorAlert();
    void showRequestLimitAlert();
    void scheduleTip(EditorVM::TipType type, bool delayed);
    void presentTip(EditorVM::TipType type, const std::string& text, bool arrowOnTop,
                    const std::shared_ptr<ui::View>& anchor);
    void dismissTip();
    void updateDeeplinkSnack(bool hidden);
    void okButtonInDeeplinlSnackViewDidClick();

    // ---- controls
    void setNavigationButtonsEnabled(bool enabled, bool backEnabled);
    void handleBack(bool fromError);
    void handleSelectFaces();
    void handleFaceSelectionContinue();
    void handleSave();
    void showSaveConfirmation();
    void openShareScreen();
    void handleMultiselect();
    void handleUndo();
    void handleRedo();
    void handleGenderToggle();
    void handleVariantsButton();
    void handleVariantsHide();
    void handleImageTap();
    void handleLongPress(const ui::LongPressGestureRecognizer& gesture);
    void handleProgressCancel();
    void setupFaceSelectionInfo();
    // True means hidden, the same sense as EditorVM::isFaceSelectionViewHidden, so a published
    // value can be passed on without being negated.
    void updateFaceSelection(bool hidden);
    void setFaceSelectionHidden(bool hidden);
    void resetFilterSelectionState();
    void collapseVariants(bool showButton);
    void expandVariants();
    void setMultiselectFeedbackVisible(bool visible, bool animated = true);
    void setMultiselectFeedbackText(const std::optional<std::string>& text);
    void revertPendingFilter(bool afterError);
    void markLastSelectedFilterCell();
    void markLastSelectedFilterApplied();
    void refreshNoneFilterCell();
    void clearDeeplinkFilterHighlight();

    // ---- dialog answers and retake
    void presentNoFaceAlert();
    // The action tells how a new photo is to be got. EditorVM::noFaceAction derives it from the
    // photo's origin, with the camera ahead of both galleries and none when no origin fits.
    void noFaceAlertAnswered(int tag, EditorVM::NoFaceAction action);
    void presentCameraPicker();
    void presentLibraryPicker();
    void analysisFailureAnswered(int tag);
    void retryProcess();
    void applyFailureAnswered(int tag);
    void requestLimitAnswered(int tag);
    void faceChangeAnswered(int tag);
    // EditorVM::exitDialogAnswered takes the same pair of values. There button 0 means leaving
    // without saving and any other number means saving.
    void exitAnswered(int tag, ExitAlertDialog::Changes state);
    void addFiltersAnswered(int tag);
    void pickerDidFinish(photos::ImagePickerController& picker, const photos::ImagePickerInfo& info) override;
    void pickerDidCancel(photos::ImagePickerController& picker) override;

    // ---- lists
    int numberOfItems(ui::CollectionView& list, int section) override;
    // The list argument tells which collection view is asking, which matters because one
    // controller object can serve as data source and delegate for several lists.
    std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& list,
                                                        const ui::IndexPath& indexPath) override;
    bool shouldSelectItem(ui::CollectionView& list, const ui::IndexPath& indexPath) override;
    void didSelectItem(ui::CollectionView& list, const ui::IndexPath& indexPath) override;

private:
    // For closures that outlive the current call: capturing this weak pointer instead of a shared
    // one keeps a stored callback from holding the screen alive. Lock it and test the result
    // before use.
    std::weak_ptr<EditorVC> weakSelf();
    std::shared_ptr<FilterItemCollectionViewCell> filterCell(const ui::IndexPath& indexPath) const;
    std::shared_ptr<FilterItemCollectionViewCell> lastSelectedFilterCell() const;
    // The three look methods take a reference, so a caller that starts from filterCell or
    // lastSelectedFilterCell has to test that pointer before dereferencing it.
    void setAppliedLook(FilterItemCollectionViewCell& cell);
    void setClearedLook(FilterItemCollectionViewCell& cell);
    void setEarlierAppliedLook(FilterItemCollectionViewCell& cell);
    bool shouldSelectFilter(int row);
    void refuseFilterTap();
    void didSelectFilterItem(const ui::IndexPath& indexPath);
    void popToRoot();
    // The work receives the controller as an argument, so the closure does not need to capture
    // this, which could dangle by the time the delay is over.
    void runWhenAlive(double delay, std::function<void(EditorVC&)> work);

    // Private pointers for the bar button items, separate from the public button views of similar
    // names: the view is what the bar shows, the item is what the navigation bar holds.
    std::shared_ptr<ui::BarButtonItem> backButtonItem_;
    std::shared_ptr<ui::BarButtonItem> selectFacesButtonItem_;
    std::shared_ptr<ui::BarButtonItem> saveButtonItem_;
    std::shared_ptr<ui::LongPressGestureRecognizer> longPress_;
};

// The editor's storyboard in the registry, and the album's way into the
// editor through the screen coordinator; the application's launch does it.
void registerEditorStoryboard();
void unregisterEditorStoryboard();
// Loads the fonts and icons the editor shows on opening while the person is elsewhere:
// opening it then loads none of them. The launch does it, once the window shows.
void loadEditorAhead();

} // namespace Pictora
