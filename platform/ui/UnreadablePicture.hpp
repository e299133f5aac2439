#pragma once
// Why a picture cannot be opened, in the one set of words every program of
// the system says it with (the photo pickers, the album, the share
// extension), and the alert that says it.

#include "core/Data.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace ui {

class ViewController;

// For bytes that gave no picture: nothing in them, more pixels than a
// picture may have to be opened, or a kind or state that does not decode.
std::string unreadablePictureReason(const core::Data& bytes);
// The same for a regular file, read whole; one that cannot be read says so.
std::string unreadableFileReason(const std::filesystem::path& file);
// "It has 56 megapixels; photos of up to 50 megapixels can be opened."
std::string tooManyPixelsReason(long long width, long long height);
// Says over `presenter` that the photo cannot be opened, and why; `dismissed`
// runs once the person has read it.
void presentUnreadablePictureAlert(const std::shared_ptr<ViewController>& presenter, const std::string& reason,
                                 std::function<void()> dismissed = nullptr);

} // namespace ui
