/*
 * Builds the record that accompanies a feedback message, converts it to and from JSON, and posts
 * feedback to the service. The record mixes facts read from the device and main bundle with the
 * caller's time stamp and text. Sending takes ready JSON, so it does not depend on the record
 * type, and reports one yes or no.
 */
#include "QuorVestiroCore/Feedback/FeedbackParams.hpp"

#include "QuorVestiroCore/Service/AIServiceHosts.hpp"

#include "QuorUtils/Environment/Environment.hpp"
#include "core/Bundle.hpp"
#include "core/Locale.hpp"
#include "net/URLSession.hpp"

namespace QuorVestiroCore {

// A version that is missing from the bundle or is not a string leaves appVersion at its default,
// and paltform is not set here at all.
FeedbackParams FeedbackParams::make(std::optional<std::string> timeStamp, std::optional<std::string> text) {
    FeedbackParams p;
    p.device = QuorUtils::UIDevice::modelName();
    auto main = core::Bundle::main();
    if (auto version = main.infoValue("CFBundleShortVersionString"); version && version->is_string())
        p.appVersion = version->get<std::string>();
    p.osVersion = QuorUtils::Environment::osVersion();
    p.language = core::Locale::current().languageCode();
    p.package = main.identifier();
    p.timeStamp = std::move(timeStamp);
    p.text = std::move(text);
    return p;
}

core::Decoded<FeedbackParams> FeedbackParams::decode(const core::JsonReader& r) {
    FeedbackParams p;
    // The keys must match those in encode letter for letter, "paltform" included, or a record
    // written by one would not be read back by the other.
    r.read("paltform", p.paltform);
    r.read("device", p.device);
    r.read("appVersion", p.appVersion);
    r.read("osVersion", p.osVersion);
    r.read("language", p.language);
    r.read("package", p.package);
    r.read("timeStamp", p.timeStamp);
    r.read("text", p.text);
    return r.result(std::move(p));
}

void FeedbackParams::encode(core::JsonWriter& w) const {
    w.write("paltform", paltform);
    w.write("device", device);
    w.write("appVersion", appVersion);
    w.write("osVersion", osVersion);
    w.write("language", language);
    w.write("package", package);
    w.write("timeStamp", timeStamp);
    w.write("text", text);
}

void FeedbackAPI::send(const core::Json& parameters, std::function<void(bool)> completion) {
    auto host = AIServiceHosts::current().feedbackURL;
    // Strips every trailing slash so that joining yields exactly one: a base ending in "//" still
    // gives "/feedback" after the host part.
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    net::URLRequest request(core::URL::parse(host + "/feedback"), net::CachePolicy::useProtocolCachePolicy, 60);
    request.httpMethod = "POST";
    request.setValue("application/json", "Content-Type");
    request.setValue("application/json", "Accept");
    request.setValue(kMailSubject, "x-mail-subject");
    // Anything but a JSON object, such as an array or null, is posted without a body.
    if (parameters.is_object())
        request.httpBody = core::dataFromString(parameters.dump(2));
    // A host text that does not parse leaves the request without a URL; the completion then runs
    // with false before send returns, on the caller's thread.
    if (!request.url) {
        if (completion)
            completion(false);
        return;
    }
    net::URLSession::shared().data(std::move(request), [completion = std::move(completion)](auto result) {
        // Only status 200 is success; a transport error, or another success code such as 204, is
        // reported as false. The completion runs wherever the session calls back, with no hop to
        // the main queue here.
        const bool ok = result.has_value() && result->response.statusCode == 200;
        if (completion)
            completion(ok);
    });
}

} // namespace QuorVestiroCore
