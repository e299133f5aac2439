#pragma once

#include "Pictora/Editor/EditorVM.hpp"
#include "Pictora/Shell/Base/BaseVC.hpp"

namespace Pictora {

// The photo editor's screen (scene "EditorVC" of the storyboard "EditorVC"),
// made only through ScreenCoordinator::makeEditorVC. It owns its view model.
class EditorVC : public BaseVC<EditorVM> {};

// The editor's storyboard in the registry; the application's launch does it.
void registerEditorStoryboard();
void unregisterEditorStoryboard();

} // namespace Pictora
