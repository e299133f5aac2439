/*
 * Describes what is sent to start an avatar or effect job and to ask for its result. A signed-URL
 * request carries the common fields and, under a key named after the job kind, that kind's block,
 * which in turn holds styles and people. The request types can be decoded as well as encoded,
 * whereas the poll can only be encoded, through the coder at the end. The keys are written out by
 * hand in both directions, so a renamed or added field has to be changed in decode and encode
 * alike.
 */
#pragma once

// The signed-URL request of every AI job, the avatar jobs' result poll and
// the nested avatar job description.

#include "QuorVestiroCore/Service/AIJobBlocks.hpp"
#include "QuorVestiroCore/Service/AIServiceHosts.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace QuorVestiroCore {

// A link from a style to another AI collection.
struct AISelectionPromotion {
    std::optional<std::string> collection;
    // Free text, not an enum, so decoding does not check it against a list of known states.
    std::optional<std::string> usage_state;

    static core::Decoded<AISelectionPromotion> decode(const core::JsonReader& r) {
        AISelectionPromotion p;
        r.read("collection", p.collection);
        r.read("usage_state", p.usage_state);
        return r.result(std::move(p));
    }
    void encode(core::JsonWriter& w) const {
        w.write("collection", collection);
        w.write("usage_state", usage_state);
    }
    // Compares field by field, and the enclosing types' comparisons rely on it: a changed
    // promotion makes two styles, and so two jobs, unequal.
    bool operator==(const AISelectionPromotion&) const = default;
};

// One style of a pack.
struct AIAvatarSelectionParams {
    std::optional<std::string> prompt_id;
    std::optional<std::string> title;
    std::optional<std::string> gender;
    // No value is not the same as zero: the first leaves the count unsaid, the second asks for no
    // images.
    std::optional<std::int64_t> output_image_count;
    std::optional<AISelectionPromotion> promotion;

    static core::Decoded<AIAvatarSelectionParams> decode(const core::JsonReader& r) {
        AIAvatarSelectionParams p;
        r.read("prompt_id", p.prompt_id);
        r.read("title", p.title);
        r.read("gender", p.gender);
        r.read("output_image_count", p.output_image_count);
        r.read("promotion", p.promotion);
        return r.result(std::move(p));
    }
    void encode(core::JsonWriter& w) const {
        w.write("prompt_id", prompt_id);
        w.write("title", title);
        w.write("gender", gender);
        w.write("output_image_count", output_image_count);
        w.write("promotion", promotion);
    }
    bool operator==(const AIAvatarSelectionParams&) const = default;
};

// The job of the "vestiro" and "ai-mix" kinds.
struct AIAvatarProcessParams {
    // Held apart from the people list and not computed from it, so whoever fills the job has to
    // keep the two in step.
    std::optional<std::int64_t> input_image_count;
    std::optional<std::string> skin_color;
    std::optional<std::string> gender;
    // Not optional, unlike its neighbours: a job without styles has an empty list.
    std::vector<AIAvatarSelectionParams> selection;
    std::optional<std::string> model_id;
    std::optional<std::vector<QuorAIServicePerson>> people;

    static core::Decoded<AIAvatarProcessParams> decode(const core::JsonReader& r) {
        AIAvatarProcessParams p;
        r.read("input_image_count", p.input_image_count);
        r.read("skin_color", p.skin_color);
        r.read("gender", p.gender);
        r.read("selection", p.selection);
        r.read("model_id", p.model_id);
        r.read("people", p.people);
        return r.result(std::move(p));
    }
    void encode(core::JsonWriter& w) const {
        w.write("input_image_count", input_image_count);
        w.write("skin_color", skin_color);
        w.write("gender", gender);
        w.write("selection", selection);
        w.write("model_id", model_id);
        w.write("people", people);
    }
    // The order of styles and people counts, so the same styles in another order make a different
    // job.
    bool operator==(const AIAvatarProcessParams&) const = default;
};

// The signed-URL request. Carries at most the block of its operation type.
struct QuorAISignUrlParams {
    std::string file_key = kFileKey;
    // Asked for anew for each request built, and "" when the bundle has no identifier.
    std::string app_id = appIdentifier();
    std::optional<std::string> user_id;
    // Neither decode nor encode compares this with the blocks below, so the code that fills the
    // request has to keep the type and its block together.
    std::optional<std::string> operation_type;
    std::string app_platform = kAppPlatform;
    std::optional<std::string> invoice_token;
    // Has the same type as ai_mix, so the compiler will not notice a job put in the wrong one;
    // only the key tells them apart. The same goes for face_swap_image and flux_lora.
    std::optional<AIAvatarProcessParams> vestiro;
    std::optional<AIAvatarProcessParams> ai_mix;
    std::optional<AIMixVideoProcessParams> ai_mix_video;
    std::optional<AnimateDiffProcessParams> animate_diff;
    std::optional<FaceswapProcessParams> face_swap_image;
    std::optional<FaceswapProcessParams> flux_lora;

    // Starts from an object that already holds the default file key, app identifier and platform,
    // then reads each key over it.
    static core::Decoded<QuorAISignUrlParams> decode(const core::JsonReader& r) {
        QuorAISignUrlParams p;
        r.read("file_key", p.file_key);
        r.read("app_id", p.app_id);
        r.read("user_id", p.user_id);
        r.read("operation_type", p.operation_type);
        r.read("app_platform", p.app_platform);
        r.read("invoice_token", p.invoice_token);
        r.read("vestiro", p.vestiro);
        r.read("ai_mix", p.ai_mix);
        r.read("ai_mix_video", p.ai_mix_video);
        r.read("animate_diff", p.animate_diff);
        r.read("face_swap_image", p.face_swap_image);
        r.read("flux_lora", p.flux_lora);
        return r.result(std::move(p));
    }
    void encode(core::JsonWriter& w) const {
        w.write("file_key", file_key);
        w.write("app_id", app_id);
        w.write("user_id", user_id);
        w.write("operation_type", operation_type);
        w.write("app_platform", app_platform);
        w.write("invoice_token", invoice_token);
        w.write("vestiro", vestiro);
        w.write("ai_mix", ai_mix);
        w.write("ai_mix_video", ai_mix_video);
        w.write("animate_diff", animate_diff);
        w.write("face_swap_image", face_swap_image);
        w.write("flux_lora", flux_lora);
    }
};

// The result poll of an avatar job. Sent only.
struct VestiroResultParams {
    // The parameters have the members' names: outside the parentheses the member is meant, inside
    // them the parameter. Both parameters are moved from, so a constructor body added here would
    // have to use this-> to see the values.
    VestiroResultParams(std::string operation_type, std::string correlation_id)
        : operation_type(std::move(operation_type)), correlation_id(std::move(correlation_id)) {}

    // The const members make a poll copyable but not assignable. To ask about another job, build a
    // new object; only operation_type can change afterwards.
    const std::string app_id = appIdentifier();
    const std::string app_platform = kAppPlatform;
    std::string operation_type;
    const std::string correlation_id;

    void encode(core::JsonWriter& w) const {
        w.write("app_id", app_id);
        w.write("app_platform", app_platform);
        w.write("operation_type", operation_type);
        w.write("correlation_id", correlation_id);
    }
};

} // namespace QuorVestiroCore

// Encoding only: there is no decode here, so this type cannot be used as a reply.
template <> struct core::JsonCoder<QuorVestiroCore::VestiroResultParams> {
    static core::Json encode(const QuorVestiroCore::VestiroResultParams& v, DateStrategy dates,
                             const std::string& path, std::optional<EncodingError>&) {
        // The caller's date strategy and path are passed on, so the fields are written under the
        // same settings as the value around them.
        JsonWriter w(dates, path);
        v.encode(w);
        // The writer is local and about to go, so its JSON is moved out instead of copied.
        return std::move(w.json());
    }
};
