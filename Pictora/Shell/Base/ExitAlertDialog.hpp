#pragma once

#include <functional>
#include <optional>

namespace Pictora {

// The fields presenters set on the confirmation dialog (scene "ExitAlertVC" of
// the storyboard "ExitAlertVC"); the editor's dialog adopts this, so the
// screen base can show it without depending on the editor.
class ExitAlertDialog {
public:
    enum class Changes { exit, faceSelector, reset, exit_new, exit_camera, apply_filter, corrId };

    virtual ~ExitAlertDialog() = default;

    std::optional<Changes> state;
    // Called with the tag of the pressed button after the dialog dismissed itself.
    std::function<void(int tag)> handler;
    bool isNewEditor = false;
};

} // namespace Pictora
