// The URL and coding helpers of core: the input is one text given to every
// parser, and what each hands back must survive the trip back through it.

#include "FuzzCheck.hpp"

#include "core/Data.hpp"
#include "core/Date.hpp"
#include "core/Json.hpp"
#include "core/URL.hpp"
#include "core/UUID.hpp"

namespace {

// Runs core's URL, escaping, byte-coding, date, UUID and JSON helpers on arbitrary text and aborts
// through FUZZ_CHECK when a round trip loses something. The entry point views the input as text
// and passes that view to each check in turn; they share no state, so their order does not matter.
// Text a parser rejects is no finding. Results cast to void are computed only to show that the
// call survives the input.
void checkURL(std::string_view text) {
    auto url = core::URL::parse(text);
    if (!url)
        return;
    // The parsed URLs are compared, not the texts, so the printed form may differ from the input.
    auto again = core::URL::parse(url->absoluteString());
    FUZZ_CHECK(again && *again == *url, "a parsed URL's text parses to the same URL");
    (void)url->host();
    (void)url->port();
    (void)url->user();
    (void)url->password();
    (void)url->pathComponents();
    (void)url->appendingPathComponent("a b/c");
    (void)url->appendingPathExtension("png");
    auto parent = url->deletingLastPathComponent();

    // Only the last component loses its extension; the folders stay.
    auto extension = url->pathExtension();
    auto stripped = url->deletingPathExtension();
    // For a last component "c.png", the extension is "png" and the stripped name "c", which join
    // back to "c.png". With no extension the join would add a stray dot, so that case is skipped.
    if (!extension.empty()) {
        FUZZ_CHECK(stripped.lastPathComponent() + "." + extension == url->lastPathComponent(),
                   url->absoluteString());
        FUZZ_CHECK(stripped.deletingLastPathComponent() == parent, url->absoluteString());
    }
}

void checkComponents(std::string_view text) {
    auto components = core::URLComponents::parse(text);
    if (!components)
        return;
    (void)components->host();
    (void)components->port();
    (void)components->path();
    (void)components->url();
    auto items = components->queryItems();
    auto rebuilt = *components;
    rebuilt.setQueryItems(items);
    // Compares the items, not the query text, since the same items can be escaped in more than one
    // way.
    FUZZ_CHECK(rebuilt.queryItems() == items, "query items survive being set again");
}

void checkEscapes(std::string_view text) {
    (void)core::removingPercentEncoding(text);
    // Holds for each set only if "%" itself is escaped: left alone, the input "%41" would decode
    // to "A".
    for (auto set : {core::URLCharacters::userAllowed, core::URLCharacters::passwordAllowed,
                     core::URLCharacters::hostAllowed, core::URLCharacters::pathAllowed,
                     core::URLCharacters::queryAllowed, core::URLCharacters::fragmentAllowed,
                     core::URLCharacters::queryItemAllowed})
        FUZZ_CHECK(core::removingPercentEncoding(core::addingPercentEncoding(text, set)) == std::string(text),
                   "percent-encoding is undone by decoding");
}

void checkBytes(std::string_view text) {
    core::Data bytes(text.begin(), text.end());
    FUZZ_CHECK(core::base64Decoded(core::base64Encoded(bytes)) == bytes, "Base64 round trip");
    // Here the input is taken as Base64 already. The decoded bytes are compared, so an encoding
    // spelled differently from the input is accepted.
    if (auto decoded = core::base64Decoded(text))
        FUZZ_CHECK(core::base64Decoded(core::base64Encoded(*decoded)) == decoded, "Base64 of decoded bytes");
    FUZZ_CHECK(core::dataFromHex(core::hexString(bytes)) == bytes, "hexadecimal round trip");
    (void)core::dataFromHex(text);
}

void checkValues(std::string_view text) {
    if (auto date = core::Date::fromISO8601(text)) {
        (void)date->iso8601String(true);
        (void)date->iso8601String(false);
    }
    // Compares the UUID values, so the printed text need not match the input's spelling.
    if (auto uuid = core::UUID::fromString(text))
        FUZZ_CHECK(core::UUID::fromString(uuid->uuidString()) == uuid, "UUID round trip");
    if (auto json = core::parseJson(text)) {
        auto printed = core::JSONEncoder{}.dump(*json);
        // Compares parsed values, as printing need not keep the input's whitespace.
        FUZZ_CHECK(core::parseJson(printed) == json, "JSON round trip");
    }
}

} // namespace

// The input is not null-terminated, so its size travels with it in the view.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text(data, size);
    checkURL(text);
    checkComponents(text);
    checkEscapes(text);
    checkBytes(text);
    checkValues(text);
    return 0;
}
