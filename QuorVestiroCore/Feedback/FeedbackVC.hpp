#pragma once

#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"
#include "QuorVestiroCore/Feedback/FeedbackParams.hpp"

#include "gfx/Color.hpp"

#include <memory>
#include <optional>
#include <string>

namespace ui {
class Label;
class TextView;
class View;
} // namespace ui

namespace QuorVestiroCore {

class VestiroQuorButton;

// What the feedback form is opened for.
class FeedbackVMData : public ViewModelData {
public:
    explicit FeedbackVMData(std::optional<std::string> aiModelId = std::nullopt) : aiModelId(std::move(aiModelId)) {}
    std::optional<std::string> aiModelId;
};

enum class FeedbackViewState { feedbackSent, feedbackError };

class FeedbackViewModel : public VestiroBaseVM {
public:
    FeedbackViewModel();

    const std::shared_ptr<FeedbackAPI> feedbackApi;
    std::optional<std::string> aiModelId;

    // Sends the message; its outcome is published later as the state, on
    // the main queue. Returns at once.
    virtual void sendFeedback(const std::string& text);

    // Replaces the sender of every view model made afterwards (tests).
    static void setAPIMaker(std::function<std::shared_ptr<FeedbackAPI>()> maker);
};

// The AI features' feedback form: free text with a tail of the current AI
// work's identifiers, sent to the feedback endpoint. A sent message shows the
// thanks and closes the form; a failed one keeps the form and its text.
class FeedbackVC : public VestiroBaseVC<FeedbackViewModel> {
public:
    FeedbackVC();
    std::string className() const override { return "FeedbackVC"; }

    std::weak_ptr<ui::Label> lblTitle;
    std::weak_ptr<VestiroQuorButton> btnClose;
    std::weak_ptr<ui::View> viewFeedback;
    std::weak_ptr<ui::Label> lblFeedbackDescription;
    std::weak_ptr<ui::View> viewTextContainer;
    std::weak_ptr<ui::TextView> textView;
    std::weak_ptr<VestiroQuorButton> btnSend;
    std::weak_ptr<ui::View> viewResult;
    std::weak_ptr<ui::Label> lblResultMessage;
    // Shown after a failed send.
    std::weak_ptr<ui::Label> lblSendError;

    const std::optional<gfx::DynamicColor> btnUnselectedBgColor;
    const std::optional<gfx::DynamicColor> btnSelectedBgColor;
    const std::optional<gfx::DynamicColor> btnUnselectedTextColor;
    const gfx::DynamicColor btnSelectedTextColor;

    virtual void setupUI();
    virtual void showResult();
    virtual void btnSendTapped();
    virtual void btnCloseTapped();
    virtual bool textViewShouldBeginEditing(ui::TextView& view);
    virtual bool textViewShouldEndEditing(ui::TextView& view);
    virtual bool textViewShouldChangeText(ui::TextView& view, const std::string& replacement);
    virtual void textViewDidChange(ui::TextView& view);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void touchesBegan(const ui::Touches& touches, const ui::Event& event) override;
    void onStateChanged(const ViewState& state) override;

    bool isSending() const { return sending_; }

    // The rules of the form, on their own.
    // Whether typing `replacement` into a text view holding `current` is taken.
    static bool acceptsChange(const std::string& current, const std::string& replacement);
    // Characters that count towards the five a message needs.
    static std::size_t countedCharacters(const std::string& text);
    // The text with the identifiers of the current AI work after it.
    static std::string composeMessage(const std::string& text, const std::optional<std::string>& userId,
                                      const std::optional<std::string>& pCorrelationId,
                                      const std::optional<std::string>& vCorrelationId,
                                      const std::optional<std::string>& aiModelId);

    static constexpr std::size_t kMinimumCharacters = 5;

private:
    gfx::DynamicColor placeholderColor() const;
    void showSendError();
    bool sending_ = false;
};

// The storyboard "Feedback" with its scene "FeedbackVC".
void registerFeedbackStoryboard();

} // namespace QuorVestiroCore
