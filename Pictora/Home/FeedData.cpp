/*
 * Turns the feed's JSON into nested records and back. Decoding runs from the outside in: the feed
 * reads its sections, a section its items, an item its deeplink, with the reader carrying any
 * error until `result` hands out the record or the failure. Plain fields go through `read`, while
 * the two enumeration fields take a stricter route. The keys written by an `encode` must match
 * those read by its `decode`, or a stored feed loses fields on the way back.
 */
#include "Pictora/Home/FeedData.hpp"

namespace Pictora {

// Enumeration fields fail on an unknown string here, unlike the lenient
// optional reads: a feed with an unknown path or layout is refused whole.
namespace {
// An absent key leaves `out` empty and counts as no error. A reader that already holds an error is
// left alone, so an earlier failure is not replaced by a later one.
template <class E> void readStrictEnum(const core::JsonReader& r, std::string_view key, std::optional<E>& out) {
    if (r.error() || !r.contains(key))
        return;
    auto value = r.required<E>(key);
    if (value)
        out = *value;
    else
        r.fail(value.error());
}
} // namespace

core::Decoded<PictoraDeeplink> PictoraDeeplink::decode(const core::JsonReader& r) {
    PictoraDeeplink d;
    r.read("category", d.category);
    r.read("subCategory", d.subCategory);
    r.read("item", d.item);
    return r.result(std::move(d));
}
void PictoraDeeplink::encode(core::JsonWriter& w) const {
    w.write("category", category);
    w.write("subCategory", subCategory);
    w.write("item", item);
}

core::Decoded<GenericDeeplink> GenericDeeplink::decode(const core::JsonReader& r) {
    GenericDeeplink d;
    // With "path" set to "reShape" the field is filled; "reshape" matches no table entry and fails
    // the reader.
    readStrictEnum(r, "path", d.path);
    r.read("id", d.id);
    r.read("vestiro", d.vestiro);
    r.read("pictora", d.pictora);
    return r.result(std::move(d));
}
void GenericDeeplink::encode(core::JsonWriter& w) const {
    w.write("path", path);
    w.write("id", id);
    w.write("vestiro", vestiro);
    w.write("pictora", pictora);
}

core::Decoded<PictoraFeedItem> PictoraFeedItem::decode(const core::JsonReader& r) {
    PictoraFeedItem i;
    r.read("deeplink", i.deeplink);
    r.read("sample", i.sample);
    r.read("sample_before", i.sample_before);
    r.read("sample_video", i.sample_video);
    r.read("title", i.title);
    r.read("localizationId", i.localizationId);
    r.read("subTitle", i.subTitle);
    r.read("subLocalizationId", i.subLocalizationId);
    return r.result(std::move(i));
}
void PictoraFeedItem::encode(core::JsonWriter& w) const {
    w.write("deeplink", deeplink);
    w.write("sample", sample);
    w.write("sample_before", sample_before);
    w.write("sample_video", sample_video);
    w.write("title", title);
    w.write("localizationId", localizationId);
    w.write("subTitle", subTitle);
    w.write("subLocalizationId", subLocalizationId);
}

core::Decoded<PictoraFeedSection> PictoraFeedSection::decode(const core::JsonReader& r) {
    PictoraFeedSection s;
    readStrictEnum(r, "type", s.type);
    r.read("id", s.id);
    r.read("localizationId", s.localizationId);
    r.read("title", s.title);
    r.read("items", s.items);
    return r.result(std::move(s));
}
void PictoraFeedSection::encode(core::JsonWriter& w) const {
    w.write("type", type);
    w.write("id", id);
    w.write("localizationId", localizationId);
    w.write("title", title);
    w.write("items", items);
}

core::Decoded<PictoraFeedData> PictoraFeedData::decode(const core::JsonReader& r) {
    PictoraFeedData d;
    r.read("baseUrl", d.baseUrl);
    r.read("sections", d.sections);
    return r.result(std::move(d));
}
void PictoraFeedData::encode(core::JsonWriter& w) const {
    w.write("baseUrl", baseUrl);
    w.write("sections", sections);
}

std::optional<core::URL> mediaAddress(const PictoraFeedData& feed, const std::optional<std::string>& path) {
    // The two texts are joined as they are, with no slash put between them: "media/" and "a.jpg"
    // give "media/a.jpg", but "media" and "a.jpg" give "mediaa.jpg". A missing part counts as
    // empty text.
    return core::URL::parse(feed.baseUrl.value_or("") + path.value_or(""));
}

} // namespace Pictora
