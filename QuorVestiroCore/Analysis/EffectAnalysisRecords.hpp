/*
 * Declares plain value types that decode from and encode to JSON, and the string tables for their
 * enumerations. The state reply nests deepest: LambdaResultResponse holds a DataClass, which holds
 * the VuvaviProcess, the signed URLs and an EffectListResponse with its faces and their boxes.
 * EffectResultResponse stands apart, as do the filter, title and crop records. The tables at the
 * end tie enumeration cases to their strings, and toLambdaSubState depends on the two sub-state
 * tables agreeing.
 */
#pragma once
// The wire records of an AI effect job: the analysis of an uploaded photo, the
// result announcement of an applied effect, the state-fetch reply and the
// sub-states the AI effect flows react to. An enumeration string that names
// no case fails the whole record; optional fields are left out when empty.

#include "core/Json.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace QuorVestiroCore {

// Wider than the server's own SubState: it repeats those five cases and adds others, such as
// NO_INTERNET. A new case also needs a row in the EnumStrings table below, or it has no string.
// Conversions go by that string, so the order of the cases does not matter to them.
enum class VestiroLambdaSubState {
    INITIAL,
    REQUEST_LIMIT,
    STARTED,
    ANALYZING,
    ANALYZING_CONTINUE,
    EFFECTS_READY,
    EFFECTS_STATIC,
    NO_FACE_FOUND,
    NO_INTERNET,
    ANALYSIS_INCOMPLETE,
    LAMBDA_ANALYSIS_INCOMPLETE,
    STARTED_APPLYING,
    READY_TO_APPLY_FACE_FILTER,
    PROCESS_COMPLETED,
    PROCESS_INCOMPLETE,
    PICTORA_INTERNAL_SERVER_ERROR,
    NO_INTERNET_APPLY,
    FACE_FILTER_APPLIED,
    LAMBDA_APPLYING_INCOMPLETE,
    READY_TO_PROCESS,
    IN_PROGRESS,
    STABLE_DIFFUSION_INTERNAL_SERVER_ERROR,
    SD_INFERENCE_INTERNAL_SERVER_ERROR,
    VIOLATING_CONTENT_ERROR,
};

// Plain numbers that start at 0, so a default-built box is an empty one at the origin. Equality
// compares the doubles exactly, with no tolerance.
struct BoundingBox {
    double height = 0;
    double left = 0;
    double top = 0;
    double width = 0;

    static core::Decoded<BoundingBox> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
    bool operator==(const BoundingBox&) const = default;
};

// Everything but gender may be absent. Two faces are equal only if the same fields are present
// with equal values, the nested box included.
struct FaceDetail {
    std::optional<std::string> face_id;
    std::optional<std::int64_t> age;
    std::string gender;
    std::optional<BoundingBox> bounding_box;

    static core::Decoded<FaceDetail> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
    bool operator==(const FaceDetail&) const = default;
};

// The analysis result of one photo.
struct EffectListResponse {
    // An absent list and an empty one are two different states, and code that loops over the faces
    // has to check for the list first.
    std::optional<std::vector<FaceDetail>> face_details;
    std::optional<std::string> effects_url;

    static core::Decoded<EffectListResponse> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
    bool operator==(const EffectListResponse&) const = default;
};

// Both ids are optional and independent of each other, so the presence of one says nothing about
// the other.
struct EffectResultInference {
    std::optional<std::string> model_id;
    std::optional<std::string> filter_id;

    static core::Decoded<EffectResultInference> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

// The result announcement of an applied effect.
struct EffectResultResponse {
    std::optional<EffectResultInference> inference;

    static core::Decoded<EffectResultResponse> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

// The server's record of one job.
struct VuvaviProcess {
    // Each string of these cases must also name a case of VestiroLambdaSubState, because
    // toLambdaSubState dereferences the lookup unchecked. Add a new case to both enumerations and
    // both tables together.
    enum class SubState { READY_TO_PROCESS, IN_PROGRESS, PROCESS_COMPLETED, EFFECTS_READY, PICTORA_INTERNAL_SERVER_ERROR };
    enum class State { SUCCESS, ERROR, FAILURE };

    std::string app_id;
    std::string operation_type;
    // The only member that can be absent. The strings around it can be empty but not missing.
    std::optional<double> delete_time;
    std::string producer;
    std::string correlation_id;
    std::string app_platform;
    // These defaults are only starting values: a process built in code reads as a success that is
    // ready to process before anything was decoded into it.
    SubState sub_state = SubState::READY_TO_PROCESS;
    State state = State::SUCCESS;

    static core::Decoded<VuvaviProcess> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

// Always succeeds: every server sub-state is also a flow sub-state.
VestiroLambdaSubState toLambdaSubState(VuvaviProcess::SubState subState);

// process and context are held by value, so both exist in any DataClass. Whether the analysis
// brought anything shows only in the optional members of context.
struct DataClass {
    VuvaviProcess process;
    // Entries are optional because the list may contain nulls. A list that is not empty can
    // therefore still have no first URL.
    std::vector<std::optional<std::string>> signed_urls;
    EffectListResponse context;

    // The first entry, when the list has one (absent when that entry is null).
    std::optional<std::string> firstSignedURL() const;

    static core::Decoded<DataClass> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

// The reply of the effect state fetch.
struct LambdaResultResponse {
    // Held by value, so a decoded reply can be followed down to its process without a null check.
    DataClass data;

    static core::Decoded<LambdaResultResponse> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

// Records of the service that the flows carry but never read.
struct Filter {
    std::optional<std::string> female_icon;
    std::optional<std::vector<std::string>> gender;
    std::optional<std::string> id;
    std::optional<std::string> male_icon;
    std::optional<std::string> name;
    std::optional<std::string> type;
    std::optional<std::vector<std::string>> variants;
    // Like variants and gender, the map can be absent as a whole, which is different from being
    // empty.
    std::optional<std::map<std::string, std::string>> translations;
    std::optional<std::int64_t> selected_index;

    static core::Decoded<Filter> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

// Wraps one optional map from string to string, the same type as Filter::translations.
struct Title {
    std::optional<std::map<std::string, std::string>> title;

    static core::Decoded<Title> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

// The measures match those of BoundingBox, but as optionals they keep a missing one apart from a
// real 0.
struct CropDetail {
    std::optional<std::string> id;
    std::optional<double> height;
    std::optional<double> left;
    std::optional<double> top;
    std::optional<double> width;

    static core::Decoded<CropDetail> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

// Groups the crops with three strings that are each optional, so a response with crops but no key
// can be held as it is.
struct CropResponse {
    std::optional<std::vector<CropDetail>> crop_details;
    std::optional<std::string> key;
    std::optional<std::string> bucket;
    std::optional<std::string> destination_key;

    static core::Decoded<CropResponse> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

} // namespace QuorVestiroCore

namespace core {
// The namespace is reopened because a specialisation of a core template cannot be declared inside
// QuorVestiroCore. It must come before the first use that needs it, which is why it sits in the
// header next to the enumeration. The rows serve both directions, from case to string and back, so
// no string may occur twice.
template <> struct EnumStrings<QuorVestiroCore::VestiroLambdaSubState> {
    using E = QuorVestiroCore::VestiroLambdaSubState;
    static constexpr std::pair<E, std::string_view> cases[] = {
        {E::INITIAL, "INITIAL"},
        {E::REQUEST_LIMIT, "REQUEST_LIMIT"},
        {E::STARTED, "STARTED"},
        {E::ANALYZING, "ANALYZING"},
        {E::ANALYZING_CONTINUE, "ANALYZING_CONTINUE"},
        {E::EFFECTS_READY, "EFFECTS_READY"},
        {E::EFFECTS_STATIC, "EFFECTS_STATIC"},
        {E::NO_FACE_FOUND, "NO_FACE_FOUND"},
        {E::NO_INTERNET, "NO_INTERNET"},
        {E::ANALYSIS_INCOMPLETE, "ANALYSIS_INCOMPLETE"},
        {E::LAMBDA_ANALYSIS_INCOMPLETE, "LAMBDA_ANALYSIS_INCOMPLETE"},
        {E::STARTED_APPLYING, "STARTED_APPLYING"},
        {E::READY_TO_APPLY_FACE_FILTER, "READY_TO_APPLY_FACE_FILTER"},
        {E::PROCESS_COMPLETED, "PROCESS_COMPLETED"},
        {E::PROCESS_INCOMPLETE, "PROCESS_INCOMPLETE"},
        {E::PICTORA_INTERNAL_SERVER_ERROR, "PICTORA_INTERNAL_SERVER_ERROR"},
        {E::NO_INTERNET_APPLY, "NO_INTERNET_APPLY"},
        {E::FACE_FILTER_APPLIED, "FACE_FILTER_APPLIED"},
        {E::LAMBDA_APPLYING_INCOMPLETE, "LAMBDA_APPLYING_INCOMPLETE"},
        {E::READY_TO_PROCESS, "READY_TO_PROCESS"},
        {E::IN_PROGRESS, "IN_PROGRESS"},
        {E::STABLE_DIFFUSION_INTERNAL_SERVER_ERROR, "STABLE_DIFFUSION_INTERNAL_SERVER_ERROR"},
        {E::SD_INFERENCE_INTERNAL_SERVER_ERROR, "SD_INFERENCE_INTERNAL_SERVER_ERROR"},
        {E::VIOLATING_CONTENT_ERROR, "VIOLATING_CONTENT_ERROR"},
    };
};
// All five strings occur in the table above as well, which toLambdaSubState needs. Renaming one
// here without the other would leave its lookup empty.
template <> struct EnumStrings<QuorVestiroCore::VuvaviProcess::SubState> {
    using E = QuorVestiroCore::VuvaviProcess::SubState;
    static constexpr std::pair<E, std::string_view> cases[] = {
        {E::READY_TO_PROCESS, "READY_TO_PROCESS"},
        {E::IN_PROGRESS, "IN_PROGRESS"},
        {E::PROCESS_COMPLETED, "PROCESS_COMPLETED"},
        {E::EFFECTS_READY, "EFFECTS_READY"},
        {E::PICTORA_INTERNAL_SERVER_ERROR, "PICTORA_INTERNAL_SERVER_ERROR"},
    };
};
// Decoding matches state against these three strings, so a new state from the server needs a case
// and a row before records that carry it can be read.
template <> struct EnumStrings<QuorVestiroCore::VuvaviProcess::State> {
    using E = QuorVestiroCore::VuvaviProcess::State;
    static constexpr std::pair<E, std::string_view> cases[] = {
        {E::SUCCESS, "SUCCESS"},
        {E::ERROR, "ERROR"},
        {E::FAILURE, "FAILURE"},
    };
};
} // namespace core
