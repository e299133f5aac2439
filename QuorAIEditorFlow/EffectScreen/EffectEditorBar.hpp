#pragma once

#include <functional>
#include <memory>
#include <string>

namespace ui {
class Button;
class Label;
} // namespace ui

namespace QuorAIEditorFlow {

// The bar over both effect editors: back, a centred title and a rounded Save.
struct EffectEditorBar {
    std::shared_ptr<ui::Button> back;  // "btnBack"
    std::shared_ptr<ui::Label> title;  // "lblTitle", 17 pt semibold
    std::shared_ptr<ui::Button> save;  // "btnSave"
};
EffectEditorBar makeEffectEditorBar(const std::string& title, std::function<void()> onBack, std::function<void()> onSave);

} // namespace QuorAIEditorFlow
