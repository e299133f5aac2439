#pragma once

namespace Pictora {

// The application's answers to the platform's access questions: the photo
// library's and the camera's prompts as alerts over the top screen, and the
// limited-library selection screen.
void wirePhotoAccess();

} // namespace Pictora
