// Wire forms of the AI job requests and replies: what is written, what is left
// out, and which bodies decode.

#include "QuorUtils/Extensions/EncodableExtensions.hpp"
#include "QuorVestiroCore/Service/AIEffectApplyParams.hpp"
#include "QuorVestiroCore/Service/AIEffectResponse.hpp"
#include "QuorVestiroCore/Service/AIJobBlocks.hpp"
#include "QuorVestiroCore/Service/AIResultResponse.hpp"
#include "QuorVestiroCore/Service/QuorAISignUrlParams.hpp"
#include "core/Bundle.hpp"
#include "core/testing/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

using namespace QuorVestiroCore;
using core::Json;

namespace {

// Returns a JSON value instead of text, so the comparisons below do not depend on key order or
// spacing.
template <class T> Json encoded(const T& value) { return QuorUtils::asDictionary(value); }

// Used where a test cares about which keys are written and not about their values.
std::set<std::string> keys(const Json& object) {
    std::set<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.insert(it.key());
    return out;
}

// Tells only whether the text decodes and drops the record; tests that look at fields decode it
// themselves.
template <class T> bool decodes(const std::string& text) {
    return core::JSONDecoder::shared().decode<T>(text).has_value();
}

// A main bundle with or without an identifier, for the "app_id" every request carries.
class MainBundle {
public:
    // Without an identifier an Info.json is still written, holding an empty object, so the bundle
    // exists and merely lacks that key.
    explicit MainBundle(std::optional<std::string> identifier) {
        Json info = Json::object();
        if (identifier) info["CFBundleIdentifier"] = *identifier;
        // The stream is a temporary that is destroyed at the end of this statement. The file is
        // thus flushed and closed before the bundle is made from the directory.
        std::ofstream(dir_.path() / "Info.json") << info.dump();
        core::Bundle::setMain(core::Bundle::at(dir_.path()));
    }
    // The main bundle is process-wide, so it is cleared here to keep one test's identifier out of
    // the next. This body runs before dir_ is destroyed, so the bundle is unset before its
    // directory goes away.
    ~MainBundle() { core::Bundle::setMain(std::nullopt); }

private:
    core::testing::TempDir dir_;
};

} // namespace

TEST(AIJobRequests, SignedUrlRequestsWriteOnlyTheirSetKeys) {
    // Must stay in scope while requests are built and encoded, because it provides the identifier
    // expected as app_id.
    MainBundle bundle("com.pictora.editor");
    QuorAISignUrlParams effect;
    effect.user_id = "user-1";
    effect.operation_type = "sd-inference";
    // Two fields were set by hand; file_key, app_id and app_platform come from the record itself.
    EXPECT_EQ(encoded(effect),
              Json::parse(R"({"file_key":"test.jpeg","app_id":"com.pictora.editor","user_id":"user-1",
                              "operation_type":"sd-inference","app_platform":"IOS"})"));

    // With no user_id set, the key is missing altogether and not written as null or empty text.
    QuorAISignUrlParams anonymous;
    anonymous.operation_type = "sd-inference-qrcode";
    EXPECT_EQ(keys(encoded(anonymous)), (std::set<std::string>{"file_key", "app_id", "operation_type", "app_platform"}));

    // An avatar pack: an empty style list is still sent, a style with only an id is just that.
    QuorAISignUrlParams pack;
    pack.operation_type = "vestiro";
    // The values go in by position: 2 becomes input_image_count, "male" becomes gender and the
    // braces are the empty selection. The fields given as std::nullopt do not appear in the
    // output.
    pack.vestiro = AIAvatarProcessParams{2, std::nullopt, "male", {}, std::nullopt, std::nullopt};
    EXPECT_EQ(encoded(pack)["vestiro"], Json::parse(R"({"input_image_count":2,"gender":"male","selection":[]})"));
    pack.vestiro->selection = {AIAvatarSelectionParams{"style-a", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    EXPECT_EQ(encoded(pack)["vestiro"]["selection"], Json::parse(R"([{"prompt_id":"style-a"}])"));
    // Setting one job block does not bring in another.
    EXPECT_FALSE(encoded(pack).contains("ai_mix"));
}

TEST(AIJobRequests, AppIdIsEmptyTextWithoutABundleIdentifier) {
    MainBundle bundle(std::nullopt);
    // The key is still written, with empty text as its value. This matters because decoding a
    // request without app_id fails, while an empty one is accepted.
    EXPECT_EQ(encoded(QuorAISignUrlParams{})["app_id"], "");
    EXPECT_EQ(encoded(AIEffectStateFetchparams{})["app_id"], "");
    EXPECT_EQ(encoded(VestiroResultParams("vestiro", ""))["app_id"], "");
    // This record takes its app_id from the caller as the third argument, so the empty text here
    // is the one passed in.
    EXPECT_EQ(encoded(EventsUserDeviceParams{"u", "t", "", "IOS"})["app_id"], "");
}

TEST(AIJobRequests, ResultPollAlwaysCarriesItsFourParameters) {
    MainBundle bundle("com.pictora.editor");
    // The correlation id was given as empty text, and it is still sent: empty counts as a value,
    // unlike a field that is not set.
    EXPECT_EQ(encoded(VestiroResultParams("ai-mix", "")),
              Json::parse(R"({"app_id":"com.pictora.editor","app_platform":"IOS","operation_type":"ai-mix",
                              "correlation_id":""})"));
}

TEST(AIJobRequests, StylesAndJobsDecodeByTheirRules) {
    struct Case {
        const char* json;
        bool ok;
    };
    // A null promotion counts as none, and unknown keys inside a promotion are ignored. A wrong
    // type inside it, such as the number 3 for collection, fails the whole style.
    for (auto [json, ok] : {Case{R"({"prompt_id":"a","promotion":null})", true},
                            Case{R"({"prompt_id":"a","output_image_count":"4"})", false},
                            Case{R"({"promotion":{"collection":"c","usage_state":"u","extra":1}})", true},
                            Case{R"({"promotion":{"collection":3}})", false}})
        EXPECT_EQ(decodes<AIAvatarSelectionParams>(json), ok) << json;
    auto style = core::JSONDecoder::shared().decode<AIAvatarSelectionParams>(R"({"prompt_id":"a","promotion":null})");
    ASSERT_TRUE(style);
    EXPECT_FALSE(style->promotion);

    // The selection key is required but may be an empty list. The last row fails through its
    // nested person, who has a gender but no input_image_count.
    for (auto [json, ok] : {Case{R"({"gender":"male"})", false}, Case{R"({"selection":[]})", true},
                            Case{R"({"selection":[{"output_image_count":"1"}]})", false},
                            Case{R"({"selection":[],"people":[{"gender":"male"}]})", false}})
        EXPECT_EQ(decodes<AIAvatarProcessParams>(json), ok) << json;
    // An empty app_id is enough, a missing one is not. The empty vestiro object fails the request
    // because that block needs its own selection: an optional block must be complete once it is
    // present.
    for (auto [json, ok] : {Case{R"({"file_key":"test.jpeg","app_id":"","app_platform":"IOS"})", true},
                            Case{R"({"file_key":"test.jpeg","app_platform":"IOS"})", false},
                            Case{R"({"file_key":"test.jpeg","app_id":"","app_platform":"IOS","vestiro":{}})", false}})
        EXPECT_EQ(decodes<QuorAISignUrlParams>(json), ok) << json;
}

TEST(AIJobBlocks, BlocksLeaveOutWhatIsNotSet) {
    // The image count and the selection are written even when the list is empty, while the two
    // fields in between vanish when not set.
    AnimateDiffProcessParams animate{1, std::nullopt, std::nullopt, {}};
    EXPECT_EQ(encoded(animate), Json::parse(R"({"input_image_count":1,"selection":[]})"));

    // A count of zero is a real value and is written out; it is not treated as unset.
    QuorAIServicePerson noPhotos{0, "light", "female"};
    FaceswapProcessParams swap{std::nullopt, std::nullopt, std::nullopt, "90s-year-book", std::vector{noPhotos}};
    EXPECT_EQ(encoded(swap), Json::parse(R"({"collection_id":"90s-year-book",
                                          "people":[{"input_image_count":0,"skin_color":"light","gender":"female"}]})"));
    // The same person record without a skin colour writes just the two remaining keys.
    QuorAIServicePerson fluxPerson{3, std::nullopt, "male"};
    EXPECT_EQ(keys(encoded(fluxPerson)), (std::set<std::string>{"input_image_count", "gender"}));

    // Nothing in this block is mandatory, so a default one becomes an empty object.
    EXPECT_EQ(encoded(AIMixVideoProcessParams{}), Json::object());
    EXPECT_EQ(encoded(DiscardAIOpParams{"", "ai-mix"}), Json::parse(R"({"correlation_id":"","operation_type":"ai-mix"})"));
    // No MainBundle is set up in this test, yet app_id is filled, since it is handed over as an
    // argument.
    EXPECT_EQ(encoded(EventsUserDeviceParams{"user", "token", "com.pictora.editor", "IOS"}),
              Json::parse(R"({"user_id":"user","push_token":"token","app_id":"com.pictora.editor","app_platform":"IOS"})"));
}

TEST(AIJobBlocks, DecodingFailsOnAMissingRequiredKeyOrAWrongType) {
    EXPECT_FALSE(decodes<QuorAIServicePerson>(R"({"gender":"male"})"));
    // For a required key, null is as bad as leaving it out. For an optional one such as
    // skin_color, the next check shows that null is accepted.
    EXPECT_FALSE(decodes<QuorAIServicePerson>(R"({"input_image_count":null})"));
    EXPECT_TRUE(decodes<QuorAIServicePerson>(R"({"input_image_count":2,"skin_color":null,"x":[]})"));
    EXPECT_FALSE(decodes<AnimateDiffProcessParams>(R"({"input_image_count":1})"));
    EXPECT_FALSE(decodes<AnimateDiffProcessParams>(R"({"input_image_count":1,"selection":[{"requested_output_count":"1"}]})"));
    EXPECT_FALSE(decodes<FaceswapProcessParams>(R"({"people":[]})"));
    EXPECT_FALSE(decodes<DiscardAIOpParams>(R"({"correlation_id":"c"})"));
    // The second entry is an empty object and still decodes, so neither field of a selection is
    // required. That differs from the text "1" above, where a field is present but has the wrong
    // type.
    auto selection = core::JSONDecoder::shared().decode<std::vector<AnimateDiffSelectionParams>>(
        R"([{"video_id":"v","requested_output_count":1},{}])");
    ASSERT_TRUE(selection);
    EXPECT_EQ(encoded((*selection)[0]), Json::parse(R"({"video_id":"v","requested_output_count":1})"));
}

TEST(AIJobBlocks, TheEmptyReplyTakesAnyJSON) {
    EXPECT_EQ(encoded(VestiroCoreEmptyResponse{}), Json::object());
    // The content is not looked at, so lists, numbers and even null pass. The text still has to be
    // valid JSON, as the check after the loop shows.
    for (const char* json : {"{}", "[]", R"({"a":{"b":1}})", "3", "null"})
        EXPECT_TRUE(decodes<VestiroCoreEmptyResponse>(json)) << json;
    EXPECT_FALSE(decodes<VestiroCoreEmptyResponse>("{not json"));
}

TEST(AIEffectRequests, ApplyAndSuperResolutionBodies) {
    MainBundle bundle("com.pictora.editor");
    // The constructor takes eight arguments by position, and several are texts that could be
    // swapped unnoticed. Here the third is the correlation id, the fifth and sixth are the effect
    // and variant ids, and the last is the operation type.
    AIEffectApplyParams effect(std::nullopt, std::nullopt, "cid", std::nullopt, "cartoon", "cartoon-1", std::nullopt,
                               "sd-inference");
    EXPECT_EQ(keys(encoded(effect)), (std::set<std::string>{"app_id", "operation_type", "app_platform",
                                                            "correlation_id", "effect_id", "variant_id"}));
    AIEffectApplyParams superRes(AIEffectApplyParams::imagePath("https://cdn.example.net/results/a.jpg"),
                                 std::nullopt, "", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "super-res");
    EXPECT_EQ(encoded(superRes), Json::parse(R"({"image_path":"results/a.jpg","app_id":"com.pictora.editor",
                                               "operation_type":"super-res","app_platform":"IOS","correlation_id":""})"));

    struct Case {
        const char* url;
        const char* path;
    };
    for (auto [url, path] : {Case{"https://a.net/b.net/c.jpg", "c.jpg"}, Case{"https://host/x.jpg", "https://host/x.jpg"},
                             Case{"https://a.net/", ""}})
        EXPECT_EQ(AIEffectApplyParams::imagePath(url), path) << url;

    // Decoding needs app_id to be present, even if empty, but accepts a body without an operation
    // type.
    EXPECT_FALSE(decodes<AIEffectApplyParams>(R"({"app_platform":"IOS"})"));
    EXPECT_TRUE(decodes<AIEffectApplyParams>(R"({"app_id":"","app_platform":"IOS","prompt":null})"));
}

TEST(AIEffectRequests, StatePollQueryHoldsOnlySetMembers) {
    MainBundle bundle("com.pictora.editor");
    // The second argument is not set, so four keys remain. Setting it to "img" in the next check
    // adds exactly one more, which makes five.
    EXPECT_EQ(keys(encoded(AIEffectStateFetchparams("cid", std::nullopt, "sd-inference"))),
              (std::set<std::string>{"app_id", "app_platform", "correlation_id", "operation_type"}));
    EXPECT_EQ(encoded(AIEffectStateFetchparams("cid", "img", "super-res")).size(), 5u);
    // The upload request adds the user and the file key to the shared fields; its unset last
    // argument leaves no key behind.
    AIEffectParams upload("user", "sd-inference", std::nullopt);
    EXPECT_EQ(keys(encoded(upload)),
              (std::set<std::string>{"file_key", "app_id", "user_id", "operation_type", "app_platform"}));
    EXPECT_EQ(encoded(upload)["file_key"], "test.jpeg");
}

TEST(AIEffectResponses, RepliesDecodeByTheirRules) {
    // One body is tried against three reply types, with one expected result for each.
    struct Case {
        const char* json;
        bool upload, apply, withoutData;
    };
    // The upload reply needs a data object. The apply reply may lack data, but checks the types
    // inside when it is there. The third type reads its fields at the top level and ignores data.
    // So a text status_code inside data fails only the apply reply, while the same value at the
    // top level fails only the third type; the upload reply also refuses that body, but because
    // data is missing.
    for (auto c : {Case{R"({"data":{}})", true, true, true},
                   Case{"{}", false, true, true},
                   Case{R"({"data":null})", false, true, true},
                   Case{R"({"data":{"correlation_id":"c","upload_url":"u","extra":1}})", true, true, true},
                   Case{R"({"data":{"status_code":"200"}})", true, false, true},
                   Case{R"({"status_code":"200"})", false, true, false},
                   Case{R"({"image_id":12})", false, true, false}}) {
        EXPECT_EQ(decodes<AIEffectResponse>(c.json), c.upload) << c.json;
        EXPECT_EQ(decodes<AIEffectApplyResponse>(c.json), c.apply) << c.json;
        EXPECT_EQ(decodes<AIEffectApplyResponseWithoutData>(c.json), c.withoutData) << c.json;
    }
    auto empty = core::JSONDecoder::shared().decode<AIEffectResponse>(R"({"data":{}})");
    EXPECT_FALSE(empty->data.correlation_id || empty->data.upload_url);
    // The image id sits inside data, where this type does not look. Decoding succeeds, yet the
    // fields stay at their defaults. The cast limits the comparison to the shared field record.
    auto wrapped = core::JSONDecoder::shared().decode<AIEffectApplyResponseWithoutData>(R"({"data":{"image_id":"i"}})");
    EXPECT_EQ(static_cast<const AIEffectApplyResponseFields&>(*wrapped), AIEffectApplyResponseFields{});
    auto apply = core::JSONDecoder::shared().decode<AIEffectApplyResponse>(R"({"data":{"image_id":"i","status_code":200}})");
    // Both parts are checked before use, because data may be absent even in a reply that decoded.
    ASSERT_TRUE(apply && apply->data);
    EXPECT_EQ(apply->data->image_id, "i");
    EXPECT_EQ(apply->data->status_code, 200);
}

TEST(AIAvatarResponses, SignedUrlAnswersAndTheirUploadTargets) {
    const auto& decoder = core::JSONDecoder::shared();
    // The data object must be present and not null, but it may be empty.
    EXPECT_FALSE(decodes<AIVestiroResponse>("{}"));
    EXPECT_FALSE(decodes<AIVestiroResponse>(R"({"data":null})"));
    EXPECT_TRUE(decodes<AIVestiroResponse>(R"({"data":{}})"));
    // One incomplete entry spoils the list: the second has no image_number, so the answer fails
    // although the first is fine.
    EXPECT_FALSE(decodes<AIVestiroResponse>(
        R"({"data":{"upload_urls":[{"image_number":1,"upload_url":"http://h/1"},{"upload_url":"http://h/2"}]}})"));
    EXPECT_FALSE(decodes<AIVestiroResponse>(R"({"data":{"content":{"people":[{"id":"p"}]}}})"));
    // An address field must hold text that parses as an address, so a bad one is refused while
    // decoding and not later, when it is used.
    EXPECT_FALSE(decodes<AIVestiroResponse>(R"({"data":{"completed_url":"not a url"}})"));

    struct Case {
        const char* json;
        std::vector<std::string> targets;
        std::optional<std::string> marker;
    };
    // The rows show which list wins. Addresses given per person come first, joined in order, and
    // hide the outer list: the result is a, b, c without x. With no people, the outer list is
    // used. Lists nested in content are flattened into one. For the marker, the address inside
    // content wins over the outer one. With nothing to upload, both answers are empty.
    for (const auto& c : std::vector<Case>{
             {R"({"data":{"content":{"people":[{"upload_urls":["http://h/a","http://h/b"]},{"upload_urls":[]},
                 {"upload_urls":["http://h/c"]}]},"upload_urls":[{"image_number":1,"upload_url":"http://h/x"}]}})",
              {"http://h/a", "http://h/b", "http://h/c"}, std::nullopt},
             {R"({"data":{"content":{"people":[]},"upload_urls":[{"image_number":1,"upload_url":"http://h/x"}],
                 "completed_url":"http://h/done"}})",
              {"http://h/x"}, "http://h/done"},
             {R"({"data":{"content":{"upload_urls":[[{"image_number":1,"upload_url":"http://h/1"}],
                 [{"image_number":2,"upload_url":"http://h/2"}]],"completed_url":"http://h/inner"},
                 "completed_url":"http://h/outer"}})",
              {"http://h/1", "http://h/2"}, "http://h/inner"},
             {R"({"data":{"upload_urls":[]}})", {}, std::nullopt}}) {
        auto answer = decoder.decode<AIVestiroResponse>(c.json);
        ASSERT_TRUE(answer) << c.json;
        std::vector<std::string> targets;
        for (const auto& url : answer->data.uploadTargets()) targets.push_back(url.absoluteString());
        EXPECT_EQ(targets, c.targets) << c.json;
        auto marker = answer->data.markerURL();
        // The address is turned into text, keeping "no marker" as an empty optional, so that a
        // mismatch prints readably.
        EXPECT_EQ(marker ? std::optional(marker->absoluteString()) : std::nullopt, c.marker) << c.json;
    }
}

TEST(AIAvatarResponses, PollAnswersFinishOnlyWithTheKindsCompletion) {
    // Builds a poll answer around the two values under test, with the rest kept valid, so a
    // failure can only come from the state or the step.
    auto poll = [](const char* state, const char* subState) {
        return std::string(R"({"data":{"process":{"correlation_id":"c","state":")") + state +
               R"(","sub_state":")" + subState + R"("}}})";
    };
    const auto& decoder = core::JSONDecoder::shared();
    struct Case {
        std::string json;
        const char* kind;
        bool finishes;
    };
    // Finishing takes both the state SUCCESS and the completion step that belongs to the asked
    // kind. "flux-lora" waits for PROCESS_COMPLETED, and its longer-named step does not end it.
    // The ai-mix step finishes "ai-mix" but not "vestiro", and not when the state is FAILURE. An
    // answer without a process is not finished either.
    for (const auto& c : std::vector<Case>{{poll("SUCCESS", "FLUX_LORA_PROCESS_COMPLETED"), "flux-lora", false},
                                           {poll("SUCCESS", "PROCESS_COMPLETED"), "flux-lora", true},
                                           {poll("SUCCESS", "AI_MIX_IMAGES_PROCESS_COMPLETED"), "ai-mix", true},
                                           {poll("FAILURE", "AI_MIX_IMAGES_PROCESS_COMPLETED"), "ai-mix", false},
                                           {poll("SUCCESS", "AI_MIX_IMAGES_PROCESS_COMPLETED"), "vestiro", false},
                                           {R"({"data":{}})", "vestiro", false}}) {
        auto answer = decoder.decode<AIResultResponse>(c.json);
        ASSERT_TRUE(answer) << c.json;
        EXPECT_EQ(answer->finishes(c.kind), c.finishes) << c.json << " " << c.kind;
    }
    // A step this client does not know (a server error it has no name for,
    // a known one in another letter case) still decodes: the job's state is
    // kept and the job has not finished.
    using Data = AIResultResponse::AIAvatarResultResponseData;
    for (const auto& [json, state] : std::vector<std::pair<std::string, Data::State>>{
             {poll("FAILURE", "FACE_SWAP_IMAGE_INTERNAL_SERVER_ERROR"), Data::State::FAILURE},
             {poll("ERROR", "FLUX_LORA_INTERNAL_SERVER_ERROR"), Data::State::ERROR},
             {poll("SUCCESS", "process_completed"), Data::State::SUCCESS},
             {poll("SUCCESS", "DONE"), Data::State::SUCCESS}}) {
        auto answer = decoder.decode<AIResultResponse>(json);
        ASSERT_TRUE(answer && answer->data.process) << json;
        EXPECT_EQ(answer->data.process->state, state) << json;
        EXPECT_FALSE(answer->data.process->sub_state) << json;
        // Two of these answers report SUCCESS, so the state alone must not end a job: without a
        // recognised step, none of the kinds listed here may finish.
        for (const char* kind : {"face-swap-image", "ai-mix", "flux-lora", "vestiro"})
            EXPECT_FALSE(answer->finishes(kind)) << json << " " << kind;
    }
    // The state is strict where the step is lenient: an unknown state, or a known one in lower
    // case, fails the whole answer. The step may be an unknown text, but it may not be missing or
    // a number.
    for (const auto& json : {poll("success", "IN_PROGRESS"), poll("DONE", "IN_PROGRESS"),
                             std::string(R"({"data":{"process":{"correlation_id":"c","state":"SUCCESS"}}})"),
                             std::string(R"({"data":{"process":{"correlation_id":"c","state":"SUCCESS","sub_state":4}}})"),
                             std::string("{}")})
        EXPECT_FALSE(decodes<AIResultResponse>(json)) << json;
}

TEST(AIAvatarResponses, ContextAndSignedUrlsAreLenient) {
    const auto& decoder = core::JSONDecoder::shared();
    // The context may be any kind of JSON value, and an empty object or list still counts as
    // present. Only null, checked below, leaves it without a value.
    for (const char* context : {"{}", "[]", "\"text\"", "4", "true"}) {
        auto answer = decoder.decode<AIResultResponse>(std::string(R"({"data":{"context":)") + context + "}}");
        ASSERT_TRUE(answer) << context;
        EXPECT_TRUE(answer->data.context) << context;
    }
    auto none = decoder.decode<AIResultResponse>(R"({"data":{"context":null,"signed_urls":["a",null]}})");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->data.context);
    // A null in the list keeps its place as an empty entry and is not dropped, so the positions of
    // the other addresses do not shift.
    ASSERT_EQ(none->data.signed_urls->size(), 2u);
    EXPECT_FALSE((*none->data.signed_urls)[1]);
}

TEST(AIAvatarResponses, CategoriesRoundTripWithTheirWireKeys) {
    EXPECT_EQ(encoded(AIVestiroCategory{}), Json::object());
    // Filled by position, with the third field left unset so that the round trip also covers a
    // missing value.
    AIVestiroCategory category{"pack", std::vector{AIVestiroImageResult{"512x768", "http://h/1.jpg"}},
                               std::nullopt, "http://h/v.mp4", "style", "512x768",
                               std::vector<std::string>{"http://h/1.jpg"}};
    // The decoder is given the JSON value directly here, with no text in between.
    auto back = core::JSONDecoder::shared().decode<AIVestiroCategory>(encoded(category));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, category);
    // A stored category with an unknown key can still be read, but writing it again loses that
    // key.
    auto stored = core::JSONDecoder::shared().decode<AIVestiroCategory>(R"({"prompt_id":"p","legacy":true})");
    ASSERT_TRUE(stored);
    EXPECT_EQ(encoded(*stored), Json::parse(R"({"prompt_id":"p"})"));
}
