/*
 * Runs the photo editor screen: it has a photo analysed, lets the person pick faces, filters and
 * variants, and shows the result. The view model holds the state; its published values reach the
 * views through the main queue, and user actions are passed back to the model. handleProcessState
 * turns processing steps into the progress overlay and error dialogs, whose answers return by tag.
 * selectedFilterCells mirrors the applied filters as list positions so that cells can be restyled
 * without a reload, and it has to change in step with the model.
 */
#include "Pictora/Editor/EditorVC.hpp"

#include "Pictora/Editor/Dialogs/ProcessAlertVC.hpp"
#include "Pictora/Editor/Views/EditorCatalogueCells.hpp"
#include "Pictora/Editor/Views/EditorCells.hpp"
#include "Pictora/Editor/Views/EditorGenderSelectionView.hpp"
#include "Pictora/Editor/Views/EditorLoadView.hpp"
#include "Pictora/Editor/Views/EditorMiniButtonView.hpp"
#include "Pictora/Editor/Views/EditorUndoRedoButtonView.hpp"
#include "Pictora/Editor/Views/EditorVariantsButtonView.hpp"
#include "Pictora/Editor/Views/ZoomableImageView.hpp"
#include "Pictora/Editor/Views/EditorTipView.hpp"
#include "Pictora/Album/AlbumVC.hpp"
#include "Pictora/ImageProcess/ZodadeZEV.hpp"
#include "Pictora/Share/ShareFullVC.hpp"
#include "Pictora/Shell/DeeplinkRouter.hpp"
#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/ScreenCoordinator.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "Pictora/Utilities/Images/ImageHelpers.hpp"
#include "Pictora/Views/DeeplinkSnackView.hpp"
#include "Pictora/Views/HorizontalCollectionView.hpp"
#include "Pictora/Views/ViewExtensions.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "core/UserDefaults.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "dispatch/Timer.hpp"
#include "ui/GestureRecognizer.hpp"
#include "ui/LayoutConstraint.hpp"
#include "ui/LoadAhead.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "ui/Screen.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/StackView.hpp"
#include "vision/FaceDetector.hpp"

#include <algorithm>
#include <cstdio>

namespace Pictora {

namespace {

using State = EditorVM::State;
using TipType = EditorVM::TipType;

// Reuse identifiers. Registration and dequeuing have to use the same text, so both take it from
// here.
constexpr const char* kSuperCell = "SuperCategoryCollectionViewCell";
constexpr const char* kSubCell = "SubcategoryCollectionViewCell";
constexpr const char* kFilterCell = "FilterItemCollectionViewCell";
constexpr const char* kVariantCell = "VariantCollectionViewCell";

std::string text(const char* key) { return ui::localized(key); }

gfx::DynamicColor editor(EditorColor color, std::optional<double> alpha = std::nullopt) {
    return editorColors(color, alpha);
}

// Guards the selection indexes, which can be negative or left over from a longer list. The sign is
// tested first because -1 cast to size_t becomes a huge number. In a list of 3, index 2 passes,
// while 3 and -1 do not.
template <class T> bool contains(const std::vector<T>& list, int index) {
    return index >= 0 && static_cast<std::size_t>(index) < list.size();
}

std::shared_ptr<ui::View> plainView(const char* identifier) {
    auto view = ui::View::make();
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    view->setAccessibilityIdentifier(identifier);
    return view;
}

// Readies a view for hand-written constraints; with the autoresizing translation left on, the
// generated constraints would conflict with those in loadView. The pointer comes back with its own
// type, so making and preparing a view fit in one expression.
template <class T> std::shared_ptr<T> pinned(std::shared_ptr<T> view, const char* identifier) {
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    view->setAccessibilityIdentifier(identifier);
    return view;
}

std::shared_ptr<HorizontalCollectionView> makeHorizontalList(const char* identifier) {
    auto layout = std::make_shared<ui::CollectionViewFlowLayout>();
    layout->scrollDirection = ui::ScrollDirection::horizontal;
    auto list = ui::View::make<HorizontalCollectionView>(gfx::Rect{}, layout);
    list->showsHorizontalScrollIndicator = false;
    list->setBackgroundColor(gfx::DynamicColor(gfx::Color::clear()));
    return pinned(list, identifier);
}

} // namespace

// The navigation bar buttons are made with the controller and not in loadView, so the bar items
// can wrap them whenever they are first asked for.
EditorVC::EditorVC()
    : customBackButton(ui::View::make<EditorMiniButtonView>(gfx::Rect{0, 0, 36, 36})),
      selectFacesButton(ui::View::make<EditorMiniButtonView>(gfx::Rect{0, 0, 36, 36})),
      saveButton(ui::View::make<EditorMiniButtonView>(gfx::Rect{0, 0, 150, 36})) {
    customBackButton->setAccessibilityIdentifier("editorBack");
    customBackButton->actionButton->keyEquivalent = ui::KeyCode::escape;
    selectFacesButton->setAccessibilityIdentifier("editorSelectFaces");
    saveButton->setAccessibilityIdentifier("editorSave");
}

// Ends what could outlast the screen: a tip still showing, closed without animation, and the
// feedback timer, whose callback would find no screen to lock.
EditorVC::~EditorVC() {
    if (isTipPresented && tipView)
        tipView->dismiss(false);
    if (multiselectFeedbackTimer)
        multiselectFeedbackTimer->invalidate();
}

std::weak_ptr<EditorVC> EditorVC::weakSelf() { return std::static_pointer_cast<EditorVC>(sharedController()); }

// Runs work on the main queue after the given seconds. It does not run inline even for a delay of
// 0: the work waits for a later turn of the queue, after the current handler has returned. Because
// the task owns the screen, work can run after the screen has been popped and must not assume that
// it is still visible.
void EditorVC::runWhenAlive(double delay, std::function<void(EditorVC&)> work) {
    // Held until it runs, as a main-queue work item holds its screen.
    auto self = std::static_pointer_cast<EditorVC>(sharedController());
    auto task = [self, work = std::move(work)] { work(*self); };
    if (delay <= 0)
        dispatch::DispatchQueue::main().async(std::move(task));
    else
        dispatch::DispatchQueue::main().asyncAfter(delay, std::move(task));
}

namespace {
// The buttons are 36 points high, so a radius of 18 gives them fully round ends.
std::shared_ptr<ui::BarButtonItem> makeItem(const std::shared_ptr<EditorMiniButtonView>& button) {
    button->layer()->setCornerRadius(18);
    return ui::BarButtonItem::make(button);
}
} // namespace

// Built on first use and then reused, so the item whose enabled state is changed later is the same
// object that sits in the navigation bar. The two accessors below work the same way.
const std::shared_ptr<ui::BarButtonItem>& EditorVC::backButtonItem() {
    if (!backButtonItem_)
        backButtonItem_ = makeItem(customBackButton);
    return backButtonItem_;
}

const std::shared_ptr<ui::BarButtonItem>& EditorVC::selectFacesButtonItem() {
    if (!selectFacesButtonItem_)
        selectFacesButtonItem_ = makeItem(selectFacesButton);
    return selectFacesButtonItem_;
}

const std::shared_ptr<ui::BarButtonItem>& EditorVC::saveButtonItem() {
    if (!saveButtonItem_)
        saveButtonItem_ = makeItem(saveButton);
    return saveButtonItem_;
}

// ---------------------------------------------------------------- the scene

void EditorVC::loadView() {
    // The whole view tree is built in code, and the order of addSubview is the stacking order: the
    // photo lies at the bottom, the panels above it, and the progress view and the blocker on top.
    auto root = ui::View::make();
    root->setBackgroundColor(editor(EditorColor::background));
    setView(root);
    auto safe = root->safeAreaLayoutGuide();

    topmostImageHolderView = plainView("editorPhotoArea");
    topmostImageHolderView->setClipsToBounds(true);
    imageHolderView = pinned(ui::View::make<ZoomableImageView>(), "editorPhoto");
    // An empty anchor, 10 by 1 points near the top of the photo, for the compare tip to point at.
    // It takes no touches, so it does not get in the way of the photo's gestures.
    compareTipReferanceView = plainView("compareTipAnchor");
    compareTipReferanceView->setUserInteractionEnabled(false);
    multiselectFeedbackView = plainView("multiselectFeedback");
    // Transparent and not hidden, because setMultiselectFeedbackVisible fades the bubble through
    // its alpha alone.
    multiselectFeedbackView->setAlpha(0);
    multiselectFeedbackView->setClipsToBounds(true);
    multiselectFeedbackLabel = pinned(ui::View::make<ui::Label>(), "multiselectFeedbackLabel");
    multiselectFeedbackLabel->setFont(ui::fontNamed("Prompt-Medium", 13));
    multiselectFeedbackLabel->setTextColor(editor(EditorColor::titlesSelectedText));
    multiselectFeedbackView->addSubview(multiselectFeedbackLabel);
    deeplinkSnackView = DeeplinkSnackView::loaded();
    pinned(deeplinkSnackView, "editorDeeplinkSnack");
    deeplinkSnackView->setHidden(true);

    root->addSubview(topmostImageHolderView);
    topmostImageHolderView->addSubview(imageHolderView);
    topmostImageHolderView->addSubview(compareTipReferanceView);
    root->addSubview(multiselectFeedbackView);
    root->addSubview(deeplinkSnackView);

    // The bottom panel: toolbar row, then the three lists.
    bottomContentView = plainView("editorBottomPanel");
    undoRedoButtonHolderView = plainView("undoRedoHolder");
    undoButton = pinned(ui::View::make<EditorUndoRedoButtonView>(), "editorUndo");
    redoButton = pinned(ui::View::make<EditorUndoRedoButtonView>(), "editorRedo");
    undoRedoButtonHolderView->addSubview(undoButton);
    undoRedoButtonHolderView->addSubview(redoButton);
    genderSelectionView = pinned(ui::View::make<EditorGenderSelectionView>(), "editorGender");
    multiselectButton = pinned(ui::View::make<EditorMiniButtonView>(), "editorMultiselect");
    variantsButton = pinned(ui::View::make<EditorVariantsButtonView>(), "editorVariantsButton");
    collectionViewsHolderView = plainView("editorLists");
    superCategoryCollectionView = makeHorizontalList("superCategoryList");
    subcategoryCollectionView = makeHorizontalList("subcategoryList");
    filterCollectionView = makeHorizontalList("filterList");
    collectionViewsHolderView->addSubview(superCategoryCollectionView);
    collectionViewsHolderView->addSubview(subcategoryCollectionView);
    collectionViewsHolderView->addSubview(filterCollectionView);
    for (const auto& view : std::initializer_list<std::shared_ptr<ui::View>>{
             undoRedoButtonHolderView, genderSelectionView, multiselectButton, variantsButton,
             collectionViewsHolderView})
        bottomContentView->addSubview(view);
    root->addSubview(bottomContentView);

    // The variants panel over the right edge of the photo.
    auto variantLayout = std::make_shared<ui::CollectionViewFlowLayout>();
    variantCollectionView = pinned(ui::View::make<ui::CollectionView>(gfx::Rect{}, variantLayout), "variantList");
    variantCollectionView->setBackgroundColor(gfx::DynamicColor(gfx::Color::clear()));
    variantsHideButton = pinned(ui::View::make<ui::Button>(ui::ButtonType::custom), "variantsHide");
    // The hide button and the list share one stack, so the panel is scaled, faded and hidden as a
    // single view.
    variantsHolderStackView = pinned(ui::StackView::make({variantsHideButton, variantCollectionView}), "variantsHolder");
    variantsHolderStackView->setAxis(ui::LayoutAxis::vertical);
    variantsHolderStackView->setSpacing(4);
    root->addSubview(variantsHolderStackView);

    // The face-choice panel, below the screen until shown.
    faceSelectionInfoView = plainView("faceSelectionPanel");
    faceSelectionInfoView->setBackgroundColor(editor(EditorColor::buttonBackground));
    faceSelectionInfoLabel = pinned(ui::View::make<ui::Label>(), "faceSelectionText");
    faceSelectionInfoLabel->setTextAlignment(gfx::TextAlignment::center);
    faceSelectionInfoLabel->setFont(ui::fontNamed("Prompt-Medium", 16));
    faceSelectionInfoLabel->setTextColor(editor(EditorColor::titlesSelectedText));
    faceSelectionContinueButton = pinned(ui::View::make<ui::Button>(ui::ButtonType::custom), "faceSelectionContinue");
    faceSelectionContinueButton->setBackgroundColor(editor(EditorColor::selectedButtonBackground));
    faceSelectionContinueButton->setTitleColor(editor(EditorColor::selectedButtonTint));
    // Half of the button's 50-point height, which makes its ends fully round.
    faceSelectionContinueButton->layer()->setCornerRadius(25);
    faceSelectionInfoView->addSubview(faceSelectionInfoLabel);
    faceSelectionInfoView->addSubview(faceSelectionContinueButton);
    root->addSubview(faceSelectionInfoView);

    progressView = pinned(ui::View::make<EditorLoadView>(), "editorProgress");
    progressView->setHidden(true);
    root->addSubview(progressView);
    // Added last, so while it is visible it lies over the other views, the progress view included,
    // and takes their touches.
    userInteractionBlockerView = plainView("editorBlocker");
    userInteractionBlockerView->setBackgroundColor(gfx::DynamicColor(gfx::Color::clear()));
    root->addSubview(userInteractionBlockerView);

    // The equation reads root bottom = panel bottom + constant, so a negative constant pushes the
    // panel down. At -400 its bottom edge lies 400 points below the screen, more than its height
    // of 292, so none of it shows; at 0 it sits flush. The face panel is 180 points high and works
    // the same way with -200.
    bottomContentViewBottomConstraint = root->bottomAnchor().constraintEqualTo(bottomContentView->bottomAnchor(), -400);
    faceSelectionBottomConstraint = root->bottomAnchor().constraintEqualTo(faceSelectionInfoView->bottomAnchor(), -200);
    // Stays 0 until updateVariantList gives it 42 points for each variant, which makes 126 for
    // three.
    variantCVHeightConstraint = variantCollectionView->heightAnchor().constraintEqualToConstant(0);
    // The tabs take 48 points, the subcategory row 40 and the filter row 118, together 206. With
    // 52 above them for the toolbar and 34 below, the panel is 292 points high. The photo area
    // ends the same 292 points above the screen's bottom, so both expressions below have to change
    // together.
    const double listsHeight = 48 + 40 + 118;
    ui::LayoutConstraint::activate({
        topmostImageHolderView->topAnchor().constraintEqualTo(safe->topAnchor()),
        topmostImageHolderView->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
        topmostImageHolderView->trailingAnchor().constraintEqualTo(root->trailingAnchor()),
        topmostImageHolderView->bottomAnchor().constraintEqualTo(root->bottomAnchor(), -(listsHeight + 52 + 34)),
        imageHolderView->topAnchor().constraintEqualTo(topmostImageHolderView->topAnchor()),
        imageHolderView->bottomAnchor().constraintEqualTo(topmostImageHolderView->bottomAnchor()),
        imageHolderView->leadingAnchor().constraintEqualTo(topmostImageHolderView->leadingAnchor()),
        imageHolderView->trailingAnchor().constraintEqualTo(topmostImageHolderView->trailingAnchor()),
        compareTipReferanceView->topAnchor().constraintEqualTo(topmostImageHolderView->topAnchor(), 8),
        compareTipReferanceView->centerXAnchor().constraintEqualTo(topmostImageHolderView->centerXAnchor()),
        compareTipReferanceView->widthAnchor().constraintEqualToConstant(10),
        compareTipReferanceView->heightAnchor().constraintEqualToConstant(1),
        multiselectFeedbackView->topAnchor().constraintEqualTo(safe->topAnchor(), 12),
        multiselectFeedbackView->centerXAnchor().constraintEqualTo(root->centerXAnchor()),
        multiselectFeedbackLabel->topAnchor().constraintEqualTo(multiselectFeedbackView->topAnchor(), 8),
        multiselectFeedbackLabel->bottomAnchor().constraintEqualTo(multiselectFeedbackView->bottomAnchor(), -8),
        multiselectFeedbackLabel->leadingAnchor().constraintEqualTo(multiselectFeedbackView->leadingAnchor(), 16),
        multiselectFeedbackLabel->trailingAnchor().constraintEqualTo(multiselectFeedbackView->trailingAnchor(), -16),
        deeplinkSnackView->topAnchor().constraintEqualTo(safe->topAnchor(), 8),
        deeplinkSnackView->leadingAnchor().constraintEqualTo(root->leadingAnchor(), 16),
        deeplinkSnackView->trailingAnchor().constraintEqualTo(root->trailingAnchor(), -16),
        deeplinkSnackView->heightAnchor().constraintEqualToConstant(56),

        bottomContentView->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
        bottomContentView->trailingAnchor().constraintEqualTo(root->trailingAnchor()),
        bottomContentView->heightAnchor().constraintEqualToConstant(listsHeight + 52 + 34),
        bottomContentViewBottomConstraint,
        undoRedoButtonHolderView->topAnchor().constraintEqualTo(bottomContentView->topAnchor(), 6),
        undoRedoButtonHolderView->leadingAnchor().constraintEqualTo(bottomContentView->leadingAnchor(), 16),
        undoRedoButtonHolderView->heightAnchor().constraintEqualToConstant(40),
        undoRedoButtonHolderView->widthAnchor().constraintEqualToConstant(88),
        undoButton->leadingAnchor().constraintEqualTo(undoRedoButtonHolderView->leadingAnchor()),
        undoButton->topAnchor().constraintEqualTo(undoRedoButtonHolderView->topAnchor()),
        undoButton->widthAnchor().constraintEqualToConstant(40),
        undoButton->heightAnchor().constraintEqualToConstant(40),
        redoButton->leadingAnchor().constraintEqualTo(undoButton->trailingAnchor(), 8),
        redoButton->topAnchor().constraintEqualTo(undoRedoButtonHolderView->topAnchor()),
        redoButton->widthAnchor().constraintEqualToConstant(40),
        redoButton->heightAnchor().constraintEqualToConstant(40),
        genderSelectionView->centerYAnchor().constraintEqualTo(undoRedoButtonHolderView->centerYAnchor()),
        genderSelectionView->leadingAnchor().constraintEqualTo(bottomContentView->leadingAnchor(), 16),
        genderSelectionView->widthAnchor().constraintEqualToConstant(84),
        genderSelectionView->heightAnchor().constraintEqualToConstant(40),
        multiselectButton->centerYAnchor().constraintEqualTo(undoRedoButtonHolderView->centerYAnchor()),
        multiselectButton->trailingAnchor().constraintEqualTo(variantsButton->leadingAnchor(), -8),
        multiselectButton->widthAnchor().constraintEqualToConstant(36),
        multiselectButton->heightAnchor().constraintEqualToConstant(36),
        variantsButton->centerYAnchor().constraintEqualTo(undoRedoButtonHolderView->centerYAnchor()),
        variantsButton->trailingAnchor().constraintEqualTo(bottomContentView->trailingAnchor()),
        variantsButton->widthAnchor().constraintEqualToConstant(52),
        variantsButton->heightAnchor().constraintEqualToConstant(42),
        collectionViewsHolderView->topAnchor().constraintEqualTo(bottomContentView->topAnchor(), 52),
        collectionViewsHolderView->leadingAnchor().constraintEqualTo(bottomContentView->leadingAnchor()),
        collectionViewsHolderView->trailingAnchor().constraintEqualTo(bottomContentView->trailingAnchor()),
        collectionViewsHolderView->heightAnchor().constraintEqualToConstant(listsHeight),
        superCategoryCollectionView->topAnchor().constraintEqualTo(collectionViewsHolderView->topAnchor()),
        superCategoryCollectionView->heightAnchor().constraintEqualToConstant(48),
        subcategoryCollectionView->topAnchor().constraintEqualTo(superCategoryCollectionView->bottomAnchor()),
        subcategoryCollectionView->heightAnchor().constraintEqualToConstant(40),
        filterCollectionView->topAnchor().constraintEqualTo(subcategoryCollectionView->bottomAnchor()),
        filterCollectionView->heightAnchor().constraintEqualToConstant(118),

        variantsHolderStackView->trailingAnchor().constraintEqualTo(root->trailingAnchor(), -12),
        variantsHolderStackView->bottomAnchor().constraintEqualTo(bottomContentView->topAnchor(), -8),
        variantsHolderStackView->widthAnchor().constraintEqualToConstant(42),
        variantsHideButton->heightAnchor().constraintEqualToConstant(42),
        variantCVHeightConstraint,

        faceSelectionInfoView->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
        faceSelectionInfoView->trailingAnchor().constraintEqualTo(root->trailingAnchor()),
        faceSelectionInfoView->heightAnchor().constraintEqualToConstant(180),
        faceSelectionBottomConstraint,
        faceSelectionInfoLabel->topAnchor().constraintEqualTo(faceSelectionInfoView->topAnchor(), 28),
        faceSelectionInfoLabel->leadingAnchor().constraintEqualTo(faceSelectionInfoView->leadingAnchor(), 16),
        faceSelectionInfoLabel->trailingAnchor().constraintEqualTo(faceSelectionInfoView->trailingAnchor(), -16),
        faceSelectionContinueButton->topAnchor().constraintEqualTo(faceSelectionInfoLabel->bottomAnchor(), 20),
        faceSelectionContinueButton->centerXAnchor().constraintEqualTo(faceSelectionInfoView->centerXAnchor()),
        faceSelectionContinueButton->widthAnchor().constraintEqualToConstant(220),
        faceSelectionContinueButton->heightAnchor().constraintEqualToConstant(50),
    });
    for (const auto& list : {superCategoryCollectionView, subcategoryCollectionView, filterCollectionView})
        ui::LayoutConstraint::activate({list->leadingAnchor().constraintEqualTo(collectionViewsHolderView->leadingAnchor()),
                                        list->trailingAnchor().constraintEqualTo(collectionViewsHolderView->trailingAnchor())});
    // The covers are pinned to the screen's own edges and not to the safe area, so no strip along
    // an edge is left uncovered.
    for (const auto& cover : std::initializer_list<std::shared_ptr<ui::View>>{progressView, userInteractionBlockerView})
        ui::LayoutConstraint::activate({cover->topAnchor().constraintEqualTo(root->topAnchor()),
                                        cover->bottomAnchor().constraintEqualTo(root->bottomAnchor()),
                                        cover->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
                                        cover->trailingAnchor().constraintEqualTo(root->trailingAnchor())});
    // The gender switch and the undo pair share the toolbar's leading slot.
}

// ---------------------------------------------------------------- lifecycle

void EditorVC::viewDidLoad() {
    BaseVC<EditorVM>::viewDidLoad();
    // The face search of this road finds the detector loaded rather than waiting seconds for it.
    vision::preloadModelsInBackground();
    // The order matters. Actions and bindings need the prepared views, the lists need their cells
    // registered before a binding reloads them, and the bindings have to exist before the process
    // starts so that its first states reach the screen.
    setupViews();
    setupActions();
    setupCollectionViews();
    bindViewModel();
    if (GlobalKeeper::shared().cloudPermission)
        viewModel()->startProcess();
    else
        askCloudPermission();
}

// Asks for consent to cloud processing before the first start. A yes is kept both in the flag that
// viewDidLoad reads and in the user defaults; a no is not stored, so the question comes back the
// next time the editor opens.
void EditorVC::askCloudPermission() {
    auto weak = weakSelf();
    auto dialog = ScreenCoordinator::makeProcessAlertVC<ProcessAlertVC>(
        std::nullopt, false, false, true, EditorVM::NoFaceAction::none, true, [weak](int tag) {
            // Stored before the screen is locked, so the consent is kept even if the editor has
            // gone by the time the answer arrives.
            if (tag == 0) {
                GlobalKeeper::shared().cloudPermission = true;
                core::UserDefaults::standard().set("cloudPermission", true);
            }
            if (auto self = weak.lock())
                self->handleCloudPermissionAnswer(tag == 0);
        });
    presentDialog(dialog, true);
}

void EditorVC::handleCloudPermissionAnswer(bool accepted) {
    if (accepted) {
        viewModel()->startProcess();
        return;
    }
    DeeplinkRouter::shared().exitDeeplink(DeeplinkExitReason::agreement);
    auto weak = weakSelf();
    // Leaving waits for the next turn of the queue, so the pop does not begin inside the dialog's
    // own answer callback.
    dispatch::DispatchQueue::main().async([weak] {
        if (auto self = weak.lock())
            if (auto* navigation = self->navigationController())
                navigation->popViewController(true);
    });
}

// Undoes what viewDidDisappear did to the job's timers. On the first appearance firstLoad is still
// true, since it is cleared in viewDidAppear, and the timers are left alone because no
// disappearance has stopped them yet.
void EditorVC::viewWillAppear(bool animated) {
    BaseVC<EditorVM>::viewWillAppear(animated);
    setupNavigationBar();
    viewModel()->restartProcessIfNeeded();
    // A job left running behind another screen gets its watchdogs back.
    if (!firstLoad)
        viewModel()->vuvavi().resumeTimers();
}

void EditorVC::viewDidAppear(bool animated) {
    BaseVC<EditorVM>::viewDidAppear(animated);
    // Done once, after the first layout has given the scroll view its frame. The bounds take over
    // the frame's origin as well as its size.
    if (firstLoad) {
        firstLoad = false;
        auto scroll = imageHolderView->scrollView;
        scroll->setBounds(scroll->frame());
    }
}

void EditorVC::viewWillDisappear(bool animated) {
    BaseVC<EditorVM>::viewWillDisappear(animated);
    dismissTip();
}

void EditorVC::viewDidDisappear(bool animated) {
    BaseVC<EditorVM>::viewDidDisappear(animated);
    viewModel()->vuvavi().stopTimers();
}

// Shows a dialog over the editor, which stays visible behind it. Presenting is put off to the next
// turn of the queue because callers are often inside a state reaction or another dialog's answer.
// The task holds the dialog strongly and the editor weakly, so if the editor has closed meanwhile
// the dialog is dropped unseen.
void EditorVC::presentDialog(std::shared_ptr<ui::ViewController> dialog, bool animated) {
    auto weak = weakSelf();
    dispatch::DispatchQueue::main().async([weak, dialog, animated] {
        auto self = weak.lock();
        if (!self)
            return;
        dialog->modalPresentationStyle = ui::ModalPresentationStyle::overCurrentContext;
        dialog->modalTransitionStyle = ui::ModalTransitionStyle::crossDissolve;
        ui::present(self, dialog, animated);
    });
}

void EditorVC::setupNavigationBar() {
    // Repeated at each appearance, because the bar belongs to the navigation controller and is
    // shared with the other screens on its stack. Without a controller just the navigation item is
    // prepared.
    auto* navigation = navigationController();
    if (navigation) {
        auto appearance = ui::NavigationBarAppearance::defaultBackground();
        // The bar sits above the screen's view here, so it takes the editor's colour.
        appearance.backgroundColor = editor(EditorColor::background);
        appearance.shadowColor = gfx::DynamicColor(gfx::Color::clear());
        const auto& bar = navigation->navigationBar();
        bar->standardAppearance = appearance;
        bar->scrollEdgeAppearance = appearance;
        bar->refresh();
    }
    auto item = navigationItem();
    item->setHidesBackButton(true);
    // An empty 10-point view that keeps the back and face buttons apart.
    auto space = ui::BarButtonItem::make(ui::View::make(gfx::Rect{0, 0, 10, 36}));
    item->setLeftBarButtonItems({backButtonItem(), space, selectFacesButtonItem()});
    // Read straight from the model, since the binding for the same value acts a queue turn later
    // and the bar is about to be shown.
    selectFacesButton->setHidden(viewModel()->isSelectFacesButtonHidden.value());
    item->setRightBarButtonItem(saveButtonItem());
    if (navigation) {
        navigation->setNavigationBarHidden(false, false);
        for (const auto& subview : navigation->navigationBar()->subviews())
            subview->setClipsToBounds(false);
    }
}

// ---------------------------------------------------------------- set-up

void EditorVC::setupViews() {
    // Puts the controls into their starting state, from which the bindings reveal them as the
    // model allows. The blocker stays up until the process reports preparingPhoto, so the editor's
    // views cannot be used while consent is still being asked for.
    userInteractionBlockerView->setHidden(false);
    multiselectButton->setHidden(true);
    genderSelectionView->setHidden(true);
    undoRedoButtonHolderView->setHidden(true);
    configureTipAppearance();
    setupButtons();
    setupImageHolder();
    setupFaceSelectionInfo();
    variantsButton->setHidden(true);
    variantsHolderStackView->setHidden(true);
    // Scaled to nothing and transparent is the collapsed form of the panel. expandVariants
    // animates from here to full size, which the hidden flag alone would not allow.
    variantsHolderStackView->setTransform(gfx::AffineTransform::identity().scaledBy(0, 0));
    variantsHolderStackView->setAlpha(0);
}

void EditorVC::setupButtons() {
    multiselectButton->setType(EditorMiniButtonType::multiSelect);
    customBackButton->setType(EditorMiniButtonType::back);
    selectFacesButton->setType(EditorMiniButtonType::faceSelection);
    saveButton->setType(EditorMiniButtonType::save);
    undoButton->setType(EditorUndoRedoType::undo);
    redoButton->setType(EditorUndoRedoType::redo);
    saveButton->setFrame({0, 0, (*saveButton->backgroundView).bounds().width(), 36});
    undoRedoButtonHolderView->setHidden(true);
    // The arrow points towards the screen edge the panel folds into, so it is mirrored in
    // right-to-left layouts.
    if (auto image = ui::Image::named("editor-right"))
        variantsHideButton->setImage(image->imageFlippedForRightToLeftLayoutDirection());
    // Until the process reports on its own, back is the one navigation button left enabled.
    setNavigationButtonsEnabled(false, true);
}

void EditorVC::setupImageHolder() {
    imageHolderView->setImage(viewModel()->sourceImage);
    hideFromScreenCapture(imageHolderView, GlobalKeeper::shared().uxCamEnabled.value_or(true));
}

void EditorVC::setupActions() {
    auto weak = weakSelf();
    // Turns a member function into a tap action. The screen owns the buttons, so a strong capture
    // would let it keep itself alive through its own controls; with the weak one, a tap that
    // arrives after the screen has gone does nothing.
    auto on = [weak](void (EditorVC::*action)()) {
        return [weak, action] {
            if (auto self = weak.lock())
                ((*self).*action)();
        };
    };
    (*customBackButton->actionButton).addTarget(ui::ControlEvent::touchUpInside, [weak] {
        if (auto self = weak.lock())
            self->handleBack(false);
    });
    (*selectFacesButton->actionButton).addTarget(ui::ControlEvent::touchUpInside, on(&EditorVC::handleSelectFaces));
    (*saveButton->actionButton).addTarget(ui::ControlEvent::touchUpInside, on(&EditorVC::handleSave));
    (*multiselectButton->actionButton).addTarget(ui::ControlEvent::touchUpInside, on(&EditorVC::handleMultiselect));
    (*undoButton->actionButton).addTarget(ui::ControlEvent::touchUpInside, on(&EditorVC::handleUndo));
    (*redoButton->actionButton).addTarget(ui::ControlEvent::touchUpInside, on(&EditorVC::handleRedo));
    (*genderSelectionView->actionButton).addTarget(ui::ControlEvent::touchUpInside, on(&EditorVC::handleGenderToggle));
    (*variantsButton->actionButton).addTarget(ui::ControlEvent::touchUpInside, on(&EditorVC::handleVariantsButton));
    variantsHideButton->addTarget(ui::ControlEvent::touchUpInside, on(&EditorVC::handleVariantsHide));
    (*progressView->cancelButton).addTarget(ui::ControlEvent::touchUpInside, on(&EditorVC::handleProgressCancel));
    faceSelectionContinueButton->addTarget(ui::ControlEvent::touchUpInside,
                                           on(&EditorVC::handleFaceSelectionContinue));
    deeplinkSnackView->okButton->addTarget(ui::ControlEvent::touchUpInside,
                                           on(&EditorVC::okButtonInDeeplinlSnackViewDidClick));

    auto tap = std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer&) {
        if (auto self = weak.lock())
            self->handleImageTap();
    });
    tap->numberOfTouchesRequired = 1;
    imageHolderView->addGestureRecognizer(tap);
    longPress_ = std::make_shared<ui::LongPressGestureRecognizer>([weak](ui::GestureRecognizer& gesture) {
        if (auto self = weak.lock())
            self->handleLongPress(static_cast<ui::LongPressGestureRecognizer&>(gesture));
    });
    // A press of a tenth of a second is enough to show the original. With the two flags below off,
    // the photo view goes on receiving its touches during the press, so its own touch handling is
    // not cut short.
    longPress_->minimumPressDuration = 0.1;
    longPress_->delaysTouchesEnded = false;
    longPress_->cancelsTouchesInView = false;
    imageHolderView->addGestureRecognizer(longPress_);
}

void EditorVC::setupCollectionViews() {
    // The lists get the screen as a weak source and delegate, because the screen owns them. One
    // object serves all four, so the callbacks tell the lists apart by address. The cell classes
    // are registered before the first reload can ask for a cell.
    auto self = std::static_pointer_cast<EditorVC>(sharedController());
    std::weak_ptr<ui::CollectionViewDataSource> source = std::static_pointer_cast<ui::CollectionViewDataSource>(self);
    std::weak_ptr<ui::CollectionViewDelegate> delegate = std::static_pointer_cast<ui::CollectionViewDelegate>(self);
    for (ui::CollectionView* list : {static_cast<ui::CollectionView*>(superCategoryCollectionView.get()),
                                     static_cast<ui::CollectionView*>(subcategoryCollectionView.get()),
                                     static_cast<ui::CollectionView*>(filterCollectionView.get()),
                                     variantCollectionView.get()}) {
        list->setDataSource(source);
        list->setDelegate(delegate);
    }
    superCategoryCollectionView->registerCell<SuperCategoryCollectionViewCell>(kSuperCell);
    subcategoryCollectionView->registerCell<SubcategoryCollectionViewCell>(kSubCell);
    filterCollectionView->registerCell<FilterItemCollectionViewCell>(kFilterCell);
    variantCollectionView->registerCell<VariantCollectionViewCell>(kVariantCell);
}

void EditorVC::bindViewModel() {
    auto weak = weakSelf();
    auto& vm = *viewModel();
    // Values reach the screen through the main queue, after the model has
    // stored them, so a reaction reads the model as it now is.
    auto bind = [this, weak](auto& publisher, auto reaction) {
        // The task carries its own copy of the value, so each published change reaches its
        // reaction in order, even when the model has moved on. The screen is locked as the task
        // runs, not when it is queued, so changes that arrive after it has closed are ignored.
        disposeBag.push_back(publisher.sink([weak, reaction](const auto& value) {
            dispatch::DispatchQueue::main().async([weak, reaction, value] {
                if (auto self = weak.lock())
                    reaction(*self, value);
            });
        }));
    };
    // While the blocker is up the navigation buttons are disabled as well, back included, since
    // the blocker covers the screen's view but not the bar.
    bind(vm.isUserInteractionBlockerViewHidden, [](EditorVC& s, bool hidden) {
        s.userInteractionBlockerView->setHidden(hidden);
        s.setNavigationButtonsEnabled(hidden, hidden);
    });
    // This one runs the other way: the view publishes the tapped face and the model receives it.
    bind(imageHolderView->selectedFaceIndex, [](EditorVC& s, int index) { s.viewModel()->didTapFace(index); });
    bind(vm.processState, [](EditorVC& s, State state) { s.handleProcessState(state); });
    bind(vm.selectedGender, [](EditorVC& s, Gender gender) { s.genderSelectionView->setSelectedGender(gender); });
    bind(vm.isFaceSelectionViewHidden, [](EditorVC& s, bool hidden) { s.updateFaceSelection(hidden); });
    // An empty list is skipped here and in the list bindings below, so the rows on screen stay
    // until there is something to replace them.
    bind(vm.superCategoryItemModels, [](EditorVC& s, const auto& models) {
        if (!models.empty())
            s.superCategoryCollectionView->reloadData();
    });
    bind(vm.visibleSubcategoryItemModels, [](EditorVC& s, const auto& models) {
        if (models.empty())
            return;
        s.subcategoryCollectionView->reloadData();
        s.subcategoryCollectionView->layoutIfNeeded();
    });
    bind(vm.visibleFilterItemModels, [](EditorVC& s, const auto& models) {
        if (models.empty())
            return;
        // The layout pass makes the reloaded items take their places before
        // scrollToLastSelectedFilter looks for one of them; without it the scroll would work with
        // the old positions.
        s.filterCollectionView->reloadData();
        s.filterCollectionView->layoutIfNeeded();
        s.scrollToLastSelectedFilter();
    });
    bind(vm.visibleVariantItemModels, [](EditorVC& s, const auto& models) {
        if (!models.empty())
            s.updateVariantList();
    });
    // The button and the open panel stand in for each other, so the button is brought back just
    // when the panel is hidden.
    bind(vm.isVariantsButtonHidden, [](EditorVC& s, bool hidden) {
        if (hidden)
            s.collapseVariants(false);
        else if (s.variantsHolderStackView->isHidden())
            s.variantsButton->setHidden(false);
    });
    bind(vm.isVariantsHolderViewHidden, [](EditorVC& s, bool hidden) {
        if (hidden)
            s.collapseVariants(false);
        else
            s.expandVariants();
    });
    bind(vm.isMultiselectButtonHidden, [](EditorVC& s, bool hidden) { s.multiselectButton->setHidden(hidden); });
    bind(vm.isGenderSelectionViewHidden, [](EditorVC& s, bool hidden) { s.genderSelectionView->setHidden(hidden); });
    bind(vm.isUndoRedoButtonViewHidden, [](EditorVC& s, bool hidden) { s.undoRedoButtonHolderView->setHidden(hidden); });
    bind(vm.isSelectFacesButtonHidden, [](EditorVC& s, bool hidden) { s.selectFacesButton->setHidden(hidden); });
    bind(vm.isUndoButtonEnabled, [](EditorVC& s, bool enabled) { s.undoButton->setEnabled(enabled); });
    bind(vm.isRedoButtonEnabled, [](EditorVC& s, bool enabled) { s.redoButton->setEnabled(enabled); });
    bind(vm.undoButtonCountText, [](EditorVC& s, const std::optional<std::string>& count) {
        (*s.undoButton->countLabel).setText(count);
    });
    bind(vm.isBottomContentsViewHidden, [](EditorVC& s, bool hidden) { s.setBottomContentsHidden(hidden); });
    bind(vm.editedImage, [](EditorVC& s, const std::optional<gfx::Image>& image) {
        s.imageHolderView->imageView->setImage(image ? ui::Image(*image) : ui::Image());
    });
    // A reload rebuilds the cells, and the selected look was set on the cell itself, so the newest
    // filter has to be marked again afterwards.
    bind(vm.filterCVNeedsReload, [](EditorVC& s, rx::Void) {
        s.filterCollectionView->reloadData();
        s.filterCollectionView->layoutIfNeeded();
        s.markLastSelectedFilterCell();
    });
    bind(vm.cvLayoutsNeedsUpdate, [](EditorVC& s, rx::Void) { s.scheduleCollectionLayoutUpdate(); });
    // The button follows the model here, and the bubble that explains the mode appears or fades
    // with it.
    bind(vm.isMultiselectEnabledForSubcategory, [](EditorVC& s, bool enabled) {
        s.multiselectButton->setSelected(enabled);
        s.setMultiselectFeedbackVisible(enabled);
    });
    bind(vm.multiselectFeedbackText,
         [](EditorVC& s, const std::optional<std::string>& text) { s.setMultiselectFeedbackText(text); });
    bind(vm.isDeeplinkSnackViewHidden, [](EditorVC& s, bool hidden) { s.updateDeeplinkSnack(hidden); });
}

// ---------------------------------------------------------------- list layouts

void EditorVC::scheduleCollectionLayoutUpdate() {
    // The layouts are replaced 0.4 seconds after the request. Requests are not merged: two within
    // that time lead to two updates, each reading the model as it is when it runs.
    runWhenAlive(0.4, [](EditorVC& s) { s.updateCollectionLayouts(); });
}

// Gives the lists new layouts sized for the current number of items. The first two are skipped
// while their list is empty, which also keeps the tab width from being divided by zero.
void EditorVC::updateCollectionLayouts() {
    const auto& vm = *viewModel();
    const double screenWidth = ui::Screen::main().bounds().width();
    const auto supers = vm.superCategoryItemModels.value().size();
    if (supers > 0) {
        auto layout = std::make_shared<EditorCollectionViewFlowLayout>();
        layout->scrollDirection = ui::ScrollDirection::horizontal;
        layout->sectionInset = {0, 8, 0, 8};
        // Up to three tabs share the width left by the 8-point margins. From four on, the width is
        // set so that three and a half fit, and the cut-off tab shows that the row scrolls. On a
        // 390-point screen three tabs are (390 - 16) / 3 = 124.7 points wide and five are (390 -
        // 8) / 3.5 = 109.1.
        const double width = supers < 4 ? (screenWidth - 16) / static_cast<double>(supers) : (screenWidth - 8) / 3.5;
        layout->itemSize = {width, 40};
        layout->minimumLineSpacing = 0;
        layout->minimumInteritemSpacing = 4;
        superCategoryCollectionView->setCollectionViewLayout(layout);
    }
    const auto subs = vm.visibleSubcategoryItemModels.value().size();
    if (subs > 0) {
        auto layout = std::make_shared<EditorCollectionViewFlowLayout>();
        layout->scrollDirection = ui::ScrollDirection::horizontal;
        layout->estimatedItemSize = ui::automaticSize;
        // A single item gets a right inset that takes up the rest of the row, so it stays at the
        // left: a list 390 points wide gives 312. With more items the usual 16 points apply.
        const double right = subs == 1 ? subcategoryCollectionView->bounds().width() - 78 : 16;
        layout->sectionInset = {0, 16, 0, right};
        layout->minimumLineSpacing = 2;
        layout->minimumInteritemSpacing = 2;
        subcategoryCollectionView->setCollectionViewLayout(layout);
    }
    {
        auto layout = std::make_shared<ui::CollectionViewFlowLayout>();
        layout->scrollDirection = ui::ScrollDirection::horizontal;
        layout->itemSize = {72, 110};
        const auto filters = vm.visibleFilterItemModels.value().size();
        // The same for a lone filter, with the item's own width of 72 taken off: 390 points give
        // 318.
        const double right = filters == 1 ? filterCollectionView->bounds().width() - 72 : 16;
        layout->sectionInset = {0, 16, 0, right};
        layout->minimumLineSpacing = 4;
        layout->minimumInteritemSpacing = 4;
        filterCollectionView->setCollectionViewLayout(layout);
        // The count is checked because an empty list has no row 0 to scroll to.
        if (filterCollectionView->numberOfItems(0) > 0)
            filterCollectionView->scrollToItem(ui::IndexPath::forRow(0, 0), ui::ScrollPosition::right, false);
    }
    {
        auto layout = std::make_shared<ui::CollectionViewFlowLayout>();
        layout->scrollDirection = ui::ScrollDirection::vertical;
        // Squares of 42 points with no spacing, matching the 42 points per variant that
        // updateVariantList adds to the list's height. If one changes without the other, the last
        // variants are cut off or a gap appears.
        layout->itemSize = {42, 42};
        layout->sectionInset = {};
        layout->minimumLineSpacing = 0;
        layout->minimumInteritemSpacing = 0;
        variantCollectionView->setCollectionViewLayout(layout);
    }
    // Comes after the new layouts are in place, so the selected tabs are scrolled to at their new
    // positions.
    reloadFiltersAndReselectCategories();
    view()->layoutIfNeeded();
}

// Brings the lists' own selection back in line with the model's indexes, since a list does not
// follow them by itself. If either index lies outside its list nothing is touched, not even the
// filter row.
void EditorVC::reloadFiltersAndReselectCategories() {
    const auto& vm = *viewModel();
    if (!contains(vm.superCategoryItemModels.value(), vm.selectedSuperCategoryIndex) ||
        !contains(vm.visibleSubcategoryItemModels.value(), vm.selectedSubcategoryIndex))
        return;
    filterCollectionView->reloadData();
    superCategoryCollectionView->selectItem(ui::IndexPath::forRow(vm.selectedSuperCategoryIndex, 0), false,
                                            ui::ScrollPosition::right);
    subcategoryCollectionView->selectItem(ui::IndexPath::forRow(vm.selectedSubcategoryIndex, 0), false,
                                          ui::ScrollPosition::right);
}

void EditorVC::scrollToLastSelectedFilter() {
    // With no filter chosen the row goes back to its start. The move is queued so that it comes
    // after the reload and layout that led here.
    if (selectedFilterCells.empty()) {
        auto weak = weakSelf();
        dispatch::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock())
                self->filterCollectionView->setContentOffset({0, 0}, false);
        });
        return;
    }
    const auto& last = selectedFilterCells.back();
    // The stored positions can come from a longer list, so one past the present end is ignored.
    if (last.item < filterCollectionView->numberOfItems(0))
        filterCollectionView->scrollToItem(last, ui::ScrollPosition::centeredHorizontally, false);
}

void EditorVC::setBottomContentsHidden(bool hidden) {
    // The constant changes at once but moves nothing until layout runs; the animation covers just
    // that layout pass, which makes the panel slide. When it has slid in, the selected tabs are
    // set again, as the lists were off the screen until then.
    bottomContentViewBottomConstraint->setConstant(hidden ? -400 : 0);
    auto root = view();
    if (hidden) {
        ui::View::animate(1.0, [root] { root->layoutIfNeeded(); });
        return;
    }
    auto weak = weakSelf();
    ui::View::animate(1.0, [root] { root->layoutIfNeeded(); }, [weak](bool) {
        if (auto self = weak.lock())
            self->reloadFiltersAndReselectCategories();
    });
}

void EditorVC::updateVariantList() {
    const auto& vm = *viewModel();
    const auto& variants = vm.visibleVariantItemModels.value();
    variantCollectionView->reloadData();
    // The blur is taken off and made anew, not resized. It goes back on after the layout pass, so
    // it is built for the new height; four variants, for example, make the list 4 * 42 = 168
    // points high.
    removeBlurBackground(*variantsHolderStackView);
    variantCVHeightConstraint->setConstant(42.0 * static_cast<double>(variants.size()));
    variantsHolderStackView->layoutIfNeeded();
    addBlurBackground(variantsHolderStackView, 15u, 21, 1);
    // The reload has dropped the list's selection, so the model's variant is selected again if its
    // index still fits.
    if (contains(variants, vm.selectedVariantIndex))
        variantCollectionView->selectItem(ui::IndexPath::forRow(vm.selectedVariantIndex, 0), false,
                                          ui::ScrollPosition::top);
}

void EditorVC::configureTipAppearance() {
    // Changes the appearance object shared by the tips, so it has to run before the first
    // presentTip, which copies it and alters just the arrow's side.
    auto& appearance = EditorTipView::globalAppearance();
    appearance.cornerRadius = 12;
    appearance.arrowWidth = 12;
    appearance.arrowHeight = 8;
    appearance.textColor = editor(EditorColor::tipTint);
    appearance.bubbleColor = editor(EditorColor::tipBackground);
    appearance.arrowPosition = EditorTipView::ArrowPosition::bottom;
    appearance.fontName = "Prompt-Regular";
    appearance.fontSize = 12;
    appearance.bubbleInsets = {12, 20, 12, 20};
    appearance.contentInsets = {10, 10, 10, 10};
    // Leaves 40 points of the screen's width free, so a tip on a 390-point screen is at most 350
    // wide.
    appearance.maxWidth = ui::Screen::main().bounds().width() - 40;
    appearance.animationDuration = 0.7;
    appearance.springDamping = 0.7;
    appearance.springVelocity = 0.7;
}

// ---------------------------------------------------------------- progress and states

void EditorVC::handleProcessState(State state) {
    // The two phases offer opposite ways out. During analysis back works and Cancel is hidden;
    // while a filter is applied Cancel is shown and back is disabled, so the person stays in the
    // editor and can drop just that filter.
    auto analysis = [this](const char* key, double percent) { showProgress(text(key), true, true, true, percent); };
    auto apply = [this](double percent) { showProgress(text("Filter processing..."), true, false, false, percent); };
    // Shows a full bar first and finishes on a later turn of the queue, so the overlay is not
    // removed within the same state change.
    auto almostReady = [this, analysis] {
        analysis("Almost ready...", 100);
        runWhenAlive(0, [](EditorVC& s) { s.finishAnalysisProgress(); });
    };
    auto& vm = *viewModel();
    switch (state) {
    case State::initial:
        return;
    case State::preparingPhoto:
        // The first real step of the process lifts the blocker from setupViews; from here on the
        // progress overlay covers the screen.
        userInteractionBlockerView->setHidden(true);
        analysis("Preparing the photo...", 10);
        return;
    case State::uploadingPhoto:
        analysis("Analyzing faces...", 30);
        return;
    case State::analyzingPhoto:
        analysis("Analyzing faces...", 75);
        return;
    case State::analysisComplete:
        // With a single face known, a filter named by a deeplink can be applied straight away, so
        // that case goes through handleAnalysisReady. Otherwise the analysis just finishes.
        if (vm.faceDetails && vm.faceDetails->size() == 1)
            handleAnalysisReady();
        else
            almostReady();
        return;
    case State::analysisCompleteMultiFace:
        handleAnalysisReady();
        return;
    case State::faceNotFound:
        presentNoFaceAlert();
        return;
    case State::noInternet:
    case State::analysisFailed:
        showAnalysisErrorAlert();
        return;
    case State::effectApplyInProgress:
        apply(28);
        return;
    case State::effectApplied:
        apply(70);
        return;
    case State::resultImageDownloaded:
        apply(100);
        // The full bar stays up for a quarter of a second before the result is taken over. The
        // cached result below has no such wait.
        runWhenAlive(0.25, [](EditorVC& s) { s.handleResultImageDownloaded(); });
        return;
    case State::resultImageFromCache:
        runWhenAlive(0, [](EditorVC& s) { s.handleResultImageFromCache(); });
        return;
    case State::effectFailed:
    case State::noInternetApply:
        showApplyErrorAlert();
        return;
    case State::requestLimit:
        // The overlay is taken down before the dialog here, whereas the other failures leave it up
        // behind theirs until the answer decides what happens.
        hideProgress();
        showRequestLimitAlert();
        return;
    }
}

void EditorVC::showProgress(const std::string& label, bool animated, bool backEnabled, bool cancelHidden,
                            double percent) {
    // The model keeps its own flag for the overlay, so showing and hiding have to go through this
    // method and hideProgress, or the two would disagree.
    viewModel()->showingProgressView = true;
    (*progressView->cancelButton).setHidden(cancelHidden);
    progressView->setHidden(false);
    setNavigationButtonsEnabled(false, backEnabled);
    (*progressView->descriptionLabel).setText(label);
    progressView->setProgress(percent, animated);
}

void EditorVC::hideProgress() {
    viewModel()->showingProgressView = false;
    progressView->setHidden(true);
    (*progressView->descriptionLabel).setText(std::string());
    // Reset without animation, so the next run starts from an empty bar and does not slide back
    // from 100.
    progressView->setProgress(0, false);
    setNavigationButtonsEnabled(true, true);
}

// Ends the analysis, or goes straight on to the filter a deeplink asked for. That filter is
// searched for in the selected tab and subcategory; if it is not there the deeplink is ended as
// wrongFilterId and the analysis finishes in the usual way. A missing or empty filter id skips the
// search.
void EditorVC::handleAnalysisReady() {
    auto& vm = *viewModel();
    const auto& router = DeeplinkRouter::shared();
    auto almostReady = [this] {
        showProgress(text("Almost ready..."), true, true, true, 100);
        runWhenAlive(0, [](EditorVC& s) { s.finishAnalysisProgress(); });
    };
    if (router.isDeeplinkActive && vm.deeplinkFilterParameters && vm.deeplinkFilterParameters->filterId &&
        !vm.deeplinkFilterParameters->filterId->empty()) {
        const auto& filterId = *vm.deeplinkFilterParameters->filterId;
        bool found = false;
        if (auto tab = vm.superCategoryItemModels.value(); contains(tab, vm.selectedSuperCategoryIndex)) {
            const auto& rows = tab[static_cast<std::size_t>(vm.selectedSuperCategoryIndex)]->itemModels;
            if (contains(rows, vm.selectedSubcategoryIndex))
                for (const auto& model : rows[static_cast<std::size_t>(vm.selectedSubcategoryIndex)]->itemModels)
                    if (model->id == filterId) {
                        found = true;
                        break;
                    }
        }
        if (found) {
            // The overlay changes from analysis to filter processing without being hidden in
            // between, at the same 28 percent that effectApplyInProgress shows.
            showProgress(text("Filter processing..."), true, false, false, 28);
            // The linked tab and row, chosen by the system.
            vm.preselectDeeplinkFilter();
            vm.selectSuperCategoryBySystem();
            // The filter is looked up again because choosing the tab can change the visible rows,
            // and didSelectFilter needs the position in the list as it now stands.
            const auto& filters = vm.visibleFilterItemModels.value();
            std::optional<int> row;
            for (std::size_t i = 0; i < filters.size(); ++i)
                if (filters[i]->id == filterId) {
                    row = static_cast<int>(i);
                    break;
                }
            if (row)
                vm.didSelectFilter(*row);
            // The filter was chosen by code and not by a tap, so didSelectFilterItem did not
            // record it. Without this entry the result handler would have no cell to mark as
            // applied.
            selectedFilterCells.push_back(ui::IndexPath::forRow(row.value_or(0), 0));
            return;
        }
        DeeplinkRouter::shared().exitDeeplink(DeeplinkExitReason::wrongFilterId);
    }
    almostReady();
}

void EditorVC::finishAnalysisProgress() {
    hideProgress();
    // The switch is new to people: point at it once, when it first shows.
    if (!genderSelectionView->isHidden())
        scheduleTip(TipType::genderSwitch, true);
}

void EditorVC::handleResultImageDownloaded() {
    hideProgress();
    // The new filter is now settled. The positions kept for taking back a cancelled attempt are
    // dropped, or a later cancel would bring back a choice that is out of date.
    notMultiselectPreviousAppliedCell.reset();
    previousVariantPath.reset();
    if (auto cell = lastSelectedFilterCell())
        setAppliedLook(*cell);
    refreshNoneFilterCell();
    scheduleTip(TipType::compare, false);
    // Set by shouldSelectFilter when one filter replaced another, which is when the multi-select
    // tip is of use.
    if (shouldShowMultiselectTip)
        scheduleTip(TipType::multiselect, false);
}

void EditorVC::handleResultImageFromCache() {
    // The short way for a result already at hand: the pending positions are dropped and the cell
    // is marked as applied, but no overlay is taken down and no tips are scheduled.
    notMultiselectPreviousAppliedCell.reset();
    previousVariantPath.reset();
    if (auto cell = lastSelectedFilterCell())
        cell->updateAppliedAppearance(true);
    refreshNoneFilterCell();
}

namespace {
// False for an unset state, so callers can test an optional directly.
bool isOneOf(const std::optional<ContentSubState>& state, std::initializer_list<ContentSubState> states) {
    return state && std::find(states.begin(), states.end(), *state) != states.end();
}
} // namespace

void EditorVC::showAnalysisErrorAlert() {
    using enum ContentSubState;
    // With no sub-state there is no failure to describe, so no dialog is shown. The local copy may
    // be replaced by the general case below; the model's own value stays as it was.
    auto state = viewModel()->vuvavi().subState.value();
    if (!state)
        return;
    // A failure without a dialog of its own gets the general one, so the
    // overlay never stays up with nothing to press.
    if (!isOneOf(state, {ANALYSIS_INCOMPLETE, LAMBDA_ANALYSIS_INCOMPLETE, NO_INTERNET}))
        state = ANALYSIS_INCOMPLETE;
    auto weak = weakSelf();
    presentDialog(ScreenCoordinator::makeProcessAlertVC<ProcessAlertVC>(
                      state, false, false, true, EditorVM::NoFaceAction::none, false,
                      [weak](int tag) {
                          if (auto self = weak.lock())
                              self->analysisFailureAnswered(tag);
                      }),
                  true);
}

void EditorVC::showApplyErrorAlert() {
    using enum ContentSubState;
    auto state = viewModel()->vuvavi().subState.value();
    if (!state)
        return;
    // Failures outside these two are shown as an incomplete filter, so the person still gets a way
    // to retry or go back.
    if (!isOneOf(state, {LAMBDA_APPLYING_INCOMPLETE, NO_INTERNET_APPLY}))
        state = LAMBDA_APPLYING_INCOMPLETE;
    auto weak = weakSelf();
    presentDialog(ScreenCoordinator::makeProcessAlertVC<ProcessAlertVC>(
                      state, false, false, true, EditorVM::NoFaceAction::none, false,
                      [weak](int tag) {
                          if (auto self = weak.lock())
                              self->applyFailureAnswered(tag);
                      }),
                  true);
}

void EditorVC::showRequestLimitAlert() {
    auto state = viewModel()->vuvavi().subState.value();
    // Stricter than the two methods above: a different sub-state is not turned into this one, and
    // no dialog appears.
    if (!isOneOf(state, {ContentSubState::REQUEST_LIMIT}))
        return;
    auto weak = weakSelf();
    presentDialog(ScreenCoordinator::makeProcessAlertVC<ProcessAlertVC>(
                      state, false, false, true, EditorVM::NoFaceAction::none, false,
                      [weak](int tag) {
                          if (auto self = weak.lock())
                              self->requestLimitAnswered(tag);
                      }),
                  true);
}

// ---------------------------------------------------------------- tips

void EditorVC::scheduleTip(TipType type, bool delayed) {
    // Chooses where a tip points, what it says and which side its arrow is on, then shows it on a
    // later turn of the queue or after a second. This test is repeated in presentTip, because
    // another tip can go up during the wait.
    if (isTipPresented || !viewModel()->shouldShowTip(type))
        return;
    std::shared_ptr<ui::View> anchor;
    const char* key = "";
    bool arrowOnTop = false;
    switch (type) {
    case TipType::undo:
        anchor = undoRedoButtonHolderView;
        key = "Undo to remove filters";
        break;
    case TipType::compare:
        anchor = compareTipReferanceView;
        key = "Press and hold to see original";
        // The anchor lies at the top of the photo, so the bubble hangs below it. The other anchors
        // are in the toolbar, where the bubble stands above.
        arrowOnTop = true;
        break;
    case TipType::genderSwitch:
        anchor = genderSelectionView;
        key = "Switch menu gender";
        break;
    case TipType::multiselect:
        anchor = multiselectButton;
        key = "Multi-select within group";
        // The request is used up as soon as it is scheduled, so the next downloaded result does
        // not ask for the tip again.
        shouldShowMultiselectTip = false;
        break;
    }
    auto label = text(key);
    runWhenAlive(delayed ? 1.0 : 0, [type, label, arrowOnTop, anchor](EditorVC& s) {
        s.presentTip(type, label, arrowOnTop, anchor);
    });
}

void EditorVC::presentTip(TipType type, const std::string& label, bool arrowOnTop,
                          const std::shared_ptr<ui::View>& anchor) {
    // A tip already up (two requests in one turn) keeps its place.
    if (isTipPresented)
        return;
    isTipPresented = true;
    presentedTipType = type;
    // Noted when the tip goes up and not when it is scheduled, so a tip that gave way to another
    // one can still come later.
    viewModel()->markTipShown(type);
    auto appearance = EditorTipView::globalAppearance();
    appearance.arrowPosition = arrowOnTop ? EditorTipView::ArrowPosition::top : EditorTipView::ArrowPosition::bottom;
    tipView = ui::View::make<EditorTipView>(label, appearance);
    tipView->show(true, anchor, view());
}

void EditorVC::dismissTip() {
    // Without a tip this does nothing, which is why the handlers can call it first without asking.
    // The flag is cleared at once, so a new tip can be scheduled while the old one is still
    // fading.
    if (!isTipPresented || !tipView)
        return;
    tipView->dismiss(true);
    isTipPresented = false;
}

void EditorVC::updateDeeplinkSnack(bool hidden) {
    // Once OK has been pressed, the bar stays hidden for as long as this screen lives.
    if (hidden || isDeeplinkSnackViewShown) {
        deeplinkSnackView->setHidden(true);
        return;
    }
    std::weak_ptr<DeeplinkSnackView> snack = deeplinkSnackView;
    // The bar is revealed from configure's callback and not right away, so it does not show before
    // that callback runs. The weak reference keeps the bar from holding itself through its own
    // callback.
    deeplinkSnackView->configure([snack] {
        if (auto view = snack.lock())
            view->setHidden(false);
    });
}

void EditorVC::okButtonInDeeplinlSnackViewDidClick() {
    isDeeplinkSnackViewShown = true;
    deeplinkSnackView->setHidden(true);
}

// ---------------------------------------------------------------- controls

void EditorVC::setNavigationButtonsEnabled(bool enabled, bool backEnabled) {
    // The button and the bar item that wraps it each have an enabled state, so both are set. Back
    // has its own parameter because it stays usable during analysis, when saving and choosing
    // faces make no sense yet.
    selectFacesButton->setEnabled(enabled);
    saveButton->setEnabled(enabled);
    selectFacesButtonItem()->isEnabled = enabled;
    saveButtonItem()->isEnabled = enabled;
    customBackButton->setEnabled(backEnabled);
    backButtonItem()->isEnabled = backEnabled;
}

void EditorVC::popToRoot() {
    if (auto* navigation = navigationController())
        navigation->popToRootViewController(true);
}

namespace {
// Makes the confirmation through its storyboard name, so the editor needs just the ExitAlertDialog
// interface. The fields are filled in before it is returned, as the dialog reads them when it
// appears. If the object is not an ExitAlertDialog the result is null, and callers then present
// nothing.
std::shared_ptr<ui::ViewController> makeExitDialog(ExitAlertDialog::Changes state, std::function<void(int)> handler) {
    auto made = ui::Storyboard::instantiate("ExitAlertVC", "ExitAlertVC");
    auto dialog = std::dynamic_pointer_cast<ExitAlertDialog>(made);
    if (!dialog)
        return nullptr;
    dialog->state = state;
    dialog->isNewEditor = true;
    dialog->handler = std::move(handler);
    return made;
}
} // namespace

void EditorVC::handleBack(bool fromError) {
    dismissTip();
    auto& vm = *viewModel();
    // After a failure there is nothing worth asking about, so the editor is left at once.
    if (fromError) {
        vm.exitEditor();
        popToRoot();
        return;
    }
    // Picks the question to ask. Unsaved edits ask exit_new; a camera photo that was not saved and
    // has no edits asks exit_camera, as leaving would lose the shot itself. A gallery photo
    // without edits needs no question, so the editor closes directly.
    std::optional<ExitAlertDialog::Changes> ask;
    if (!vm.isThereUnsavedChanges && vm.isCamera && !vm.savedBasePhoto)
        ask = ExitAlertDialog::Changes::exit_camera;
    else if (vm.isThereUnsavedChanges)
        ask = ExitAlertDialog::Changes::exit_new;
    if (!ask) {
        vm.exitEditor();
        popToRoot();
        return;
    }
    // The job keeps running until the person confirms leaving.
    auto weak = weakSelf();
    if (auto dialog = makeExitDialog(*ask, [weak, state = *ask](int tag) {
            if (auto self = weak.lock())
                self->exitAnswered(tag, state);
        }))
        presentDialog(dialog, true);
}

void EditorVC::exitAnswered(int tag, ExitAlertDialog::Changes state) {
    auto& vm = *viewModel();
    // "Save Photo" goes to the share screen over the editor: the job stays, so
    // the editor still applies when the person comes back.
    vm.exitEditor(tag == 0);
    vm.exitDialogAnswered(tag, state);
    if (tag != 0) {
        openShareScreen();
        return;
    }
    popToRoot();
}

void EditorVC::handleSelectFaces() {
    dismissTip();
    auto& vm = *viewModel();
    // The button works as a switch: while the face boxes are open, a second press confirms the
    // current choice and closes them.
    if (selectFacesButton->isSelected()) {
        vm.confirmFaceSelection(false);
        return;
    }
    // A history of exactly one entry counts as a face without changes, so the boxes open directly.
    // With another length the person is first asked whether to keep the edits made to this face.
    if (vm.history.size() != 1) {
        auto weak = weakSelf();
        if (auto dialog = makeExitDialog(ExitAlertDialog::Changes::faceSelector, [weak](int tag) {
                if (auto self = weak.lock())
                    self->faceChangeAnswered(tag);
            }))
            presentDialog(dialog, true);
        return;
    }
    vm.toggleFaceSelection();
}

// Tag 0 is "Keep & Continue" and passes false; tag 1 is "Discard Changes" and passes true.
void EditorVC::faceChangeAnswered(int tag) { viewModel()->resolveFaceChange(tag != 0); }

void EditorVC::handleFaceSelectionContinue() {
    dismissTip();
    viewModel()->confirmFaceSelection(true);
}

void EditorVC::setupFaceSelectionInfo() {
    faceSelectionInfoLabel->setText(text("Select a face to continue."));
    faceSelectionContinueButton->setTitle(text("continue"));
    faceSelectionInfoView->layer()->setCornerRadius(40);
    // Just the upper corners are rounded, because the panel sits flush with the bottom of the
    // screen.
    faceSelectionInfoView->layer()->setMaskedCorners(ui::layerMinXMinYCorner | ui::layerMaxXMinYCorner);
    addShadow(*faceSelectionInfoView, gfx::Color::rgba(0, 0, 0, 0.4), false, {0, 8}, 1, 40);
}

void EditorVC::updateFaceSelection(bool hidden) {
    // The binding can fire before the analysis has found faces. No boxes are placed then, and
    // since the view stays empty the next change tries again.
    const auto& vm = *viewModel();
    auto& holder = *imageHolderView;
    // The boxes are made once, the first time the faces are known.
    if (holder.faceSelectionView->subviews().empty() && !vm.faceRects.empty())
        holder.placeFaceBoxes(vm.faceRects, vm.tempFaceIndex, vm.faceRectOwners);
    setFaceSelectionHidden(hidden);
}

// Opens or closes the face choice: the boxes on the photo, the panel below and the button's
// selected state change together. On closing, the filter positions are cleared, as they belonged
// to the list of the face chosen before.
void EditorVC::setFaceSelectionHidden(bool hidden) {
    if (hidden)
        resetFilterSelectionState();
    imageHolderView->faceSelectionView->setHidden(hidden);
    faceSelectionBottomConstraint->setConstant(hidden ? -200 : 0);
    selectFacesButton->setSelected(!hidden);
    auto root = view();
    ui::View::animate(1.0, [root] { root->layoutIfNeeded(); });
}

// The stored positions are row numbers in the filter list now shown and mean nothing in another
// one, so they have to be cleared when the face, tab or subcategory changes.
void EditorVC::resetFilterSelectionState() {
    selectedFilterCells.clear();
    notMultiselectPreviousAppliedCell.reset();
    previousVariantPath.reset();
    shouldShowMultiselectTip = false;
    isVariantsCollapsed = false;
}

void EditorVC::handleSave() {
    dismissTip();
    auto& vm = *viewModel();
    // The advice to add a filter comes at most once for this model. With filters already applied,
    // or after the question has been shown, saving goes straight to the share screen.
    if (!vm.allAppliedsHistory.empty() || vm.didShowSaveAlert) {
        openShareScreen();
        return;
    }
    showSaveConfirmation();
}

void EditorVC::showSaveConfirmation() {
    auto weak = weakSelf();
    auto dialog = makeExitDialog(ExitAlertDialog::Changes::apply_filter, [weak](int tag) {
        if (auto self = weak.lock())
            self->addFiltersAnswered(tag);
    });
    // Set even when no dialog could be made, so the next press on Save goes through and does not
    // end here again.
    viewModel()->didShowSaveAlert = true;
    if (dialog)
        presentDialog(dialog, true);
}

void EditorVC::addFiltersAnswered(int tag) {
    if (tag != 0) {
        openShareScreen();
        return;
    }
    // "Try Filters" returns to the editor. If the face boxes are still open the choice is
    // confirmed, as that is the step before the filters.
    if (!imageHolderView->faceSelectionView->isHidden())
        handleFaceSelectionContinue();
}

void EditorVC::openShareScreen() {
    // Without data to share the press has no effect, and no saved photo is reported to the events
    // module.
    auto data = makeShareData(*viewModel());
    if (!data)
        return;
    EventsModule::shared().photoSaved();
    auto share = QuorUtils::instantiate<ShareFullVC>();
    // The share screen's model gets its data before the push, so it is filled when the screen
    // loads its view.
    share->viewModel()->setup(data);
    if (auto* navigation = navigationController())
        navigation->pushViewController(share, true);
}

void EditorVC::handleMultiselect() {
    dismissTip();
    // The button flips at once so that the press is seen. The model's published value then sets it
    // again through the binding, so the model has the last word.
    multiselectButton->setSelected(!multiselectButton->isSelected());
    viewModel()->toggleMultiselect();
}

void EditorVC::setMultiselectFeedbackVisible(bool visible, bool animated) {
    // An earlier timer is stopped first. Otherwise a bubble shown again after 2 seconds would
    // vanish 1 second later, when the first timer reached its 3 seconds.
    if (multiselectFeedbackTimer) {
        multiselectFeedbackTimer->invalidate();
        multiselectFeedbackTimer.reset();
    }
    auto bubble = multiselectFeedbackView;
    const double duration = animated ? 0.2 : 0;
    ui::View::animate(duration, [bubble, visible] { bubble->setAlpha(visible ? 1 : 0); });
    if (!visible)
        return;
    auto weak = weakSelf();
    // The bubble fades by itself after 3 seconds; the multi-select mode stays on.
    multiselectFeedbackTimer = dispatch::Timer::scheduledTimer(3.0, false, [weak] {
        if (auto self = weak.lock()) {
            auto view = self->multiselectFeedbackView;
            ui::View::animate(0.2, [view] { view->setAlpha(0); });
        }
    });
}

void EditorVC::setMultiselectFeedbackText(const std::optional<std::string>& label) {
    // The order counts: the old blur goes, the new text is laid out, and then the blur and the
    // radii are made from the new size. A bubble 36 points high gets a radius of 18, which makes
    // its ends round.
    removeBlurBackground(*multiselectFeedbackView);
    multiselectFeedbackLabel->setText(label);
    multiselectFeedbackView->layoutIfNeeded();
    auto blur = addBlurBackground(multiselectFeedbackView, 15u, 0, 0.85);
    const double radius = multiselectFeedbackView->bounds().height() / 2;
    multiselectFeedbackView->layer()->setCornerRadius(radius);
    if (blur)
        blur->layer()->setCornerRadius(blur->bounds().height() / 2);
}

void EditorVC::handleUndo() {
    dismissTip();
    auto& vm = *viewModel();
    vm.logUndoRedoClick("undo");
    vm.undo(true);
    // selectedFilterCells still ends with the filter that was just undone, so its cell can be
    // cleared now. After that the positions are taken from the model, and the filter that has
    // become the newest gets the applied look.
    if (auto cell = lastSelectedFilterCell())
        setClearedLook(*cell);
    if (!selectedFilterCells.empty())
        selectedFilterCells.pop_back();
    selectedFilterCells = vm.appliedFilterIndexPaths();
    if (auto cell = lastSelectedFilterCell())
        setAppliedLook(*cell);
    refreshNoneFilterCell();
}

void EditorVC::handleRedo() {
    dismissTip();
    // Restyled before the redo, while the filter that is about to be covered is still last in the
    // list. Afterwards the positions come from the model and its new last entry is marked.
    if (auto cell = lastSelectedFilterCell())
        setEarlierAppliedLook(*cell);
    auto& vm = *viewModel();
    vm.logUndoRedoClick("redo");
    vm.redo();
    selectedFilterCells = vm.appliedFilterIndexPaths();
    if (auto cell = lastSelectedFilterCell())
        setAppliedLook(*cell);
    refreshNoneFilterCell();
}

void EditorVC::handleGenderToggle() {
    dismissTip();
    auto& vm = *viewModel();
    const Gender next = genderSelectionView->selectedGender() == Gender::Male ? Gender::Female : Gender::Male;
    auto gender = genderSelectionView;
    ui::View::animate(0.3, [gender, next] { gender->setSelectedGender(next); });
    DeeplinkRouter::shared().exitDeeplink(DeeplinkExitReason::genderSwap);
    // The open variants belong to a filter in the old gender's tabs, so the panel is closed before
    // those tabs are replaced.
    vm.isVariantsHolderViewHidden = true;
    // Rebuilds the tabs for the gender, selects the first ones and asks for new layouts.
    vm.setSelectedGender(next);
    vm.logGenderChanged();
    reloadFiltersAndReselectCategories();
}

// Folds the variants panel away. With showButton the button stays as the way to open it again;
// without it both disappear and the panel counts as not shown. The holder is hidden when the
// animation ends, since hiding it first would leave nothing to see shrinking.
void EditorVC::collapseVariants(bool showButton) {
    variantsButton->setHidden(!showButton);
    auto holder = variantsHolderStackView;
    ui::View::animate(
        0.4,
        [holder] {
            holder->setAlpha(0);
            holder->setTransform(gfx::AffineTransform::identity().scaledBy(0, 0));
        },
        [holder](bool) { holder->setHidden(true); });
    if (!showButton)
        isVariantsViewShown = false;
}

void EditorVC::expandVariants() {
    // A panel the person has folded away stays folded when the model asks for it again, as it does
    // for a new filter with variants; just the button appears. handleVariantsButton clears this
    // flag first, which is why a press there does open it.
    if (isVariantsCollapsed) {
        runWhenAlive(0, [](EditorVC& s) { s.collapseVariants(true); });
        return;
    }
    variantsButton->setHidden(true);
    // The panel is already open, so the animation is not played a second time.
    if (isVariantsViewShown)
        return;
    isVariantsViewShown = true;
    auto holder = variantsHolderStackView;
    holder->setHidden(false);
    ui::View::animate(0.4, [holder] {
        holder->setAlpha(1);
        holder->setTransform(gfx::AffineTransform::identity());
    });
}

void EditorVC::handleVariantsButton() {
    dismissTip();
    isVariantsCollapsed = false;
    expandVariants();
}

void EditorVC::handleVariantsHide() {
    dismissTip();
    isVariantsCollapsed = true;
    // Reset here because collapseVariants leaves this flag alone when the button is shown. If it
    // stayed true, expandVariants would take the folded panel for open and not unfold it.
    isVariantsViewShown = false;
    collapseVariants(true);
}

void EditorVC::handleImageTap() {
    // Just the compare tip closes on a tap on the photo, since that tip is about pressing the
    // photo; the others point at toolbar buttons.
    if (isTipPresented && presentedTipType == TipType::compare)
        dismissTip();
}

void EditorVC::handleLongPress(const ui::LongPressGestureRecognizer& gesture) {
    // Shows the source photo while the finger is down and the edited one when it lifts. The edited
    // image is read at the end of the press, so a result that arrived meanwhile is the one shown.
    // States other than began and ended change nothing.
    handleImageTap();
    const auto& vm = *viewModel();
    if (gesture.state() == ui::GestureState::began)
        imageHolderView->imageView->setImage(ui::Image(vm.sourceImage));
    else if (gesture.state() == ui::GestureState::ended) {
        auto edited = vm.editedImage.value();
        imageHolderView->imageView->setImage(edited ? ui::Image(*edited) : ui::Image());
    }
}

void EditorVC::handleProgressCancel() {
    dismissTip();
    revertPendingFilter(false);
}

void EditorVC::revertPendingFilter(bool afterError) {
    // Takes back the filter that is being applied, after Cancel (afterError false) or a failed run
    // (true). The cells and selectedFilterCells are put back to how they were before the tap, and
    // the model is told to cancel.
    auto& vm = *viewModel();
    // A stored variant position means that just the variant was being changed. The filter itself
    // stays applied, so its cell and its place in the list are left alone.
    if (previousVariantPath) {
        expandVariants();
        hideProgress();
        vm.cancelProcessing(afterError, true);
        return;
    }
    if (auto cell = lastSelectedFilterCell())
        setClearedLook(*cell);
    if (!selectedFilterCells.empty()) {
        // With A applied and B tapped in single mode, the list holds B alone and A waits in
        // notMultiselectPreviousAppliedCell. Taking B out and putting A in restores the earlier
        // choice. In multi-select A was kept in the list, so removing B is enough.
        selectedFilterCells.pop_back();
        if (notMultiselectPreviousAppliedCell)
            selectedFilterCells.push_back(*notMultiselectPreviousAppliedCell);
    }
    hideProgress();
    vm.cancelProcessing(afterError, false);
    // Gives the filter that is last again its applied look; with an empty list nothing happens.
    markLastSelectedFilterApplied();
    const auto& models = vm.visibleFilterItemModels.value();
    // The first row follows the model again, since tapping a filter had taken its highlight away.
    if (!models.empty())
        if (auto cell = filterCell(ui::IndexPath::forRow(0, 0)))
            cell->updateSelectedAppearance(models.front()->isSelected);
}

// ---------------------------------------------------------------- filter cells

std::shared_ptr<FilterItemCollectionViewCell> EditorVC::filterCell(const ui::IndexPath& indexPath) const {
    // Null when the row has no cell at the moment, for example because it is scrolled out of
    // sight. Callers skip the restyling then, and cellForItem configures the cell from its model
    // when it is needed.
    return std::dynamic_pointer_cast<FilterItemCollectionViewCell>(filterCollectionView->cellForItem(indexPath));
}

std::shared_ptr<FilterItemCollectionViewCell> EditorVC::lastSelectedFilterCell() const {
    if (selectedFilterCells.empty())
        return nullptr;
    return filterCell(selectedFilterCells.back());
}

// The look of the newest applied filter: highlighted, marked as applied and without the cover,
// because a tap can still take it off.
void EditorVC::setAppliedLook(FilterItemCollectionViewCell& cell) {
    cell.updateSelectedAppearance(true);
    cell.updateAppliedAppearance(true);
    cell.updateSelectionState(false, true);
    cell.undeselectableView->setHidden(true);
}

// The look of a filter that is not applied. The selection marker depends on the multi-select mode,
// so the mode is read from the model here.
void EditorVC::setClearedLook(FilterItemCollectionViewCell& cell) {
    cell.updateSelectedAppearance(false);
    cell.updateAppliedAppearance(false);
    cell.updateSelectionState(viewModel()->isMultiselectEnabledForSubcategory.value(), false);
    cell.undeselectableView->setHidden(true);
}

// The look of an applied filter with newer ones on top of it: still marked as applied, but not
// highlighted and with the cover shown. shouldSelectFilter refuses a tap on a filter that the
// model reports as applied and not deselectable.
void EditorVC::setEarlierAppliedLook(FilterItemCollectionViewCell& cell) {
    cell.updateSelectedAppearance(false);
    cell.updateAppliedAppearance(true);
    cell.updateSelectionState(false, true);
    cell.undeselectableView->setHidden(false);
}

void EditorVC::markLastSelectedFilterCell() {
    if (auto cell = lastSelectedFilterCell())
        cell->updateSelectedAppearance(true);
}

void EditorVC::markLastSelectedFilterApplied() {
    auto cell = lastSelectedFilterCell();
    if (!cell)
        return;
    cell->updateSelectedAppearance(true);
    cell->updateAppliedAppearance(true);
    // Passes the current mode, unlike setAppliedLook, so the multi-select marker stays right after
    // a cancelled filter.
    cell->updateSelectionState(viewModel()->isMultiselectEnabledForSubcategory.value(), true);
    cell->undeselectableView->setHidden(true);
}

void EditorVC::refreshNoneFilterCell() {
    const auto& models = viewModel()->visibleFilterItemModels.value();
    // Row 0 is restyled this way just when its model is of type none; with another filter there it
    // is left alone.
    if (models.empty() || models.front()->type != FilterType::none)
        return;
    if (auto cell = filterCell(ui::IndexPath::forRow(0, 0)))
        cell->configureAsNoneCell(models.front()->isSelected, models.front()->isDeselectable);
}

// Takes the border off the picture in row 1 by setting its width to 0. Without an active deeplink
// no cell is touched.
void EditorVC::clearDeeplinkFilterHighlight() {
    if (!DeeplinkRouter::shared().isDeeplinkActive)
        return;
    if (auto cell = filterCell(ui::IndexPath::forRow(1, 0))) {
        cell->iconImageView->layer()->setBorderColor(editor(EditorColor::selectedButtonBackground));
        cell->iconImageView->layer()->setBorderWidth(0);
    }
}

// ---------------------------------------------------------------- lists

int EditorVC::numberOfItems(ui::CollectionView& list, int) {
    // The counts come straight from the model, from the same vectors that cellForItem reads, so
    // the two agree within one reload. A list that is none of the four gets 0.
    const auto& vm = *viewModel();
    if (&list == superCategoryCollectionView.get())
        return static_cast<int>(vm.superCategoryItemModels.value().size());
    if (&list == subcategoryCollectionView.get())
        return static_cast<int>(vm.visibleSubcategoryItemModels.value().size());
    if (&list == filterCollectionView.get())
        return static_cast<int>(vm.visibleFilterItemModels.value().size());
    if (&list == variantCollectionView.get())
        return static_cast<int>(vm.visibleVariantItemModels.value().size());
    return 0;
}

std::shared_ptr<ui::CollectionViewCell> EditorVC::cellForItem(ui::CollectionView& list,
                                                              const ui::IndexPath& indexPath) {
    const auto& vm = *viewModel();
    const int row = indexPath.item;
    // A row the model does not have gives null instead of reading past the end. This can happen
    // because the model changes first and the lists reload a queue turn later; the title is then
    // left empty.
    auto modelAt = [row](const auto& models) {
        return contains(models, row) ? models[static_cast<std::size_t>(row)] : nullptr;
    };
    if (&list == superCategoryCollectionView.get())
        if (auto cell = list.dequeue<SuperCategoryCollectionViewCell>(kSuperCell, indexPath)) {
            auto model = modelAt(vm.superCategoryItemModels.value());
            cell->viewModel = model;
            cell->titleLabel->setText(model ? model->titleText : std::string());
            cell->setSelected(row == vm.selectedSuperCategoryIndex);
            return cell;
        }
    if (&list == subcategoryCollectionView.get())
        if (auto cell = list.dequeue<SubcategoryCollectionViewCell>(kSubCell, indexPath)) {
            auto model = modelAt(vm.visibleSubcategoryItemModels.value());
            cell->viewModel = model;
            (*cell->titleLabel).setText(model ? model->titleText : std::string());
            cell->setSelected(row == vm.selectedSubcategoryIndex);
            // This row uses automatic item sizes, so the cell is laid out with its new title at
            // once and its size does not come from a reused cell's old text.
            cell->layoutIfNeeded();
            return cell;
        }
    if (&list == filterCollectionView.get())
        if (auto cell = list.dequeue<FilterItemCollectionViewCell>(kFilterCell, indexPath)) {
            cell->viewModel = modelAt(vm.visibleFilterItemModels.value());
            cell->configure();
            return cell;
        }
    if (&list == variantCollectionView.get())
        if (auto cell = list.dequeue<VariantCollectionViewCell>(kVariantCell, indexPath)) {
            auto model = modelAt(vm.visibleVariantItemModels.value());
            cell->viewModel = model;
            (*cell->titleLabel).setText(model ? model->titleText : std::string());
            const auto& filters = vm.visibleFilterItemModels.value();
            // The chosen variant is stored in the selected filter's model, so the filter's index
            // has to be valid before its selectedItemIndex can be compared with the row.
            if (contains(filters, vm.selectedFilterIndex))
                cell->setSelected(row == filters[static_cast<std::size_t>(vm.selectedFilterIndex)]->selectedItemIndex);
            return cell;
        }
    return ui::View::make<ui::CollectionViewCell>();
}

bool EditorVC::shouldSelectItem(ui::CollectionView& list, const ui::IndexPath& indexPath) {
    // Just the filter list can turn a tap down; the other lists accept each one.
    if (&list != filterCollectionView.get())
        return true;
    return shouldSelectFilter(indexPath.item);
}

// Answers a tap on a filter that cannot be taken off by pointing at undo. The tip on show is
// closed first, because scheduleTip ignores requests while one is up.
void EditorVC::refuseFilterTap() {
    setMultiselectFeedbackVisible(false, false);
    dismissTip();
    scheduleTip(TipType::undo, false);
}

// Decides whether a filter tap counts, and prepares for it: before didSelectItem runs, the earlier
// cells are restyled here and in single mode the old filter is taken off the model. It is
// therefore not a plain question and must run once per tap.
bool EditorVC::shouldSelectFilter(int row) {
    auto& vm = *viewModel();
    const auto& models = vm.visibleFilterItemModels.value();
    const bool multiselect = vm.isMultiselectEnabledForSubcategory.value();
    if (row == 0) {
        if (models.empty())
            return false;
        // The first row is refused while its model is not deselectable. Otherwise the filters
        // chosen so far lose their marks here, and didSelectFilterItem passes the choice on to the
        // model.
        if (!models.front()->isDeselectable) {
            refuseFilterTap();
            return false;
        }
        for (const auto& path : selectedFilterCells)
            if (auto cell = filterCell(path)) {
                cell->updateSelectedAppearance(false);
                cell->updateAppliedAppearance(false);
                cell->updateSelectionState(multiselect, false);
                cell->undeselectableView->setHidden(true);
            }
        return true;
    }
    if (contains(models, row)) {
        const auto& model = models[static_cast<std::size_t>(row)];
        // An applied filter that the model will not release, such as one below newer filters, has
        // to be removed through undo.
        if (model->isApplied && !model->isDeselectable) {
            refuseFilterTap();
            return false;
        }
    }
    // If no earlier filter has been applied there is nothing to restyle or replace, and the tap
    // goes ahead.
    if (selectedFilterCells.empty() || !vm.isFilterApplied(selectedFilterCells.back().item))
        return true;
    const auto last = selectedFilterCells.back();
    // Tapping the newest filter again takes it off, so the one below becomes the newest. With A
    // and then B applied, a tap on B gives A the applied look here, and didSelectFilterItem then
    // removes B.
    if (last.item == row) {
        if (selectedFilterCells.size() >= 2) {
            const auto& before = selectedFilterCells[selectedFilterCells.size() - 2];
            if (vm.isFilterApplied(before.item))
                if (auto cell = filterCell(before))
                    setAppliedLook(*cell);
        }
        shouldShowMultiselectTip = false;
        return true;
    }
    // Several filters may stay applied together, so the earlier one is kept in the list and just
    // gets the look of a filter below a newer one.
    if (multiselect) {
        shouldShowMultiselectTip = false;
        if (auto cell = filterCell(last))
            setEarlierAppliedLook(*cell);
        return true;
    }
    // In single mode the new filter replaces the old one. The old position is remembered so that
    // revertPendingFilter can restore it if the new filter is cancelled or fails. It leaves the
    // list now, because didSelectFilterItem will append the new one.
    notMultiselectPreviousAppliedCell = last;
    selectedFilterCells.pop_back();
    vm.deselectAppliedFilter(last.item, false);
    shouldShowMultiselectTip = true;
    if (auto cell = filterCell(last)) {
        cell->updateSelectedAppearance(false);
        cell->updateAppliedAppearance(false);
        cell->updateSelectionState(false, false);
        cell->undeselectableView->setHidden(true);
    }
    return true;
}

void EditorVC::didSelectItem(ui::CollectionView& list, const ui::IndexPath& indexPath) {
    dismissTip();
    auto& vm = *viewModel();
    const int row = indexPath.item;
    if (&list == superCategoryCollectionView.get()) {
        // The old positions are cleared before the model changes tab and read from the model again
        // afterwards, so they refer to the new filter list.
        resetFilterSelectionState();
        setMultiselectFeedbackVisible(false, false);
        list.scrollToItem(indexPath, ui::ScrollPosition::centeredHorizontally, true);
        vm.didSelectSuperCategory(row);
        selectedFilterCells = vm.appliedFilterIndexPaths();
        // Queued behind the reload that the tab change may have set off through the bindings; a
        // selection made right now would be lost in that reload.
        runWhenAlive(0, [](EditorVC& s) {
            const int sub = s.viewModel()->selectedSubcategoryIndex;
            if (sub < s.subcategoryCollectionView->numberOfItems(0))
                s.subcategoryCollectionView->selectItem(ui::IndexPath::forRow(sub, 0), false,
                                                        ui::ScrollPosition::centeredHorizontally);
            // An empty batch update makes the list work out its layout again, so the item sizes
            // follow the new selection.
            s.subcategoryCollectionView->performBatchUpdates([] {});
        });
        return;
    }
    if (&list == subcategoryCollectionView.get()) {
        resetFilterSelectionState();
        vm.didSelectSubcategory(row);
        list.performBatchUpdates([] {});
        list.scrollToItem(indexPath, ui::ScrollPosition::centeredHorizontally, true);
        selectedFilterCells = vm.appliedFilterIndexPaths();
        return;
    }
    if (&list == filterCollectionView.get()) {
        didSelectFilterItem(indexPath);
        return;
    }
    if (&list == variantCollectionView.get()) {
        // Stored before the model moves to the new variant. As long as it is set,
        // revertPendingFilter takes a cancel as a change of variant and leaves the filter itself
        // in place.
        previousVariantPath = ui::IndexPath::forRow(vm.selectedVariantIndex, 0);
        vm.didSelectVariant(row);
    }
}

void EditorVC::didSelectFilterItem(const ui::IndexPath& indexPath) {
    // Without a visible cell the tap is dropped, and neither the model nor the recorded positions
    // change.
    auto cell = filterCell(indexPath);
    if (!cell)
        return;
    auto& vm = *viewModel();
    filterCollectionView->scrollToItem(indexPath, ui::ScrollPosition::centeredHorizontally, true);
    if (auto none = filterCell(ui::IndexPath::forRow(0, 0)))
        none->updateSelectedAppearance(false);
    clearDeeplinkFilterHighlight();
    const bool multiselect = vm.isMultiselectEnabledForSubcategory.value();
    // The newest filter was tapped again: its position, look and place in the model are removed
    // together, and the first row is refreshed because its state may depend on what is left.
    if (!selectedFilterCells.empty() && selectedFilterCells.back() == indexPath) {
        selectedFilterCells.pop_back();
        cell->updateSelectedAppearance(false);
        cell->updateAppliedAppearance(false);
        cell->updateSelectionState(multiselect, false);
        cell->undeselectableView->setHidden(true);
        vm.deselectAppliedFilter(indexPath.item, true);
        refreshNoneFilterCell();
        return;
    }
    // Recorded before the model is told, because the result handlers restyle the last entry. Until
    // a result arrives the cell is highlighted but not marked as applied.
    selectedFilterCells.push_back(indexPath);
    cell->updateSelectedAppearance(true);
    cell->updateAppliedAppearance(false);
    cell->updateSelectionState(multiselect, false);
    cell->undeselectableView->setHidden(true);
    setMultiselectFeedbackVisible(false, false);
    vm.didSelectFilter(indexPath.item);
}

// ---------------------------------------------------------------- dialog answers and retake

void EditorVC::presentNoFaceAlert() {
    // The action is read once and used both for the dialog's button title and for its answer, so
    // what the button says and what it opens agree even if the model changes meanwhile.
    const auto action = viewModel()->noFaceAction();
    auto weak = weakSelf();
    presentDialog(ScreenCoordinator::makeProcessAlertVC<ProcessAlertVC>(
                      ContentSubState::NO_FACE_FOUND, false, false, true, action, false,
                      [weak, action](int tag) {
                          if (auto self = weak.lock())
                              self->noFaceAlertAnswered(tag, action);
                      }),
                  true);
}

void EditorVC::noFaceAlertAnswered(int tag, EditorVM::NoFaceAction action) {
    auto& vm = *viewModel();
    std::string button = "goBack";
    // Another tag than 0 goes back to the first screen. Tag 0 reopens the system picker or the
    // camera when the photo came from there; for the remaining actions it also goes back, as this
    // screen has no picker of its own for them. The click is logged and the deeplink ended in each
    // case.
    if (tag != 0) {
        popToRoot();
    } else {
        button = vm.isCamera ? "takePhoto" : "choosePhoto";
        switch (action) {
        case EditorVM::NoFaceAction::nativeGallery:
            presentLibraryPicker();
            break;
        case EditorVM::NoFaceAction::camera:
            presentCameraPicker();
            break;
        case EditorVM::NoFaceAction::customGallery:
        case EditorVM::NoFaceAction::none:
            popToRoot();
            break;
        }
    }
    vm.logNoFaceErrorClick(button);
    DeeplinkRouter::shared().exitDeeplink(DeeplinkExitReason::processNoFace);
}

void EditorVC::presentCameraPicker() {
    auto picker = std::make_shared<photos::ImagePickerController>();
    picker->delegate = std::static_pointer_cast<photos::ImagePickerControllerDelegate>(
        std::static_pointer_cast<EditorVC>(sharedController()));
    picker->sourceType = photos::ImagePickerSourceType::camera;
    // Limits the camera to still pictures.
    picker->mediaTypes = {"public.image"};
    picker->cameraDevice = photos::ImagePickerCameraDevice::front;
    picker->cameraFlashMode = photos::ImagePickerCameraFlashMode::automatic;
    picker->cameraCaptureMode = photos::ImagePickerCameraCaptureMode::photo;
    picker->showsCameraControls = true;
    picker->allowsEditing = false;
    EventsModule::shared().imgSrc = EventsModule::PhotoSource::camera;
    ui::present(sharedController(), picker, true);
}

void EditorVC::presentLibraryPicker() {
    auto picker = std::make_shared<photos::ImagePickerController>();
    picker->delegate = std::static_pointer_cast<photos::ImagePickerControllerDelegate>(
        std::static_pointer_cast<EditorVC>(sharedController()));
    picker->sourceType = photos::ImagePickerSourceType::photoLibrary;
    picker->allowsEditing = false;
    picker->modalPresentationStyle = ui::ModalPresentationStyle::fullScreen;
    // The source is noted when the picker opens, so it is already right when the new photo starts
    // its run.
    EventsModule::shared().imgSrc = EventsModule::PhotoSource::deviceGallery;
    ui::present(sharedController(), picker, true);
}

void EditorVC::pickerDidFinish(photos::ImagePickerController& picker, const photos::ImagePickerInfo& info) {
    // A version edited in the picker wins over the original.
    auto picked = info.editedImage ? info.editedImage : info.originalImage;
    auto weakPicker = std::weak_ptr<ui::ViewController>(picker.sharedController());
    auto weak = weakSelf();
    dispatch::DispatchQueue::main().asyncAfter(0.1, [weak, weakPicker, picked] {
        auto self = weak.lock();
        auto pickerController = weakPicker.lock();
        if (!self || !picked)
            return;
        // The photo is scaled down for the editor and turned upright before the model gets it.
        // Without a usable result the current photo stays.
        auto upright = normalizedOrientation(downscaledForEditor(*picked));
        if (!upright)
            return;
        self->imageHolderView->imageView->setImage(ui::Image(*picked));
        // The model gets the new photo once the picker has gone, because its process may need to
        // present a dialog and the screen cannot do that while the picker is up. If the picker no
        // longer exists, the step runs directly.
        auto dismissed = [weak, image = *upright] {
            if (auto screen = weak.lock())
                screen->viewModel()->replaceSourceImage(image);
        };
        if (pickerController)
            ui::dismiss(pickerController, true, dismissed);
        else
            dismissed();
    });
}

void EditorVC::pickerDidCancel(photos::ImagePickerController& picker) {
    // The question comes back once the picker has gone: a screen that still
    // presents cannot present again.
    auto weak = weakSelf();
    ui::dismiss(picker.sharedController(), true, [weak] {
        dispatch::DispatchQueue::main().asyncAfter(0.1, [weak] {
            if (auto self = weak.lock())
                self->presentNoFaceAlert();
        });
    });
}

void EditorVC::analysisFailureAnswered(int tag) {
    // Tag 0 starts the whole process again after one second; another tag leaves through
    // handleBack(true), which asks nothing. Both wait on the queue, so the dialog has answered
    // before the editor acts.
    auto& vm = *viewModel();
    std::string button = "tryAgain";
    if (tag != 0) {
        button = "goBack";
        auto weak = weakSelf();
        dispatch::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock())
                self->handleBack(true);
        });
    } else {
        auto weak = weakSelf();
        dispatch::DispatchQueue::main().asyncAfter(1.0, [weak] {
            if (auto self = weak.lock())
                self->retryProcess();
        });
    }
    // Cleared now and not in the delayed step, so a sub-state set later belongs to the new
    // attempt.
    vm.vuvavi().subState = std::nullopt;
    vm.logFailedErrorClick(button);
}

void EditorVC::retryProcess() {
    auto& vm = *viewModel();
    // An earlier cancel must not carry over into the new run, so the flag is reset before the
    // process starts.
    vm.didCancelled = false;
    vm.vuvavi().startProcess(vm.sourceImage);
}

void EditorVC::applyFailureAnswered(int tag) {
    std::string button = "tryAgain";
    // Tag 0 sends the same filter again after a second, with the progress overlay still up.
    // Another tag takes the pending filter back, which also hides the overlay and restores the
    // filter before it.
    if (tag != 0) {
        button = "goBack";
        revertPendingFilter(true);
    } else {
        auto weak = weakSelf();
        dispatch::DispatchQueue::main().asyncAfter(1.0, [weak] {
            if (auto self = weak.lock())
                self->viewModel()->retryApply();
        });
    }
    viewModel()->logServerErrorClick(button);
}

void EditorVC::requestLimitAnswered(int) {
    auto& vm = *viewModel();
    std::string result = "cancel";
    // The dialog has a single button, so the tag says nothing; what counts is how far the editor
    // got. After the first load just the filter that met the limit is taken back. Before that
    // there is no analysed photo to work on, so the editor closes.
    if (vm.isFirstLoadingCompleted) {
        revertPendingFilter(true);
    } else {
        result = "goBack";
        auto weak = weakSelf();
        dispatch::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock())
                self->handleBack(true);
        });
    }
    vm.vuvavi().subState = std::nullopt;
    vm.logRequestLimitAnswer(result);
}

// ---------------------------------------------------------------- registration

void registerEditorStoryboard() {
    // Makes the editor available in two ways: by storyboard name, and through a maker given to the
    // album, which can then open it for an image without naming this class.
    ui::Storyboard::registerScene("EditorVC", "EditorVC", [] { return makeScreen<EditorVC>(); });
    AlbumVC::setEditorMaker([](const gfx::Image& image, EditorCameFrom cameFrom, bool isCamera) {
        return std::static_pointer_cast<ui::ViewController>(
            ScreenCoordinator::makeEditorVC<EditorVC>(image, cameFrom, isCamera));
    });
}

void loadEditorAhead() {
    // Loads pictures and fonts before the editor is first opened. The names and sizes have to
    // match the ones the screen asks for; the tips, for instance, use Prompt-Regular at 12 and the
    // feedback bubble Prompt-Medium at 13. One that is not listed is loaded at first use.
    ui::loadImagesAhead({"editor-back", "editor-faces", "editor-multiselect", "editor-save", "editor-undo", "editor-redo",
                         "editor-right", "expand-arrow", "filter-not-loaded"});
    std::vector<gfx::Font> fonts;
    for (double size : {10, 12, 13, 14, 15, 16, 20})
        fonts.push_back(ui::fontNamed("Prompt-Medium", size));
    for (double size : {12, 15})
        fonts.push_back(ui::fontNamed("Prompt-Regular", size));
    fonts.push_back(ui::fontNamed("Prompt-Bold", 13));
    // A label's own font until it is given one.
    fonts.push_back(gfx::Font::system(17));
    ui::loadFontsAhead(std::move(fonts));
}

void unregisterEditorStoryboard() {
    // Both registrations are taken back; the album's maker is set to null so that it does not keep
    // one for a scene that is gone.
    ui::Storyboard::unregister("EditorVC");
    AlbumVC::setEditorMaker(nullptr);
}

} // namespace Pictora
