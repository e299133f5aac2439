/*
 * Runs the screen that finds the faces in a photo, lets the user pick a face and a tool, and bends
 * that face with a slider. viewDidLoad builds the views and queues the first load; the detected
 * faces then fill the view model, the two lists and the Sculptmesh scene. deformManager holds the
 * tool values and the undo history, while the view model holds the catalogue, the chosen face and
 * the selection, so the slider and buttons are refreshed from both after a change. Much of the
 * work is queued on the main queue and relies on running in the order it was queued. A finished
 * edit leaves through saveTapped, which hands the rendered image to the share screen.
 */
#include "Pictora/FaceTune/ReshapeVC.hpp"

#include "Pictora/Album/AlbumVC.hpp"
#include "Pictora/Editor/Dialogs/ProcessAlertVC.hpp"
#include "Pictora/FaceTune/SceneHostView.hpp"
#include "Pictora/Share/ShareFullVC.hpp"
#include "Pictora/Shell/Base/ExitAlertDialog.hpp"
#include "Pictora/Shell/DeeplinkRouter.hpp"
#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/ScreenCoordinator.hpp"
#include "Pictora/Shell/SessionManager.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "Pictora/Views/CollectionLayouts.hpp"
#include "Pictora/Views/ScrollableView.hpp"
#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "Sculptmesh/Manager/FaceDeformManager.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "ui/AlertController.hpp"
#include "ui/GestureRecognizer.hpp"
#include "ui/LayoutConstraint.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/Slider.hpp"
#include "ui/controls/StackView.hpp"
#include "ui/controls/VisualEffectView.hpp"
#include "vision/FaceDetector.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace Pictora {

namespace {

// Each name is used twice, once to register the cell class and once to dequeue it in cellForItem,
// so both places must use the same constant.
constexpr const char* kTuneCell = "TuneCell";
constexpr const char* kTuneCategoryCell = "TuneCategoryCell";

// Guards gDetectorMaker, which setLandmarkDetectorMaker writes and makeLandmarkDetector reads.
std::mutex gDetectorMakerMutex;
ReshapeVC::LandmarkDetectorMaker gDetectorMaker;

// Uses the installed maker if there is one, otherwise the Apple detector. The maker runs while the
// lock is held, and std::mutex is not recursive, so a maker must not call setLandmarkDetectorMaker
// itself.
std::shared_ptr<Sculptmesh::LandmarkDetector> makeLandmarkDetector() {
    std::lock_guard lock(gDetectorMakerMutex);
    if (gDetectorMaker)
        return gDetectorMaker();
    return std::make_shared<Sculptmesh::AppleLandmarkDetector>();
}

// Defers the task even when called on the main thread: the current function finishes first, and
// tasks queued one after another run in that order. firstLoadDetected and setFaceChoosing depend
// on this.
void onMain(std::function<void()> task) { dispatch::DispatchQueue::main().async(std::move(task)); }
void afterOnMain(double seconds, std::function<void()> task) {
    dispatch::DispatchQueue::main().asyncAfter(dispatch::Seconds(seconds), std::move(task));
}

gfx::Size pixelSize(const gfx::Image& photo) { return {double(photo.pixelWidth()), double(photo.pixelHeight())}; }

// Takes the tools the manager already has and asks it to fetch them only when there are none. If
// that fails too, the result is one empty group rather than an empty list, so callers test both
// the outer list and its first group before taking a tool.
std::vector<std::vector<FaceTool>> catalogueTools() {
    auto& manager = TuneToolManager::shared();
    auto tools = manager.tools();
    if (!tools)
        tools = manager.getTools();
    return tools ? *tools : std::vector<std::vector<FaceTool>>{{}};
}

// The shared confirmation dialog; nothing when its scene is missing.
std::shared_ptr<ui::ViewController> exitDialog(ExitAlertDialog::Changes state, std::function<void(int)> handler) {
    // `made` and `dialog` point to the same object: the cast only gives access to the fields set
    // below. The handler receives the index of the chosen answer, and the callers here act on 0
    // alone.
    auto made = ui::Storyboard::instantiate("ExitAlertVC", "ExitAlertVC");
    auto dialog = std::dynamic_pointer_cast<ExitAlertDialog>(made);
    if (!dialog) {
        std::fprintf(stderr, "Pictora: the confirmation dialog (scene \"ExitAlertVC\") is not available\n");
        return nullptr;
    }
    dialog->state = state;
    dialog->isNewEditor = false;
    dialog->handler = std::move(handler);
    return made;
}

} // namespace

ReshapeVC::ReshapeVC() = default;
ReshapeVC::~ReshapeVC() = default;

// Passing an empty maker brings back the default detector. A screen asks for its detector once,
// when setupScene first makes the deform manager, so a change here reaches only managers made
// afterwards.
void ReshapeVC::setLandmarkDetectorMaker(LandmarkDetectorMaker maker) {
    std::lock_guard lock(gDetectorMakerMutex);
    gDetectorMaker = std::move(maker);
}

// For callbacks that are queued or stored and may run after the screen is gone. They lock the
// pointer when they run and do nothing if that fails, so a pending task or a view's handler does
// not keep the screen alive.
std::weak_ptr<ReshapeVC> ReshapeVC::weakSelf() {
    return std::static_pointer_cast<ReshapeVC>(sharedController());
}

// Built on first read and kept, because the deform manager is given this view's scene and later
// refreshes must reach the same view.
const std::shared_ptr<SceneHostView>& ReshapeVC::sceneView() {
    if (!sceneView_) {
        sceneView_ = ui::View::make<SceneHostView>();
        sceneView_->setAccessibilityIdentifier("reshapeScene");
    }
    return sceneView_;
}

// Starts hidden, and its hidden state doubles as the mode flag: toggleFaceChoosing reads it to
// decide whether to enter or leave face choice.
const std::shared_ptr<ui::View>& ReshapeVC::faceRectsContainer() {
    if (!faceRectsContainer_) {
        faceRectsContainer_ = ui::View::make();
        faceRectsContainer_->setBackgroundColor(gfx::DynamicColor(gfx::Color::clear()));
        faceRectsContainer_->setHidden(true);
    }
    return faceRectsContainer_;
}

// ---------------------------------------------------------------- the scene's layout

void ReshapeVC::loadView() {
    auto root = ui::View::make();
    root->setBackgroundColor(palette(ThemePalette::Background));
    setView(root);
    auto safe = root->safeAreaLayoutGuide();

    containerView = ui::View::make();
    containerView->setAccessibilityIdentifier("reshapePhotoArea");
    hidingView = ui::View::make();
    hidingView->setClipsToBounds(true);
    toolContainer = ui::View::make();
    toolContainer->setAccessibilityIdentifier("reshapeTools");
    // Stays hidden until the faces are known and the lists are filled; firstLoadDetected shows it
    // in its last queued task.
    toolContainer->setHidden(true);
    progressContinueContainer = ui::View::make<ui::VisualEffectView>(ui::BlurEffectStyle::dark);
    // Both hidden and transparent, so that setFaceChoosing can unhide it and then fade it in from
    // 0.
    progressContinueContainer->setHidden(true);
    progressContinueContainer->setAlpha(0);
    continueButtonContainer = ui::View::make();
    slider = ui::View::make<ui::Slider>();
    slider->setMinimumValue(-100);
    slider->setMaximumValue(100);
    slider->setValue(0);
    // sliderValueChanged needs the touch phase to mark the start and end of a drag, and it ignores
    // events that carry none.
    slider->reportsTouchPhases = true;
    slider->setAccessibilityIdentifier("reshapeSlider");

    auto categoryLayout = std::make_shared<ui::CollectionViewFlowLayout>();
    categoryLayout->scrollDirection = ui::ScrollDirection::horizontal;
    categoryLayout->minimumInteritemSpacing = 8;
    categoryLayout->minimumLineSpacing = 8;
    categoryLayout->sectionInset = {0, 16, 0, 16};
    toolCategoryCollectionView = ui::View::make<ui::CollectionView>(gfx::Rect{}, categoryLayout);
    toolCategoryCollectionView->setAccessibilityIdentifier("reshapeCategories");
    toolCategoryCollectionView->setBackgroundColor(gfx::DynamicColor(gfx::Color::clear()));
    toolCategoryCollectionView->setHidden(true);
    // This plain layout is a placeholder: setupCollectionViews replaces it with centerLayout().
    toolCollectionView = ui::View::make<ui::CollectionView>(gfx::Rect{}, std::make_shared<ui::CollectionViewFlowLayout>());
    toolCollectionView->setAccessibilityIdentifier("reshapeToolList");
    toolCollectionView->setBackgroundColor(gfx::DynamicColor(gfx::Color::clear()));
    toolCollectionView->setHidden(true);

    // Added from back to front: the tool panel lies over the photo area, and the continue panel,
    // added after this loop, lies over both.
    for (auto* v : {&containerView, &toolContainer}) {
        (*v)->setTranslatesAutoresizingMaskIntoConstraints(false);
        root->addSubview(*v);
    }
    progressContinueContainer->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(progressContinueContainer);
    // The photo area runs 30 below the top of the tool panel, so the panel's rounded corners show
    // the photo area behind them and not a gap. With a root 800 high, the panel covers 560 to 800
    // and the photo area ends at 590. The views must already share a parent when these constraints
    // are activated.
    ui::LayoutConstraint::activate({
        containerView->topAnchor().constraintEqualTo(safe->topAnchor()),
        containerView->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
        containerView->trailingAnchor().constraintEqualTo(root->trailingAnchor()),
        containerView->bottomAnchor().constraintEqualTo(toolContainer->topAnchor(), 30),
        toolContainer->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
        toolContainer->trailingAnchor().constraintEqualTo(root->trailingAnchor()),
        toolContainer->bottomAnchor().constraintEqualTo(root->bottomAnchor()),
        toolContainer->heightAnchor().constraint(ui::LayoutRelation::equal, 240),
        progressContinueContainer->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
        progressContinueContainer->trailingAnchor().constraintEqualTo(root->trailingAnchor()),
        progressContinueContainer->bottomAnchor().constraintEqualTo(root->bottomAnchor()),
        progressContinueContainer->heightAnchor().constraint(ui::LayoutRelation::equal, 150),
    });
    // The zoomed photo is clipped here, one level below containerView, so the buttons that
    // setupControls adds to containerView itself are not affected by the clipping.
    QuorUtils::addSubview(*containerView, hidingView, QuorUtils::LayoutEdgeInsets::zero());
    // Content goes into the effect view's contentView, not into the effect view itself. Insets of
    // 20 and 50 leave 150 - 70 = 80 of height for the button, which is 50 high.
    QuorUtils::addSubview(*progressContinueContainer->contentView(), continueButtonContainer, {20, 0, 50, 0});
}

void ReshapeVC::viewDidLoad() {
    BaseReshapeVC::viewDidLoad();
    // The face search of this road finds the detector loaded rather than waiting seconds for it.
    vision::preloadModelsInBackground();
    auto weak = weakSelf();
    std::shared_ptr<ui::BarButtonItem> back;
    // Without a navigation controller there is nothing to pop, so no back button is made, and
    // setBackItemUsable then finds no left item and returns.
    if (navigationController()) {
        back = makeBackButton([weak] {
            if (auto self = weak.lock())
                self->backTapped();
        });
        backButton = back;
    }
    navigationItem()->setTitle(ui::localized("Reshape"));
    view()->layoutIfNeeded();
    navigationItem()->setLeftBarButtonItem(back);
    navigationItem()->setRightBarButtonItem(saveButton());

    // The per-photo event fields are cleared and a new id is set before the first events of this
    // screen are logged below, so values left by an earlier photo are gone by then.
    auto& events = EventsModule::shared();
    events.imgId.reset();
    events.faceCount.reset();
    events.femaleCount.reset();
    events.maleCount.reset();
    events.selectedFace.reset();
    events.imgId = SessionManager::shared().makeSessionId(0);

    // The photo area stays transparent while the faces are searched for; firstLoadDetected fades
    // both views in.
    sceneView()->setAlpha(0);
    containerView->setAlpha(0);
    // setupLayout makes scrollableView and imageView, which the gesture loop and the recording
    // setting below use, so it has to come before them.
    setupLayout();
    setupControls();

    // Queued so that viewDidLoad can return before the face search starts.
    onMain([weak] {
        if (auto self = weak.lock())
            self->firstLoad();
    });

    // A long press on the photo or on the compare button shows the unedited photo. Each target
    // gets a recognizer of its own, because a recognizer is attached to a single view.
    for (const std::shared_ptr<ui::View>& target :
         {std::static_pointer_cast<ui::View>(scrollableView), std::static_pointer_cast<ui::View>(compareBtn())}) {
        auto press = std::make_shared<ui::LongPressGestureRecognizer>([weak](ui::GestureRecognizer& g) {
            if (auto self = weak.lock())
                self->comparePressed(g);
        });
        press->minimumPressDuration = 0.2;
        target->addGestureRecognizer(press);
    }

    // A missing setting counts as true, so the photo is kept out of session recordings unless the
    // setting is explicitly false.
    if (GlobalKeeper::shared().uxCamEnabled.value_or(true))
        QuorAnalytics::occludeFromSessionRecording(imageView.get());

    events.log(EventName::tuneView, std::nullopt, 0, true);
    events.log(EventName::appEdit, appEditParams(), 0, true);
}

// Layout passes come often, so the work is done only when a size really changed. Without the
// second check each pass would refit the photo and throw away the user's zoom. scrollableView is
// still null during the layoutIfNeeded call in viewDidLoad, which runs before setupLayout.
void ReshapeVC::viewDidLayoutSubviews() {
    BaseReshapeVC::viewDidLayoutSubviews();
    // Five categories share the list's width: sizes follow it.
    const double width = toolCategoryCollectionView->bounds().width();
    if (width != categoryListWidth_) {
        categoryListWidth_ = width;
        toolCategoryCollectionView->collectionViewLayout()->invalidateLayout();
    }
    // The photo fits and centres in the area it finally gets.
    if (scrollableView && scrollableView->bounds().size != photoAreaSize_) {
        photoAreaSize_ = scrollableView->bounds().size;
        scrollableView->fitZoomScale();
    }
}

// The tool's title is added only together with its category, and with no selected tool the
// parameters stay empty.
Parameters ReshapeVC::appEditParams() {
    Parameters params;
    const auto& selected = viewModel()->selectedTool;
    if (selected && selected->category) {
        params["supCatId"] = std::string(Pictora::title(*selected->category));
        if (selected->title)
            params["subCatId"] = *selected->title;
    }
    return params;
}

void ReshapeVC::setupLayout() {
    scrollableView = ui::View::make<ScrollableView>();
    scrollableView->setAccessibilityIdentifier("reshapeZoom");
    QuorUtils::addSubview(*hidingView, scrollableView, QuorUtils::LayoutEdgeInsets::zero());

    imageView = ui::View::make<ui::ImageView>();
    // The content view has the photo's own proportions, so filling it does not distort the
    // picture.
    imageView->setContentMode(ui::ContentMode::scaleToFill);
    // Shown only while comparing; otherwise the scene above it is what the user sees.
    imageView->setHidden(true);
    if (image)
        imageView->setImage(ui::Image(*image));
    // One coordinate space for the photo, the scene and the face views: the photo's pixels.
    const gfx::Size size = image ? pixelSize(*image) : gfx::Size{1, 1};
    // With no photo the content is 1 by 1 rather than empty, so the zoom calculation has a real
    // size to work with.
    content_ = ui::View::make();
    content_->setFrame({{0, 0}, size});
    // Listed from bottom to top: the photo, the deformed scene, then the face frames, which must
    // be topmost to receive taps.
    for (const std::shared_ptr<ui::View>& layer :
         {std::static_pointer_cast<ui::View>(imageView), std::static_pointer_cast<ui::View>(sceneView()),
          faceRectsContainer()})
        QuorUtils::addSubview(*content_, layer, QuorUtils::LayoutEdgeInsets::zero());
    scrollableView->setContent(content_);

    // The container's width less 96, kept as the container is laid out.
    QuorUtils::setSize(*continueBtn(), {std::nullopt, 50.0}, ui::LayoutPriority::required);
    QuorUtils::addSubviewCentered(*continueButtonContainer, continueBtn());
    ui::LayoutConstraint::activate(
        {continueBtn()->widthAnchor().constraintEqualTo(continueButtonContainer->widthAnchor(), 1, -96)});
    continueBtn()->setAccessibilityIdentifier("reshapeContinue");

    QuorUtils::setCornerRadius(*progressContinueContainer, 35, gfx::topLeft | gfx::topRight);
    progressContinueContainer->setClipsToBounds(true);
    progressContinueContainer->setStyle(ThemeChanger::shared().currentTheme == ThemeTypes::LIGHT
                                            ? ui::BlurEffectStyle::extraLight
                                            : ui::BlurEffectStyle::dark);
    // Saving stays off until the first finished drag, when sliderValueChanged turns it on.
    setBackItemUsable(true);
    setSaveItemUsable(false);
}

void ReshapeVC::setupControls() {
    selectFaceButton()->setAccessibilityIdentifier("reshapeSelectFace");
    compareBtn()->setAccessibilityIdentifier("reshapeCompare");
    undoButton()->setAccessibilityIdentifier("reshapeUndo");
    redoButton()->setAccessibilityIdentifier("reshapeRedo");
    resetBtn()->setAccessibilityIdentifier("reshapeReset");

    QuorUtils::addSubview(*containerView, selectFaceButton(), {16, 16, std::nullopt, std::nullopt});
    // The photo area reaches 30 under the tool panel, so an inset of 45 leaves the button 15 above
    // the panel's top edge.
    QuorUtils::addSubview(*containerView, compareBtn(), {std::nullopt, std::nullopt, 45, 16});
    QuorUtils::setCornerRadius(*toolContainer, 35, gfx::topLeft | gfx::topRight);
    toolContainer->setBackgroundColor(palette(ThemePalette::Surface));

    auto panel = ui::View::make();
    QuorUtils::addSubview(*toolContainer, panel, QuorUtils::LayoutEdgeInsets::zero());

    auto stack = ui::StackView::make({undoButton(), redoButton()});
    stack->setAxis(ui::LayoutAxis::horizontal);
    stack->setSpacing(20);
    stack->setDistribution(ui::StackViewDistribution::fillEqually);
    auto holder = ui::View::make();
    // The width fits two buttons of 24 and the stack's spacing of 20: 24 + 20 + 24 = 68.
    QuorUtils::setSize(*holder, {68, 24}, ui::LayoutPriority::required);
    QuorUtils::addSubviewCentered(*holder, stack);
    holder->setTranslatesAutoresizingMaskIntoConstraints(false);
    panel->addSubview(holder);
    ui::LayoutConstraint::activate({holder->topAnchor().constraintEqualTo(panel->topAnchor(), 16),
                                    holder->centerXAnchor().constraintEqualTo(panel->centerXAnchor())});

    QuorUtils::addSubview(*panel, resetBtn(), {16, 16, std::nullopt, std::nullopt});

    sliderHolder_ = ui::View::make();
    QuorUtils::addSubview(*sliderHolder_, slider, QuorUtils::LayoutEdgeInsets::zero());
    // Pinned at the top and sides only. In the 240 high panel the slider starts at 55, and the
    // tool list that setupCollectionViews adds later starts at 240 - 100 - 30 = 110, which leaves
    // 55 between them.
    QuorUtils::addSubview(*panel, sliderHolder_, {55, 40, std::nullopt, 40});
    slider->setHidden(false);
    auto weak = weakSelf();
    // The cast to ui::Slider holds because the action is attached to this slider only.
    slider->addAction(ui::ControlEvent::valueChanged, [weak](ui::Control& sender, unsigned) {
        if (auto self = weak.lock())
            self->sliderValueChanged(static_cast<ui::Slider&>(sender));
    });
}

// ---------------------------------------------------------------- first load

void ReshapeVC::observeEnabledStates() {
    auto weak = weakSelf();
    for (const auto& button : {undoButton(), redoButton(), resetBtn()}) {
        // The closure keeps neither the screen nor the button alive. The publisher sends the
        // current state at once, so a button gets the right opacity on subscribing and not only at
        // its next change.
        std::weak_ptr<ObservableButton> weakButton = button;
        disposeBag.push_back(button->isEnabledPublisher().sink([weak, weakButton](const bool& enabled) {
            if (weak.expired())
                return;
            if (auto b = weakButton.lock())
                b->setAlpha(enabled ? 1.0 : 0.2);
        }));
    }
}

// The subscriptions come first, so every later change of the undo, redo and reset buttons also
// updates their opacity. The search reports through a callback, and the rest of the setup waits
// for it in firstLoadDetected.
void ReshapeVC::firstLoad() {
    observeEnabledStates();
    if (!image)
        return;
    auto weak = weakSelf();
    viewModel()->detectFaces(*image, [weak](std::vector<gfx::Rect> faces) {
        if (auto self = weak.lock())
            self->firstLoadDetected(std::move(faces));
    });
}

// The two lists are matched by position: faceTools[i] holds the tools of toolCategories[i].
// preselect and cellForItem rely on this and check the range, since the lists are loaded
// separately and may differ in length.
void ReshapeVC::catalogueIntoViewModel() {
    auto& vm = *viewModel();
    vm.faceTools = catalogueTools();
    vm.toolCategories = TuneToolManager::shared().loadCategories().value_or(std::vector<FaceTuneCategory>{});
}

// Fills the view model first, then builds what reads it: preselect needs the catalogue, and the
// lists load their cells from the catalogue and the selection. The controls are shown last, in
// queued tasks.
void ReshapeVC::firstLoadDetected(std::vector<gfx::Rect> faces) {
    auto weak = weakSelf();
    auto reveal = [weak] {
        if (auto self = weak.lock())
            ui::View::animate(0.1, [self] {
                self->sceneView()->setAlpha(1);
                self->containerView->setAlpha(1);
            });
    };
    // With no face the view is still revealed, so the photo is visible behind the alert, but the
    // lists and the scene are never set up and the tool panel stays hidden.
    if (faces.empty()) {
        reveal();
        showNoFaceAlert();
        return;
    }
    auto& vm = *viewModel();
    vm.faceRects = std::move(faces);
    catalogueIntoViewModel();
    preselect();
    setupCollectionViews();
    setupScene(*image);
    refreshSliderValue();

    // Creates the face frames before the next task may show their container. A frame's index is
    // its place in faceRects.
    onMain([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        for (int i = 0; i < static_cast<int>(self->viewModel()->faceRects.size()); ++i)
            self->addFaceRectView(i);
        self->highlightFaceRectView(0);
    });
    // With several faces the screen opens in face choice. setFaceChoosing queues its own work, so
    // that work runs after this task and hides the tool panel again even though the last line here
    // unhides it. With one face the panel simply appears.
    onMain([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        if (self->viewModel()->faceRects.size() > 1)
            self->setFaceChoosing(true);
        self->disableUndoRedo();
        self->resetBtn()->setEnabled(false);
        self->toolCategoryCollectionView->setHidden(false);
        self->toolCollectionView->setHidden(false);
        self->reloadLists();
        self->toolContainer->setHidden(false);
    });
    reveal();
}

// Chooses the category and tool the screen opens with. If a deep link names the second category
// and its third tool, the category path becomes 1, the tool path 2, and selectedTool is a copy of
// that tool. Without a matching category the first tool of the first group is taken.
void ReshapeVC::preselect() {
    auto& vm = *viewModel();
    auto& router = DeeplinkRouter::shared();
    if (router.deeplinkParamaters && router.deeplinkParamaters->superCategoryId) {
        const std::string& wanted = *router.deeplinkParamaters->superCategoryId;
        for (std::size_t i = 0; i < vm.toolCategories.size(); ++i) {
            if (Pictora::title(vm.toolCategories[i]) != wanted)
                continue;
            vm.selectedCatIndexPath = ui::IndexPath::forItem(static_cast<int>(i), 0);
            // The group is copied, and is empty when the catalogue has fewer groups than there are
            // categories.
            const std::vector<FaceTool> group = i < vm.faceTools.size() ? vm.faceTools[i] : std::vector<FaceTool>{};
            std::optional<std::size_t> match;
            if (const auto& sub = router.deeplinkParamaters->subCategoryId)
                for (std::size_t j = 0; j < group.size() && !match; ++j)
                    if (group[j].title == *sub)
                        match = j;
            // If the link names no tool, or one the group does not have, the first tool of the
            // linked category is used, or none when the group is empty.
            if (match) {
                vm.selectedTool = group[*match];
                vm.selectedIndexPath = ui::IndexPath::forItem(static_cast<int>(*match), 0);
            } else {
                vm.selectedTool = group.empty() ? std::nullopt : std::optional<FaceTool>(group.front());
            }
            if (auto index = vm.selectedToolCatalogueIndex())
                vm.selectedToolIndex = *index;
            // The link is used up here, so opening the screen again does not repeat it. `wanted`
            // refers into deeplinkParamaters, so nothing may read it after the reset; the return
            // follows at once.
            router.isDeeplinkActive = false;
            router.didDeeplinkFlowStarted = false;
            router.maleFilterParameters.reset();
            router.femaleFilterParameters.reset();
            router.deeplinkParamaters.reset();
            return;
        }
    }
    if (!vm.faceTools.empty() && !vm.faceTools.front().empty()) {
        vm.selectedTool = vm.faceTools.front().front();
        if (auto index = vm.selectedToolCatalogueIndex())
            vm.selectedToolIndex = *index;
    }
}

// ---------------------------------------------------------------- the library's scene

bool ReshapeVC::hasFace() const { return deformManager && deformManager->numberOfFaces() > 0; }

// Merges refreshes: the first call queues one and raises the flag, and further calls return until
// it has run. Five changes made before the main queue gets its turn cost a single redraw.
void ReshapeVC::sceneChanged() {
    if (sceneRefreshQueued_)
        return;
    sceneRefreshQueued_ = true;
    auto weak = weakSelf();
    onMain([weak] {
        if (auto self = weak.lock()) {
            // Lowered before the refresh, so a change made while refreshing queues another one and
            // is not lost.
            self->sceneRefreshQueued_ = false;
            self->sceneView()->refresh();
        }
    });
}

// Finds the library's face that belongs to a face found by the separate face search, since the two
// may list faces in a different order. Both sides must be in the same coordinates. For a picked
// box from 100 to 200 on both axes, a face from 0 to 120 overlaps by 20 x 20 = 400 and one from
// 110 to 210 by 90 x 90 = 8100, so the second wins. Only an empty list gives no result.
std::optional<int> ReshapeVC::matchingFace(const std::vector<gfx::Rect>& libraryFaces, const gfx::Rect& picked) {
    if (libraryFaces.empty())
        return std::nullopt;
    std::optional<int> best;
    double bestArea = 0;
    for (std::size_t i = 0; i < libraryFaces.size(); ++i) {
        const gfx::Rect overlap = libraryFaces[i].standardized().intersection(picked.standardized());
        const double area = overlap.isNull() ? 0 : overlap.width() * overlap.height();
        // The strict comparison keeps the earlier face on a tie and rejects an area of 0, so boxes
        // that merely touch do not count as a match.
        if (area > bestArea) {
            bestArea = area;
            best = static_cast<int>(i);
        }
    }
    if (best)
        return best;
    // No box overlaps the picked one, so the face with the nearest centre is taken. The first face
    // is accepted whatever its distance, because there is nothing yet to compare it with.
    double bestDistance = 0;
    for (std::size_t i = 0; i < libraryFaces.size(); ++i) {
        const double dx = libraryFaces[i].midX() - picked.midX(), dy = libraryFaces[i].midY() - picked.midY();
        const double distance = std::hypot(dx, dy);
        if (!best || distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// Used for the first load and for every restart. The work is queued with its own copy of the
// photo, so deformManager may still be null when this returns; callers must not use it straight
// after the call.
void ReshapeVC::setupScene(const gfx::Image& photo) {
    auto weak = weakSelf();
    onMain([weak, photo] {
        auto self = weak.lock();
        if (!self)
            return;
        // The manager is made once and kept for later restarts, together with the scene size and
        // the callback that redraws when the photo arrives.
        if (!self->deformManager) {
            self->sceneView()->resizeScene(photo.size());
            self->deformManager =
                std::make_shared<Sculptmesh::FaceDeformManager>(self->sceneView()->scene(), makeLandmarkDetector());
            // The photo is prepared off the main thread and shown as soon as it comes.
            self->deformManager->onPhotoShown = [weak] {
                if (auto self = weak.lock())
                    self->sceneChanged();
            };
        }
        self->deformManager->setupScene(photo, false, [weak](std::optional<Sculptmesh::DeformerError> error) {
            // Locked anew, because the library may report after the screen has closed.
            auto self = weak.lock();
            if (!self || !self->deformManager)
                return;
            if (error) {
                self->showSetupFailedAlert();
                return;
            }
            auto& manager = *self->deformManager;
            manager.showOverlay(false, false, false);
            const auto& vm = *self->viewModel();
            // The library's boxes are multiplied by the photo's scale to bring them to pixels, the
            // unit of faceRects. At scale 2 a box at x 50 with width 40 becomes x 100 with width
            // 80.
            const double scale = self->image ? self->image->scale() : 1;
            std::vector<gfx::Rect> libraryFaces;
            for (const auto& info : manager.planeInfos()) {
                gfx::Rect box = info.boundingBox.gfxRect();
                libraryFaces.push_back({box.minX() * scale, box.minY() * scale, box.width() * scale,
                                        box.height() * scale});
            }
            // The index stays empty when faceIndex is out of range or the library reports no
            // boxes, and face 0 is then asked for.
            std::optional<int> index;
            if (vm.faceIndex >= 0 && vm.faceIndex < static_cast<int>(vm.faceRects.size()))
                index = matchingFace(libraryFaces, vm.faceRects[vm.faceIndex]);
            (void)manager.selectFace(index.value_or(0));
            self->sceneChanged();
            self->refreshSliderValue();
        });
        self->sceneChanged();
    });
}

// Returns at once until the manager exists; setupScene's completion calls it again when the face
// is ready. The tool is looked up when the delayed task runs, so a selection made in the meantime
// is the one shown.
void ReshapeVC::refreshSliderValue() {
    if (!deformManager)
        return;
    auto weak = weakSelf();
    afterOnMain(0.1, [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        // Zero comes first, so the slider rests in the middle when there is no current tool or no
        // face to read a value from.
        self->slider->setValue(0, false);
        if (auto tool = self->viewModel()->currentTool(); tool && self->hasFace())
            self->slider->setValue(self->deformManager->getValue(tool->tool), false);
    });
}

void ReshapeVC::showSetupFailedAlert() {
    // The photo's faces were found, but none could be read well enough to
    // bend: the same answer as a photo without a face, not controls that do nothing.
    showNoFaceAlert();
}

// The back button is switched off so that the alert is the way out: answer 0 pops the screen, and
// other answers leave it where it is.
void ReshapeVC::showNoFaceAlert() {
    auto weak = weakSelf();
    onMain([weak] {
        if (auto self = weak.lock())
            self->setBackItemUsable(false);
    });
    auto alert = ScreenCoordinator::makeProcessAlertVC(ContentSubState::NO_FACE_FOUND, false, true, false,
                                                       EditorVM::NoFaceAction::none, false, [weak](int index) {
                                                           if (index != 0)
                                                               return;
                                                           if (auto self = weak.lock())
                                                               if (auto* navigation = self->navigationController())
                                                                   navigation->popViewController(true);
                                                       });
    presentOnMain(alert, true);
}

// ---------------------------------------------------------------- face choice

void ReshapeVC::addFaceRectView(int index) {
    const auto& rects = viewModel()->faceRects;
    if (index < 0 || index >= static_cast<int>(rects.size()))
        return;
    auto face = ui::View::make();
    // The frame can be used as it is because the container fills content_, which is measured in
    // the photo's pixels, like faceRects.
    face->setFrame(rects[index]);
    // handleTap reads the tag back as the index of the face, and highlightFaceRectView finds the
    // frame by it.
    face->setTag(index);
    face->setBackgroundColor(gfx::DynamicColor(gfx::Color::clear()));
    // Measured in photo pixels, so it shrinks with the zoom: at a zoom of 0.25 the border looks
    // 2.5 wide.
    face->layer()->setBorderWidth(10);
    face->layer()->setBorderColor(gfx::Color::hex(0xFCFCFC));
    face->setAlpha(0.3);
    face->setAccessibilityIdentifier("reshapeFace" + std::to_string(index));
    auto weak = weakSelf();
    face->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer& g) {
        if (auto self = weak.lock())
            self->handleTap(g);
    }));
    faceRectsContainer()->addSubview(face);
}

// A tap only notes a candidate in tempFaceIndex and moves the highlight. faceIndex changes in
// continueTapped, so a choice can still be changed or dropped.
void ReshapeVC::handleTap(ui::GestureRecognizer& gesture) {
    const int tag = gesture.view() ? gesture.view()->tag() : 0;
    viewModel()->tempFaceIndex = tag;
    highlightFaceRectView(tag);
}

// viewWithTag also matches the view it is called on. The frames have no subviews, so this is
// simply a test of each frame's own tag.
void ReshapeVC::highlightFaceRectView(int tag) {
    for (const auto& sub : faceRectsContainer()->subviews())
        sub->setAlpha(sub->viewWithTag(tag) ? 1.0 : 0.3);
}

// Switches between choosing a face and using the tools. The change is queued, so isHidden still
// gives the old mode right after the call. The part that leaves is hidden at once, while the part
// that arrives fades in over 0.2 seconds.
void ReshapeVC::setFaceChoosing(bool on) {
    auto weak = weakSelf();
    onMain([weak, on] {
        auto self = weak.lock();
        if (!self)
            return;
        self->faceRectsContainer()->setHidden(!on);
        self->progressContinueContainer->setHidden(!on);
        self->toolContainer->setHidden(on);
        self->compareBtn()->setHidden(on);
        // With fewer than two faces there is nothing to choose, so the button is hidden in both
        // modes. While choosing it is visible but takes no taps, which leaves the continue button
        // to end the choice.
        self->selectFaceButton()->setHidden(self->viewModel()->faceRects.size() < 2);
        self->selectFaceButton()->setUserInteractionEnabled(!on);
        ui::View::animate(0.2, [self, on] {
            self->toolContainer->setAlpha(on ? 0 : 1);
            self->progressContinueContainer->setAlpha(on ? 1 : 0);
        });
        // Colours for both themes, so the button follows a theme change at once.
        auto& button = *self->selectFaceButton();
        button.setBackgroundImage(std::nullopt);
        button.layer()->setCornerRadius(18);
        if (on) {
            button.setTintColor(gfx::DynamicColor(gfx::Color::whiteColor(), gfx::Color::black()));
            button.setBackgroundColor(gfx::DynamicColor(gfx::Color::black(), gfx::Color::whiteColor()));
        } else {
            button.setTintColor(gfx::DynamicColor(gfx::Color::black(), role(ThemeRole::onLightPrimary).dark));
            button.setBackgroundColor(
                gfx::DynamicColor(gfx::Color::whiteColor(), palette(ThemePalette::Surface, 0.6).dark));
        }
    });
}

// Zooms out to the whole photo, so that faces outside the zoomed part can be reached too.
void ReshapeVC::selectFaceTapped() {
    auto weak = weakSelf();
    onMain([weak] {
        if (auto self = weak.lock())
            self->scrollableView->fitZoomScale();
    });
    toggleFaceChoosing();
}

// Starts from the face in use: a tap that was never confirmed is forgotten and the highlight
// returns to the current face. The container's hidden state says which way to switch.
void ReshapeVC::toggleFaceChoosing() {
    highlightFaceRectView(viewModel()->faceIndex);
    viewModel()->tempFaceIndex = viewModel()->faceIndex;
    setFaceChoosing(faceRectsContainer()->isHidden());
    auto weak = weakSelf();
    onMain([weak] {
        if (auto self = weak.lock())
            self->reloadLists();
    });
}

void ReshapeVC::continueTapped() {
    auto& vm = *viewModel();
    if (vm.faceIndex != vm.tempFaceIndex) {
        // Stored before the restart, because setupScene's completion reads faceIndex to find the
        // matching library face. Confirming the face already in use skips the restart and keeps
        // the tool values.
        vm.faceIndex = vm.tempFaceIndex;
        restartScene();
        setFaceChoosing(false);
        return;
    }
    setFaceChoosing(false);
    auto weak = weakSelf();
    onMain([weak] {
        if (auto self = weak.lock())
            self->reloadLists();
    });
}

// ---------------------------------------------------------------- compare, restart, reset, back, save

void ReshapeVC::comparePressed(ui::GestureRecognizer& gesture) {
    if (gesture.state() == ui::GestureState::began)
        showUneditedPhoto();
    else if (gesture.state() == ui::GestureState::ended)
        showEditedScene();
}

// The scene lies above the photo, so it has to be hidden as well for the unedited picture to show.
void ReshapeVC::showUneditedPhoto() {
    auto weak = weakSelf();
    onMain([weak] {
        if (auto self = weak.lock()) {
            self->imageView->setHidden(false);
            self->sceneView()->setHidden(true);
        }
    });
}

void ReshapeVC::showEditedScene() {
    auto weak = weakSelf();
    onMain([weak] {
        if (auto self = weak.lock()) {
            self->imageView->setHidden(true);
            self->sceneView()->setHidden(false);
        }
    });
}

// Sets the photo up again and brings the selection, the marks and the buttons back to their
// opening state. Used by a confirmed reset and after a change of face; the scene, the slider and
// the buttons follow in queued tasks.
void ReshapeVC::restartScene() {
    if (!image)
        return;
    setupScene(*image);
    auto& vm = *viewModel();
    vm.faceTools = catalogueTools();
    if (!vm.faceTools.empty() && !vm.faceTools.front().empty())
        vm.selectedTool = vm.faceTools.front().front();
    // Both paths return to the first item together with selectedTool. cellForItem marks a tool
    // only when path and tool agree, so changing one without the other would leave no tool marked.
    vm.selectedIndexPath = ui::IndexPath::forItem(0, 0);
    vm.selectedCatIndexPath = ui::IndexPath::forItem(0, 0);
    if (auto index = vm.selectedToolCatalogueIndex())
        vm.selectedToolIndex = *index;
    // With this cleared, backTapped leaves without asking until another drag is finished.
    vm.firstDeformApplied = false;
    refreshSliderValue();
    auto weak = weakSelf();
    onMain([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        self->resetBtn()->setEnabled(false);
        self->disableUndoRedo();
        self->setSaveItemUsable(false);
        self->reloadLists();
    });
}

// Asks first and restarts only on answer 0. If the dialog cannot be made, nothing is reset.
void ReshapeVC::resetTapped() {
    auto weak = weakSelf();
    auto dialog = exitDialog(ExitAlertDialog::Changes::reset, [weak](int index) {
        if (index != 0)
            return;
        if (auto self = weak.lock())
            self->restartScene();
    });
    if (dialog)
        presentOnMain(dialog, true);
}

// Leaves at once when no drag has been finished since the screen opened or was last restarted;
// otherwise it asks, and only answer 0 leaves. `pop` serves both ways out and finds the navigation
// controller when it runs.
void ReshapeVC::backTapped() {
    auto weak = weakSelf();
    auto pop = [weak] {
        if (auto self = weak.lock())
            if (auto* navigation = self->navigationController())
                navigation->popViewController(true);
    };
    if (!viewModel()->firstDeformApplied) {
        pop();
        return;
    }
    auto dialog = exitDialog(ExitAlertDialog::Changes::exit, [pop](int index) {
        if (index == 0)
            pop();
    });
    if (dialog)
        presentOnMain(dialog, true);
}

// Does nothing before the manager exists. The image is rendered here and moved into the share
// data, so later slider changes do not alter what was handed over.
void ReshapeVC::saveTapped() {
    if (!deformManager)
        return;
    gfx::Image result = deformManager->getImage();
    auto& vm = *viewModel();
    vm.firstSavingApplied = true;
    eventParams["flow"] = std::string(toString(FlowSegment::reshape));
    auto data = std::make_shared<ShareFullViewModelData>();
    data->image = std::move(result);
    data->events = eventParams;
    data->cameFrom = EditorCameFrom::reshape;
    data->isThereUnsavedChanges = true;
    data->appliedActionsList.reset();
    EventsModule::shared().photoSaved();
    // The share screen gets its data before it is pushed, so the data is in place when its view
    // loads.
    auto share = QuorUtils::instantiate<ShareFullVC>();
    share->viewModel()->setup(data);
    share->forReshape = true;
    if (auto* navigation = navigationController())
        navigation->pushViewController(share, true);
    logTuneUsed();
}

// Joins the library names of the tools marked as changed, with commas between them: two changed
// tools a and b give "a,b". With none, the event is sent without the parameter and not with an
// empty one.
void ReshapeVC::logTuneUsed() {
    std::string ids;
    for (const auto& group : viewModel()->faceTools)
        for (const auto& tool : group)
            if (tool.isChanged) {
                if (!ids.empty())
                    ids += ",";
                ids += Sculptmesh::toString(tool.tool);
            }
    if (ids.empty())
        EventsModule::shared().log(EventName::tuneUsed, std::nullopt, 0, true);
    else
        EventsModule::shared().log(EventName::tuneUsed, Parameters{{"tune_id", ids}}, 0, true);
}

// Does nothing when the screen has no back button. A custom view takes touches by itself, so it is
// switched off and dimmed along with the item.
void ReshapeVC::setBackItemUsable(bool usable) {
    auto item = navigationItem()->leftBarButtonItem();
    if (!item)
        return;
    item->isEnabled = usable;
    if (item->customView) {
        item->customView->setUserInteractionEnabled(usable);
        item->customView->setAlpha(usable ? 1.0 : 0.2);
    }
}

void ReshapeVC::setSaveItemUsable(bool usable) {
    const auto& item = saveButton();
    item->isEnabled = usable;
    if (item->customView) {
        item->customView->setUserInteractionEnabled(usable);
        item->customView->setAlpha(usable ? 1.0 : 0.2);
        // Out of use, not merely faint.
        for (const auto& sub : item->customView->subviews())
            if (auto label = std::dynamic_pointer_cast<ui::Label>(sub))
                label->setEnabled(usable);
    }
}

// ---------------------------------------------------------------- tool controls

void ReshapeVC::setupCollectionViews() {
    // The screen is both data source and delegate of the two lists, and its methods tell them
    // apart by address.
    auto self = std::static_pointer_cast<ReshapeVC>(sharedController());
    // Measured from the panel's bottom edge, the categories take 30 to 90 and the tools 100 to
    // 130, which leaves 10 between the lists. Cell classes are registered before reloadData,
    // because dequeuing needs them.
    QuorUtils::setSize(*toolCategoryCollectionView, {std::nullopt, 60.0}, ui::LayoutPriority::required);
    QuorUtils::addSubview(*toolContainer, toolCategoryCollectionView, {std::nullopt, 0, 30, 0});
    toolCategoryCollectionView->setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(self));
    toolCategoryCollectionView->setDelegate(std::static_pointer_cast<ui::CollectionViewDelegate>(self));
    toolCategoryCollectionView->registerCell<TuneCategoryCell>(kTuneCategoryCell);
    toolCategoryCollectionView->reloadData();

    // The height equals the item height of 30 that sizeForItem returns for tools, so the two
    // numbers must change together.
    QuorUtils::setSize(*toolCollectionView, {std::nullopt, 30.0}, ui::LayoutPriority::required);
    QuorUtils::addSubview(*toolContainer, toolCollectionView, {std::nullopt, 0, 100, 0});
    toolCollectionView->setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(self));
    toolCollectionView->setDelegate(std::static_pointer_cast<ui::CollectionViewDelegate>(self));
    toolCollectionView->registerCell<TuneCell>(kTuneCell);
    toolCollectionView->setContentInsetAdjustmentBehavior(ui::ContentInsetAdjustmentBehavior::never);
    toolCollectionView->setCollectionViewLayout(centerLayout());
    toolCollectionView->reloadData();
}

void ReshapeVC::reloadLists() {
    toolCategoryCollectionView->reloadData();
    toolCollectionView->reloadData();
}

// The tool list shows the current category only and is empty when that category has no group.
int ReshapeVC::numberOfItems(ui::CollectionView& collectionView, int) {
    const auto& vm = *viewModel();
    if (&collectionView == toolCategoryCollectionView.get())
        return static_cast<int>(vm.toolCategories.size());
    auto group = vm.currentCategoryTools();
    return group ? static_cast<int>(group->size()) : 0;
}

// Falls back to the library's name for a tool without a title. Both cellForItem and sizeForItem
// use it, so the measured width belongs to the text that is shown.
std::string ReshapeVC::toolText(const FaceTool& tool) {
    return tool.title ? ui::localized(*tool.title) : std::string(Sculptmesh::toString(tool.tool));
}

std::shared_ptr<ui::CollectionViewCell> ReshapeVC::cellForItem(ui::CollectionView& collectionView,
                                                               const ui::IndexPath& indexPath) {
    const auto& vm = *viewModel();
    const int r = indexPath.row();
    if (&collectionView == toolCategoryCollectionView.get()) {
        auto cell = collectionView.dequeue<TuneCategoryCell>(kTuneCategoryCell, indexPath);
        if (!cell)
            return ui::View::make<ui::CollectionViewCell>();
        // A row the view model no longer has yields an unfilled cell and not a read past the end.
        if (r < 0 || r >= static_cast<int>(vm.toolCategories.size()))
            return cell;
        const FaceTuneCategory category = vm.toolCategories[r];
        // Cells are reused: the tag records the row this cell now stands for, and the old picture
        // is cleared so it does not show until the new one is set.
        cell->setTag(r);
        cell->imgPreview->setImage(ui::Image());
        std::weak_ptr<TuneCategoryCell> weakCell = cell;
        // The picture is loaded in a later task. By then the cell may have been given to another
        // row, so it is set only if the tag still matches.
        onMain([weakCell, r, category] {
            auto c = weakCell.lock();
            if (c && c->tag() == r)
                if (auto picture = ui::Image::named(imageName(category)))
                    c->imgPreview->setImage(picture->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate));
        });
        cell->filterTitle->setText(ui::localized(Pictora::title(category)));
        // Dimmed, yet the label stays readable.
        cell->mainContentView->setAlpha(indexPath == vm.selectedCatIndexPath ? 1.0 : 0.75);
        cell->setAccessibilityIdentifier("reshapeCategory" + std::string(Pictora::title(category)));
        // Any changed tool of the category marks it.
        if (r < static_cast<int>(vm.faceTools.size())) {
            // `any` records whether the group holds a tool of this category at all; if not, the
            // dot is left as it is. Otherwise a single changed tool is enough to show it.
            bool changed = false, any = false;
            for (const auto& tool : vm.faceTools[r])
                if (tool.category == category) {
                    any = true;
                    changed = changed || tool.isChanged;
                }
            if (any)
                cell->dotView->setHidden(!changed);
        }
        return cell;
    }
    auto cell = collectionView.dequeue<TuneCell>(kTuneCell, indexPath);
    if (!cell)
        return ui::View::make<ui::CollectionViewCell>();
    auto group = vm.currentCategoryTools();
    // A reused cell may still carry another tool's text, dot and marking, so all three are
    // cleared.
    if (!group || r < 0 || r >= static_cast<int>(group->size())) {
        cell->titleLbl->setText("");
        cell->dotView->setHidden(true);
        cell->setSelectedState(false);
        return cell;
    }
    const FaceTool& tool = (*group)[r];
    cell->titleLbl->setText(toolText(tool));
    // The selected tool stays marked whatever its value or change mark.
    const bool selected = indexPath == vm.selectedIndexPath && vm.selectedTool && vm.selectedTool->tool == tool.tool;
    cell->setSelectedState(selected);
    cell->dotView->setHidden(!tool.isChanged);
    cell->setAccessibilityIdentifier("reshapeTool" + std::string(Sculptmesh::toString(tool.tool)));
    return cell;
}

// Categories are squares, five to a row. With a list width of 360, insets of 32 and four gaps of
// 8, the side is (360 - 32 - 32) / 5 = 59.2, rounded down to 59 so that the fifth still fits.
// Before layout the width is 0 and the result negative, hence the lower limit of 0. A tool is as
// wide as its text rounded up, plus 35.
std::optional<gfx::Size> ReshapeVC::sizeForItem(ui::CollectionView& collectionView, const ui::IndexPath& indexPath) {
    if (&collectionView == toolCategoryCollectionView.get()) {
        auto* flow = dynamic_cast<ui::CollectionViewFlowLayout*>(collectionView.collectionViewLayout().get());
        const double inset = flow ? flow->sectionInset.left + flow->sectionInset.right : 0;
        const double spacing = flow ? flow->minimumInteritemSpacing : 0;
        const double side = std::floor((collectionView.bounds().width() - inset - 4 * spacing) / 5);
        return gfx::Size{std::max(side, 0.0), std::max(side, 0.0)};
    }
    auto group = viewModel()->currentCategoryTools();
    const int r = indexPath.row();
    if (!group || r < 0 || r >= static_cast<int>(group->size()))
        return gfx::Size{0, 0};
    gfx::TextStyle style;
    style.font = ui::fontNamed("Prompt-Regular", 14);
    const gfx::Size text = gfx::measureText(toolText((*group)[r]), style);
    return gfx::Size{std::ceil(text.width) + 35, 30};
}

// A tap on a category selects its first tool and reloads the tool list. A tap on a tool selects
// that tool and afterwards moves the category highlight if needed. Both end by refreshing the
// slider.
void ReshapeVC::didSelectItem(ui::CollectionView& collectionView, const ui::IndexPath& p) {
    collectionView.deselectItem(p, false);
    auto& vm = *viewModel();
    auto weak = weakSelf();
    if (&collectionView == toolCategoryCollectionView.get()) {
        const ui::IndexPath old = vm.selectedCatIndexPath;
        vm.selectedCatIndexPath = p;
        // The old and new items are redrawn to move the highlight; a second tap on the same item
        // passes its path once, not twice.
        toolCategoryCollectionView->reloadItems(old == p ? std::vector{p} : std::vector{old, p});
        if (auto group = vm.currentCategoryTools()) {
            vm.selectedIndexPath = ui::IndexPath::forItem(0, 0);
            vm.selectedTool = group->empty() ? std::nullopt : std::optional<FaceTool>(group->front());
            if (auto index = vm.selectedToolCatalogueIndex()) {
                vm.selectedToolIndex = *index;
                onMain([weak] {
                    if (auto self = weak.lock())
                        self->reapplyCategoryValues();
                });
            }
        }
        onMain([weak] {
            if (auto self = weak.lock())
                self->toolCollectionView->reloadData();
        });
        // The short delay lets the reload queued above run first, so the count is that of the new
        // category. The row is checked against it before scrolling, since the list may be empty.
        afterOnMain(0.01, [weak, row = p.row()] {
            auto self = weak.lock();
            if (!self)
                return;
            const int target = self->viewModel()->toolRow(row).value_or(0);
            if (target < self->toolCollectionView->numberOfItems(0))
                self->toolCollectionView->scrollToItem(ui::IndexPath::forItem(target, 0),
                                                       ui::ScrollPosition::centeredHorizontally, false);
        });
        refreshSliderValue();
        return;
    }
    const ui::IndexPath old = vm.selectedIndexPath;
    vm.selectedIndexPath = p;
    // The path is stored before the range check, so a row outside the group leaves the path set
    // but no selected tool.
    auto group = vm.currentCategoryTools();
    vm.selectedTool = group && p.row() >= 0 && p.row() < static_cast<int>(group->size())
                          ? std::optional<FaceTool>((*group)[p.row()])
                          : std::nullopt;
    if (auto index = vm.selectedToolCatalogueIndex())
        vm.selectedToolIndex = *index;
    toolCollectionView->reloadItems(old == p ? std::vector{p} : std::vector{old, p});
    onMain([weak, p] {
        if (auto self = weak.lock())
            if (p.row() < self->toolCollectionView->numberOfItems(0))
                self->toolCollectionView->scrollToItem(p, ui::ScrollPosition::centeredHorizontally, true);
    });
    const bool hadGroup = group.has_value();
    const std::optional<int> toolCategory =
        vm.selectedTool ? std::optional<int>(vm.selectedTool->categoryIndex) : std::nullopt;
    // Keeps the category highlight in step with the tool: if the tool's categoryIndex is 2 while
    // category 0 is highlighted, the highlight moves to 2. With no group for the current category
    // it returns to the first.
    afterOnMain(0.01, [weak, hadGroup, toolCategory] {
        auto self = weak.lock();
        if (!self)
            return;
        auto& model = *self->viewModel();
        if (!hadGroup) {
            model.selectedCatIndexPath = ui::IndexPath::forItem(0, 0);
            self->toolCategoryCollectionView->reloadData();
        } else if (toolCategory && *toolCategory != model.selectedCatIndexPath.row()) {
            model.selectedCatIndexPath = ui::IndexPath::forItem(*toolCategory, 0);
            self->toolCategoryCollectionView->reloadData();
        }
    });
    refreshSliderValue();
    const std::string tool = vm.selectedTool ? std::string(Sculptmesh::toString(vm.selectedTool->tool)) : "";
    EventsModule::shared().log(EventName::tuneClick, Parameters{{"tool", tool}}, 0, true);
}

// One drag becomes one undo step: the start is reported on the first event, each event applies its
// value, and the end is reported on the last. The change marks, the save button and the undo
// buttons are updated only at the end.
void ReshapeVC::sliderValueChanged(ui::Slider& sender) {
    const auto phase = sender.trackingPhase();
    auto& vm = *viewModel();
    if (!deformManager || !phase || !vm.selectedTool || !hasFace())
        return;
    const Sculptmesh::DeformTool tool = vm.selectedTool->tool;
    // The start is taken before this event's value goes in, so undo returns to
    // the value before the drag.
    if (*phase == ui::TouchPhase::began)
        deformManager->toolValueChangeStarted(tool);
    float v = sender.value();
    // Values strictly between -5 and 5 become 0, which makes the neutral position easy to hit: 4.9
    // gives 0, while 5 stays 5. The thumb is moved too, so it shows the value that is applied.
    if (v > -5 && v < 5) {
        sender.setValue(0, false);
        v = 0;
    }
    (void)deformManager->setValue(v, tool);
    sceneChanged();
    if (*phase != ui::TouchPhase::ended)
        return;
    deformManager->toolValueChangeEnded(tool);
    if (v != 0 && !vm.selectedTool->isChanged) {
        // selectedTool is a copy taken at selection, and the list's entry may have newer values
        // from reapplyCategoryValues, so the entry is preferred when it is the same tool.
        FaceTool marked = *vm.selectedTool;
        if (auto listed = vm.currentTool(); listed && listed->tool == marked.tool)
            marked = *listed;
        marked.isChanged = true;
        // The mark goes into the list, which the dots and logTuneUsed read, and into selectedTool,
        // which the condition above reads. Without the second, each later drag would mark and
        // reload again.
        vm.setCurrentTool(marked);
        vm.selectedTool = marked;
        toolCollectionView->reloadItems({vm.selectedIndexPath});
        toolCategoryCollectionView->reloadItems({vm.selectedCatIndexPath});
    }
    // Any finished drag counts here, even one that ends at 0; from then on saving is possible and
    // backTapped asks before leaving.
    if (!vm.firstDeformApplied) {
        vm.firstDeformApplied = true;
        setSaveItemUsable(true);
    }
    refreshUndoRedo();
}

// Copies the library's current values into the view model's tools. hasFace is also false while
// there is no manager, so getValue below always has one to call.
void ReshapeVC::reapplyCategoryValues() {
    auto& vm = *viewModel();
    if (!hasFace())
        return;
    auto group = vm.currentCategoryTools();
    if (!group)
        return;
    // `group` is a copy, so the updated tools reach the view model only when the whole group is
    // written back.
    for (auto& tool : *group)
        tool.currentValue = deformManager->getValue(tool.tool);
    vm.faceTools[vm.selectedCatIndexPath.row()] = *group;
    // Values carried by the library already: nothing to apply, and no undo
    // steps that change nothing.
}

// The history is kept by the library. After a step the scene is redrawn, and the slider and both
// buttons are read again, since the step may have changed the current tool's value.
void ReshapeVC::undoTapped() {
    if (!deformManager)
        return;
    deformManager->undo();
    sceneChanged();
    refreshSliderValue();
    refreshUndoRedo();
    EventsModule::shared().log(EventName::tuneAction, Parameters{{"result", "undo"}}, 0, true);
}

void ReshapeVC::redoTapped() {
    if (!deformManager)
        return;
    deformManager->redo();
    sceneChanged();
    refreshSliderValue();
    refreshUndoRedo();
    EventsModule::shared().log(EventName::tuneAction, Parameters{{"result", "redo"}}, 0, true);
}

// Called after a finished drag, an undo or a redo. The library is asked when the queued task runs,
// so the buttons show the history as it is then.
void ReshapeVC::refreshUndoRedo() {
    if (!deformManager)
        return;
    auto weak = weakSelf();
    onMain([weak] {
        auto self = weak.lock();
        if (!self || !self->deformManager)
            return;
        self->undoButton()->setEnabled(self->deformManager->canUndo());
        self->redoButton()->setEnabled(self->deformManager->canRedo());
        // Not tied to canUndo: reset stays available even when every step has been undone.
        self->resetBtn()->setEnabled(true);
    });
}

// The small delay puts this behind tasks already waiting on the main queue, so their changes to
// the two buttons do not override it. observeEnabledStates then dims them.
void ReshapeVC::disableUndoRedo() {
    auto weak = weakSelf();
    afterOnMain(0.001, [weak] {
        if (auto self = weak.lock()) {
            self->undoButton()->setEnabled(false);
            self->redoButton()->setEnabled(false);
        }
    });
}

// ---------------------------------------------------------------- making the screen

std::shared_ptr<ReshapeVC> makeReshapeVC(const gfx::Image& photo) {
    // The photo is set before the view loads, because setupLayout and firstLoad read it and are
    // not run again for a later photo.
    auto screen = QuorUtils::instantiate<ReshapeVC>();
    screen->image = photo;
    return screen;
}

// Registers the scene and gives the album a function that makes this screen from a photo, so the
// album needs to know only a general view controller.
void registerReshapeStoryboard() {
    ui::Storyboard::registerScene("ReshapeVC", "ReshapeVC", [] { return makeScreen<ReshapeVC>(); });
    AlbumVC::setReshapeMaker([](const gfx::Image& photo) -> std::shared_ptr<ui::ViewController> {
        return makeReshapeVC(photo);
    });
}

// Takes the album's maker away first, so the album can no longer open the screen once its scene is
// unregistered.
void unregisterReshapeStoryboard() {
    AlbumVC::setReshapeMaker(nullptr);
    ui::Storyboard::unregister("ReshapeVC");
}

} // namespace Pictora
