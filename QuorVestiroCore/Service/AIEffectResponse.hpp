/*
 * Decodes the replies to the editor's upload, apply and super-resolution calls and can write them
 * back as JSON. Apply and super-resolution share one base of fields; they differ in whether those
 * fields sit under "data" or at the top level. Each derived type supplies its own decode, because
 * it has to return that type, and inherits encode and the field list from the base. A field added
 * to the base must therefore be added to both readFields and encode.
 */
#pragma once

// Replies of the effect editor's jobs: the upload URL, the apply and the
// super-resolution request.

#include "core/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace QuorVestiroCore {

struct AIEffectResponse {
    struct AIEffectResponseData {
        std::optional<std::string> correlation_id;
        std::optional<std::string> upload_url;

        static core::Decoded<AIEffectResponseData> decode(const core::JsonReader& r) {
            AIEffectResponseData d;
            r.read("correlation_id", d.correlation_id);
            r.read("upload_url", d.upload_url);
            return r.result(std::move(d));
        }
        void encode(core::JsonWriter& w) const {
            w.write("correlation_id", correlation_id);
            w.write("upload_url", upload_url);
        }
    };

    // Held directly, not as an optional, so code can reach correlation_id and upload_url without
    // first testing data. The two fields inside may still be absent.
    AIEffectResponseData data;

    static core::Decoded<AIEffectResponse> decode(const core::JsonReader& r) {
        AIEffectResponse a;
        r.read("data", a.data);
        return r.result(std::move(a));
    }
    void encode(core::JsonWriter& w) const { w.write("data", data); }
};

// The eleven fields an apply reply carries; only image_id is read.
struct AIEffectApplyResponseFields {
    std::optional<std::string> app_platform;
    std::optional<std::int64_t> status_code;
    std::optional<std::string> state;
    std::optional<std::string> sub_state;
    std::optional<std::string> operation_type;
    std::optional<std::string> correlation_id;
    std::optional<std::string> message;
    std::optional<std::string> image_id;
    std::optional<std::string> app_id;
    std::optional<std::string> effect_id;
    std::optional<std::string> variant_id;

    // Fills the object in place and returns nothing: a problem met on the way stays with the
    // reader. The caller must finish with r.result on the same reader, as both decode methods that
    // use it do, or the error would be lost.
    void readFields(const core::JsonReader& r) {
        r.read("app_platform", app_platform);
        r.read("status_code", status_code);
        r.read("state", state);
        r.read("sub_state", sub_state);
        r.read("operation_type", operation_type);
        r.read("correlation_id", correlation_id);
        r.read("message", message);
        r.read("image_id", image_id);
        r.read("app_id", app_id);
        r.read("effect_id", effect_id);
        r.read("variant_id", variant_id);
    }
    void encode(core::JsonWriter& w) const {
        w.write("app_platform", app_platform);
        w.write("status_code", status_code);
        w.write("state", state);
        w.write("sub_state", sub_state);
        w.write("operation_type", operation_type);
        w.write("correlation_id", correlation_id);
        w.write("message", message);
        w.write("image_id", image_id);
        w.write("app_id", app_id);
        w.write("effect_id", effect_id);
        w.write("variant_id", variant_id);
    }
    bool operator==(const AIEffectApplyResponseFields&) const = default;
};

struct AIEffectApplyResponse {
    // Adds no fields, just the decode that lets the shared fields be read as the value of "data".
    struct AIEffectApplyResponseData : AIEffectApplyResponseFields {
        static core::Decoded<AIEffectApplyResponseData> decode(const core::JsonReader& r) {
            AIEffectApplyResponseData d;
            d.readFields(r);
            return r.result(std::move(d));
        }
    };

    // Optional, unlike the data of AIEffectResponse, so code must test it before it reaches for
    // image_id.
    std::optional<AIEffectApplyResponseData> data;

    static core::Decoded<AIEffectApplyResponse> decode(const core::JsonReader& r) {
        AIEffectApplyResponse a;
        r.read("data", a.data);
        return r.result(std::move(a));
    }
    void encode(core::JsonWriter& w) const { w.write("data", data); }
};

// The super-resolution reply: the same fields without the "data" wrapper.
struct AIEffectApplyResponseWithoutData : AIEffectApplyResponseFields {
    // Reads the shared fields from the reply's top level by passing the outer reader straight to
    // readFields.
    static core::Decoded<AIEffectApplyResponseWithoutData> decode(const core::JsonReader& r) {
        AIEffectApplyResponseWithoutData d;
        d.readFields(r);
        return r.result(std::move(d));
    }
};

} // namespace QuorVestiroCore
