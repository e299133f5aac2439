/*
 * Describes the people, styles and counts of an AI job as JSON blocks, along with the small bodies
 * used to cancel a job and register a device. Larger blocks hold lists of the smaller records,
 * which are coded by their own decode and encode. Most types bring both methods themselves; the
 * two at the end lack one or both, so they get their own core::JsonCoder specialisations. Those
 * stand outside the namespace, as C++ requires for a template of core.
 */
#pragma once

// The job blocks of the avatar kinds' signed-URL requests, the cancel query,
// the device registration body and the empty reply.

#include "core/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace QuorVestiroCore {

// One person of a multi-person job.
struct QuorAIServicePerson {
    // Not optional: a person made without a count has 0, whereas skin_color and gender can be
    // absent.
    std::int64_t input_image_count = 0;
    std::optional<std::string> skin_color;
    std::optional<std::string> gender;

    static core::Decoded<QuorAIServicePerson> decode(const core::JsonReader& r) {
        QuorAIServicePerson p;
        r.read("input_image_count", p.input_image_count);
        r.read("skin_color", p.skin_color);
        r.read("gender", p.gender);
        return r.result(std::move(p));
    }
    void encode(core::JsonWriter& w) const {
        w.write("input_image_count", input_image_count);
        w.write("skin_color", skin_color);
        w.write("gender", gender);
    }
    bool operator==(const QuorAIServicePerson&) const = default;
};

// Block "ai_mix_video".
struct AIMixVideoProcessParams {
    std::optional<std::vector<std::string>> video_ids;
    // Both lists are optional, so an absent list and an empty one are different values, and
    // operator== tells them apart.
    std::optional<std::vector<QuorAIServicePerson>> people;

    static core::Decoded<AIMixVideoProcessParams> decode(const core::JsonReader& r) {
        AIMixVideoProcessParams p;
        r.read("video_ids", p.video_ids);
        r.read("people", p.people);
        return r.result(std::move(p));
    }
    void encode(core::JsonWriter& w) const {
        w.write("video_ids", video_ids);
        w.write("people", people);
    }
    bool operator==(const AIMixVideoProcessParams&) const = default;
};

// One requested video style; also kept in the avatar job record.
struct AnimateDiffSelectionParams {
    // Names the style, while requested_output_count beside it says how many outputs of it are
    // wanted. Either may be absent.
    std::optional<std::string> video_id;
    std::optional<std::int64_t> requested_output_count;

    static core::Decoded<AnimateDiffSelectionParams> decode(const core::JsonReader& r) {
        AnimateDiffSelectionParams p;
        r.read("video_id", p.video_id);
        r.read("requested_output_count", p.requested_output_count);
        return r.result(std::move(p));
    }
    void encode(core::JsonWriter& w) const {
        w.write("video_id", video_id);
        w.write("requested_output_count", requested_output_count);
    }
    bool operator==(const AnimateDiffSelectionParams&) const = default;
};

// Block "animate_diff".
struct AnimateDiffProcessParams {
    std::int64_t input_image_count = 0;
    std::optional<std::string> skin_color;
    std::optional<std::string> gender;
    // A plain vector, so a block with no chosen style holds an empty list and has no absent state.
    // The order of the entries counts in operator==.
    std::vector<AnimateDiffSelectionParams> selection;

    static core::Decoded<AnimateDiffProcessParams> decode(const core::JsonReader& r) {
        AnimateDiffProcessParams p;
        r.read("input_image_count", p.input_image_count);
        r.read("skin_color", p.skin_color);
        r.read("gender", p.gender);
        r.read("selection", p.selection);
        return r.result(std::move(p));
    }
    void encode(core::JsonWriter& w) const {
        w.write("input_image_count", input_image_count);
        w.write("skin_color", skin_color);
        w.write("gender", gender);
        w.write("selection", selection);
    }
    bool operator==(const AnimateDiffProcessParams&) const = default;
};

// Block "face_swap_image" or "flux_lora".
struct FaceswapProcessParams {
    // Optional here, though AnimateDiffProcessParams has a plain count: this block can also list
    // people, each with a count of their own. Nothing in the type stops both from being set.
    std::optional<std::int64_t> input_image_count;
    std::optional<std::string> skin_color;
    std::optional<std::string> gender;
    // The one field here that cannot be absent; it is empty until set.
    std::string collection_id;
    std::optional<std::vector<QuorAIServicePerson>> people;

    static core::Decoded<FaceswapProcessParams> decode(const core::JsonReader& r) {
        FaceswapProcessParams p;
        r.read("input_image_count", p.input_image_count);
        r.read("skin_color", p.skin_color);
        r.read("gender", p.gender);
        r.read("collection_id", p.collection_id);
        r.read("people", p.people);
        return r.result(std::move(p));
    }
    void encode(core::JsonWriter& w) const {
        w.write("input_image_count", input_image_count);
        w.write("skin_color", skin_color);
        w.write("gender", gender);
        w.write("collection_id", collection_id);
        w.write("people", people);
    }
    bool operator==(const FaceswapProcessParams&) const = default;
};

// The query of the cancel request.
struct DiscardAIOpParams {
    // Both fields are plain strings that start empty, so the caller has to fill in the two of them
    // for the request to name a job.
    std::string correlation_id;
    std::string operation_type;

    static core::Decoded<DiscardAIOpParams> decode(const core::JsonReader& r) {
        DiscardAIOpParams p;
        r.read("correlation_id", p.correlation_id);
        r.read("operation_type", p.operation_type);
        return r.result(std::move(p));
    }
    void encode(core::JsonWriter& w) const {
        w.write("correlation_id", correlation_id);
        w.write("operation_type", operation_type);
    }
};

// The body of the push-token registration. Sent only, never read.
struct EventsUserDeviceParams {
    std::string user_id;
    std::string push_token;
    std::string app_id;
    std::string app_platform;

    void encode(core::JsonWriter& w) const {
        w.write("user_id", user_id);
        w.write("push_token", push_token);
        w.write("app_id", app_id);
        w.write("app_platform", app_platform);
    }
};

// A reply with nothing in it: any well-formed JSON decodes into it.
struct VestiroCoreEmptyResponse {
    // With no members to compare, two of these are always equal.
    bool operator==(const VestiroCoreEmptyResponse&) const = default;
};

} // namespace QuorVestiroCore

// Lets code that works through JsonCoder send this type, although it cannot be decoded. The writer
// gets the caller's date strategy and path, so both carry on unchanged into the fields. The error
// parameter is unnamed because nothing is reported through it here.
template <> struct core::JsonCoder<QuorVestiroCore::EventsUserDeviceParams> {
    static core::Json encode(const QuorVestiroCore::EventsUserDeviceParams& v, DateStrategy dates,
                             const std::string& path, std::optional<EncodingError>&) {
        JsonWriter w(dates, path);
        v.encode(w);
        // The writer is local and about to go, so its finished tree is moved out rather than
        // copied.
        return std::move(w.json());
    }
};

// The type has no coding methods of its own, so both directions are defined here.
template <> struct core::JsonCoder<QuorVestiroCore::VestiroCoreEmptyResponse> {
    // Ignores the parsed value, so an object, a list and null all succeed. Text that is not JSON
    // never gets this far, because a Json must exist before the call.
    static Decoded<QuorVestiroCore::VestiroCoreEmptyResponse> decode(const Json&, DateStrategy, const std::string&) {
        return QuorVestiroCore::VestiroCoreEmptyResponse{};
    }
    static Json encode(const QuorVestiroCore::VestiroCoreEmptyResponse&, DateStrategy, const std::string&,
                       std::optional<EncodingError>&) {
        return Json::object();
    }
};
