#pragma once

#include <expected>
#include <memory>
#include <string>
#include <variant>

#include "ui/controls/TextField.hpp"

namespace QuorUtils {

// Finds the canvas a text field draws into, which secure entry keeps out
// of screen capture.
struct HiddenContainerRecognizer {
    struct Error {
        enum class Kind { unsupportedIosVersion, desiredContainerWasNotFound };
        Kind kind = Kind::desiredContainerWasNotFound;
        float version = 0;     // unsupportedIosVersion
        std::string className; // desiredContainerWasNotFound
    };
    // The class name looked for.
    static constexpr const char* canvasClassName = "_UITextLayoutCanvasView";
    // The first direct subview of that class.
    std::expected<std::shared_ptr<ui::View>, Error> getHiddenContainer(ui::View& from) const;
};

// Shows its content on screen but keeps it out of screenshots, share
// snapshots and recordings while secure entry is on: the content lives in
// the text field's canvas. Never takes focus.
class ScreenshotInvincibleContainer : public ui::TextField {
public:
    // A container (zero frame, no autoresizing constraints) hosting `content`.
    static std::shared_ptr<ScreenshotInvincibleContainer> make(std::shared_ptr<ui::View> content);
    // As decoded from an interface file: an empty content view.
    static std::shared_ptr<ScreenshotInvincibleContainer> make();
    explicit ScreenshotInvincibleContainer(std::shared_ptr<ui::View> content);
    std::string className() const override { return "ScreenshotInvincibleContainer"; }

    const HiddenContainerRecognizer hiddenContainerRecognizer{};
    const std::shared_ptr<ui::View>& content() const { return content_; }

    // Hosts the content in the canvas; without a canvas nothing changes.
    void setupContainer();

    bool canBecomeFirstResponder() const override { return false; }
    bool canBecomeFocused() const { return false; }
    std::shared_ptr<ui::View> hitTest(gfx::Point point, const ui::Event* event = nullptr) override;
    void layoutSubviews() override;

private:
    std::shared_ptr<ui::View> content_;
};

} // namespace QuorUtils
