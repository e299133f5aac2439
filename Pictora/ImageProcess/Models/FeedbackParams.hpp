#pragma once

#include "core/Json.hpp"

#include <optional>
#include <string>

namespace Pictora {

// The feedback form's facts as the feedback endpoint takes them. Absent
// optional members are left out, not written as null.
struct FeedbackParams {
    std::optional<std::string> appVersion;
    std::optional<std::string> package;
    std::string device;
    std::optional<std::string> language;
    std::string osVersion;
    std::string platform;
    // Written under "timestamp", all lower case (the form's own body says "timeStamp").
    std::string timestamp;
    std::string feedback;

    void encode(core::JsonWriter& w) const;
    // Nothing reads the record back; the coder wants both directions.
    static core::Decoded<FeedbackParams> decode(const core::JsonReader& r);
};

} // namespace Pictora
