#pragma once

#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"

#include "ui/Resources.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace QuorVestiroCore {

// The warnings of the AI flows; each raw value is the case name.
enum class QuorWarning : int {
    forceUpdate,
    discardEdit,
    somethingWrong,
    noInternet,
    galleryNotAllowed,
    settingsNotification,
    errorAIEffect,
    noInternetAIEffect,
    aiEffectUseLimit,
    aiAvatarDailyLimit,
    vpnError,
    restrictionError,
    noFace,
    faceTooFar,
    cameraNotAllowed,
    promptViolation,
    faceswapCreating,
    historyDiscard,
    historyDelete,
    invalidAuth,
};

std::string_view rawValue(QuorWarning warning);
// Exact, case-sensitive match of a raw value.
std::optional<QuorWarning> quorWarningFromRawValue(std::string_view raw);

// What the warning shows. Texts are looked up in the core's table (a missing
// entry shows its key); icons come from the application's main bundle.
std::optional<ui::Image> image(QuorWarning warning);
std::optional<std::string> title(QuorWarning warning);
std::string text(QuorWarning warning);
std::string btn1Title(QuorWarning warning);
// Nothing for a one-button warning.
std::optional<std::string> btn2Title(QuorWarning warning);
// The icon's name, when the warning has one.
std::optional<std::string> iconName(QuorWarning warning);

// What a warning screen shows.
class QuorWarningModelData : public ViewModelData {
public:
    QuorWarningModelData(std::optional<std::string> warningId, std::optional<ui::Image> image,
                         std::optional<std::string> title, std::optional<std::string> text,
                         std::optional<std::string> btn1Title, std::optional<std::string> btn2Title)
        : warningId(std::move(warningId)), image(std::move(image)), title(std::move(title)), text(std::move(text)),
          btn1Title(std::move(btn1Title)), btn2Title(std::move(btn2Title)) {}

    // The standard model of a warning: its raw value and its five presentation values.
    static std::shared_ptr<QuorWarningModelData> standard(QuorWarning warning);

    std::optional<std::string> warningId;
    std::optional<ui::Image> image;
    std::optional<std::string> title;
    std::optional<std::string> text;
    std::optional<std::string> btn1Title;
    std::optional<std::string> btn2Title;
};

// Hears which button of a warning was tapped, with the model's warning id.
class QuorWarningDelegate {
public:
    virtual ~QuorWarningDelegate() = default;
    virtual void firstButtonClicked(const std::optional<std::string>& warningId) = 0;
    // The second button's callback is optional: a delegate that takes it
    // answers true here.
    virtual bool implementsSecondButtonClicked() const { return false; }
    virtual void secondButtonClicked(const std::optional<std::string>& warningId) { (void)warningId; }
};

// Told when the forced-update screen's button is tapped.
class ForceUpdateDelegate {
public:
    virtual ~ForceUpdateDelegate() = default;
    virtual void forceUpdateRequested() = 0;
};

} // namespace QuorVestiroCore
