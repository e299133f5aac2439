/*
 * Converts job records, category titles and profiles to and from their stored JSON, and derives a
 * job's operation type and profile. Each decode and encode pair has to use the same keys, or a
 * value written by one is not found by the other. The state has its own coder, built on the same
 * name table as toString, and shared records are coded by passing their object to the plain record
 * coder.
 */
#include "QuorAITrainedFlow/store/AIVestiroResult.hpp"

#include <array>

namespace QuorAITrainedFlow {

namespace {
// Both directions of the state coder depend on these names, so renaming one makes records stored
// under the old name unreadable. A new state needs an entry here and a larger array size.
constexpr std::array<std::pair<ResultState, std::string_view>, 4> kStates = {{
    {ResultState::uploading, "uploading"},
    {ResultState::creating, "creating"},
    {ResultState::endSuccess, "endSuccess"},
    {ResultState::endFailed, "endFailed"},
}};
} // namespace

std::string_view toString(ResultState state) {
    for (const auto& [s, name] : kStates)
        if (s == state)
            return name;
    // Reached for a state without a table entry. Encoding it would give an object whose key decode
    // does not recognise, so the record could not be read back.
    return {};
}

// The reads are not checked one by one; r.result at the end returns either the filled value or the
// error.
core::Decoded<VestiroCategoryKeyTitle> VestiroCategoryKeyTitle::decode(const core::JsonReader& r) {
    VestiroCategoryKeyTitle t;
    r.read("prompt_id", t.prompt_id);
    r.read("title", t.title);
    return r.result(std::move(t));
}

void VestiroCategoryKeyTitle::encode(core::JsonWriter& w) const {
    w.write("prompt_id", prompt_id);
    w.write("title", title);
}

core::Decoded<VestiroAIProfile> VestiroAIProfile::decode(const core::JsonReader& r) {
    VestiroAIProfile p;
    r.read("gender", p.gender);
    r.read("skin", p.skin);
    r.read("profileUrl", p.profileUrl);
    r.read("modelId", p.modelId);
    r.read("creationDate", p.creationDate);
    return r.result(std::move(p));
}

void VestiroAIProfile::encode(core::JsonWriter& w) const {
    w.write("gender", gender);
    w.write("skin", skin);
    w.write("profileUrl", profileUrl);
    w.write("modelId", modelId);
    w.write("creationDate", creationDate);
}

AIVestiroResult::AIVestiroResult(std::optional<std::string> packName, std::optional<std::string> collection,
                                 ResultState state)
    : packName(std::move(packName)), collection(std::move(collection)), state(state) {}

core::Decoded<AIVestiroResult> AIVestiroResult::decode(const core::JsonReader& r) {
    AIVestiroResult x;
    r.read("creationDate", x.creationDate);
    // The key is spelled as in encode; changing it on one side alone would lose the date on
    // reading back.
    r.read("estimatedComplitionDate", x.estimatedComplitionDate);
    r.read("packName", x.packName);
    r.read("path", x.path);
    r.read("itemIds", x.itemIds);
    r.read("usage_state", x.usage_state);
    r.read("results", x.results);
    r.read("animateSelections", x.animateSelections);
    r.read("avatarSelections", x.avatarSelections);
    r.read("gender", x.gender);
    r.read("skin", x.skin);
    r.read("collection", x.collection);
    r.read("resultTitles", x.resultTitles);
    // Goes through the ResultState coder below, so a creating job is stored as
    // "state":{"creating":{}}.
    r.read("state", x.state);
    r.read("correlation", x.correlation);
    r.read("modelId", x.modelId);
    return r.result(std::move(x));
}

void AIVestiroResult::encode(core::JsonWriter& w) const {
    w.write("creationDate", creationDate);
    w.write("estimatedComplitionDate", estimatedComplitionDate);
    w.write("packName", packName);
    w.write("path", path);
    w.write("itemIds", itemIds);
    w.write("usage_state", usage_state);
    w.write("results", results);
    w.write("animateSelections", animateSelections);
    w.write("avatarSelections", avatarSelections);
    w.write("gender", gender);
    w.write("skin", skin);
    w.write("collection", collection);
    w.write("resultTitles", resultTitles);
    w.write("state", state);
    w.write("correlation", correlation);
    w.write("modelId", modelId);
}

bool isSameJob(const AIVestiroResult& a, const AIVestiroResult& b) { return a.correlation == b.correlation; }

// An absent path equals none of these names and falls through to the last return, so it needs no
// test of its own. Names are compared whole: "aiMixVideo" does not match "aiMix", and the order of
// the tests does not matter.
std::string operationTypeOf(const std::optional<std::string>& path) {
    if (path == "faceSwapRoop")
        return "face-swap-image";
    if (path == "animateDiff")
        return "animate-diff";
    if (path == "aiMix")
        return "ai-mix";
    if (path == "flux")
        return "flux-lora";
    if (path == "aiMixVideo")
        return "ai-mix-video";
    return "vestiro";
}

VestiroAIProfile makeProfile(const AIVestiroResult& record) {
    VestiroAIProfile profile;
    profile.gender = record.gender;
    profile.skin = record.skin;
    profile.modelId = record.modelId;
    profile.creationDate = record.creationDate;
    // Looks at the first category alone. If that one has no pictures, profileUrl stays absent even
    // when a later category has some.
    if (record.results && !record.results->empty()) {
        const auto& first = record.results->front();
        // A non-empty image_urls wins over images: with image_urls [a, b] and images [c] the
        // profile gets a, and with image_urls empty it gets c's image_url.
        if (first.image_urls && !first.image_urls->empty())
            profile.profileUrl = first.image_urls->front();
        else if (first.images && !first.images->empty())
            profile.profileUrl = first.images->front().image_url;
    }
    return profile;
}

} // namespace QuorAITrainedFlow

using QuorAITrainedFlow::ResultState;

core::Decoded<ResultState> core::JsonCoder<ResultState>::decode(const Json& j, DateStrategy, const std::string& path) {
    if (!j.is_object())
        return std::unexpected(detail::typeMismatch(path, "Dictionary", j));
    std::optional<ResultState> found;
    int counted = 0;
    // Walks the known names instead of the object's keys, so unknown keys are ignored:
    // {"creating":{},"x":1} still reads as creating.
    for (const auto& [state, name] : QuorAITrainedFlow::kStates) {
        auto it = j.find(name);
        if (it == j.end())
            continue;
        ++counted;
        found = state;
        // The value must be an object, though its content is not read; {"creating":1} fails with
        // the key added to the error's path.
        if (!it->is_object())
            return std::unexpected(detail::typeMismatch(detail::joinPath(path, name), "Dictionary", *it));
    }
    // An empty object counts 0 and {"creating":{},"endFailed":{}} counts 2; both are refused
    // rather than guessed. A count of 1 also guarantees that found is set below.
    if (counted != 1)
        return std::unexpected(DecodingError{DecodingError::Kind::typeMismatch, path,
                                             "Invalid number of keys found, expected one."});
    return *found;
}

core::Json core::JsonCoder<ResultState>::encode(ResultState v, DateStrategy, const std::string&,
                                                std::optional<EncodingError>&) {
    return Json{{std::string(QuorAITrainedFlow::toString(v)), Json::object()}};
}

core::Decoded<QuorAITrainedFlow::AIVestiroResultRef>
core::JsonCoder<QuorAITrainedFlow::AIVestiroResultRef>::decode(const Json& j, DateStrategy dates,
                                                             const std::string& path) {
    auto record = JsonCoder<QuorAITrainedFlow::AIVestiroResult>::decode(j, dates, path);
    if (!record)
        return std::unexpected(record.error());
    // Decoding makes a new object each time, so a record read from disk is not the same pointer as
    // one already held; isSameJob compares correlations instead.
    return std::make_shared<QuorAITrainedFlow::AIVestiroResult>(std::move(*record));
}

core::Json core::JsonCoder<QuorAITrainedFlow::AIVestiroResultRef>::encode(const QuorAITrainedFlow::AIVestiroResultRef& v,
                                                                        DateStrategy dates, const std::string& path,
                                                                        std::optional<EncodingError>& error) {
    // A null entry is written as JSON null, as there is no record to pass on.
    if (!v)
        return nullptr;
    return JsonCoder<QuorAITrainedFlow::AIVestiroResult>::encode(*v, dates, path, error);
}
