/*
 * Converts the app's configuration and its two nested records to and from JSON, and derives two
 * values from it: the remote key of the feed and texts that bear the product's title. Both helpers
 * take an optional configuration, so they also give a usable answer when none was loaded.
 */
#include "QuorVestiroCore/Records/VestiroConfig.hpp"

namespace QuorVestiroCore {

core::Decoded<VestiroShareTag> VestiroShareTag::decode(const core::JsonReader& r) {
    VestiroShareTag t;
    r.read("main_tag", t.main_tag);
    r.read("aiAvatar_tag", t.aiAvatar_tag);
    r.read("aiEffect_tag", t.aiEffect_tag);
    r.read("qr_tag", t.qr_tag);
    r.read("animateDiff_tag", t.animateDiff_tag);
    r.read("aiMix_tag", t.aiMix_tag);
    return r.result(std::move(t));
}
void VestiroShareTag::encode(core::JsonWriter& w) const {
    w.write("main_tag", main_tag);
    w.write("aiAvatar_tag", aiAvatar_tag);
    w.write("aiEffect_tag", aiEffect_tag);
    w.write("qr_tag", qr_tag);
    w.write("animateDiff_tag", animateDiff_tag);
    w.write("aiMix_tag", aiMix_tag);
}

core::Decoded<VestiroConfigConstants> VestiroConfigConstants::decode(const core::JsonReader& r) {
    VestiroConfigConstants c;
    r.read("privacyUrl", c.privacyUrl);
    r.read("termsUrl", c.termsUrl);
    r.read("faqUrl", c.faqUrl);
    r.read("aiMix_numOfPack", c.aiMix_numOfPack);
    return r.result(std::move(c));
}
void VestiroConfigConstants::encode(core::JsonWriter& w) const {
    w.write("privacyUrl", privacyUrl);
    w.write("termsUrl", termsUrl);
    w.write("faqUrl", faqUrl);
    w.write("aiMix_numOfPack", aiMix_numOfPack);
}

core::Decoded<VestiroConfig> VestiroConfig::decode(const core::JsonReader& r) {
    VestiroConfig c;
    r.read("app_id", c.app_id);
    r.read("app_title_img", c.app_title_img);
    r.read("app_title", c.app_title);
    r.read("share_tag", c.share_tag);
    r.read("constants", c.constants);
    r.read("use_test_remote_keys", c.use_test_remote_keys);
    return r.result(std::move(c));
}
void VestiroConfig::encode(core::JsonWriter& w) const {
    w.write("app_id", app_id);
    w.write("app_title_img", app_title_img);
    w.write("app_title", app_title);
    w.write("share_tag", share_tag);
    w.write("constants", constants);
    w.write("use_test_remote_keys", use_test_remote_keys);
}

// The test key needs both a configuration and a flag that is present and true. No configuration,
// no flag or a false flag all give "feed_items_v3".
std::string feedItemsRemoteKey(const std::optional<VestiroConfig>& config) {
    return config && config->use_test_remote_keys.value_or(false) ? "test_feed_items" : "feed_items_v3";
}

std::string withProductTitle(std::string text, const std::optional<VestiroConfig>& config) {
    if (!config || !config->app_title)
        return text;
    static constexpr std::string_view word = "Vestiro";
    const std::string& title = *config->app_title;
    // The search resumes behind the inserted title, so a title that itself contains "Vestiro" is
    // not replaced again, which would never end. With the title "Vestiro Pro", "Open Vestiro"
    // matches at 5 and becomes "Open Vestiro Pro"; the next search starts at 5 + 11 = 16, the end
    // of the text, and stops.
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + title.size()))
        text.replace(at, word.size(), title);
    return text;
}

} // namespace QuorVestiroCore
