#pragma once

namespace Pictora {

// The system's question before the application first reads or adds photos:
// an alert over the visible screen whose answer the photo library keeps.
// Without a visible screen the question stays open (not determined).
void installPhotoLibraryPrompt();

} // namespace Pictora
