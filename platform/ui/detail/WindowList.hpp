#pragma once

namespace ui {
class Window;
}

namespace ui::detail {

// A window going away leaves the shared application's list, if there is one
// (none once the application has ended).
void forgetWindow(const Window* window);

}  // namespace ui::detail
