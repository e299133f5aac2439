#pragma once

#include <string>

namespace media {

struct MediaError {
    enum class Code {
        fileNotFound,
        unreadable, // not a media file, or one the decoders cannot handle
        noVideoTrack,
        invalidArgument,
        encoderUnavailable,
        writeFailed,
        decodeFailed,
        notAuthorized,
        noDevice,
        cancelled,
    };
    Code code = Code::unreadable;
    std::string message;
};

} // namespace media
