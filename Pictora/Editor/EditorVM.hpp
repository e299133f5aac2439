#pragma once

#include "Pictora/Editor/EditorRecords.hpp"
#include "Pictora/Editor/Models/CatalogueCellModels.hpp"
#include "Pictora/Editor/Models/Editor.hpp"
#include "Pictora/ImageProcess/Models/ContentSubState.hpp"
#include "Pictora/ImageProcess/Models/JobRecords.hpp"
#include "Pictora/Shell/AnalyticsSink.hpp"
#include "Pictora/Shell/Base/BaseViewModel.hpp"
#include "Pictora/Shell/Base/ExitAlertDialog.hpp"
#include "Pictora/Shell/DeeplinkRouter.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "gfx/Geometry.hpp"
#include "gfx/Image.hpp"
#include "rx/Cancellable.hpp"
#include "rx/Subjects.hpp"
#include "ui/IndexPath.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace core {
class URL;
}
namespace dispatch {
class Timer;
}
namespace imagecache {
class DownloadToken;
}

namespace Pictora {

class ZodadeZEV;

// The photo editor's view model: runs one face-filter job for the photo
// through its job client, turns the job's sub-states into the screen's
// states, builds and drives the catalogue lists, and keeps each face's
// applied results for undo and redo. Results and the uploaded photo are kept
// in the shared image cache, so undo, redo and a repeated choice are served
// from it. Main thread only; the job client's outputs are taken on the main queue.
class EditorVM final : public BaseViewModel, public std::enable_shared_from_this<EditorVM> {
public:
    enum class State {
        initial,
        preparingPhoto,
        uploadingPhoto,
        analyzingPhoto,
        analysisComplete,
        analysisCompleteMultiFace,
        faceNotFound,
        noInternet,
        analysisFailed,
        effectApplyInProgress,
        effectApplied,
        resultImageDownloaded,
        resultImageFromCache,
        effectFailed,
        noInternetApply,
        requestLimit,
    };
    using EditorCameFrom = Pictora::EditorCameFrom;
    enum class NoFaceAction { camera, customGallery, nativeGallery, none };
    enum class TipType { undo, compare, genderSwitch, multiselect };

    using AppliedAction = Pictora::AppliedAction;
    using TotalAppliedAction = Pictora::TotalAppliedAction;

    static constexpr double applyTimeout = 15.0;
    static constexpr double baseImageCacheDelay = 0.2;

    // A job client of the application's configuration.
    EditorVM();
    // With a job client of the caller's (tests).
    explicit EditorVM(std::unique_ptr<ZodadeZEV> jobClient);
    ~EditorVM() override;

    // ---- published
    rx::Published<State> processState{State::initial};
    // The screen keeps touches off until its job has started.
    rx::Published<bool> isUserInteractionBlockerViewHidden{false};
    rx::Published<std::vector<std::shared_ptr<SuperCategoryCellVM>>> superCategoryItemModels;
    rx::Published<std::vector<std::shared_ptr<SubcategoryCellVM>>> visibleSubcategoryItemModels;
    rx::Published<std::vector<std::shared_ptr<FilterCellVM>>> visibleFilterItemModels;
    rx::Published<bool> isVariantsButtonHidden{true};
    rx::Published<bool> isVariantsHolderViewHidden{true};
    rx::Published<std::vector<std::shared_ptr<VariantCellVM>>> visibleVariantItemModels;
    rx::Published<std::optional<gfx::Image>> editedImage{std::nullopt};
    rx::Published<bool> isGenderSelectionViewHidden{false};
    rx::Published<bool> isUndoRedoButtonViewHidden{true};
    rx::Published<bool> isSelectFacesButtonHidden{true};
    rx::Published<bool> isMultiselectEnabledForSubcategory{false};
    rx::Published<bool> isMultiselectButtonHidden{true};
    rx::Published<bool> isBottomContentsViewHidden{true};
    rx::Published<std::optional<std::string>> multiselectFeedbackText{std::nullopt};
    rx::Published<bool> isUndoButtonEnabled{false};
    rx::Published<std::optional<std::string>> undoButtonCountText{std::string()};
    rx::Published<bool> isRedoButtonEnabled{false};
    rx::Published<bool> isFaceSelectionViewHidden{true};
    rx::Published<bool> isDeeplinkSnackViewHidden{true};
    rx::PassthroughSubject<rx::Void> filterCVNeedsReload;
    rx::PassthroughSubject<rx::Void> cvLayoutsNeedsUpdate;
    // Set it through setSelectedGender(), which rebuilds the catalogue for it.
    rx::Published<Gender> selectedGender{Gender::Female};

    // ---- plain state
    bool isFirstLoadingCompleted = false;
    bool isThereUnsavedChanges = false;
    std::vector<AppliedAction> allAppliedsHistory;
    TotalAppliedAction totalAppliedAction;
    std::vector<AppliedAction> history;
    std::vector<AppliedAction> redoStack;
    // One per face with a bounding box, in the coordinates of sourceImage.
    std::vector<gfx::Rect> faceRects;
    // The face (index into faceDetails) each rectangle belongs to.
    std::vector<int> faceRectOwners;
    int tempFaceIndex = 0;
    std::optional<AppliedAction> notMultiselectPreviousAction;
    int selectedFaceIndex = 0;
    std::optional<std::string> firstImageKey;
    std::map<int, Gender> changedFaceGenders;
    std::optional<std::vector<FaceDetail>> faceDetails = std::vector<FaceDetail>{};
    int selectedSuperCategoryIndex = 0;
    int selectedSubcategoryIndex = 0;
    int selectedFilterIndex = 0;
    int selectedVariantIndex = 0;
    std::optional<Editor> fullModel;
    gfx::Image sourceImage;
    EditorCameFrom cameFrom = EditorCameFrom::feed;
    bool isCamera = false;
    std::vector<rx::AnyCancellable> disposeBag;
    int faceSelectContTapCount = -1;
    std::optional<double> startTime;
    bool showingProgressView = true;
    bool didCancelled = false;
    bool didTimeout = false;
    std::shared_ptr<dispatch::Timer> applyTimer;
    bool selectionBySystemSuper = false;
    bool selectionBySystemSub = false;
    bool didShowSaveAlert = false;
    bool didSavedCameraPhoto = false;
    bool savedBasePhoto = false;
    std::optional<DeeplinkFilter> deeplinkFilterParameters;
    // Pictures are scaled for the editor and encoded for the disk cache here,
    // in order, so the main loop never waits on them.
    dispatch::DispatchQueue imageWork{"editor.images"};

    ZodadeZEV& vuvavi() { return *vuvavi_; }

    NoFaceAction noFaceAction() const;
    bool shouldShowTip(TipType type) const;
    void markTipShown(TipType type);

    // ---- job road
    void bind();
    void startProcess();
    void restartProcessIfNeeded();
    void replaceSourceImage(const gfx::Image& image);
    void handleSubState(std::optional<ContentSubState> subState);
    void handleAnalysisSubState(ContentSubState subState);
    void handleApplySubState(ContentSubState subState);
    void applySelectedFilter(const std::string& filterId, const std::string& variantId);
    void retryApply();
    void downloadResultImage();
    // `image` is the downloaded result already scaled for the editor and upright.
    void handleResultImage(std::optional<gfx::Image> image, bool error, bool finished,
                           const std::optional<core::URL>& url);
    void cancelProcessing(bool jobEnded, bool noPreviousSelection);
    // Logs the exit and ends an active link; `endJob` false keeps the job for
    // an editor that stays under the share screen.
    void exitEditor(bool endJob = true);
    // `button` 0 leaves, any other saves.
    void exitDialogAnswered(int button, ExitAlertDialog::Changes state);
    void logNoFaceErrorClick(const std::string& button);
    void logFailedErrorClick(const std::string& button);

    // ---- analysis ready
    void prepareEditing();
    std::vector<std::shared_ptr<SuperCategoryCellVM>>
    makeSuperCategoryItemModels(const std::vector<SuperCategory>& superCategories,
                                const std::optional<std::string>& urlPrefix) const;
    void preselectDeeplinkFilter();
    void selectSuperCategoryBySystem();
    int initialFaceIndex();
    void startFaceHistory();
    void cacheBaseImage(const gfx::Image& image);
    void logAnalysisReady();
    std::optional<Parameters> deeplinkEventParameters() const;

    // ---- catalogue selection
    std::shared_ptr<SuperCategoryCellVM> selectedSuperCategoryCell() const;
    std::shared_ptr<SubcategoryCellVM> selectedSubcategoryCell() const;
    std::shared_ptr<FilterCellVM> selectedFilterCell() const;
    std::shared_ptr<VariantCellVM> selectedVariantCell() const;
    // What an apply of the current filter sends: the chosen variant, or the
    // filter's own id when the catalogue gives it no variants.
    std::optional<std::string> selectedVariantId() const;
    void refreshSubcategorySelection();
    void refreshFilterSelection();
    void storeSelectedVariantIndex();
    void selectDefaultCatalogueItems();
    void didSelectSuperCategory(int index);
    // The screen's row tap.
    void didSelectSubcategory(int index);
    void didSelectFilter(int index);
    void didSelectVariant(int index);
    void toggleMultiselect();
    void refreshSelectOptionMarks();
    bool isFilterApplied(int index) const;
    void deselectAppliedFilter(int index, bool recordRedo);
    std::vector<ui::IndexPath> appliedFilterIndexPaths() const;
    void checkDeeplinkFilterSelection();

    // ---- applied actions, undo and redo
    std::string currentBaseImageId() const;
    void updateUndoControls();
    void recordAppliedResult(const std::string& signedUrl);
    void setLastActionDeselectable(bool deselectable);
    void undo(bool recordRedo);
    void popLastAction(bool markPoppedSubcategory);
    void redo();
    void restoreAction(const std::optional<AppliedAction>& action, bool asRedo);
    void restoreKeptPreviousAction();
    void removeSubcategoryActions();
    void dropActionReplacedByVariant();
    void commitAppliedActions();
    void pushBaseAction(const AppliedAction& from);
    int filterIndexOfNewestAction() const;
    std::shared_ptr<FilterCellVM> filterCell(const std::optional<AppliedAction>& action) const;
    std::shared_ptr<FilterCellVM> noneCell(const std::optional<AppliedAction>& action) const;
    void refreshNoneCellStates(const std::optional<AppliedAction>& action);
    void refreshNoneCellSelection();
    void resetNoneCells();
    std::optional<gfx::Image> cachedResultImage(const std::string& signedUrl) const;
    // The picture an image id of the job names: the photo, or a result the cache holds.
    std::optional<gfx::Image> pictureOf(const std::string& imageId) const;

    // ---- events
    std::optional<Parameters> eventParameters(const std::optional<AppliedAction>& action) const;
    Parameters currentSelectionEventParameters() const;
    void logUndoRedoClick(const std::string& button);
    void logMultiselectClick();
    void logGenderChanged();
    void logRequestLimitAnswer(const std::string& result);
    void logServerErrorClick(const std::string& button);
    void logSuperCategoryClick();
    void logSubcategoryClick();

    // ---- faces and gender
    void setSelectedGender(Gender gender);
    void didTapFace(int index);
    void toggleFaceSelection();
    void confirmFaceSelection(bool fromContinueButton);
    void resolveFaceChange(bool discard);
    void applyGenderOfSelectedFace();
    void checkDeeplinkGender();

private:
    std::string currentFaceId() const;
    std::optional<FaceDetail> selectedFace() const;
    std::int64_t elapsedMilliseconds();
    void logAnalysisFailure(ContentSubState subState);
    void logApplyFailure(ContentSubState subState);
    void invalidateApplyTimer();
    // Puts `incoming`'s newest predecessor under it: its row's None cell and its event.
    void buryNewestAction(const std::string& subcategoryId, const std::string& superCategoryId);
    void markApplied(const std::shared_ptr<FilterCellVM>& cell);
    void updateUnsavedChangesAfterEdit();
    void rebuildCatalogueForGender();
    void tagScreenLater(const std::string& name);
    std::shared_ptr<SubcategoryCellVM> subcategoryCell(const std::string& superCategoryId,
                                                       const std::string& subcategoryId) const;

    std::unique_ptr<ZodadeZEV> vuvavi_;
    // Drops a result still being downloaded or prepared: a later choice replaces it.
    void dropResultInFlight();

    std::shared_ptr<imagecache::DownloadToken> resultDownload_;
    // Bumped by every download and drop; a prepared result of an older one is stale.
    std::uint64_t resultGeneration_ = 0;
};

} // namespace Pictora

template <> struct core::EnumStrings<Pictora::EditorVM::EditorCameFrom> {
    using E = Pictora::EditorVM::EditorCameFrom;
    static constexpr std::pair<E, std::string_view> cases[] = {
        {E::feed, "feed"},
        {E::nativeGallery, "nativeGallery"},
        {E::customGallery, "customGallery"},
        {E::reshape, "reshape"},
    };
};
