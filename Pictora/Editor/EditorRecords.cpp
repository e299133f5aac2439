/*
 * Turns a photo's origin into text and reads it back by trying the listed origins in turn. The
 * match is exact, and a text that fits none of them gives an empty result.
 */
#include "Pictora/Editor/EditorRecords.hpp"

namespace Pictora {

std::string_view toString(EditorCameFrom cameFrom) {
    switch (cameFrom) {
    case EditorCameFrom::feed: return "feed";
    case EditorCameFrom::nativeGallery: return "nativeGallery";
    case EditorCameFrom::customGallery: return "customGallery";
    case EditorCameFrom::reshape: return "reshape";
    }
    return "feed";
}

std::optional<EditorCameFrom> editorCameFromString(std::string_view text) {
    for (auto c : {EditorCameFrom::feed, EditorCameFrom::nativeGallery, EditorCameFrom::customGallery,
                   EditorCameFrom::reshape})
        if (toString(c) == text)
            return c;
    return std::nullopt;
}

} // namespace Pictora
