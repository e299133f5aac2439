#pragma once

#include "photos/Types.hpp"

namespace photos {

// Read-write access as the person sets it on the application's settings page:
// all (authorized), the limited selection (limited) or nothing (denied);
// adding is allowed with any read access. The shared library's observers
// hear of what the application may now see.
void changeAuthorization(AuthorizationStatus readWrite);

// The photos on the application's settings page: "None", "Selected Photos"
// (the limited library picker follows when installed) and "All Photos".
void addPhotosToApplicationSettings();

} // namespace photos
