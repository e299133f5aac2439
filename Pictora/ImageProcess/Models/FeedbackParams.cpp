/*
 * Turns the feedback record into JSON members and back under the same eight keys, which both
 * functions must keep in step. QuorvaneAPI::feedback passes the record through
 * QuorUtils::asDictionary and then sends it as a form body, not as JSON text.
 */
#include "Pictora/ImageProcess/Models/FeedbackParams.hpp"

namespace Pictora {

void FeedbackParams::encode(core::JsonWriter& w) const {
    w.write("appVersion", appVersion);
    w.write("package", package);
    w.write("device", device);
    w.write("language", language);
    w.write("osVersion", osVersion);
    w.write("platform", platform);
    w.write("timestamp", timestamp);
    w.write("feedback", feedback);
}

core::Decoded<FeedbackParams> FeedbackParams::decode(const core::JsonReader& r) {
    FeedbackParams v;
    r.read("appVersion", v.appVersion);
    r.read("package", v.package);
    r.read("device", v.device);
    r.read("language", v.language);
    r.read("osVersion", v.osVersion);
    r.read("platform", v.platform);
    r.read("timestamp", v.timestamp);
    r.read("feedback", v.feedback);
    return r.result(std::move(v));
}

} // namespace Pictora
