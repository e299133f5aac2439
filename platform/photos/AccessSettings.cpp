#include "photos/AccessSettings.hpp"

#include "core/UserDefaults.hpp"
#include "photos/PhotoLibrary.hpp"
#include "ui/ApplicationSettings.hpp"
#include "ui/Resources.hpp"

namespace photos {

namespace {
// In the order of the page's rows.
constexpr AuthorizationStatus kChoices[] = {AuthorizationStatus::denied, AuthorizationStatus::limited,
                                            AuthorizationStatus::authorized};
} // namespace

void changeAuthorization(AuthorizationStatus readWrite) {
    const bool reads = readWrite == AuthorizationStatus::authorized || readWrite == AuthorizationStatus::limited;
    const auto addOnly = reads ? AuthorizationStatus::authorized : readWrite;
    // One write: a process killed between two would leave adding allowed after the person chose None.
    core::UserDefaults::standard().setValues(
        {{"photos.authorization.readWrite", core::PlistValue(static_cast<std::int64_t>(readWrite))},
         {"photos.authorization.addOnly", core::PlistValue(static_cast<std::int64_t>(addOnly))}});
    // The selection stated again has the library look at the folder again, so its observers hear of the change.
    auto& library = PhotoLibrary::shared();
    library.setLimitedSelection(library.limitedSelection());
}

void addPhotosToApplicationSettings() {
    ui::addApplicationSetting(
        {"photos",
         ui::localized("Photos"),
         {ui::localized("None"), ui::localized("Selected Photos"), ui::localized("All Photos")},
         []() -> std::optional<std::size_t> {
             auto& library = PhotoLibrary::shared();
             auto status = library.authorizationStatus(AccessLevel::readWrite);
             // Refused the question to add, never asked to read: no access at all.
             if (status == AuthorizationStatus::notDetermined &&
                 library.authorizationStatus(AccessLevel::addOnly) == AuthorizationStatus::denied)
                 status = AuthorizationStatus::denied;
             if (status == AuthorizationStatus::restricted)
                 status = AuthorizationStatus::denied;
             for (std::size_t i = 0; i < std::size(kChoices); ++i)
                 if (kChoices[i] == status)
                     return i;
             return std::nullopt;
         },
         [](std::size_t choice) {
             auto& library = PhotoLibrary::shared();
             const auto status = kChoices[choice < std::size(kChoices) ? choice : 0];
             changeAuthorization(status);
             if (status == AuthorizationStatus::limited)
                 library.presentLimitedLibraryPicker();
         }});
}

} // namespace photos
