#pragma once

#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"

#include "gfx/Image.hpp"

#include <memory>
#include <optional>

namespace photos {
class ItemProvider;
}

namespace QuorAIEditorFlow {

// The AI effect screen's input: the picked item, or nothing for a camera
// photo (which then waits in the edit keeper).
class EditEffectViewData : public QuorVestiroCore::ViewModelData {
public:
    explicit EditEffectViewData(std::shared_ptr<photos::ItemProvider> itemProvider = nullptr)
        : itemProvider(std::move(itemProvider)) {}
    std::shared_ptr<photos::ItemProvider> itemProvider;
};

// The crop screen's input: the full-size photo.
class ProCropViewData : public QuorVestiroCore::ViewModelData {
public:
    explicit ProCropViewData(std::optional<gfx::Image> image = std::nullopt) : image(std::move(image)) {}
    std::optional<gfx::Image> image;
};

} // namespace QuorAIEditorFlow
