/*
 * Builds the records a client fills in for image jobs and turns them into JSON fields. Default
 * member initialisers stamp each new record with the app's identifier and platform, and the
 * constructors take just the job's own values, so callers need not supply the app's. Decoding
 * starts from such a stamped record and reads the same keys that encode writes.
 */
#pragma once

// The requests of prompt-driven image jobs: apply, super-resolution and the
// state poll, and the upload-URL shaped record.

#include "QuorVestiroCore/Service/AIServiceHosts.hpp"
#include "core/Json.hpp"

#include <optional>
#include <string>

namespace QuorVestiroCore {

// The body of an effect apply and of a super-resolution request.
struct AIEffectApplyParams {
    AIEffectApplyParams() = default;
    // The arguments do not follow the order of the members: invoice_token comes second here but
    // after correlation_id below. As all eight have the same type, swapped arguments still
    // compile, so check the order at each call. In each initialiser the name outside the brackets
    // is the member and the one inside is the parameter. Members are set in declaration order,
    // which does no harm here because each takes from its own parameter alone. app_id and
    // app_platform are left out and keep their defaults.
    AIEffectApplyParams(std::optional<std::string> image_path, std::optional<std::string> invoice_token,
                        std::optional<std::string> correlation_id, std::optional<std::string> prompt,
                        std::optional<std::string> effect_id, std::optional<std::string> variant_id,
                        std::optional<std::string> skin_color, std::optional<std::string> operation_type)
        : image_path(std::move(image_path)), operation_type(std::move(operation_type)),
          correlation_id(std::move(correlation_id)), invoice_token(std::move(invoice_token)),
          prompt(std::move(prompt)), effect_id(std::move(effect_id)), variant_id(std::move(variant_id)),
          skin_color(std::move(skin_color)) {}

    std::optional<std::string> image_path;
    // Evaluated anew for each record made, by either constructor, and not once for the type.
    std::string app_id = appIdentifier();
    std::optional<std::string> operation_type;
    std::string app_platform = kAppPlatform;
    std::optional<std::string> correlation_id;
    std::optional<std::string> invoice_token;
    std::optional<std::string> prompt;
    std::optional<std::string> effect_id;
    std::optional<std::string> variant_id;
    std::optional<std::string> skin_color;

    static core::Decoded<AIEffectApplyParams> decode(const core::JsonReader& r) {
        // Starts with this app's app_id and app_platform already set; the reads below may replace
        // them with the document's values.
        AIEffectApplyParams p;
        r.read("image_path", p.image_path);
        r.read("app_id", p.app_id);
        r.read("operation_type", p.operation_type);
        r.read("app_platform", p.app_platform);
        r.read("correlation_id", p.correlation_id);
        r.read("invoice_token", p.invoice_token);
        r.read("prompt", p.prompt);
        r.read("effect_id", p.effect_id);
        r.read("variant_id", p.variant_id);
        r.read("skin_color", p.skin_color);
        return r.result(std::move(p));
    }
    void encode(core::JsonWriter& w) const {
        w.write("image_path", image_path);
        w.write("app_id", app_id);
        w.write("operation_type", operation_type);
        w.write("app_platform", app_platform);
        w.write("correlation_id", correlation_id);
        w.write("invoice_token", invoice_token);
        w.write("prompt", prompt);
        w.write("effect_id", effect_id);
        w.write("variant_id", variant_id);
        w.write("skin_color", skin_color);
    }

    // The stored path of a result picture: what follows the last ".net/" of
    // its URL, or the whole URL when there is none.
    static std::string imagePath(const std::string& resultURL) {
        // The search runs from the end, so with several ".net/" the last one decides where the
        // path starts. The 5 is the length of ".net/": a match at index 10 gives the text from
        // index 15 on. A URL that ends in ".net/" gives an empty path, since substr accepts a
        // start equal to the length.
        auto at = resultURL.rfind(".net/");
        return at == std::string::npos ? resultURL : resultURL.substr(at + 5);
    }
};

// The query of an effect or super-resolution state poll.
struct AIEffectStateFetchparams {
    AIEffectStateFetchparams() = default;
    // Here correlation_id comes first and operation_type last, unlike the members below. All three
    // are optional strings, so the compiler does not notice a mix-up.
    AIEffectStateFetchparams(std::optional<std::string> correlation_id, std::optional<std::string> image_id,
                             std::optional<std::string> operation_type)
        : operation_type(std::move(operation_type)), correlation_id(std::move(correlation_id)),
          image_id(std::move(image_id)) {}

    std::string app_id = appIdentifier();
    std::optional<std::string> operation_type;
    std::string app_platform = kAppPlatform;
    std::optional<std::string> correlation_id;
    std::optional<std::string> image_id;

    static core::Decoded<AIEffectStateFetchparams> decode(const core::JsonReader& r) {
        // The app's own app_id and app_platform are in place before the reads, as in
        // AIEffectApplyParams.
        AIEffectStateFetchparams p;
        r.read("app_id", p.app_id);
        r.read("operation_type", p.operation_type);
        r.read("app_platform", p.app_platform);
        r.read("correlation_id", p.correlation_id);
        r.read("image_id", p.image_id);
        return r.result(std::move(p));
    }
    void encode(core::JsonWriter& w) const {
        w.write("app_id", app_id);
        w.write("operation_type", operation_type);
        w.write("app_platform", app_platform);
        w.write("correlation_id", correlation_id);
        w.write("image_id", image_id);
    }
};

// Shaped like an upload-URL request; no request of the client sends it.
struct AIEffectParams {
    AIEffectParams() = default;
    // Sets the three values that vary; file_key, app_id and app_platform come from their member
    // initialisers.
    AIEffectParams(std::optional<std::string> user_id, std::optional<std::string> operation_type,
                   std::optional<std::string> invoice_token)
        : user_id(std::move(user_id)), operation_type(std::move(operation_type)),
          invoice_token(std::move(invoice_token)) {}

    // Starts from the shared kFileKey constant; as an ordinary member it can still be replaced, by
    // code or by decode.
    std::string file_key = kFileKey;
    std::string app_id = appIdentifier();
    std::optional<std::string> user_id;
    std::optional<std::string> operation_type;
    std::string app_platform = kAppPlatform;
    std::optional<std::string> invoice_token;

    static core::Decoded<AIEffectParams> decode(const core::JsonReader& r) {
        AIEffectParams p;
        r.read("file_key", p.file_key);
        r.read("app_id", p.app_id);
        r.read("user_id", p.user_id);
        r.read("operation_type", p.operation_type);
        r.read("app_platform", p.app_platform);
        r.read("invoice_token", p.invoice_token);
        return r.result(std::move(p));
    }
    void encode(core::JsonWriter& w) const {
        w.write("file_key", file_key);
        w.write("app_id", app_id);
        w.write("user_id", user_id);
        w.write("operation_type", operation_type);
        w.write("app_platform", app_platform);
        w.write("invoice_token", invoice_token);
    }
};

} // namespace QuorVestiroCore
