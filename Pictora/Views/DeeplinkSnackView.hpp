#pragma once

#include "Pictora/Views/RemoteImageView.hpp"
#include "ui/View.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/Label.hpp"

#include <functional>
#include <memory>

namespace Pictora {

// The card the album and the editor show for a link whose face filter is
// made for one gender: the filter's icon and a sentence naming the filter and
// the gender, with an OK button. It fills itself once from the deeplink
// router's pending link; showing, hiding and the button's action belong to
// the screen that owns it. Main thread.
class DeeplinkSnackView : public ui::View {
public:
    DeeplinkSnackView() = default;
    explicit DeeplinkSnackView(const gfx::Rect& frame) : ui::View(frame) {}
    std::string className() const override { return "DeeplinkSnackView"; }

    // Made and loaded, as a screen's scene places it.
    static std::shared_ptr<DeeplinkSnackView> loaded(const gfx::Rect& frame = {});

    std::shared_ptr<ui::View> contentView;
    std::shared_ptr<RemoteImageView> filterIconImageView;
    std::shared_ptr<ui::Label> descriptionLabel;
    // No action of its own: the owner adds one.
    std::shared_ptr<ui::Button> okButton;
    bool didViewsLoad = false;

    // Builds the card's content and fills the view with it.
    void awakeFromNib();
    // Fills the icon and the sentence when a single-gender link's filter is
    // known and the card is not yet filled, then runs `completion`. While that
    // filter is still downloading nothing is filled and `completion` does not
    // run, so the owner keeps the card hidden.
    void configure(std::function<void()> completion = nullptr);

    void layoutSubviews() override;
};

} // namespace Pictora
