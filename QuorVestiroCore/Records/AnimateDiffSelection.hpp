#pragma once

#include "core/Json.hpp"
#include "core/URL.hpp"

#include <cstddef>
#include <optional>
#include <set>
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

// The first person of the job being prepared, as far as the styles care.
struct StylePerson {
    std::optional<std::string> gender;
    std::optional<std::string> skin;
};

// The styles offered for the job's first person, in document order: the male
// list for "male", else the female one, kept to styles fitting the person's skin.
std::vector<AnimateDiffSelection> offeredStyles(const std::optional<AnimateDiffSelectionData>& data,
                                                const std::optional<StylePerson>& firstPerson);

// baseUrl followed directly by the path (absent parts count as empty); nothing
// when that does not parse.
std::optional<core::URL> previewAddress(const std::optional<std::string>& baseUrl,
                                        const std::optional<std::string>& path);

// The user's picks among the offered styles.
class AnimateDiffPicks {
public:
    static constexpr std::size_t kMaximum = 5;

    // A single offered style is picked without a tap.
    void offer(const std::vector<AnimateDiffSelection>& offered);
    // A picked style is dropped; another is added unless the maximum is reached.
    // Returns whether the picks changed.
    bool tap(const AnimateDiffSelection& style);
    const std::set<std::string>& ids() const { return ids_; }

private:
    std::set<std::string> ids_;
};

} // namespace QuorVestiroCore
