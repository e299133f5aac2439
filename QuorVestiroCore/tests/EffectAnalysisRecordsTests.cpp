// The effect job's wire records and the effect catalogue: what decodes, what
// fails as a whole, how optional fields encode, the shipped catalogues.

#include "QuorVestiroCore/Analysis/EffectAnalysisRecords.hpp"
#include "QuorVestiroCore/Analysis/VestiroEffectData.hpp"

#include <gtest/gtest.h>

namespace {

using namespace QuorVestiroCore;
using core::Json;

// Baseline reply for the state fetch. It returns a fresh tree on each call, so the cases below can
// damage their copy without touching one another's. The null in front of the real address in
// signed_urls is deliberate: it tells a list that has entries from a list whose first entry can be
// used.
Json stateReply() {
    return Json::parse(R"({"data": {
        "process": {"app_id": "com.pictora.editor", "operation_type": "ai-effect", "delete_time": 1.5e9,
                    "producer": "effects", "correlation_id": "c-1", "app_platform": "IOS",
                    "sub_state": "PROCESS_COMPLETED", "state": "SUCCESS"},
        "signed_urls": [null, "https://results.example/a.jpg"],
        "context": {}}})");
}

TEST(EffectAnalysisRecords, StateFetchRepliesDecodeOrFailAsAWhole) {
    auto good = core::JSONDecoder().decode<LambdaResultResponse>(stateReply());
    ASSERT_TRUE(good) << good.error().description();
    EXPECT_EQ(toLambdaSubState(good->data.process.sub_state), VestiroLambdaSubState::PROCESS_COMPLETED);
    // Null entries keep their place in the list, so the size is 2. firstSignedURL() looks at the
    // first entry alone: it yields nothing here and does not move on to a.jpg.
    EXPECT_EQ(good->data.signed_urls.size(), 2u);
    EXPECT_FALSE(good->data.firstSignedURL());
    // An empty context object is enough for the reply to decode. Its members are optional, though
    // the context itself is not, as the cases below show.
    EXPECT_FALSE(good->data.context.face_details);
    EXPECT_FALSE(good->data.context.effects_url);

    struct Case {
        const char* what;
        std::function<void(Json&)> change;
        bool decodes;
    };
    // Each case changes one thing in a good reply, so a wrong outcome points at one rule. A
    // missing delete_time is accepted while a delete_time of the wrong type is not: optional means
    // the key may be absent, not that a bad value is dropped. The last case shows that a fault
    // deep inside the context fails the whole reply.
    const std::vector<Case> cases = {
        {"a sub-state of the flows only", [](Json& j) { j["data"]["process"]["sub_state"] = "VIOLATING_CONTENT_ERROR"; }, false},
        {"an unknown state", [](Json& j) { j["data"]["process"]["state"] = "DONE"; }, false},
        {"no signed_urls", [](Json& j) { j["data"].erase("signed_urls"); }, false},
        {"empty signed_urls", [](Json& j) { j["data"]["signed_urls"] = Json::array(); }, true},
        {"no context", [](Json& j) { j["data"].erase("context"); }, false},
        {"context as text", [](Json& j) { j["data"]["context"] = "{}"; }, false},
        {"no delete_time", [](Json& j) { j["data"]["process"].erase("delete_time"); }, true},
        {"delete_time as text", [](Json& j) { j["data"]["process"]["delete_time"] = "soon"; }, false},
        {"null producer", [](Json& j) { j["data"]["process"]["producer"] = nullptr; }, false},
        {"a face without gender in context",
         [](Json& j) { j["data"]["context"] = Json::parse(R"({"face_details": [{"age": 3}]})"); }, false},
    };
    for (const auto& c : cases) {
        auto json = stateReply();
        c.change(json);
        auto decoded = core::JSONDecoder().decode<LambdaResultResponse>(json);
        EXPECT_EQ(decoded.has_value(), c.decodes) << c.what;
        // Only the empty-list case gets in here. It must yield no address instead of reading a
        // first element that does not exist.
        if (decoded && c.decodes && json["data"]["signed_urls"].empty()) {
            EXPECT_FALSE(decoded->data.firstSignedURL());
        }
    }
}

TEST(EffectAnalysisRecords, AnalysisRecordsDecodeAndEncodeOnlyWhatTheyHold) {
    auto empty = core::JSONDecoder().decode<EffectListResponse>("{}");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->face_details);
    EXPECT_FALSE(empty->effects_url);

    // The box lacks its width. A face may come without a box, but a box that is present must be
    // complete, and an incomplete one fails the entire response.
    EXPECT_FALSE(core::JSONDecoder().decode<EffectListResponse>(
        R"({"face_details": [{"gender": "Female", "bounding_box": {"height": 1, "left": 0, "top": 0}}]})"));

    // The unknown key "extra" is ignored, so the server can add members without breaking the
    // decoding.
    auto full = core::JSONDecoder().decode<EffectListResponse>(
        R"({"face_details": [{"face_id": "f1", "age": 31, "gender": "Female",
            "bounding_box": {"height": 0.5, "left": 0.25, "top": 0.1, "width": 0.4}}],
            "effects_url": "https://x/effects.json", "extra": 1})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->face_details->at(0).bounding_box->width, 0.4);
    EXPECT_EQ(full->face_details->at(0).age, 31);

    // Absent optionals are left out of the encoded object and not written as null, so the
    // comparison is with an object of exactly one key.
    FaceDetail onlyGender;
    onlyGender.gender = "Male";
    EXPECT_EQ(*core::JSONEncoder().encodeToJson(onlyGender), Json({{"gender", "Male"}}));

    auto result = core::JSONDecoder().decode<EffectResultResponse>(R"({"inference": {"filter_id": "oil_classic"}})");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->inference->filter_id, "oil_classic");
    EXPECT_FALSE(result->inference->model_id);
    // A number where text is expected fails the decoding. It is not treated as an absent
    // filter_id.
    EXPECT_FALSE(core::JSONDecoder().decode<EffectResultResponse>(R"({"inference": {"filter_id": 7}})"));
}

TEST(EffectAnalysisRecords, SubStatesLookUpByExactRawValue) {
    EXPECT_FALSE(core::fromString<VestiroLambdaSubState>("process_completed"));
    EXPECT_EQ(core::fromString<VestiroLambdaSubState>("PICTORA_INTERNAL_SERVER_ERROR"),
              VestiroLambdaSubState::PICTORA_INTERNAL_SERVER_ERROR);
    // Pins the position of a case and the number of cases, so inserting, removing or reordering
    // one shows up here.
    EXPECT_EQ(static_cast<int>(VestiroLambdaSubState::PICTORA_INTERNAL_SERVER_ERROR), 15);
    EXPECT_EQ(std::size(core::EnumStrings<VestiroLambdaSubState>::cases), 24u);
    // Walks every sub-state the server can send and checks that its client counterpart has the
    // same text. A case mapped to the wrong neighbour fails, as does a server case added without a
    // match.
    for (const auto& [server, name] : core::EnumStrings<VuvaviProcess::SubState>::cases)
        EXPECT_EQ(core::toString(toLambdaSubState(server)), name);
}

TEST(EffectCatalogue, DecodesAllOrNothingAndBuildsAddressesAndApplies) {
    auto empty = core::JSONDecoder().decode<VestiroEffectData>("{}");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->effects);
    EXPECT_FALSE(empty->baseUrl);
    // Absent members stay absent on the way back, so an empty catalogue encodes to an empty
    // object.
    EXPECT_EQ(*core::JSONEncoder().encodeToJson(*empty), Json::object());

    // The first effect is fine and the second has a number for a name. The result is an error, not
    // a catalogue holding only "a".
    EXPECT_FALSE(core::JSONDecoder().decode<VestiroEffectData>(
        R"({"effects": [{"id": "a"}, {"id": "b", "name": 3}]})"));
    EXPECT_FALSE(core::JSONDecoder().decode<VestiroEffectData>(R"({"effects": [{"variants": ["x"]}]})"));

    auto catalogue = core::JSONDecoder().decode<VestiroEffectData>(
        R"({"baseUrl": "https://cdn/", "effects": [
            {"id": "a", "thumbnail": "a.jpg", "variants": [{"id": "a1"}, {"id": "a2"}]},
            {"id": "b", "thumbnail": "/b.jpg", "variants": []},
            {"id": "c", "variants": [{"name": "no id"}]}], "other": true})");
    ASSERT_TRUE(catalogue);
    const auto& effects = *catalogue->effects;
    EXPECT_EQ(effects[0].thumbnailAddress(*catalogue->baseUrl), "https://cdn/a.jpg");
    EXPECT_EQ(effects[1].thumbnailAddress(*catalogue->baseUrl), "https://cdn//b.jpg");
    EXPECT_EQ(effects[2].thumbnailAddress(*catalogue->baseUrl), "https://cdn/");
    // The pair is the effect's id and the id of its first variant, so "a2" plays no part. With no
    // variants, or a first variant without an id, there is nothing to apply and no pair.
    EXPECT_EQ(effects[0].applicableIds(), (std::pair<std::string, std::string>{"a", "a1"}));
    EXPECT_FALSE(effects[1].applicableIds());
    EXPECT_FALSE(effects[2].applicableIds());
}

TEST(EffectCatalogue, TheShippedDefaultsHoldApplicableEffects) {
    for (const char* name : {"vestiro_ai_effects", "vestiro_qr_effects"}) {
        auto catalogue = VestiroEffectData::fromResource(name);
        ASSERT_TRUE(catalogue) << name << ": " << catalogue.error().description();
        // Both members are optional even in a catalogue that decoded, so they are checked before
        // the lines below dereference them.
        ASSERT_TRUE(catalogue->baseUrl && catalogue->effects) << name;
        EXPECT_GE(catalogue->effects->size(), 3u) << name;
        for (const auto& effect : *catalogue->effects)
            EXPECT_TRUE(effect.applicableIds()) << name << " " << effect.id.value_or("?");
    }
    // An unknown resource name is an error, not an empty catalogue.
    EXPECT_FALSE(VestiroEffectData::fromResource("no_such_catalogue"));
}

} // namespace
