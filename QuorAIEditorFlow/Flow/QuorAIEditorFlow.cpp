/*
 * Starts the editor from a deeplink and brings the chosen photo to the first screen of its road.
 * start stores the path in the events keeper, and the later camera and picker callbacks read it
 * from there to choose between the effect screen and the crop. The effect road pushes its screen
 * directly, while the face-illusion road pushes the crop only after the face check. Screens go
 * onto mainNc, so start has to run with a screen inside a navigation stack before anything can be
 * shown. Warnings that name the flow as delegate return to firstButtonClicked.
 */
#include "QuorAIEditorFlow/Flow/QuorAIEditorFlow.hpp"

#include "QuorAIEditorFlow/Common/ImageCap.hpp"
#include "QuorAIEditorFlow/EffectScreen/EditEffectVC.hpp"
#include "QuorAIEditorFlow/FaceCheck/FaceDetectOperation.hpp"
#include "QuorAIEditorFlow/Flow/FlowHandOver.hpp"

#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"
#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "QuorVestiroCore/Links/VestiroDeepLinkRouter.hpp"

#include "core/URL.hpp"
#include "photos/ImagePickerController.hpp"
#include "ui/Application.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Storyboard.hpp"
#include "vision/FaceDetector.hpp"

#include <mutex>

namespace QuorAIEditorFlow {

using namespace QuorVestiroCore;

namespace {

constexpr const char* kOpenSettingsURLString = "app-settings:";

// Guards sharedFlow, which both shared and resetShared touch.
std::mutex sharedMutex;
std::shared_ptr<QuorAIEditorFlow> sharedFlow;

// The core's warning over the visible screen; without a delegate its buttons only close it.
void showWarning(const std::string& id, std::shared_ptr<QuorWarningDelegate> delegate) {
    ::QuorVestiroCore::QuorVestiroCore::shared().showWarning(id, std::move(delegate));
}

// A screen of the editor made from its scene, when it is of the expected class.
std::shared_ptr<VestiroBaseViewController> instantiate(const char* storyboard, const char* identifier) {
    // The scenes have to be registered before the storyboard is asked for one.
    registerEditorFlowScenesOnce();
    auto screen = std::dynamic_pointer_cast<VestiroBaseViewController>(ui::Storyboard::instantiate(storyboard, identifier));
    // The cast only proves the base class; comparing the class name with the identifier makes sure
    // it is the expected screen. Callers get null otherwise and push nothing.
    if (!screen || screen->className() != identifier)
        return nullptr;
    return screen;
}

} // namespace

std::shared_ptr<QuorAIEditorFlow> QuorAIEditorFlow::shared() {
    std::lock_guard lock(sharedMutex);
    if (!sharedFlow)
        sharedFlow = std::make_shared<QuorAIEditorFlow>();
    return sharedFlow;
}

// Drops only the shared pointer: a flow still held elsewhere lives on, and the next shared() makes
// a new one.
void QuorAIEditorFlow::resetShared() {
    std::lock_guard lock(sharedMutex);
    sharedFlow.reset();
}

void QuorAIEditorFlow::start(const VestiroDeeplink& deeplink, const std::shared_ptr<ui::ViewController>& from) {
    VestiroDeepLinkRouter::shared().deeplinkParameters.set(deeplink);
    VestiroEventsKeeper::shared().path.set(deeplink.path);
    // The face-illusion road checks the chosen photo for a face: the detector loads meanwhile.
    if (deeplink.path == VestiroPathType::faceIllusion)
        vision::preloadModelsInBackground();
    // The effect screen's art is drawn meanwhile, off the main thread: its push then only shows it.
    if (deeplink.path == VestiroPathType::aiEffect)
        EditEffectVC::drawArtAhead();
    // Cleared first, so a start without a screen or outside a navigation stack does not present on
    // the stack of an earlier start. With mainNc empty the source sheet is not shown.
    mainNc.reset();
    if (from) {
        if (auto* nc = from->navigationController())
            mainNc = std::static_pointer_cast<ui::NavigationController>(nc->sharedController());
    }
    presentSourceSheet();
}

std::shared_ptr<ui::ViewController> QuorAIEditorFlow::sourcePresenter() const { return mainNc; }

void QuorAIEditorFlow::cameraNotAllowed() { showWarning(std::string(rawValue(QuorWarning::cameraNotAllowed)), self()); }

void QuorAIEditorFlow::pickerPresented(photos::PhotoPickerController&) {
    VestiroEventsKeeper::shared().logEvent(EventName::galleryOpen);
}

void QuorAIEditorFlow::cameraDidCapture(const gfx::Image& photo) {
    auto& edit = VestiroEditKeeper::shared();
    if (VestiroEventsKeeper::shared().path.get() == VestiroPathType::aiEffect) {
        const auto capped = cappedToOneMegapixel(photo);
        edit.firstSelected.set(capped);
        edit.editOrgImg.set(capped);
        edit.image_source.set("cam");
        // The null provider marks a camera photo, which the effect screen takes from the edit
        // keeper; the keeper is therefore filled before the push.
        pushEditEffect(nullptr);
        return;
    }
    FaceDetectOperation check;
    if (auto warning = check.detectFaces(photo)) {
        // From the camera the warning only closes.
        showWarning(std::string(rawValue(*warning)), nullptr);
        return;
    }
    edit.image_source.set("cam");
    pushCrop(photo);
}

void QuorAIEditorFlow::pickerDidFinish(std::vector<photos::PhotoPickerResult> results) {
    if (results.empty() || !results.front().itemProvider)
        return;
    auto provider = results.front().itemProvider;
    const auto path = VestiroEventsKeeper::shared().path.get();
    // The effect road hands over the picked item unloaded and leaves the loading to the screen.
    if (path == VestiroPathType::aiEffect) {
        VestiroEditKeeper::shared().image_source.set("gallery");
        pushEditEffect(provider);
        return;
    }
    if (path != VestiroPathType::faceIllusion)
        return;
    if (!provider->canLoadImage())
        return;
    // Shared with the callback, so the check lives until the image has loaded.
    auto check = std::make_shared<FaceDetectOperation>();
    std::weak_ptr<QuorAIEditorFlow> weak = self();
    // Loads off the main queue and answers on it; the photo is not capped on this road.
    provider->loadImage([weak, check](std::optional<gfx::Image> image) {
        if (!image || image->empty())
            return;
        if (auto warning = check->detectFaces(*image)) {
            // With the flow as delegate, the first button of a face warning opens the source sheet
            // again. If the flow is gone the delegate is null.
            showWarning(std::string(rawValue(*warning)), weak.lock());
            return;
        }
        // Written only after the check passed, so a refused photo leaves the source unchanged.
        VestiroEditKeeper::shared().image_source.set("gallery");
        if (auto flow = weak.lock())
            flow->pushCrop(*image);
    });
}

void QuorAIEditorFlow::pushEditEffect(std::shared_ptr<photos::ItemProvider> itemProvider) {
    // Renewed before the screen is made, so the photo has its new id when the screen loads.
    // pushCrop does not renew it.
    VestiroSessionKeeper::shared().renewImageId();
    auto screen = instantiate("AIEffect", "EditEffectVC");
    if (!screen || !mainNc)
        return;
    // The data has to be in place before the push, which can load the screen.
    screen->data = std::make_shared<EditEffectViewData>(std::move(itemProvider));
    mainNc->setNavigationBarHidden(true, false);
    mainNc->pushViewController(screen, true);
}

void QuorAIEditorFlow::pushCrop(const gfx::Image& image) {
    auto screen = instantiate("Crop", "ProCropVC");
    if (!screen || !mainNc)
        return;
    screen->data = std::make_shared<ProCropViewData>(image);
    mainNc->setNavigationBarHidden(true, false);
    mainNc->pushViewController(screen, true);
}

// Warnings are told apart by the raw string of their QuorWarning value. A missing id, or one not
// listed here, does nothing.
void QuorAIEditorFlow::firstButtonClicked(const std::optional<std::string>& warningId) {
    if (!warningId)
        return;
    // After a failed face check too, the person picks the photo again.
    if (*warningId == rawValue(QuorWarning::noFace) || *warningId == rawValue(QuorWarning::faceTooFar) ||
        *warningId == rawValue(QuorWarning::somethingWrong)) {
        presentSourceSheet();
    } else if (*warningId == rawValue(QuorWarning::cameraNotAllowed)) {
        auto url = core::URL::parse(kOpenSettingsURLString);
        auto& application = ui::Application::shared();
        // Opened only when the address parses and the system reports that it can be opened.
        if (url && application.canOpenURL(*url))
            application.open(*url);
    }
}

} // namespace QuorAIEditorFlow
