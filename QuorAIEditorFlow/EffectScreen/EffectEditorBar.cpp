/*
 * Builds the three controls of the editors' top bar and wires the back and save taps to the
 * callbacks it is given. Nothing is placed here, so the caller adds the controls to its view and
 * lays them out.
 */
#include "QuorAIEditorFlow/EffectScreen/EffectEditorBar.hpp"

#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/UI/NamedViews.hpp"

#include "ui/controls/Button.hpp"
#include "ui/controls/Label.hpp"

namespace QuorAIEditorFlow {

EffectEditorBar makeEffectEditorBar(const std::string& title, std::function<void()> onBack, std::function<void()> onSave) {
    // Filled in field order: back and save are both buttons, so swapping them in the struct would
    // still compile and trade their roles.
    EffectEditorBar bar{QuorVestiroCore::makeBackButton(), ui::View::make<ui::Label>(),
                        QuorVestiroCore::makeNamedButton("btnSave")};
    bar.back->addTarget(ui::ControlEvent::touchUpInside, std::move(onBack));
    bar.title->setAccessibilityIdentifier("lblTitle");
    bar.title->setText(title);
    bar.title->setFont(gfx::Font::system(17, gfx::FontWeight::semibold));
    bar.title->setTextAlignment(gfx::TextAlignment::center);
    bar.save->setTitle(QuorVestiroCore::coreLocalized("Save"));
    bar.save->titleLabel()->setFont(gfx::Font::system(15, gfx::FontWeight::semibold));
    bar.save->layer()->setCornerRadius(16);
    bar.save->addTarget(ui::ControlEvent::touchUpInside, std::move(onSave));
    return bar;
}

} // namespace QuorAIEditorFlow
