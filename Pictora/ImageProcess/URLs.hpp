#pragma once

#include "Pictora/ImageProcess/ImageProcessConfig.hpp"
#include "core/Json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace Pictora {

// The system's base URLs. Every value is configuration, read from the
// image-process settings; one deployment serves a production host and its
// development twin, so each twin has its production case's value.
enum class URLs {
    pictoraApi,              // the product's own API host: the platform host
    cloudApi,                // the content-delivery host
    devCloudApi,
    editApi,                 // the second content-delivery host: the catalogue host
    cartoonApi,              // the feedback host ("/feedback" under it)
    imageUploadApi,          // the face-image upload API: the platform host
    imageUploadDevApi,
    devSignedUrlApi,         // the upload function URL
    prodSignedUrlApi,
    devStateApi,             // the status function URL
    prodStateApi,
    deeplinkFilterUrlDevApi, // the catalogue of one filter: append its id
    deeplinkFilterUrlApi,
};

std::string toString(URLs url, const ImageProcessConfig& config = ImageProcessConfig::current());
// The first case, in declaration order, whose value is exactly the text.
std::optional<URLs> urlsFromString(std::string_view text,
                                   const ImageProcessConfig& config = ImageProcessConfig::current());

// Relative paths of the image-process service.
enum class Endpoint { getFaces, feedback, detector, faceUpload };

} // namespace Pictora

template <> struct core::EnumStrings<Pictora::Endpoint> {
    static constexpr std::pair<Pictora::Endpoint, std::string_view> cases[] = {
        {Pictora::Endpoint::getFaces, "v3/"},
        {Pictora::Endpoint::feedback, "/feedback"},
        {Pictora::Endpoint::detector, "/campaigns/ios/default.zip"},
        {Pictora::Endpoint::faceUpload, "upload"},
    };
};
