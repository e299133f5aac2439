#pragma once

#include "core/Json.hpp"
#include "core/URL.hpp"

#include <optional>
#include <string>
#include <vector>

namespace QuorVestiroCore {

// One motion style of the animated-video feature.
struct AnimateDiffSelection {
    std::optional<std::string> id;
    std::optional<std::string> title;
    std::optional<std::vector<std::string>> skins;
    std::optional<std::string> sample;
    std::optional<std::string> sample_video;
    std::optional<std::string> sample_url;

    bool operator==(const AnimateDiffSelection&) const = default;
    static core::Decoded<AnimateDiffSelection> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

struct AnimateDiffSelectionData {
    std::optional<std::string> baseUrl;
    std::optional<std::vector<AnimateDiffSelection>> m_styles;
    std::optional<std::vector<AnimateDiffSelection>> f_styles;

    bool operator==(const AnimateDiffSelectionData&) const = default;
    static core::Decoded<AnimateDiffSelectionData> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

// baseUrl followed directly by the path (absent parts count as empty);
// nothing when that is not an address with a scheme.
std::optional<core::URL> previewAddress(const std::optional<std::string>& baseUrl,
                                        const std::optional<std::string>& path);

} // namespace QuorVestiroCore
