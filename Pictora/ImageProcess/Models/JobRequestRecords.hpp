/*
 * Declares what the client sends to the image-process service: one record to start a job, one to
 * ask for its state and one to apply a filter. They share the app id, the platform and the
 * operation type, and the latter two also carry the correlation id that ties them to a running
 * job. Optional members hold what just some operations need. The EnumStrings tables at the end fix
 * the texts that stand for the enumerators in JSON.
 */
#pragma once

#include "core/Json.hpp"

#include <optional>
#include <string>

namespace Pictora {

// The kind of work the image-process service is asked for.
enum class LambdaOperationType { pictora, enhancement, eraser, clipdrop, clipdrop_upscale };

enum class EnchancementType { type_1, type_2, type_3, type_4 };

// Body of a start request.
struct LambdaParams {
    // Settings nested under "enhancement"; the type travels as text, for example "type_1".
    struct EnhancementParams {
        EnchancementType type = EnchancementType::type_1;
        void encode(core::JsonWriter& w) const;
        static core::Decoded<EnhancementParams> decode(const core::JsonReader& r); // unused; the coder wants both
    };
    struct UpscaleParams {
        // Written as the number 3.
        enum class ScaleFactor { factor_1 };
        // Maps a wire number to the enumerator: 3 gives factor_1 and other numbers give nullopt.
        static std::optional<ScaleFactor> scaleFactor(std::int64_t value);
        // With a single enumerator, this member cannot change what encode writes.
        ScaleFactor scale_factor = ScaleFactor::factor_1;
        void encode(core::JsonWriter& w) const;
        static core::Decoded<UpscaleParams> decode(const core::JsonReader& r);
    };

    std::string app_id;
    std::string app_platform;
    std::string file_key;
    LambdaOperationType operation_type = LambdaOperationType::pictora;
    // Independent of operation_type as far as this record goes: nothing here checks that the
    // settings fit the operation, so the caller must keep them matched.
    std::optional<EnhancementParams> enhancement;
    std::optional<UpscaleParams> clipdrop_upscale;

    void encode(core::JsonWriter& w) const;
    static core::Decoded<LambdaParams> decode(const core::JsonReader& r);
};

// Parameters of a status request.
struct LambdaStateCheckParams {
    std::string app_id;
    std::string app_platform;
    std::string correlation_id;
    LambdaOperationType operation_type = LambdaOperationType::pictora;
    // Optional here but required in LambdaFilterApplyParams, since an apply has to name its
    // picture.
    std::optional<std::string> image_id;

    void encode(core::JsonWriter& w) const;
    static core::Decoded<LambdaStateCheckParams> decode(const core::JsonReader& r);
};

// Body of an apply request.
struct LambdaFilterApplyParams {
    enum class LambdaEraserType { type_1, type_2, type_3, type_4 };

    std::string app_id;
    std::string app_platform;
    std::string correlation_id;
    LambdaOperationType operation_type = LambdaOperationType::pictora;
    std::string image_id;
    std::optional<std::string> filter_id;
    // After a job was started over, ZodadeZEV puts the new job's face id here, not the one the
    // editor knows.
    std::optional<std::string> face_id;
    std::optional<std::string> mask;
    std::optional<LambdaEraserType> type;

    void encode(core::JsonWriter& w) const;
    static core::Decoded<LambdaFilterApplyParams> decode(const core::JsonReader& r);
};

} // namespace Pictora

template <> struct core::EnumStrings<Pictora::LambdaOperationType> {
    using E = Pictora::LambdaOperationType;
    // The enumerator clipdrop_upscale is spelled with a hyphen on the wire, so texts cannot be
    // derived from the enumerator names.
    static constexpr std::pair<E, std::string_view> cases[] = {
        {E::pictora, "pictora"},   {E::enhancement, "enhancement"},           {E::eraser, "eraser"},
        {E::clipdrop, "clipdrop"}, {E::clipdrop_upscale, "clipdrop-upscale"},
    };
};

template <> struct core::EnumStrings<Pictora::EnchancementType> {
    using E = Pictora::EnchancementType;
    static constexpr std::pair<E, std::string_view> cases[] = {
        {E::type_1, "type_1"}, {E::type_2, "type_2"}, {E::type_3, "type_3"}, {E::type_4, "type_4"}};
};

template <> struct core::EnumStrings<Pictora::LambdaFilterApplyParams::LambdaEraserType> {
    using E = Pictora::LambdaFilterApplyParams::LambdaEraserType;
    static constexpr std::pair<E, std::string_view> cases[] = {
        {E::type_1, "type_1"}, {E::type_2, "type_2"}, {E::type_3, "type_3"}, {E::type_4, "type_4"}};
};
