/*
 * Default event handling for responders: touches climb the nextResponder() chain until an override
 * keeps them or the chain ends, and key input is reported as not handled. Focus is held by the
 * window, so the focus calls go through responderWindow() and change nothing when there is none.
 */
#include "ui/Responder.hpp"

#include "ui/View.hpp"
#include "ui/Window.hpp"

namespace ui {

gfx::Point Touch::location(const View* in) const { return in ? in->convertFromWindow(windowLocation) : windowLocation; }
gfx::Point Touch::previousLocation(const View* in) const {
    return in ? in->convertFromWindow(previousWindowLocation) : previousWindowLocation;
}

void Responder::touchesBegan(const Touches& touches, const Event& event) {
    if (auto next = nextResponder()) next->touchesBegan(touches, event);
}
void Responder::touchesMoved(const Touches& touches, const Event& event) {
    if (auto next = nextResponder()) next->touchesMoved(touches, event);
}
void Responder::touchesEnded(const Touches& touches, const Event& event) {
    if (auto next = nextResponder()) next->touchesEnded(touches, event);
}
void Responder::touchesCancelled(const Touches& touches, const Event& event) {
    if (auto next = nextResponder()) next->touchesCancelled(touches, event);
}

bool Responder::becomeFirstResponder() {
    if (!canBecomeFirstResponder()) return false;
    Window* window = responderWindow();
    if (!window) return false;
    return window->makeFirstResponder(shared_from_this());
}

// True also when this responder has no focus to give up; canResignFirstResponder() is asked only
// of the one that holds it.
bool Responder::resignFirstResponder() {
    Window* window = responderWindow();
    if (!window || window->firstResponder().get() != this) return true;
    if (!canResignFirstResponder()) return false;
    // Cleared before the hook, so didResignFirstResponder() and the accessory update run with the
    // focus already gone.
    window->firstResponder_.reset();
    didResignFirstResponder();
    window->updateInputAccessory();
    return true;
}

bool Responder::isFirstResponder() const {
    Window* window = responderWindow();
    return window && window->firstResponder().get() == this;
}

void Responder::reloadInputViews() {
    if (Window* window = responderWindow()) window->updateInputAccessory();
}

bool Responder::insertText(const std::string&) { return false; }
bool Responder::keyPressed(KeyCode) { return false; }

}  // namespace ui
