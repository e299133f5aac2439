/*
 * Translates between the named base URLs and their configured values. Both directions go through
 * toString, so the two cannot disagree about a value.
 */
#include "Pictora/ImageProcess/URLs.hpp"

namespace Pictora {

std::string toString(URLs url, const ImageProcessConfig& config) {
    switch (url) {
    case URLs::pictoraApi:
    case URLs::imageUploadApi:
    case URLs::imageUploadDevApi:
        return config.restBaseURL;
    case URLs::cloudApi:
    case URLs::devCloudApi:
        return config.contentHost;
    case URLs::editApi:
        return config.catalogueBaseURL;
    case URLs::cartoonApi:
        return config.feedbackHost;
    case URLs::devSignedUrlApi:
    case URLs::prodSignedUrlApi:
        return config.uploadFunctionURL;
    case URLs::devStateApi:
    case URLs::prodStateApi:
        return config.statusFunctionURL;
    case URLs::deeplinkFilterUrlDevApi:
    case URLs::deeplinkFilterUrlApi:
        return config.deeplinkFilterURL();
    }
    // For a value outside the enumeration, such as one cast from an integer.
    return {};
}

std::optional<URLs> urlsFromString(std::string_view text, const ImageProcessConfig& config) {
    // An unconfigured value names nothing.
    if (text.empty())
        return std::nullopt;
    // The bound is the last enumerator; one added after it would not be searched.
    for (int i = 0; i <= static_cast<int>(URLs::deeplinkFilterUrlApi); ++i) {
        auto url = static_cast<URLs>(i);
        // Several cases share a value, so the first declared wins: the upload function URL gives
        // devSignedUrlApi, not prodSignedUrlApi.
        if (toString(url, config) == text)
            return url;
    }
    return std::nullopt;
}

} // namespace Pictora
