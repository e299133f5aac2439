#pragma once

#include "core/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace QuorVestiroCore {

struct VestiroShareTag {
    std::optional<std::string> main_tag;
    std::optional<std::string> aiAvatar_tag;
    std::optional<std::string> aiEffect_tag;
    std::optional<std::string> qr_tag;
    std::optional<std::string> animateDiff_tag;
    std::optional<std::string> aiMix_tag;

    bool operator==(const VestiroShareTag&) const = default;
    static core::Decoded<VestiroShareTag> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

struct VestiroConfigConstants {
    std::optional<std::string> privacyUrl;
    std::optional<std::string> termsUrl;
    std::optional<std::string> faqUrl;
    std::optional<std::int64_t> aiMix_numOfPack;

    bool operator==(const VestiroConfigConstants&) const = default;
    static core::Decoded<VestiroConfigConstants> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

// The product's AI-feature configuration file among the main bundle's resources.
struct VestiroConfig {
    std::optional<std::string> app_id;
    std::optional<std::string> app_title_img;
    std::optional<std::string> app_title;
    std::optional<VestiroShareTag> share_tag;
    std::optional<VestiroConfigConstants> constants;
    std::optional<bool> use_test_remote_keys;

    bool operator==(const VestiroConfig&) const = default;
    static core::Decoded<VestiroConfig> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

// The remote key of the AI feed document for a configuration (or none).
std::string feedItemsRemoteKey(const std::optional<VestiroConfig>& config);
// `text` with every "Vestiro" replaced by the configuration's title; unchanged without one.
std::string withProductTitle(std::string text, const std::optional<VestiroConfig>& config);

} // namespace QuorVestiroCore
