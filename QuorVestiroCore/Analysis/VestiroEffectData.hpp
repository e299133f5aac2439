#pragma once
// The AI effect catalogue: effects with their thumbnails and variants, and the
// base address the thumbnails are relative to. Every field is optional.

#include "core/Json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace QuorVestiroCore {

struct VestiroEffectVariant {
    std::optional<std::string> id;
    std::optional<std::string> name;

    static core::Decoded<VestiroEffectVariant> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
    bool operator==(const VestiroEffectVariant&) const = default;
};

struct VestiroEffect {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> thumbnail;
    std::optional<std::vector<VestiroEffectVariant>> variants;

    // The base address followed directly by the thumbnail path.
    std::string thumbnailAddress(const std::string& baseUrl) const { return baseUrl + thumbnail.value_or(""); }
    // The effect and first-variant ids an apply sends; nothing when either is missing.
    std::optional<std::pair<std::string, std::string>> applicableIds() const;

    static core::Decoded<VestiroEffect> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
    bool operator==(const VestiroEffect&) const = default;
};

struct VestiroEffectData {
    std::optional<std::string> baseUrl;
    std::optional<std::vector<VestiroEffect>> effects;

    static core::Decoded<VestiroEffectData> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
    bool operator==(const VestiroEffectData&) const = default;

    // The catalogue of a shipped resource ("vestiro_ai_effects", "vestiro_qr_effects").
    static core::Decoded<VestiroEffectData> fromResource(const std::string& name);
};

} // namespace QuorVestiroCore
