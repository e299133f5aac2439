/*
 * Builds the JSON content of an avatar job from its request block and photos, and maps operation
 * types to state names and URL shapes. makeContent branches on the operation type: each branch
 * reads its styles, video ids or template count from the block or the remote configuration, lets
 * the ai functions render from the encoded photos, hands the results to the sink and writes the
 * URLs it gets back into the content. A picture or clip that cannot be made ends the whole call
 * with an error message. Request fields go through small helpers that put defaults in place of
 * missing or mistyped values.
 */
#include "devserver/services/ai/AvatarJobs.hpp"

#include "devserver/services/AIRemoteConfig.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <optional>

namespace devserver::avatar {

using Json = nlohmann::json;

namespace {

// The type is checked before get, which would throw on a mismatch. An empty string counts as
// present, so it is returned instead of the fallback.
std::string text(const Json& object, const char* key, std::string fallback = {}) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::optional<std::string> optionalText(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Only JSON integers count: 3 is taken, while 3.0 and "3" give the fallback.
std::int64_t integer(const Json& object, const char* key, std::int64_t fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : fallback;
}

// Returns a copy, so callers can loop over the result or replace it without touching the request.
Json list(const Json& object, const char* key) {
    if (!object.is_object()) return Json::array();
    auto it = object.find(key);
    return it != object.end() && it->is_array() ? *it : Json::array();
}

// Borrows the string's memory without copying; the string must outlive the view and stay unchanged
// meanwhile.
ai::BytesView view(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

std::string dimensions(const ai::AvatarPicture& p) { return std::to_string(p.width) + "x" + std::to_string(p.height); }

// Pictures a style asks for; a pack never grows past this.
constexpr std::int64_t kMostPictures = 40;

// Clamped while still 64-bit, so a huge request cannot wrap in the cast to int: 0 or -5 becomes 1,
// 100 becomes 40.
int pictureCount(const Json& selection, std::int64_t fallback) {
    return static_cast<int>(std::clamp<std::int64_t>(integer(selection, "output_image_count", fallback), 1, kMostPictures));
}

// Every selfie of a person is used in turn; one without a face is passed over.
std::expected<ai::AvatarPicture, std::string> styled(const std::vector<std::string>& selfies, const std::string& style,
                                                     int index) {
    // Returned as it stands only when the list is empty; otherwise the last failure's message
    // replaces it.
    std::string why = "no selfie";
    for (std::size_t tried = 0; tried < selfies.size(); ++tried) {
        // The start moves with the index and wraps: with 3 selfies, index 4 tries selfies 1, 2,
        // then 0. Any error moves on to the next one, not just a missing face.
        auto picture = ai::avatarPicture(view(selfies[(index + tried) % selfies.size()]), style, index);
        if (picture) return std::move(*picture);
        why = picture.error().message;
    }
    return std::unexpected(why);
}

// The first person needs at least one photo, or the modulo divides by zero; makeContent ensures
// this by dropping empty lists. With a single person, both sides come from the same photos.
std::expected<ai::AvatarPicture, std::string> mixed(const std::vector<std::vector<std::string>>& people,
                                                    const std::string& style, int index) {
    const auto& first = people.front();
    const auto& second = people.size() > 1 && !people[1].empty() ? people[1] : people.front();
    auto picture = ai::mixPeople(view(first[index % first.size()]), view(second[index % second.size()]), style, index);
    if (!picture) return std::unexpected(picture.error().message);
    return std::move(*picture);
}

// One category of pictures: "image_urls" with the same pictures as "images".
Json category(const std::string& collection, std::optional<std::string> promptId) {
    Json c{{"collection_id", collection}, {"images", Json::array()}, {"image_urls", Json::array()}};
    // Left out altogether for face swaps, whose pictures belong to a collection and not to one
    // prompt.
    if (promptId) c["prompt_id"] = *promptId;
    return c;
}
void add(Json& category, const ai::AvatarPicture& picture, const std::string& url) {
    // Overwritten by each picture, so the category ends up with the size of the last one added.
    category["dimensions"] = dimensions(picture);
    category["images"].push_back({{"dimensions", dimensions(picture)}, {"image_url", url}});
    category["image_urls"].push_back(url);
}

// The selections of the collection that fit the person; all of them when none does.
Json selectionsFor(const std::string& collection, const std::optional<std::string>& gender) {
    Json all = collectionSelections(collection), fitting = Json::array();
    for (const auto& s : all)
        if (optionalText(s, "gender") == gender) fitting.push_back(s);
    return fitting.empty() ? all : fitting;
}

}  // namespace

bool isAvatarKind(const std::string& op) {
    return op == "vestiro" || op == "ai-mix" || op == "ai-mix-video" || op == "animate-diff" ||
           op == "face-swap-image" || op == "flux-lora";
}

namespace {
// Any type not listed falls through to the flux prefix, so callers should check isAvatarKind
// first.
std::string prefixOf(const std::string& op) {
    if (op == "vestiro") return "VESTIRO_DREAMBOOTH";
    if (op == "face-swap-image") return "FACE_SWAP_IMAGE";
    if (op == "animate-diff") return "ANIMATE_DIFF";
    if (op == "ai-mix") return "AI_MIX_IMAGES";
    if (op == "ai-mix-video") return "AI_MIX_VIDEO";
    return "FLUX_LORA";
}
}  // namespace

std::string readyState(const std::string& op) { return prefixOf(op) + "_READY_TO_PROCESS"; }

std::string completedState(const std::string& op) {
    // Flux jobs finish on the plain sub-state.
    return op == "flux-lora" ? "PROCESS_COMPLETED" : prefixOf(op) + "_PROCESS_COMPLETED";
}

// The vestiro failure state does not carry the prefix its other states use, hence the separate
// case.
std::string failedState(const std::string& op) {
    if (op == "vestiro") return "DREAMBOOTH_INTERNAL_SERVER_ERROR";
    return prefixOf(op) + "_INTERNAL_SERVER_ERROR";
}

URLShape defaultShape(const std::string& op) {
    if (op == "ai-mix" || op == "ai-mix-video") return URLShape::contentPeople;
    if (op == "face-swap-image" || op == "flux-lora") return URLShape::contentLists;
    return URLShape::topLevel;
}

// One count per entry of "people", in order; without such entries the block itself describes a
// single person. A count may be 0 here, unlike pictureCount, and stops at 20.
std::vector<int> photosPerPerson(const Json& block) {
    auto count = [](const Json& o) { return static_cast<int>(std::clamp<std::int64_t>(integer(o, "input_image_count", 1), 0, 20)); };
    std::vector<int> counts;
    for (const auto& person : list(block, "people")) counts.push_back(count(person));
    if (counts.empty()) counts.push_back(count(block));
    return counts;
}

Json collectionSelections(const std::string& collection) {
    // Parsed on the first call and kept for the process. With exceptions turned off, malformed
    // text yields a discarded value, which is not an object, so every lookup then returns an empty
    // array.
    static const Json entries = Json::parse(aiRemoteConfigEntries(), nullptr, false);
    if (collection.empty() || !entries.is_object()) return Json::array();
    auto it = entries.find(collection + "_selections");
    return it != entries.end() && it->is_array() ? *it : Json::array();
}

// All or nothing: a failure returns only the message, though the sink may already have been handed
// earlier pictures of the same job.
std::expected<Json, std::string> makeContent(const AvatarInput& input, const ResultSink& sink) {
    const std::string& op = input.operationType;
    // Static so that the reference below can bind to it when the block is missing or not an
    // object; all fields then read as their defaults.
    static const Json none = Json::object();
    const Json& block = input.block && input.block->is_object() ? *input.block : none;
    std::vector<std::vector<std::string>> people;
    for (const auto& photos : input.photos)
        if (!photos.empty()) people.push_back(photos);
    if (people.empty()) return std::unexpected(std::string("no photo arrived"));
    const auto& selfies = people.front();
    const auto persons = list(block, "people");
    // The first person's gender stands for the job, even when several people are listed.
    std::optional<std::string> gender =
        persons.empty() ? optionalText(block, "gender") : optionalText(persons.front(), "gender");

    Json content = Json::array();
    if (op == "vestiro" || op == "ai-mix" || op == "flux-lora") {
        std::string collection = text(block, "collection_id");
        // Flux jobs take their styles from the configured collection, the other two from the
        // request itself.
        Json selection = op == "flux-lora" ? selectionsFor(collection, gender) : list(block, "selection");
        // With no styles, the collection id doubles as the one style to draw, or "portrait" when
        // that is empty too.
        if (selection.empty()) selection = Json::array({Json{{"prompt_id", collection.empty() ? "portrait" : collection}}});
        for (const auto& style : selection) {
            std::string prompt = text(style, "prompt_id", "portrait");
            Json c = category(collection.empty() ? prompt : collection, prompt);
            for (int i = 0, n = pictureCount(style, op == "flux-lora" ? 4 : 1); i < n; ++i) {
                auto picture = op == "ai-mix" ? mixed(people, prompt, i) : styled(selfies, prompt, i);
                if (!picture) return std::unexpected(picture.error());
                add(c, *picture, sink.keepPicture(*picture));
            }
            content.push_back(std::move(c));
        }
    } else if (op == "face-swap-image") {
        std::string collection = text(block, "collection_id", "90s-year-book");
        int templates = 0;
        // Sums the counts of the fitting selections. Each adds at least 1, so a total of 0 means
        // there were none, and 2 templates are made. Counts of 10, 20 and 30 add up to 60 and are
        // cut to 40.
        for (const auto& s : selectionsFor(collection, gender)) templates += pictureCount(s, 1);
        templates = static_cast<int>(std::clamp<std::int64_t>(templates == 0 ? 2 : templates, 1, kMostPictures));
        Json c = category(collection, std::nullopt);
        int i = 0;
        for (const auto& portrait : ai::templatePortraits(collection, templates)) {
            std::string why;
            std::optional<ai::AvatarPicture> swapped;
            // Same rotation as in styled: template i starts at selfie i and moves on until one
            // swap succeeds. The list is not empty here, so a failed template always has a
            // message.
            for (std::size_t tried = 0; tried < selfies.size() && !swapped; ++tried) {
                auto picture = ai::faceSwap(view(selfies[(i + tried) % selfies.size()]), portrait);
                if (picture) swapped = std::move(*picture);
                else why = picture.error().message;
            }
            if (!swapped) return std::unexpected(why);
            add(c, *swapped, sink.keepPicture(*swapped));
            ++i;
        }
        content.push_back(std::move(c));
    } else if (op == "animate-diff") {
        Json selection = list(block, "selection");
        if (selection.empty()) selection = Json::array({Json{{"video_id", "portrait"}}});
        int index = 0;
        for (const auto& style : selection) {
            std::string videoId = text(style, "video_id", "portrait");
            // The index grows with each style, so successive clips start from different selfies
            // and differ in framing.
            auto picture = styled(selfies, videoId, index++);
            if (!picture) return std::unexpected(picture.error());
            auto clip = ai::zoomClip(picture->bytes, {.seconds = kClipSeconds});
            if (!clip) return std::unexpected(clip.error().message);
            // The clip comes first: that is the one the application plays.
            std::string clipURL = sink.keepClip(*clip);
            content.push_back({{"video_id", videoId},
                               {"prompt_id", videoId},
                               {"dimensions", dimensions(*picture)},
                               {"image_urls", {clipURL, sink.keepPicture(*picture)}}});
        }
    } else if (op == "ai-mix-video") {
        std::vector<std::string> videoIds;
        // Entries that are not strings are skipped; if nothing remains, a single "mix" clip is
        // made.
        for (const auto& id : list(block, "video_ids"))
            if (id.is_string()) videoIds.push_back(id.get<std::string>());
        if (videoIds.empty()) videoIds = {"mix"};
        int index = 0;
        for (const auto& videoId : videoIds) {
            auto picture = mixed(people, videoId, index++);
            if (!picture) return std::unexpected(picture.error());
            auto clip = ai::zoomClip(picture->bytes, {.seconds = kClipSeconds});
            if (!clip) return std::unexpected(clip.error().message);
            std::string clipURL = sink.keepClip(*clip);
            // Here the clip has its own "video_url" and "image_urls" holds just the still, whereas
            // animate-diff puts both in "image_urls".
            content.push_back({{"video_id", videoId},
                               {"prompt_id", videoId},
                               {"video_url", clipURL},
                               {"dimensions", dimensions(*picture)},
                               {"image_urls", {sink.keepPicture(*picture)}}});
        }
    } else {
        return std::unexpected("not an avatar kind: " + op);
    }
    return content;
}

}  // namespace devserver::avatar
