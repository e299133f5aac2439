#include "QuorAITrainedFlow/results/ModuleArt.hpp"

#include "QuorAITrainedFlow/flow/ModuleBundle.hpp"
#include "QuorVestiroCore/Core/CoreResources.hpp"

namespace QuorAITrainedFlow {

std::optional<ui::Image> moduleArt(std::string_view name) {
    if (auto image = ui::Image::named(name))
        return image;
    if (const auto& bundle = moduleBundle())
        if (auto image = ui::Image::named(name, bundle))
            return image;
    return ui::Image::named(name, QuorVestiroCore::coreResourceBundle());
}

} // namespace QuorAITrainedFlow
