/*
 * Writes the bodies and parameters of start, status and apply requests as JSON and reads them
 * back. QuorvaneAPI takes these records and turns them into request parameters. Enumerations
 * travel as the strings of their EnumStrings tables, except the upscale factor, which travels as a
 * number and is checked by hand.
 */
#include "Pictora/ImageProcess/Models/JobRequestRecords.hpp"

namespace Pictora {

void LambdaParams::EnhancementParams::encode(core::JsonWriter& w) const {
    w.write("type", type);
}
core::Decoded<LambdaParams::EnhancementParams> LambdaParams::EnhancementParams::decode(const core::JsonReader& r) {
    EnhancementParams v;
    r.read("type", v.type);
    return r.result(v);
}

// Accepts the one factor in use: 3 gives factor_1, while 2 or 0 gives nullopt, which decode turns
// into an error.
std::optional<LambdaParams::UpscaleParams::ScaleFactor> LambdaParams::UpscaleParams::scaleFactor(std::int64_t value) {
    if (value == 3)
        return ScaleFactor::factor_1;
    return std::nullopt;
}
void LambdaParams::UpscaleParams::encode(core::JsonWriter& w) const {
    // The literal matches scaleFactor's single accepted value; a second enumerator would need both
    // functions changed together.
    w.write("scale_factor", std::int64_t{3});
}
core::Decoded<LambdaParams::UpscaleParams> LambdaParams::UpscaleParams::decode(const core::JsonReader& r) {
    std::int64_t raw = 0;
    r.read("scale_factor", raw);
    // An earlier read error is kept rather than overwritten: without the error() test, a failed
    // read would leave raw at 0 and be reported as an unknown factor.
    if (!r.error() && !scaleFactor(raw))
        r.fail({core::DecodingError::Kind::dataCorrupted, "scale_factor", "Unknown scale factor."});
    // The default member already is factor_1, the sole value that passes the check above, so raw
    // need not be stored.
    return r.result(UpscaleParams{});
}

void LambdaParams::encode(core::JsonWriter& w) const {
    w.write("app_id", app_id);
    w.write("app_platform", app_platform);
    w.write("file_key", file_key);
    w.write("operation_type", operation_type);
    // The key differs from the wire text of the operation, which is "clipdrop-upscale" with a
    // hyphen; the next member's key has an underscore.
    w.write("enhancement", enhancement);
    w.write("clipdrop_upscale", clipdrop_upscale);
}
core::Decoded<LambdaParams> LambdaParams::decode(const core::JsonReader& r) {
    LambdaParams v;
    r.read("app_id", v.app_id);
    r.read("app_platform", v.app_platform);
    r.read("file_key", v.file_key);
    r.read("operation_type", v.operation_type);
    r.read("enhancement", v.enhancement);
    r.read("clipdrop_upscale", v.clipdrop_upscale);
    return r.result(std::move(v));
}

void LambdaStateCheckParams::encode(core::JsonWriter& w) const {
    w.write("app_id", app_id);
    w.write("app_platform", app_platform);
    w.write("correlation_id", correlation_id);
    w.write("operation_type", operation_type);
    w.write("image_id", image_id);
}
core::Decoded<LambdaStateCheckParams> LambdaStateCheckParams::decode(const core::JsonReader& r) {
    LambdaStateCheckParams v;
    r.read("app_id", v.app_id);
    r.read("app_platform", v.app_platform);
    r.read("correlation_id", v.correlation_id);
    r.read("operation_type", v.operation_type);
    r.read("image_id", v.image_id);
    return r.result(std::move(v));
}

void LambdaFilterApplyParams::encode(core::JsonWriter& w) const {
    w.write("app_id", app_id);
    w.write("app_platform", app_platform);
    w.write("correlation_id", correlation_id);
    w.write("operation_type", operation_type);
    w.write("image_id", image_id);
    w.write("filter_id", filter_id);
    w.write("face_id", face_id);
    w.write("mask", mask);
    w.write("type", type);
}
core::Decoded<LambdaFilterApplyParams> LambdaFilterApplyParams::decode(const core::JsonReader& r) {
    LambdaFilterApplyParams v;
    r.read("app_id", v.app_id);
    r.read("app_platform", v.app_platform);
    r.read("correlation_id", v.correlation_id);
    r.read("operation_type", v.operation_type);
    r.read("image_id", v.image_id);
    r.read("filter_id", v.filter_id);
    r.read("face_id", v.face_id);
    r.read("mask", v.mask);
    r.read("type", v.type);
    return r.result(std::move(v));
}

} // namespace Pictora
