/*
 * Converts the animated-video styles between JSON and records, and builds the address of a
 * preview. The outer record decodes two separate style lists, whose entries go through the single
 * style's own decode.
 */
#include "QuorVestiroCore/Records/AnimateDiffSelection.hpp"

namespace QuorVestiroCore {

core::Decoded<AnimateDiffSelection> AnimateDiffSelection::decode(const core::JsonReader& r) {
    AnimateDiffSelection s;
    r.read("id", s.id);
    r.read("title", s.title);
    r.read("skins", s.skins);
    r.read("sample", s.sample);
    r.read("sample_video", s.sample_video);
    r.read("sample_url", s.sample_url);
    return r.result(std::move(s));
}
void AnimateDiffSelection::encode(core::JsonWriter& w) const {
    w.write("id", id);
    w.write("title", title);
    w.write("skins", skins);
    w.write("sample", sample);
    w.write("sample_video", sample_video);
    w.write("sample_url", sample_url);
}

core::Decoded<AnimateDiffSelectionData> AnimateDiffSelectionData::decode(const core::JsonReader& r) {
    AnimateDiffSelectionData d;
    r.read("baseUrl", d.baseUrl);
    r.read("m_styles", d.m_styles);
    r.read("f_styles", d.f_styles);
    return r.result(std::move(d));
}
void AnimateDiffSelectionData::encode(core::JsonWriter& w) const {
    w.write("baseUrl", baseUrl);
    w.write("m_styles", m_styles);
    w.write("f_styles", f_styles);
}

std::optional<core::URL> previewAddress(const std::optional<std::string>& baseUrl,
                                        const std::optional<std::string>& path) {
    // No slash is added between the parts, so "media" and "a.jpg" become "mediaa.jpg". With no
    // base, a path that is already a full address works by itself.
    auto url = core::URL::parse(baseUrl.value_or("") + path.value_or(""));
    // Text without a scheme can still parse as a relative address, so parsing alone is not enough.
    if (!url || !url->scheme() || url->scheme()->empty())
        return std::nullopt;
    return url;
}

} // namespace QuorVestiroCore
