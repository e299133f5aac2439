#pragma once

#include "core/Json.hpp"

#include <functional>
#include <optional>
#include <string>

namespace QuorVestiroCore {

// One feedback message with the device and application it comes from. The
// keys are the endpoint's, "paltform" included.
struct FeedbackParams {
    std::string paltform = "ios";
    std::string device;
    std::optional<std::string> appVersion;
    std::string osVersion;
    std::optional<std::string> language;
    std::optional<std::string> package;
    std::optional<std::string> timeStamp;
    std::optional<std::string> text;

    // The device and application fields from the running application.
    static FeedbackParams make(std::optional<std::string> timeStamp, std::optional<std::string> text);

    bool operator==(const FeedbackParams&) const = default;
    static core::Decoded<FeedbackParams> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

// Posts a feedback message to the feedback host's "/feedback".
class FeedbackAPI {
public:
    FeedbackAPI() = default;
    virtual ~FeedbackAPI() = default;

    static constexpr const char* kMailSubject = "Vestiro iOS FEEDBACK";

    // The completion runs once, on the network's queue: true only for an
    // answer with status 200.
    virtual void send(const core::Json& parameters, std::function<void(bool)> completion);
};

} // namespace QuorVestiroCore
