/*
 * Installs the functions that answer when photo or camera access is asked for, each putting up an
 * alert and passing the tapped button on as the answer. The photo prompt picks its alert by access
 * level and reports an authorization status, while the camera prompt reports a plain yes or no. In
 * both, the answer function sits in a shared holder that is emptied on first use, so the buttons
 * of one alert can produce at most one answer. The prompts must be installed before access is
 * asked for if they are to serve that request.
 */
#include "Pictora/Album/AlbumWiring.hpp"

#include "Pictora/Shell/ScreenCoordinator.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "photos/AccessSettings.hpp"
#include "photos/ImagePickerController.hpp"
#include "photos/PhotoLibrary.hpp"
#include "ui/AlertController.hpp"
#include "ui/PermissionPrompts.hpp"
#include "ui/Resources.hpp"

#include <memory>

namespace Pictora {

namespace {

// Answers once, whichever button (or none, when the alert cannot show).
template <class Answer> auto once(Answer answer) {
    // The holder is shared because each button's action keeps its own copy of the reply lambda.
    // Emptying the function through one copy has to be seen by the others.
    return std::make_shared<Answer>(std::move(answer));
}

} // namespace

void wirePhotoAccess() {
    photos::PhotoLibrary::setAuthorizationPrompt(
        [](photos::AccessLevel level, std::function<void(photos::AuthorizationStatus)> answer) {
            using photos::AuthorizationStatus;
            // Without a screen to ask over, the question stays open.
            auto root = QuorUtils::rootViewController();
            if (!root || !QuorUtils::topViewController(root)) {
                // FeedAlbumVC takes notDetermined as no decision: it logs no result, keeps its
                // permission view up and leaves the button able to ask again.
                answer(AuthorizationStatus::notDetermined);
                return;
            }
            // The move leaves the parameter unusable, so the early return above has to call it
            // before this point.
            auto pending = once(std::move(answer));
            auto reply = [pending](AuthorizationStatus status) {
                // The function is swapped out for null before it runs, so a second call, even one
                // made from inside the answer, finds nothing to call.
                if (*pending)
                    std::exchange(*pending, nullptr)(status);
            };
            std::shared_ptr<ui::AlertController> alert;
            // Adding a finished photo is a yes or no question, so this branch can end in denied or
            // authorized. The other branch also offers a selection of photos, reported as limited.
            if (level == photos::AccessLevel::addOnly) {
                alert = ui::AlertController::make(ui::localized("\"Pictora\" Would Like to Add to Your Photos"),
                                                  ui::localized("The finished photo is saved to your photo library."),
                                                  ui::AlertControllerStyle::alert);
                alert->addAction(ui::AlertAction::make(ui::localized("Don't Allow"), ui::AlertActionStyle::cancel,
                                                       [reply](ui::AlertAction&) { reply(AuthorizationStatus::denied); }));
                alert->addAction(ui::AlertAction::make(ui::localized("Allow"), ui::AlertActionStyle::defaultStyle,
                                                       [reply](ui::AlertAction&) { reply(AuthorizationStatus::authorized); }));
            } else {
                alert = ui::AlertController::make(ui::localized("\"Pictora\" Would Like to Access Your Photos"),
                                                  std::nullopt, ui::AlertControllerStyle::alert);
                alert->addAction(ui::AlertAction::make(ui::localized("Select Photos..."), ui::AlertActionStyle::defaultStyle,
                                                       [reply](ui::AlertAction&) { reply(AuthorizationStatus::limited); }));
                alert->addAction(ui::AlertAction::make(ui::localized("Allow Access to All Photos"),
                                                       ui::AlertActionStyle::defaultStyle,
                                                       [reply](ui::AlertAction&) { reply(AuthorizationStatus::authorized); }));
                alert->addAction(ui::AlertAction::make(ui::localized("Don't Allow"), ui::AlertActionStyle::cancel,
                                                       [reply](ui::AlertAction&) { reply(AuthorizationStatus::denied); }));
            }
            presentOnTopViewController(alert, true);
        });
    ui::setPermissionPrompt(ui::PermissionKind::camera, [](ui::PermissionKind, std::function<void(bool)> answer) {
        auto pending = once(std::move(answer));
        // Same one-time reply as for photos, with a bool: "Don't Allow" gives false and "OK" gives
        // true.
        auto reply = [pending](bool granted) {
            if (*pending)
                std::exchange(*pending, nullptr)(granted);
        };
        auto alert = ui::AlertController::make(ui::localized("\"Pictora\" Would Like to Access the Camera"),
                                               std::nullopt, ui::AlertControllerStyle::alert);
        alert->addAction(ui::AlertAction::make(ui::localized("Don't Allow"), ui::AlertActionStyle::cancel,
                                               [reply](ui::AlertAction&) { reply(false); }));
        alert->addAction(ui::AlertAction::make(ui::localized("OK"), ui::AlertActionStyle::defaultStyle,
                                               [reply](ui::AlertAction&) { reply(true); }));
        presentOnTopViewController(alert, true);
    });
    photos::installLimitedLibraryPicker();
    photos::addPhotosToApplicationSettings();
}

} // namespace Pictora
