#include "Pictora/Editor/EditorVC.hpp"

#include "ui/Storyboard.hpp"

namespace Pictora {

void registerEditorStoryboard() {
    ui::Storyboard::registerScene("EditorVC", "EditorVC", [] { return makeScreen<EditorVC>(); });
}

void unregisterEditorStoryboard() { ui::Storyboard::unregister("EditorVC"); }

} // namespace Pictora
