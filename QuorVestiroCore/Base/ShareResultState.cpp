/*
 * Maps each outcome of a picture's result screen to its name and to the warning it calls for, the
 * two successes calling for none.
 */
#include "QuorVestiroCore/Base/ShareResultState.hpp"

namespace QuorVestiroCore {

using Kind = ShareResultState::Kind;

const char* toString(Kind kind) {
    switch (kind) {
    case Kind::superResDownloaded: return "superResDownloaded";
    case Kind::savedToGallery: return "savedToGallery";
    case Kind::error: return "error";
    case Kind::noInternet: return "noInternet";
    case Kind::galleryPermError: return "galleryPermError";
    case Kind::invalidAuth: return "invalidAuth";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so compilers
    // that check enum switches can point at a kind added later but not handled here.
    return "";
}

std::optional<QuorWarning> warningFor(Kind kind) {
    switch (kind) {
    case Kind::error: return QuorWarning::somethingWrong;
    case Kind::noInternet: return QuorWarning::noInternet;
    case Kind::galleryPermError: return QuorWarning::galleryNotAllowed;
    case Kind::invalidAuth: return QuorWarning::invalidAuth;
    case Kind::superResDownloaded:
    case Kind::savedToGallery: return std::nullopt;
    }
    return std::nullopt;
}

} // namespace QuorVestiroCore
