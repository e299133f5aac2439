#pragma once

#include <memory>
#include <string_view>

namespace ui {
class View;
}

namespace QuorVestiroCore {

// An indeterminate progress overlay: a dimmed cover with a spinner over the
// window of a view (over the view itself when it is in no window). One at a
// time per window; use on the main thread.
class ProgressOverlay {
public:
    static void show(const std::shared_ptr<ui::View>& over);
    static void hide(const std::shared_ptr<ui::View>& over);
    static bool isShown(const std::shared_ptr<ui::View>& over);

    static constexpr const char* kIdentifier = "progressOverlay";
};

// Where an overlay over `over` goes: its window, or the view itself when it is in none.
std::shared_ptr<ui::View> overlayHost(const std::shared_ptr<ui::View>& over);
// The overlay named `identifier` directly under `host`; nothing when none is.
std::shared_ptr<ui::View> overlayIn(const std::shared_ptr<ui::View>& host, std::string_view identifier);

} // namespace QuorVestiroCore
