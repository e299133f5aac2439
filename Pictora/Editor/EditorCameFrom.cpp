/*
 * Maps each photo origin to a fixed text and back. The reader compares against the writer's
 * output, so the two directions agree, but a new origin needs both a case and an entry in the
 * loop.
 */
#include "Pictora/Editor/EditorCameFrom.hpp"

namespace Pictora {

std::string_view toString(EditorCameFrom from) {
    switch (from) {
    case EditorCameFrom::feed: return "feed";
    case EditorCameFrom::nativeGallery: return "nativeGallery";
    case EditorCameFrom::customGallery: return "customGallery";
    case EditorCameFrom::reshape: return "reshape";
    }
    return "feed";
}

std::optional<EditorCameFrom> editorCameFromString(std::string_view raw) {
    for (auto from : {EditorCameFrom::feed, EditorCameFrom::nativeGallery, EditorCameFrom::customGallery,
                      EditorCameFrom::reshape})
        if (toString(from) == raw)
            return from;
    return std::nullopt;
}

} // namespace Pictora
