/*
 * Turns the effect job records to and from JSON. Each decode fills a default-built record key by
 * key through the reader and lets r.result decide between the record and a failure, so single
 * reads are not checked on the spot. Each encode writes the same keys from the same fields. Nested
 * records use the same pair of methods, so a whole reply is handled from its outermost record
 * inwards. The two remaining functions convert a server sub-state by its string and pick the first
 * signed URL.
 */
#include "QuorVestiroCore/Analysis/EffectAnalysisRecords.hpp"

namespace QuorVestiroCore {

// The order of reads does not matter, because values are found by key. A failed read does not
// return early; r.result, called last, takes the finished box and gives the outcome.
core::Decoded<BoundingBox> BoundingBox::decode(const core::JsonReader& r) {
    BoundingBox b;
    r.read("height", b.height);
    r.read("left", b.left);
    r.read("top", b.top);
    r.read("width", b.width);
    return r.result(std::move(b));
}

// The keys have to match those in decode letter for letter, or a written box will not read back as
// the same one. A new field needs a line in both methods.
void BoundingBox::encode(core::JsonWriter& w) const {
    w.write("height", height);
    w.write("left", left);
    w.write("top", top);
    w.write("width", width);
}

// bounding_box is a record with its own decode, so a problem inside the box belongs to this face's
// result too.
core::Decoded<FaceDetail> FaceDetail::decode(const core::JsonReader& r) {
    FaceDetail f;
    r.read("face_id", f.face_id);
    r.read("age", f.age);
    r.read("gender", f.gender);
    r.read("bounding_box", f.bounding_box);
    return r.result(std::move(f));
}

// gender is a plain string, so unlike the three optional fields it has no empty state in which it
// could be left out.
void FaceDetail::encode(core::JsonWriter& w) const {
    w.write("face_id", face_id);
    w.write("age", age);
    w.write("gender", gender);
    w.write("bounding_box", bounding_box);
}

// face_details is a list of records and may be absent as a whole, which is different from a list
// with no faces.
core::Decoded<EffectListResponse> EffectListResponse::decode(const core::JsonReader& r) {
    EffectListResponse e;
    r.read("face_details", e.face_details);
    r.read("effects_url", e.effects_url);
    return r.result(std::move(e));
}

void EffectListResponse::encode(core::JsonWriter& w) const {
    w.write("face_details", face_details);
    w.write("effects_url", effects_url);
}

core::Decoded<EffectResultInference> EffectResultInference::decode(const core::JsonReader& r) {
    EffectResultInference i;
    r.read("model_id", i.model_id);
    r.read("filter_id", i.filter_id);
    return r.result(std::move(i));
}

void EffectResultInference::encode(core::JsonWriter& w) const {
    w.write("model_id", model_id);
    w.write("filter_id", filter_id);
}

// Only the inference key is read. Other keys in the announcement have no field to go to.
core::Decoded<EffectResultResponse> EffectResultResponse::decode(const core::JsonReader& r) {
    EffectResultResponse e;
    r.read("inference", e.inference);
    return r.result(std::move(e));
}

void EffectResultResponse::encode(core::JsonWriter& w) const {
    w.write("inference", inference);
}

// sub_state and state arrive as strings and are matched through their EnumStrings tables in the
// header. The other keys go straight into strings, apart from the optional delete_time.
core::Decoded<VuvaviProcess> VuvaviProcess::decode(const core::JsonReader& r) {
    VuvaviProcess p;
    r.read("app_id", p.app_id);
    r.read("operation_type", p.operation_type);
    r.read("delete_time", p.delete_time);
    r.read("producer", p.producer);
    r.read("correlation_id", p.correlation_id);
    r.read("app_platform", p.app_platform);
    r.read("sub_state", p.sub_state);
    r.read("state", p.state);
    return r.result(std::move(p));
}

// The two enumerations are written as the strings from the same tables, so what is sent can be
// read back by decode.
void VuvaviProcess::encode(core::JsonWriter& w) const {
    w.write("app_id", app_id);
    w.write("operation_type", operation_type);
    w.write("delete_time", delete_time);
    w.write("producer", producer);
    w.write("correlation_id", correlation_id);
    w.write("app_platform", app_platform);
    w.write("sub_state", sub_state);
    w.write("state", state);
}

// Goes through the string because the two enumerations number their cases differently: IN_PROGRESS
// is 1 in SubState, while 1 in VestiroLambdaSubState is REQUEST_LIMIT. The optional is
// dereferenced unchecked, which relies on the string of every SubState case being in the other
// table too.
VestiroLambdaSubState toLambdaSubState(VuvaviProcess::SubState subState) {
    return *core::fromString<VestiroLambdaSubState>(core::toString(subState));
}

std::optional<std::string> DataClass::firstSignedURL() const {
    // front() on an empty list is undefined, so this test has to come first. Only the first entry
    // counts: a list of null and then a URL gives nothing, not the URL.
    if (signed_urls.empty())
        return std::nullopt;
    return signed_urls.front();
}

// process and context are records of their own, read through their own decode. Entries of
// signed_urls may be null and keep their places in the list.
core::Decoded<DataClass> DataClass::decode(const core::JsonReader& r) {
    DataClass d;
    r.read("process", d.process);
    r.read("signed_urls", d.signed_urls);
    r.read("context", d.context);
    return r.result(std::move(d));
}

void DataClass::encode(core::JsonWriter& w) const {
    w.write("process", process);
    w.write("signed_urls", signed_urls);
    w.write("context", context);
}

// The reply is a single object under the data key, so the outcome depends on that one read.
core::Decoded<LambdaResultResponse> LambdaResultResponse::decode(const core::JsonReader& r) {
    LambdaResultResponse l;
    r.read("data", l.data);
    return r.result(std::move(l));
}

void LambdaResultResponse::encode(core::JsonWriter& w) const {
    w.write("data", data);
}

// All fields are optional, so a filter that lacks some of them can still be represented without
// made-up values.
core::Decoded<Filter> Filter::decode(const core::JsonReader& r) {
    Filter f;
    r.read("female_icon", f.female_icon);
    r.read("gender", f.gender);
    r.read("id", f.id);
    r.read("male_icon", f.male_icon);
    r.read("name", f.name);
    r.read("type", f.type);
    r.read("variants", f.variants);
    r.read("translations", f.translations);
    r.read("selected_index", f.selected_index);
    return r.result(std::move(f));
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

core::Decoded<Title> Title::decode(const core::JsonReader& r) {
    Title t;
    r.read("title", t.title);
    return r.result(std::move(t));
}

void Title::encode(core::JsonWriter& w) const {
    w.write("title", title);
}

// Reads the four measures of a BoundingBox plus an id, but into optionals.
core::Decoded<CropDetail> CropDetail::decode(const core::JsonReader& r) {
    CropDetail c;
    r.read("id", c.id);
    r.read("height", c.height);
    r.read("left", c.left);
    r.read("top", c.top);
    r.read("width", c.width);
    return r.result(std::move(c));
}

void CropDetail::encode(core::JsonWriter& w) const {
    w.write("id", id);
    w.write("height", height);
    w.write("left", left);
    w.write("top", top);
    w.write("width", width);
}

core::Decoded<CropResponse> CropResponse::decode(const core::JsonReader& r) {
    CropResponse c;
    r.read("crop_details", c.crop_details);
    r.read("key", c.key);
    r.read("bucket", c.bucket);
    r.read("destination_key", c.destination_key);
    return r.result(std::move(c));
}

void CropResponse::encode(core::JsonWriter& w) const {
    w.write("crop_details", crop_details);
    w.write("key", key);
    w.write("bucket", bucket);
    w.write("destination_key", destination_key);
}

} // namespace QuorVestiroCore
