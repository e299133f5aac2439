/*
 * Supplies the wording and bars of the step indicator, together with colour and image lookups that
 * have fallbacks. makeStepSegments builds four bars with the last two hidden, and the StepLine
 * from genderStepLine or skinStepLine tells a screen which of those two to show. Both functions
 * derive their text from one localised string by swapping digits, so a translation has to keep 1
 * and 2 as plain digits.
 */
#include "QuorAITrainedFlow/flow/FlowScreenParts.hpp"

#include "QuorAITrainedFlow/flow/ModuleBundle.hpp"

#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"

#include "ui/View.hpp"

namespace QuorAITrainedFlow {

using QuorVestiroCore::VestiroPathType;

gfx::DynamicColor flowColor(const std::string& name, std::optional<double> alpha, gfx::DynamicColor fallback) {
    auto color = QuorVestiroCore::namedColor(name).value_or(fallback);
    // The alpha also applies to the fallback, in its light and dark variants alike.
    if (alpha) {
        color.light = color.light.withAlpha(*alpha);
        color.dark = color.dark.withAlpha(*alpha);
    }
    return color;
}

std::optional<ui::Image> flowImage(std::string_view name) {
    auto find = [](std::string_view n) -> std::optional<ui::Image> {
        if (auto image = ui::Image::named(n))
            return image;
        if (auto image = ui::Image::named(n, QuorVestiroCore::coreResourceBundle()))
            return image;
        // The module's own bundle is asked last, and skipped when the installation lacks it.
        if (const auto& bundle = moduleBundle())
            return ui::Image::named(n, bundle);
        return std::nullopt;
    };
    // The full name wins over the stem: "close.png" is tried as it stands, then as "close" (9 - 4
    // = 5 characters).
    if (auto image = find(name))
        return image;
    // Asset catalogues answer "name.png" with the asset "name".
    if (name.ends_with(".png"))
        return find(name.substr(0, name.size() - 4));
    return std::nullopt;
}

std::string replacingAll(std::string text, char from, char to) {
    for (auto& c : text)
        if (c == from)
            c = to;
    return text;
}

StepLine genderStepLine(const std::optional<VestiroPathType>& path) {
    const auto text = QuorVestiroCore::coreLocalized("Step 1 of 2");
    if (path == VestiroPathType::aiAvatar || path == VestiroPathType::flux)
        return {text, false, false};
    if (path == VestiroPathType::animateDiff)
        return {replacingAll(text, '2', '4'), true, true};
    // No path at all also ends here, with "Step 1 of 3" and three segments.
    return {replacingAll(text, '2', '3'), true, false};
}

StepLine skinStepLine(const std::optional<VestiroPathType>& path) {
    const auto text = QuorVestiroCore::coreLocalized("Step 1 of 2");
    if (path == VestiroPathType::aiAvatar)
        return {text, false, false};
    // The total first: replacing "1" first would turn it into the wrong number.
    if (path == VestiroPathType::animateDiff)
        return {replacingAll(replacingAll(text, '2', '4'), '1', '2'), true, true};
    // "Step 1 of 2" becomes "Step 1 of 3" and then "Step 2 of 3"; the reverse order would give
    // "Step 3 of 3".
    return {replacingAll(replacingAll(text, '2', '3'), '1', '2'), true, false};
}

std::array<std::shared_ptr<ui::View>, 4> makeStepSegments() {
    std::array<std::shared_ptr<ui::View>, 4> segments;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        segments[i] = ui::View::make();
        segments[i]->setAccessibilityIdentifier("viewStepLine" + std::to_string(i + 1));
        segments[i]->layer()->setCornerRadius(2);
        // Indexes 2 and 3 are the bars that StepLine's two flags control.
        segments[i]->setHidden(i >= 2);
    }
    return segments;
}

} // namespace QuorAITrainedFlow
