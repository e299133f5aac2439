/*
 * Maps the service's job replies between JSON and structs, with the same keys in both directions.
 * UploadUrlResponse answers the creation of a job; LambdaResultResponse answers a status poll and
 * nests DataClass, which holds the Process state, the result addresses and the FaceResponse
 * analysis. Each decode reads its members into a default-made value and hands it to the reader's
 * result, which yields the value or an error. Nested records and vectors go through the same read
 * and write calls as plain members.
 */
#include "Pictora/ImageProcess/Models/JobRecords.hpp"

namespace Pictora {

core::Decoded<UploadUrlResponse> UploadUrlResponse::decode(const core::JsonReader& r) {
    UploadUrlResponse v;
    r.read("upload_url", v.upload_url);
    // ZodadeZEV uses this id as the name of the gateway channel, and later polls and applies send
    // it to point at the job.
    r.read("correlation_id", v.correlation_id);
    return r.result(std::move(v));
}
void UploadUrlResponse::encode(core::JsonWriter& w) const {
    w.write("upload_url", upload_url);
    w.write("correlation_id", correlation_id);
}

core::Decoded<BoundingBox> BoundingBox::decode(const core::JsonReader& r) {
    BoundingBox v;
    r.read("height", v.height);
    r.read("left", v.left);
    r.read("top", v.top);
    r.read("width", v.width);
    // Passed without a move, since four doubles gain nothing from one.
    return r.result(v);
}
void BoundingBox::encode(core::JsonWriter& w) const {
    w.write("height", height);
    w.write("left", left);
    w.write("top", top);
    w.write("width", width);
}

core::Decoded<FaceDetail> FaceDetail::decode(const core::JsonReader& r) {
    FaceDetail v;
    // May be absent: faces without an id are skipped when ZodadeZEV matches the faces of two
    // analyses.
    r.read("face_id", v.face_id);
    r.read("age", v.age);
    r.read("gender", v.gender);
    // The matching compares the centres of these boxes; if either face lacks one, the position in
    // the list decides instead.
    r.read("bounding_box", v.bounding_box);
    return r.result(std::move(v));
}
void FaceDetail::encode(core::JsonWriter& w) const {
    w.write("face_id", face_id);
    w.write("age", age);
    w.write("gender", gender);
    w.write("bounding_box", bounding_box);
}

core::Decoded<Filter> Filter::decode(const core::JsonReader& r) {
    Filter v;
    r.read("female_icon", v.female_icon);
    r.read("gender", v.gender);
    r.read("id", v.id);
    r.read("male_icon", v.male_icon);
    r.read("name", v.name);
    r.read("type", v.type);
    r.read("variants", v.variants);
    r.read("translations", v.translations);
    r.read("selected_index", v.selected_index);
    return r.result(std::move(v));
}
void Filter::encode(core::JsonWriter& w) const {
    w.write("female_icon", female_icon);
    w.write("gender", gender);
    w.write("id", id);
    w.write("male_icon", male_icon);
    w.write("name", name);
    w.write("type", type);
    w.write("variants", variants);
    w.write("translations", translations);
    w.write("selected_index", selected_index);
}

core::Decoded<FaceCategory> FaceCategory::decode(const core::JsonReader& r) {
    FaceCategory v;
    r.read("category_id", v.category_id);
    r.read("category_name", v.category_name);
    r.read("female_icon", v.female_icon);
    r.read("filters", v.filters);
    r.read("gender", v.gender);
    r.read("male_icon", v.male_icon);
    r.read("title", v.title);
    r.read("order", v.order);
    return r.result(std::move(v));
}
void FaceCategory::encode(core::JsonWriter& w) const {
    w.write("category_id", category_id);
    w.write("category_name", category_name);
    w.write("female_icon", female_icon);
    w.write("filters", filters);
    w.write("gender", gender);
    w.write("male_icon", male_icon);
    w.write("title", title);
    w.write("order", order);
}

core::Decoded<FaceResponse> FaceResponse::decode(const core::JsonReader& r) {
    FaceResponse v;
    r.read("face_details", v.face_details);
    r.read("s3_object_key", v.s3_object_key);
    // ZodadeZEV replaces this member with the catalogue it loaded before it publishes the
    // response.
    r.read("filtersAll", v.filtersAll);
    r.read("categories", v.categories);
    // An apply names the picture by this id, so a job that was started over without receiving one
    // ends as a failed apply.
    r.read("image_id", v.image_id);
    r.read("filters_url", v.filters_url);
    return r.result(std::move(v));
}
void FaceResponse::encode(core::JsonWriter& w) const {
    w.write("face_details", face_details);
    w.write("s3_object_key", s3_object_key);
    w.write("filtersAll", filtersAll);
    w.write("categories", categories);
    w.write("image_id", image_id);
    w.write("filters_url", filters_url);
}

core::Decoded<Process> Process::decode(const core::JsonReader& r) {
    Process v;
    r.read("app_id", v.app_id);
    r.read("operation_type", v.operation_type);
    r.read("delete_time", v.delete_time);
    r.read("producer", v.producer);
    r.read("correlation_id", v.correlation_id);
    r.read("app_platform", v.app_platform);
    // Read as Process::SubState, a shorter list than ContentSubState, which the gateway events
    // use.
    r.read("sub_state", v.sub_state);
    r.read("state", v.state);
    return r.result(std::move(v));
}

core::Decoded<DataClass> DataClass::decode(const core::JsonReader& r) {
    DataClass v;
    r.read("process", v.process);
    // Null entries keep their place, because finishCompleted looks at the first entry: [null, "b"]
    // counts as no result.
    r.read("signed_urls", v.signed_urls);
    // Here the analysis is a nested object, whereas a gateway event carries it as a string of JSON
    // that handleSubscriptionEvent decodes separately.
    r.read("context", v.context);
    return r.result(std::move(v));
}

core::Decoded<LambdaResultResponse> LambdaResultResponse::decode(const core::JsonReader& r) {
    LambdaResultResponse v;
    r.read("data", v.data);
    return r.result(std::move(v));
}

void Process::encode(core::JsonWriter& w) const {
    w.write("app_id", app_id);
    w.write("operation_type", operation_type);
    w.write("delete_time", delete_time);
    w.write("producer", producer);
    w.write("correlation_id", correlation_id);
    w.write("app_platform", app_platform);
    w.write("sub_state", sub_state);
    w.write("state", state);
}

void DataClass::encode(core::JsonWriter& w) const {
    w.write("process", process);
    w.write("signed_urls", signed_urls);
    w.write("context", context);
}

void LambdaResultResponse::encode(core::JsonWriter& w) const {
    w.write("data", data);
}

} // namespace Pictora
