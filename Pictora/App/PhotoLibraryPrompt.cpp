/*
 * Gives the photo library the function that asks the user for access, so the wording and the
 * screen the question appears on are decided here, and the outcome goes back through a callback.
 */
#include "Pictora/App/PhotoLibraryPrompt.hpp"

#include "QuorUtils/UI/UIKitExtensions.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "core/FileLocations.hpp"
#include "photos/PhotoLibrary.hpp"
#include "ui/AlertController.hpp"
#include "ui/Presentation.hpp"

namespace Pictora {

void installPhotoLibraryPrompt() {
    using photos::AuthorizationStatus;
    photos::PhotoLibrary::setAuthorizationPrompt(
        [](photos::AccessLevel level, std::function<void(AuthorizationStatus)> answer) {
            auto root = QuorUtils::rootViewController();
            auto top = root ? QuorUtils::topViewController(root) : nullptr;
            // The callback is answered even with no screen to ask on, so that whoever asked is not
            // left waiting.
            if (!top) {
                answer(AuthorizationStatus::notDetermined);
                return;
            }
            const auto name = "\u201c" + core::applicationName() + "\u201d";
            // The level picks the title, the explanation and the label of the agreeing button;
            // agreeing reports the same status, authorized, for both levels.
            const bool addOnly = level == photos::AccessLevel::addOnly;
            auto alert = ui::AlertController::make(
                addOnly ? name + " Would Like to Add to Your Photos" : name + " Would Like to Access Your Photos",
                addOnly ? "The finished photo is saved to your photo library."
                        : "Your photos are shown so you can pick one to edit.");
            // Each button holds its own copy of the callback, because this function has returned
            // by the time the user taps.
            alert->addAction(ui::AlertAction::make("Don\u2019t Allow", ui::AlertActionStyle::cancel,
                                                   [answer](ui::AlertAction&) { answer(AuthorizationStatus::denied); }));
            alert->addAction(ui::AlertAction::make(addOnly ? "Allow" : "Allow Access to All Photos",
                                                   ui::AlertActionStyle::defaultStyle,
                                                   [answer](ui::AlertAction&) { answer(AuthorizationStatus::authorized); }));
            ui::present(top, alert, true);
        });
}

} // namespace Pictora
