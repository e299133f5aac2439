/*
 * Converts the feed document between JSON and records, from the whole feed through its features
 * and sections to the single items. The session keeper decodes it from a remote value and encodes
 * it again for the user defaults. Keys in each decode and encode pair must therefore match, or
 * stored data would lose the field.
 */
#include "QuorVestiroCore/Records/FeedRecords.hpp"

namespace QuorVestiroCore {

core::Decoded<FeedItem> FeedItem::decode(const core::JsonReader& r) {
    FeedItem i;
    // A new item starts with isNew false. Clearing it first keeps that default out of decoded
    // items, so an absent "isNew" is not mistaken for a delivered false.
    i.isNew.reset();
    r.read("deeplink", i.deeplink);
    r.read("sample", i.sample);
    r.read("sample_video", i.sample_video);
    r.read("isNew", i.isNew);
    r.read("localizationId", i.localizationId);
    r.read("name", i.name);
    return r.result(std::move(i));
}
void FeedItem::encode(core::JsonWriter& w) const {
    w.write("deeplink", deeplink);
    w.write("sample", sample);
    w.write("sample_video", sample_video);
    w.write("isNew", isNew);
    w.write("localizationId", localizationId);
    w.write("name", name);
}

core::Decoded<FeedFeature> FeedFeature::decode(const core::JsonReader& r) {
    FeedFeature f;
    r.read("id", f.id);
    r.read("localizationId", f.localizationId);
    r.read("title", f.title);
    // A feature holds one item under "item", while a section holds a list under "items". Swapping
    // the two keys would leave both unread.
    r.read("item", f.item);
    return r.result(std::move(f));
}
void FeedFeature::encode(core::JsonWriter& w) const {
    w.write("id", id);
    w.write("localizationId", localizationId);
    w.write("title", title);
    w.write("item", item);
}

core::Decoded<FeedSection> FeedSection::decode(const core::JsonReader& r) {
    FeedSection s;
    r.read("type", s.type);
    r.read("id", s.id);
    r.read("localizationId", s.localizationId);
    r.read("title", s.title);
    r.read("subLocalizationId", s.subLocalizationId);
    r.read("subTitle", s.subTitle);
    r.read("items", s.items);
    return r.result(std::move(s));
}
void FeedSection::encode(core::JsonWriter& w) const {
    w.write("type", type);
    w.write("id", id);
    w.write("localizationId", localizationId);
    w.write("title", title);
    w.write("subLocalizationId", subLocalizationId);
    w.write("subTitle", subTitle);
    w.write("items", items);
}

core::Decoded<FeedItemsData> FeedItemsData::decode(const core::JsonReader& r) {
    FeedItemsData d;
    r.read("baseUrl", d.baseUrl);
    r.read("features", d.features);
    r.read("sections", d.sections);
    return r.result(std::move(d));
}
void FeedItemsData::encode(core::JsonWriter& w) const {
    w.write("baseUrl", baseUrl);
    w.write("features", features);
    w.write("sections", sections);
}

} // namespace QuorVestiroCore
