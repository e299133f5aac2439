#pragma once

#include "ui/ViewController.hpp"

#include <string>

namespace Pictora {

// Names screens for session recording.
class UXCamScreen {
public:
    // A fixed name for the launch screen (subclasses included); any other
    // controller by its own class name.
    static std::string screenName(const ui::ViewController& controller);
};

} // namespace Pictora
