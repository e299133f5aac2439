#pragma once
// What the step screens of the avatar flow share: their named colours and
// images, the step line under the title and its text.

#include "QuorVestiroCore/Records/VestiroDeeplink.hpp"
#include "QuorVestiroCore/UI/NamedViews.hpp"

#include "gfx/Color.hpp"
#include "gfx/Text.hpp"
#include "ui/Resources.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ui {
class View;
class Button;
class Label;
}

namespace QuorAITrainedFlow {

// A named colour of the AI screens, at `alpha` when given; `fallback` when the
// name is unknown.
gfx::DynamicColor flowColor(const std::string& name, std::optional<double> alpha = std::nullopt,
                            gfx::DynamicColor fallback = gfx::DynamicColor{gfx::Color::clear()});
// An image asset by name from the application's, the AI core's or this
// module's images; a name with ".png" also finds the asset of its stem.
std::optional<ui::Image> flowImage(std::string_view name);

// The step text of the gender and skin screens from the localised "Step 1 of
// 2", and the segments (3 and 4) it makes visible, for the flow's feature.
struct StepLine {
    std::string text;
    bool segment3Visible = false;
    bool segment4Visible = false;
};
StepLine genderStepLine(const std::optional<QuorVestiroCore::VestiroPathType>& path);
StepLine skinStepLine(const std::optional<QuorVestiroCore::VestiroPathType>& path);

// Every `from` character of the text replaced by `to`.
std::string replacingAll(std::string text, char from, char to);

using QuorVestiroCore::makeNamedButton;
using QuorVestiroCore::makeNamedLabel;

// The four segments of a step indicator; segments 3 and 4 start hidden.
std::array<std::shared_ptr<ui::View>, 4> makeStepSegments();

} // namespace QuorAITrainedFlow
