#pragma once

#include <optional>
#include <string_view>

namespace Pictora {

// Where a photo handed to the editor came from: the feed, the system picker or
// camera, the application's own album grids, or the face tune screen.
enum class EditorCameFrom { feed, nativeGallery, customGallery, reshape };

std::string_view toString(EditorCameFrom from);
// Case-sensitive; nothing for an unknown text.
std::optional<EditorCameFrom> editorCameFromString(std::string_view raw);

} // namespace Pictora
