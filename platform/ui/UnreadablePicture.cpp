/*
 * Turns a picture that failed to open into a localized reason and shows it. Reasons are tried from
 * the most specific: nothing readable, too many pixels, then a general decoding failure. The alert
 * takes the chosen text and falls back to standard error when it cannot be presented.
 */
#include "ui/UnreadablePicture.hpp"

#include "gfx/Codec.hpp"
#include "ui/AlertController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace ui {

std::string tooManyPixelsReason(long long width, long long height) {
    // Adding half a million before dividing rounds to the nearest megapixel: 7500 x 7400 is
    // 55,500,000 pixels and reads as 56.
    return localizedFormat("It has %@ megapixels; photos of up to %@ megapixels can be opened.",
                           std::to_string((width * height + 500'000) / 1'000'000),
                           std::to_string(gfx::kMaxImagePixels >> 20));
}

std::string unreadablePictureReason(const core::Data& bytes) {
    if (bytes.empty())
        return localized("The file could not be read.");
    auto info = gfx::readImageInfo(bytes);
    // Widened before multiplying, since 50000 x 50000 would overflow a 32-bit int.
    if (info && static_cast<long long>(info->width) * info->height > gfx::kMaxImagePixels)
        return tooManyPixelsReason(info->width, info->height);
    return localized("It could not be decoded: the file may be damaged, or of a kind that cannot be read.");
}

std::string unreadableFileReason(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    core::Data bytes{std::istreambuf_iterator<char>(in), {}};
    // The iterators read the stream's buffer directly and do not set its end-of-file flag, so this
    // catches a file that failed to open, not one read to its end.
    if (!in)
        return localized("The file could not be read.");
    return unreadablePictureReason(bytes);
}

void presentUnreadablePictureAlert(const std::shared_ptr<ViewController>& presenter, const std::string& reason,
                                 std::function<void()> dismissed) {
    auto alert = AlertController::make(localized("This photo can't be opened"), reason);
    alert->addAction(AlertAction::make(localized("OK"), AlertActionStyle::defaultStyle, [dismissed](AlertAction&) {
        if (dismissed)
            dismissed();
    }));
    if (!presenter || !present(presenter, alert, true))
        std::fprintf(stderr, "[ui] the photo cannot be opened: %s\n", reason.c_str());
}

} // namespace ui
