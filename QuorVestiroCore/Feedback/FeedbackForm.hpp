#pragma once
// What the feedback forms share: the delegate of their text view.

#include "ui/controls/TextView.hpp"

#include <memory>
#include <string>

namespace QuorVestiroCore {

// A text view's delegate that hands its questions to `form` while the form is
// there (and allows everything after): editing begins and ends, a change of
// text, and what was typed when the form wants to know.
template <class Form> std::shared_ptr<ui::TextViewDelegate> formTextDelegate(std::weak_ptr<Form> form) {
    auto delegate = std::make_shared<ui::TextViewDelegate>();
    delegate->shouldBeginEditing = [form](ui::TextView& v) {
        auto self = form.lock();
        return self ? self->textViewShouldBeginEditing(v) : true;
    };
    delegate->shouldEndEditing = [form](ui::TextView& v) {
        auto self = form.lock();
        return self ? self->textViewShouldEndEditing(v) : true;
    };
    delegate->shouldChangeText = [form](ui::TextView& v, ui::TextRange, const std::string& replacement) {
        auto self = form.lock();
        return self ? self->textViewShouldChangeText(v, replacement) : true;
    };
    if constexpr (requires(Form& f, ui::TextView& v) { f.textViewDidChange(v); })
        delegate->didChange = [form](ui::TextView& v) {
            if (auto self = form.lock())
                self->textViewDidChange(v);
        };
    return delegate;
}

} // namespace QuorVestiroCore
