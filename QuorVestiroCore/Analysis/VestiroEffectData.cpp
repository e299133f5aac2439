/*
 * Converts the effect catalogue between JSON and its structs, and loads a default catalogue from
 * the module's resources. Decoding runs from the catalogue through its effects to their variants,
 * and encode writes the same keys that decode reads, so the two must be changed together. A
 * resource that is absent or cannot be opened comes back as a DecodingError value in place of a
 * catalogue.
 */
#include "QuorVestiroCore/Analysis/VestiroEffectData.hpp"
#include "QuorVestiroCore/Core/CoreResources.hpp"

#include "core/Bundle.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace QuorVestiroCore {

core::Decoded<VestiroEffectVariant> VestiroEffectVariant::decode(const core::JsonReader& r) {
    VestiroEffectVariant v;
    r.read("id", v.id);
    r.read("name", v.name);
    return r.result(std::move(v));
}

void VestiroEffectVariant::encode(core::JsonWriter& w) const {
    w.write("id", id);
    w.write("name", name);
}

// Looks at the first variant alone: if that one has no id, the answer is nullopt even when a later
// variant has one. The empty() test must come before front(), which is undefined on an empty
// vector.
std::optional<std::pair<std::string, std::string>> VestiroEffect::applicableIds() const {
    if (!id || !variants || variants->empty() || !variants->front().id)
        return std::nullopt;
    return std::pair{*id, *variants->front().id};
}

core::Decoded<VestiroEffect> VestiroEffect::decode(const core::JsonReader& r) {
    VestiroEffect e;
    r.read("id", e.id);
    r.read("name", e.name);
    r.read("thumbnail", e.thumbnail);
    r.read("variants", e.variants);
    return r.result(std::move(e));
}

void VestiroEffect::encode(core::JsonWriter& w) const {
    w.write("id", id);
    w.write("name", name);
    w.write("thumbnail", thumbnail);
    w.write("variants", variants);
}

core::Decoded<VestiroEffectData> VestiroEffectData::decode(const core::JsonReader& r) {
    VestiroEffectData d;
    r.read("baseUrl", d.baseUrl);
    r.read("effects", d.effects);
    return r.result(std::move(d));
}

void VestiroEffectData::encode(core::JsonWriter& w) const {
    w.write("baseUrl", baseUrl);
    w.write("effects", effects);
}

namespace {

// The default catalogues travel in the module's resource bundle.
std::optional<std::filesystem::path> resourceFile(const std::string& name) {
    return coreResourceBundle().path(name, "json");
}

} // namespace

core::Decoded<VestiroEffectData> VestiroEffectData::fromResource(const std::string& name) {
    auto path = resourceFile(name);
    if (!path)
        return std::unexpected(core::DecodingError{core::DecodingError::Kind::dataCorrupted, {},
                                                   "No resource " + name + ".json."});
    std::ifstream file(*path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    // The file stream is tested, not the text: it fails when the file could not be opened. An
    // empty file passes here and goes to the decoder as empty text.
    if (!file)
        return std::unexpected(core::DecodingError{core::DecodingError::Kind::dataCorrupted, {},
                                                   "Cannot read " + path->string() + "."});
    return core::JSONDecoder().decode<VestiroEffectData>(text.str());
}

} // namespace QuorVestiroCore
