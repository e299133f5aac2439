#pragma once

#include "core/URL.hpp"
#include "ui/ViewController.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ui {
class ImageView;
class Label;
class LayoutConstraint;
class StackView;
class VisualEffectView;
} // namespace ui

namespace Pictora {

class BaseButton;

// Asks for a review in the store: "Write a Review" opens the store's
// write-review page and leaves the dialog up; "Not Now" closes it and then
// lets the presenter go on.
class ReviewDialogVC : public ui::ViewController {
public:
    std::string className() const override { return "ReviewDialogVC"; }

    std::weak_ptr<ui::Label> lblTitle;
    std::weak_ptr<ui::Label> lblMessage;
    std::weak_ptr<ui::StackView> stackButtons;
    std::weak_ptr<ui::VisualEffectView> containerView;
    std::weak_ptr<ui::ImageView> imageView;
    std::weak_ptr<ui::LayoutConstraint> imageViewHeightContraint;
    std::weak_ptr<ui::View> backgroundView;
    std::weak_ptr<ui::View> contentBackgroundView;
    std::function<void()> dismissHandler;

    enum class ButtonStyle { filled, clear };

    void loadView() override;
    void viewWillAppear(bool animated) override;

    void didTapActionButton();
    void didTapNotNowButton();
    void tapGestureHandler() {}

    // "https://<store web host>/app/id<store id>?action=write-review".
    static std::optional<core::URL> writeReviewURL();

private:
    std::shared_ptr<BaseButton> makeButton(const std::string& title, void (ReviewDialogVC::*action)(), ButtonStyle style);
    std::shared_ptr<ui::LayoutConstraint> heldConstraint_;
    bool buttonsAdded_ = false;
};

} // namespace Pictora
