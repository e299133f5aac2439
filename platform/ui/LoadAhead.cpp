#include "ui/LoadAhead.hpp"

#include <memory>

#include "core/Startup.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "gfx/FontLoading.hpp"
#include "ui/Application.hpp"
#include "ui/Resources.hpp"
#include "ui/Screen.hpp"
#include "ui/WindowHost.hpp"

namespace ui {

namespace {

// Apart in turns: a font costs a fontconfig search and the start of pango's threads.
constexpr double fontInterval = 0.02;

void loadNext(std::shared_ptr<const std::vector<gfx::Font>> fonts, std::size_t next) {
    if (next >= fonts->size()) return;
    double scale = Screen::main().scale();
    if (auto window = Application::shared().keyWindow())
        if (auto shown = WindowHost::drawingScale(*window)) scale = *shown;
    gfx::loadFont((*fonts)[next], scale);
    dispatch::DispatchQueue::main().asyncAfter(fontInterval, [fonts, next] { loadNext(fonts, next + 1); });
}

}  // namespace

void loadFontsAhead(std::vector<gfx::Font> fonts, double delay) {
    auto list = std::make_shared<const std::vector<gfx::Font>>(std::move(fonts));
    dispatch::DispatchQueue::main().asyncAfter(delay, [list] { loadNext(list, 0); });
}

void loadImagesAhead(std::vector<std::string> names) {
    dispatch::DispatchQueue::global().async([names = std::move(names)] {
        // Vector art opens its library: not while the first frame is being shown.
        core::startup::awaitLoading();
        for (const auto& name : names) (void)Image::named(name);
    });
}

}  // namespace ui
