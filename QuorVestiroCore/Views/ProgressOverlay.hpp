#pragma once

#include <memory>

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

} // namespace QuorVestiroCore
