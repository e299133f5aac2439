#pragma once

#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "gfx/Image.hpp"
#include "ui/AlertController.hpp"
#include "ui/ViewController.hpp"

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Pictora {

class ProcessAlertVC;

namespace detail {
// The object a lazy accessor gives, whether a reference or a pointer.
template <class T> decltype(auto) pointee(T&& value) {
    if constexpr (requires { *value; })
        return *value;
    else
        return std::forward<T>(value);
}
} // namespace detail

// The view model a screen makes on first read of viewModel().
template <class Screen>
using ViewModelOf = std::remove_cvref_t<decltype(detail::pointee(std::declval<Screen&>().viewModel()))>;

// The type of a field, for the makers' parameters.
template <class Model> using CameFromOf = std::remove_cvref_t<decltype(std::declval<Model&>().cameFrom)>;
template <class Dialog> using DialogStateOf = std::remove_cvref_t<decltype(std::declval<Dialog&>().state)>;
template <class Dialog>
using NoFaceActionOf = std::remove_cvref_t<decltype(std::declval<Dialog&>().noFaceFoundAction)>;
template <class Dialog> using DialogHandlerOf = std::remove_cvref_t<decltype(std::declval<Dialog&>().handler)>;

// The editor screen as the coordinator makes it: its storyboard scene is
// found by class name, and its view model takes the photo, where it came
// from and the camera flag, publishes the edited image and binds once.
template <class Screen>
concept EditorScreen = std::derived_from<Screen, ui::ViewController> &&
                       requires(ViewModelOf<Screen>& model, const gfx::Image& image, bool flag) {
                           model.sourceImage = image;
                           model.cameFrom;
                           model.isCamera = flag;
                           model.editedImage = image;
                           model.bind();
                       };

// The editor's process dialog: plain fields the coordinator fills.
template <class Dialog>
concept ProcessDialogScreen = std::derived_from<Dialog, ui::ViewController> && requires(Dialog& dialog, bool flag) {
    dialog.state;
    dialog.handler;
    dialog.onApplying = flag;
    dialog.forReshape = flag;
    dialog.isNewEditor = flag;
    dialog.noFaceFoundAction;
    dialog.cloudPermissionCheck = flag;
};

// The one maker of the photo editor and its process dialog, so every way into
// the editor starts from the same clean state. Main thread.
class ScreenCoordinator {
public:
    ScreenCoordinator() = delete;

    // A new editor over the photo (already downscaled and upright), its view
    // model filled and bound before its view loads; the caller pushes it.
    // Counts one more draft photo and forgets the image ids of earlier jobs.
    template <EditorScreen EditorVC>
    static std::shared_ptr<EditorVC> makeEditorVC(const gfx::Image& sourceImage,
                                                  CameFromOf<ViewModelOf<EditorVC>> cameFrom, bool isCamera) {
        EventsModule::shared().increaseDraftPhotoNumber();
        auto& keeper = GlobalKeeper::shared();
        keeper.originalImageId.reset();
        keeper.overImageId.reset();
        auto editor = QuorUtils::instantiate<EditorVC>();
        auto& model = detail::pointee(editor->viewModel());
        model.sourceImage = sourceImage;
        model.cameFrom = std::move(cameFrom);
        model.isCamera = isCamera;
        model.editedImage = sourceImage;
        model.bind();
        return editor;
    }

    // A new process dialog, not yet presented; a null handler leaves it without one.
    // Callers include the dialog's header ("Pictora/Editor/Dialogs/ProcessAlertVC.hpp").
    template <ProcessDialogScreen ProcessAlertVC = Pictora::ProcessAlertVC>
    static std::shared_ptr<ProcessAlertVC>
    makeProcessAlertVC(DialogStateOf<ProcessAlertVC> state, bool onApplying, bool forReshape, bool isNewEditor,
                       NoFaceActionOf<ProcessAlertVC> noFaceFoundAction, bool cloudPermissionCheck,
                       DialogHandlerOf<ProcessAlertVC> handler) {
        auto dialog = QuorUtils::instantiate<ProcessAlertVC>();
        dialog->state = std::move(state);
        dialog->handler = std::move(handler);
        dialog->onApplying = onApplying;
        dialog->forReshape = forReshape;
        dialog->isNewEditor = isNewEditor;
        dialog->noFaceFoundAction = std::move(noFaceFoundAction);
        dialog->cloudPermissionCheck = cloudPermissionCheck;
        return dialog;
    }
};

// A storyboard of the main bundle: a name in ui::Storyboard's registry.
class Storyboard {
public:
    explicit Storyboard(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

    // "OnboardingQuestionnaire", made once on first use.
    static const Storyboard& onboardingQuestionnaire();

    // The scene whose identifier is T's own type name, as a T. A scene of
    // another class, or none, stops the program.
    template <class T> std::shared_ptr<T> instantiate() const {
        auto identifier = QuorUtils::className<T>();
        auto typed = std::dynamic_pointer_cast<T>(scene(identifier));
        if (!typed)
            sceneMissing(identifier);
        return typed;
    }

private:
    std::shared_ptr<ui::ViewController> scene(const std::string& identifier) const;
    [[noreturn]] static void sceneMissing(const std::string& typeName);
    std::string name_;
};

// The visible controller above `controller`: a navigation controller's
// visible one (nothing when its stack is empty), a tab bar controller's
// selected one, then what is presented; otherwise the controller itself.
std::shared_ptr<ui::ViewController> topMostViewController(const std::shared_ptr<ui::ViewController>& controller);

// Presents `controller` full screen from the key window's visible controller,
// whose own style becomes full screen too. Without a key window, a root or a
// visible controller nothing is presented and `completion` never runs.
void presentOnTopViewController(const std::shared_ptr<ui::ViewController>& controller, bool animated,
                                std::function<void()> completion = nullptr);

// An alert or action sheet drawn light, presented animated by `presenter`. On
// a tablet an action sheet floats, without an arrow, in the middle of the
// presenter's view.
void showActionSheet(const std::shared_ptr<ui::ViewController>& presenter, std::optional<std::string> title,
                     std::optional<std::string> message, ui::AlertControllerStyle style,
                     const std::vector<std::shared_ptr<ui::AlertAction>>& actions);

} // namespace Pictora
