#pragma once

#include "Pictora/Shell/Base/BaseVC.hpp"
#include "core/Json.hpp"

#include <functional>
#include <memory>
#include <string>

namespace ui {
class Label;
class LayoutConstraint;
class TextView;
class View;
} // namespace ui

namespace Pictora {

class BaseButton;

// Posts one feedback body to the feedback host's "/feedback".
class FeedbackAPI {
public:
    virtual ~FeedbackAPI() = default;
    // `completion` runs once, on the network's queue: true only for status 200.
    virtual void send(const core::Json& body, std::function<void(bool)> completion);
};

class FeedbackViewModel : public BaseViewModel {};

// The main module's feedback form (storyboard "Main", scene "FeedbackVC"):
// free text sent with facts about the device and installation. A failed send
// says so and keeps the text; a tap on send while one runs is ignored.
class FeedbackVC : public BaseVC<FeedbackViewModel> {
public:
    std::string className() const override { return "FeedbackVC"; }

    std::weak_ptr<ui::View> lineView;
    std::weak_ptr<ui::Label> lblTitle;
    std::weak_ptr<BaseButton> btnClose;
    std::weak_ptr<ui::View> viewFeedback;
    std::weak_ptr<ui::Label> lblFeedbackDescription;
    std::weak_ptr<ui::TextView> textView;
    std::weak_ptr<ui::LayoutConstraint> textViewHeightConstraint;
    std::weak_ptr<BaseButton> btnSend;
    std::weak_ptr<ui::View> viewResult;
    std::weak_ptr<ui::Label> lblResultMessage;

    void loadView() override;
    void viewDidLoad() override;
    void touchesBegan(const ui::Touches& touches, const ui::Event& event) override;

    virtual void showResultAfterDelay();
    virtual void sendFeedback();
    void btnSendTapped() { sendFeedback(); }
    void btnCloseTapped();

    bool textViewShouldBeginEditing(ui::TextView& view);
    bool textViewShouldEndEditing(ui::TextView& view);
    bool textViewShouldChangeText(ui::TextView& view, const std::string& replacement);

    bool isSending() const { return sending_; }

    // The body the form posts, from the running installation.
    static core::Json makeBody(const std::string& feedback);
    // Whether a change whose replacement begins with a line break.
    static bool beginsWithLineBreak(const std::string& replacement);

    // Replaces the sender (tests); nothing restores the standard one.
    static void setAPI(std::shared_ptr<FeedbackAPI> api);

    static constexpr double kOfflineMessageSeconds = 1.5;
    static constexpr double kResultDelaySeconds = 2.0;
    static constexpr double kFailureMessageSeconds = 2.0;

private:
    void showResult();
    void sendFailed();
    bool sending_ = false;
    std::shared_ptr<ui::LayoutConstraint> heldConstraint_;
};

// The progress overlay of the main module's forms: a spinner or one line of
// text over the window of a view. One at a time per window; main thread.
class FormOverlay {
public:
    static void showActivity(const std::shared_ptr<ui::View>& over);
    static void showText(const std::shared_ptr<ui::View>& over, const std::string& text);
    static void hide(const std::shared_ptr<ui::View>& over);
    // Hides whatever overlay is shown then, after `seconds` on the main queue.
    static void hide(const std::shared_ptr<ui::View>& over, double seconds);
    // The text shown, empty for the spinner; nothing when none is shown.
    static std::optional<std::string> shown(const std::shared_ptr<ui::View>& over);

    static constexpr const char* kIdentifier = "formOverlay";
};

} // namespace Pictora
