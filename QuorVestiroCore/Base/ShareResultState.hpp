#pragma once

#include "QuorVestiroCore/Base/VestiroBaseVM.hpp"
#include "QuorVestiroCore/Warning/QuorWarning.hpp"
#include "gfx/Image.hpp"

#include <optional>

namespace QuorVestiroCore {

// What the model of a picture's result screen publishes: the upscaled
// picture is in, the save is done, or what went wrong.
class ShareResultState : public ViewState {
public:
    enum class Kind { superResDownloaded, savedToGallery, error, noInternet, galleryPermError, invalidAuth };

    explicit ShareResultState(Kind kind, gfx::Image image = {}) : kind(kind), image(std::move(image)) {}

    const Kind kind;
    // The upscaled picture of superResDownloaded.
    const gfx::Image image;
};

const char* toString(ShareResultState::Kind kind);

// The warning a state that went wrong puts up; nothing for the others.
std::optional<QuorWarning> warningFor(ShareResultState::Kind kind);

} // namespace QuorVestiroCore
