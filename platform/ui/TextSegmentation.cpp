#include "ui/TextSegmentation.hpp"

#include <pango/pango.h>

#include <vector>

namespace ui {

std::size_t graphemeCount(std::string_view utf8) {
    if (utf8.empty()) return 0;
    // Pango breaks valid UTF-8 only; invalid bytes become replacement characters.
    gchar* valid = g_utf8_make_valid(utf8.data(), static_cast<gssize>(utf8.size()));
    const glong length = g_utf8_strlen(valid, -1);
    std::vector<PangoLogAttr> attrs(static_cast<std::size_t>(length) + 1);
    pango_get_log_attrs(valid, -1, -1, pango_language_get_default(), attrs.data(), static_cast<int>(attrs.size()));
    g_free(valid);
    // A cluster ends at every cursor position after the start.
    std::size_t count = 0;
    for (std::size_t i = 1; i < attrs.size(); ++i)
        if (attrs[i].is_cursor_position) ++count;
    return count;
}

} // namespace ui
