/*
 * Maps the apply reply between JSON and its records, field by field under the same key names in
 * both directions. The outer record holds one "data" object, which contains the actual answer.
 */
#include "Pictora/ImageProcess/Models/ApplyResponseRecords.hpp"

namespace Pictora {

core::Decoded<FilterApplyResponseData> FilterApplyResponseData::decode(const core::JsonReader& r) {
    // Starts from the member defaults of the record. No read is checked on its own here; r.result
    // turns the reader and the filled record into the outcome.
    FilterApplyResponseData v;
    r.read("correlation_id", v.correlation_id);
    r.read("app_id", v.app_id);
    r.read("app_platform", v.app_platform);
    r.read("image_id", v.image_id);
    r.read("face_id", v.face_id);
    r.read("filter_id", v.filter_id);
    r.read("status_code", v.status_code);
    r.read("message", v.message);
    r.read("operation_type", v.operation_type);
    r.read("state", v.state);
    r.read("sub_state", v.sub_state);
    return r.result(std::move(v));
}

// The keys must stay equal to those in decode, or a record written here would not read back.
void FilterApplyResponseData::encode(core::JsonWriter& w) const {
    w.write("correlation_id", correlation_id);
    w.write("app_id", app_id);
    w.write("app_platform", app_platform);
    w.write("image_id", image_id);
    w.write("face_id", face_id);
    w.write("filter_id", filter_id);
    w.write("status_code", status_code);
    w.write("message", message);
    w.write("operation_type", operation_type);
    w.write("state", state);
    w.write("sub_state", sub_state);
}

core::Decoded<LambdaFilterApplyResponse> LambdaFilterApplyResponse::decode(const core::JsonReader& r) {
    LambdaFilterApplyResponse v;
    r.read("data", v.data);
    return r.result(std::move(v));
}

void LambdaFilterApplyResponse::encode(core::JsonWriter& w) const {
    w.write("data", data);
}

} // namespace Pictora
