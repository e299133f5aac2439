/*
 * Turns a warning into what its dialog shows: an icon, a title, a text and one or two button
 * captions, along with a raw name that can be turned back into the warning. Everything starts from
 * one constant table, read by position through entry(). The accessors then decide whether a string
 * goes through coreLocalized, also through withProductTitle, or is returned as it stands.
 * QuorWarningModelData::standard gathers the results into one shared object.
 */
#include "QuorVestiroCore/Warning/QuorWarning.hpp"

#include "QuorVestiroCore/Base/ProductTitle.hpp"
#include "QuorVestiroCore/Core/CoreResources.hpp"

#include <array>

namespace QuorVestiroCore {

namespace {

using W = QuorWarning;

// A null pointer marks an absent part. Icon, title and btn2 may be null; text and btn1 are filled
// in every row, and their accessors rely on that without checking.
struct Entry {
    W warning;
    std::string_view raw;
    const char* icon;
    const char* title;
    const char* text;
    const char* btn1;
    const char* btn2;
};

// Keys of the core's table, as the warnings have always used them.
constexpr std::array<Entry, 20> kCatalogue = {{
    {W::forceUpdate, "forceUpdate", "vestiro_forceUpdateIcon", "forceUpdate.Title", "forceUpdate.Description",
     "forceUpdate.Btn.Title", nullptr},
    {W::discardEdit, "discardEdit", nullptr, "Are you sure?", "If you leave now, all of your amazing edits will be lost.",
     "Discard Creations", "Keep Editing"},
    {W::somethingWrong, "somethingWrong", nullptr, "Creation Failed", "Something went wrong when creating your artwork.",
     "Try Again", "Cancel"},
    {W::noInternet, "noInternet", nullptr, "You are Offline", "NoInternet.Discription", "Try Again", "Cancel"},
    {W::galleryNotAllowed, "galleryNotAllowed", nullptr, "Vestiro needs to add to your photos",
     "Allow access to photos for a better experience", "Go to Settings", "Not Now"},
    {W::settingsNotification, "settingsNotification", nullptr, "Notification Permission",
     "Allow notifications for a better experience", "Go to Settings", "Not Now"},
    {W::errorAIEffect, "errorAIEffect", nullptr, "Creation Failed", "Something went wrong when creating your artwork.",
     "Try Again", "Cancel"},
    {W::noInternetAIEffect, "noInternetAIEffect", nullptr, "You are Offline", "NoInternet.Discription", "Try Again",
     "Cancel"},
    {W::aiEffectUseLimit, "aiEffectUseLimit", "vestiro_aiAvatarDailyLimit", "Daily Limit Reached",
     "aiAvatar.daily.limit.usage", "Ok, Got it", nullptr},
    {W::aiAvatarDailyLimit, "aiAvatarDailyLimit", "vestiro_aiAvatarDailyLimit", "Daily Limit Reached",
     "aiAvatar.daily.limit.usage", "Ok, Got it", nullptr},
    {W::vpnError, "vpnError", "vestiro_vpnIcon", "VPN Detected", "VPN Description", "Try Again", nullptr},
    {W::restrictionError, "restrictionError", "vestiro_restrictionIcon", "Regional Restriction",
     "Restriction Description", "Ok, Got it", nullptr},
    {W::noFace, "noFace", "vestiro_faceTooFarErrorIcon", "Opps!", "There are no faces in the photo!", "Select Again",
     nullptr},
    {W::faceTooFar, "faceTooFar", "vestiro_faceTooFarErrorIcon", "Opps!", "Faces in the photo are too far away!",
     "Select Again", nullptr},
    {W::cameraNotAllowed, "cameraNotAllowed", nullptr, "Enable Camera", "Camera denied", "Open App Settings", "Cancel"},
    {W::promptViolation, "promptViolation", nullptr, nullptr,
     "Some of the keywords you've used appear to violate our Community Guidelines & NSFW Policy.", "I understand",
     nullptr},
    {W::faceswapCreating, "faceswapCreating", nullptr, "Creating.warning.title", "Creating.warning.text",
     "Creating.warning.btn", nullptr},
    {W::historyDiscard, "historyDiscard", nullptr, "Are you sure?", "After it is discarded, it can not be restored.",
     "Discard Creation", "Cancel"},
    {W::historyDelete, "historyDelete", nullptr, "Are you sure?", "After it is deleted, it can not be restored.",
     "Delete", "Cancel"},
    {W::invalidAuth, "invalidAuth", "vestiro_invalidAuthIcon", "warning.invalidAuth.title",
     "warning.invalidAuth.description", "Go to Settings", "Cancel"},
}};

// The warning's numeric value is the row index, so the rows must follow the enumerators' order,
// with values from 0 to 19. The third row, somethingWrong, answers for value 2. The row's own
// warning field is not compared here, so a new enumerator needs its row at the matching place.
const Entry& entry(W warning) { return kCatalogue[static_cast<std::size_t>(warning)]; }

} // namespace

std::string_view rawValue(QuorWarning warning) { return entry(warning).raw; }

// Compares whole names with case, so "noFace" gives W::noFace while "noface" gives nothing. The
// answer comes from the row's warning field, not from its position.
std::optional<QuorWarning> quorWarningFromRawValue(std::string_view raw) {
    for (const auto& e : kCatalogue)
        if (e.raw == raw)
            return e.warning;
    return std::nullopt;
}

std::optional<std::string> iconName(QuorWarning warning) {
    // The null test must come first, since a std::string cannot be built from a null pointer.
    if (const char* icon = entry(warning).icon)
        return std::string(icon);
    return std::nullopt;
}

// A warning without an icon name has no image. Rows may share a name: noFace and faceTooFar both
// use "vestiro_faceTooFarErrorIcon", so an application image of that name replaces the icon of
// both.
std::optional<ui::Image> image(QuorWarning warning) {
    auto name = iconName(warning);
    if (!name)
        return std::nullopt;
    // The application's own images first; the core ships its icons as a fallback.
    if (auto found = ui::Image::named(*name))
        return found;
    return ui::Image::named(*name, coreResourceBundle());
}

std::optional<std::string> title(QuorWarning warning) {
    switch (warning) {
    case W::settingsNotification: return std::string(entry(warning).title);
    // The row's title is null, so this case has to be caught before the default, which would pass
    // the null on to coreLocalized.
    case W::promptViolation: return std::nullopt;
    // The lookup runs first, so withProductTitle works on the localized wording and not on the
    // key.
    case W::galleryNotAllowed: return withProductTitle(coreLocalized(entry(warning).title));
    default: return coreLocalized(entry(warning).title);
    }
}

std::string text(QuorWarning warning) {
    switch (warning) {
    // The row holds the finished sentence, not a key, and it is returned without a lookup; its
    // button is treated the same way in btn1Title.
    case W::promptViolation: return entry(warning).text;
    case W::forceUpdate:
    case W::restrictionError: return withProductTitle(coreLocalized(entry(warning).text));
    default: return coreLocalized(entry(warning).text);
    }
}

std::string btn1Title(QuorWarning warning) {
    if (warning == W::promptViolation)
        return entry(warning).btn1;
    return coreLocalized(entry(warning).btn1);
}

std::optional<std::string> btn2Title(QuorWarning warning) {
    // Nothing here means a dialog with one button: vpnError has only its "Try Again", while
    // noInternet also gets the localized "Cancel".
    if (const char* btn2 = entry(warning).btn2)
        return coreLocalized(btn2);
    return std::nullopt;
}

std::shared_ptr<QuorWarningModelData> QuorWarningModelData::standard(QuorWarning warning) {
    namespace q = ::QuorVestiroCore;
    // The q:: prefix picks the namespace's free functions even where the class has members of the
    // same names. Each call looks the strings up again and makes a new object.
    return std::make_shared<QuorWarningModelData>(std::string(rawValue(warning)), q::image(warning), q::title(warning),
                                                  q::text(warning), q::btn1Title(warning), q::btn2Title(warning));
}

} // namespace QuorVestiroCore
