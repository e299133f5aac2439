/*
 * Pins the text formats that the image pipeline exchanges with its servers. Replies are checked by
 * decoding small JSON samples into records, usually as tables that pair a sample with whether it
 * must be accepted, and requests by building a URL, header set or body and comparing the text.
 * Values that survive decoding are often encoded again, so that omitted optionals and dropped
 * unknown keys show up. The tests share no mutable state and can run in any order; what they have
 * in common is a few text helpers and one sample catalogue.
 */
#include "Pictora/Editor/Models/Editor.hpp"
#include "Pictora/ImageProcess/BaseAPI.hpp"
#include "Pictora/ImageProcess/FilterJobShell.hpp"
#include "Pictora/ImageProcess/GraphQL/GraphQLNetwork.hpp"
#include "Pictora/ImageProcess/Models/ApplyResponseRecords.hpp"
#include "Pictora/ImageProcess/Models/ContentSubState.hpp"
#include "Pictora/ImageProcess/Models/JobRecords.hpp"
#include "Pictora/ImageProcess/Models/JobRequestRecords.hpp"
#include "Pictora/ImageProcess/QuorvaneService.hpp"
#include "Pictora/ImageProcess/URLs.hpp"
#include "Pictora/ImageProcess/ZodadeZEV.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "core/URL.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Pictora;
using core::Json;

// Reduces a decode to accepted or rejected, which is what the tables compare. The reason for a
// rejection is lost here, so tests that need the decoded values call the decoder themselves.
template <class T> bool decodes(const std::string& text) {
    return core::JSONDecoder{}.decode<T>(text).has_value();
}

TEST(ContentSubState, EveryWireStringIsItsCaseNameAndNothingElseMatches) {
    // Order matters: the position in this list is compared with the enumerator's numeric value, so
    // STARTED must be 1 and NO_INTERNET_APPLY must be 16. Inserting a case in the middle of the
    // enum shifts the ones after it and fails the loop.
    const std::vector<std::string> names = {
        "REQUEST_LIMIT",       "STARTED",           "ANALYZING",
        "ANALYZING_CONTINUE",  "FILTERS_READY",     "NO_FACE_FOUND",
        "NO_INTERNET",         "ANALYSIS_INCOMPLETE", "LAMBDA_ANALYSIS_INCOMPLETE",
        "STARTED_APPLYING",    "FACE_FILTER_APPLIED", "READY_TO_APPLY_FACE_FILTER",
        "PROCESS_COMPLETED",   "PROCESS_INCOMPLETE", "PICTORA_INTERNAL_SERVER_ERROR",
        "LAMBDA_APPLYING_INCOMPLETE", "NO_INTERNET_APPLY"};
    // Compared first so that a case added to the enum without a name here fails, instead of being
    // skipped by a loop that runs over the names.
    ASSERT_EQ(std::size(core::EnumStrings<ContentSubState>::cases), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto state = core::fromString<ContentSubState>(names[i]);
        // Stops the test on a miss, because the next lines dereference the result.
        ASSERT_TRUE(state) << names[i];
        EXPECT_EQ(static_cast<std::size_t>(*state), i) << names[i];
        EXPECT_EQ(core::toString(*state), names[i]);
    }
    // Matching is exact: a different letter case, a trailing space and an unknown word each give
    // no value.
    for (const char* other : {"filters_ready", "FILTERS_READY ", "", "UPLOADING"})
        EXPECT_FALSE(core::fromString<ContentSubState>(other)) << other;
}

TEST(ContentSubState, NineFilterSubStatesRouteToTheApply) {
    // Compiles only while ZodadeZEV exposes a ContentSubState type that can be value-initialised;
    // the cast to void merely marks the variable as used.
    ZodadeZEV::ContentSubState none{};
    (void)none;
    std::vector<std::string> filter;
    for (auto s : ZodadeZEV::filterSubStates())
        filter.emplace_back(core::toString(s));
    // Vector equality checks the order as well as the membership, so rearranging the list that
    // filterSubStates returns also fails here.
    EXPECT_EQ(filter, (std::vector<std::string>{"PROCESS_COMPLETED", "READY_TO_APPLY_FACE_FILTER",
                                                "FACE_FILTER_APPLIED", "PROCESS_INCOMPLETE", "STARTED_APPLYING",
                                                "PICTORA_INTERNAL_SERVER_ERROR", "LAMBDA_APPLYING_INCOMPLETE",
                                                "NO_INTERNET_APPLY", "REQUEST_LIMIT"}));
}

TEST(JobRecords, FaceResponseDecodingTable) {
    struct Case {
        const char* json;
        bool ok;
    };
    // A face needs a non-null gender, while age and bounding_box may be missing or null. An
    // optional field that is present must still be well formed: age 31.5 is not an integer, and a
    // box without top fails the whole reply. Unknown keys are ignored. The last row has
    // selected_index 2 with a single variant and still decodes, so range is not checked at this
    // stage.
    const Case cases[] = {
        {R"({})", true},
        {R"({"face_details":[{"gender":"Male"}]})", true},
        {R"({"face_details":[{"age":31}]})", false},
        {R"({"face_details":[{"gender":null}]})", false},
        {R"({"face_details":[{"gender":"Female","age":null}]})", true},
        {R"({"face_details":[{"gender":"Female","age":31.5}]})", false},
        {R"({"face_details":[{"gender":"Female","age":31}]})", true},
        {R"({"face_details":[{"gender":"Female","bounding_box":{"height":1,"left":0,"width":1}}]})", false},
        {R"({"face_details":[{"gender":"Female","bounding_box":null}]})", true},
        {R"({"image_id":7})", false},
        {R"({"filtersAll":{"super_categories":[]},"extra":1})", true},
        {R"({"categories":[{"filters":[{"id":"a","variants":["x"],"selected_index":2}],"order":1}]})", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodes<FaceResponse>(c.json), c.ok) << c.json;

    // The key for this field is the camel-case filtersAll. The snake-case spelling counts as an
    // unknown key, so decoding succeeds and the field simply stays empty.
    auto snake = core::JSONDecoder{}.decode<FaceResponse>(R"({"filters_all":{"super_categories":[]}})");
    ASSERT_TRUE(snake);
    EXPECT_FALSE(snake->filtersAll);
    auto face = core::JSONDecoder{}.decode<FaceResponse>(
        R"({"face_details":[{"face_id":"f","gender":"Female","bounding_box":{"height":0.5,"left":0.1,"top":0.2,"width":0.4}}],"image_id":"i"})");
    ASSERT_TRUE(face);
    EXPECT_EQ(face->face_details->at(0).bounding_box->top, 0.2);
    EXPECT_FALSE(face->face_details->at(0).age);
    // The comparison is on text, so it relies on keys being written in alphabetical order and on
    // the missing age being left out instead of written as null.
    EXPECT_EQ(core::JSONEncoder{}.encodeToJson(*face)->dump(),
              R"({"face_details":[{"bounding_box":{"height":0.5,"left":0.1,"top":0.2,"width":0.4},"face_id":"f","gender":"Female"}],"image_id":"i"})");
}

TEST(JobRecords, StatusReplyDecodingTable) {
    // Wraps a process object and the remaining members in the reply envelope. It adds the comma
    // between them itself, so rest must hold at least one member and no leading comma.
    auto reply = [](const std::string& process, const std::string& rest) {
        return R"({"data":{"process":)" + process + "," + rest + "}}";
    };
    const std::string process =
        R"({"app_id":"a","operation_type":"pictora","delete_time":1.5,"producer":"p","correlation_id":"c","app_platform":"IOS","sub_state":"FILTERS_READY","state":"SUCCESS"})";
    // Gives a copy of the valid process with one fragment swapped, so each row differs from a good
    // reply in one place. The fragment must occur in the text: otherwise find returns npos and
    // replace throws std::out_of_range.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string p = process;
        p.replace(p.find(from), from.size(), to);
        return p;
    };
    const std::string tail = R"("signed_urls":[],"context":{})";
    struct Case {
        std::string json;
        bool ok;
    };
    // Both producer and delete_time are required. STARTED is rejected as a sub_state here although
    // ContentSubState has that case, so this record takes a narrower set. The signed_urls array
    // must be present but may hold nulls, and context must not be a string, even one that contains
    // JSON.
    const Case cases[] = {
        {reply(process, tail), true},
        {reply(with(R"("producer":"p",)", ""), tail), false},
        {reply(with(R"("delete_time":1.5,)", ""), tail), false},
        {reply(with("FILTERS_READY", "PICTORA_INTERNAL_SERVER_ERROR"), tail), true},
        {reply(with("FILTERS_READY", "STARTED"), tail), false},
        {reply(with(R"("SUCCESS")", R"("success")"), tail), false},
        {reply(process, R"("signed_urls":[null,"x"],"context":{})"), true},
        {reply(process, R"("context":{})"), false},
        {reply(process, R"("signed_urls":[],"context":"{}")"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodes<LambdaResultResponse>(c.json), c.ok) << c.json;
    auto mixed = core::JSONDecoder{}.decode<LambdaResultResponse>(reply(process, R"("signed_urls":[null,"x"],"context":{})"));
    ASSERT_TRUE(mixed);
    // A null link keeps its place as an empty element, so positions in the decoded list still
    // match those in the reply.
    EXPECT_EQ(mixed->data.signed_urls, (std::vector<std::optional<std::string>>{std::nullopt, "x"}));
}

TEST(JobRecords, UploadReplyNeedsBothFields) {
    EXPECT_TRUE(decodes<UploadUrlResponse>(R"({"upload_url":"u","correlation_id":"c","x":1})"));
    EXPECT_FALSE(decodes<UploadUrlResponse>(R"({"upload_url":"u"})"));
    // A title alone is not enough to be read as an ErrorMessage, so a partial error body is not
    // mistaken for one.
    EXPECT_FALSE(decodes<ErrorMessage>(R"({"title":"500"})"));
}

TEST(JobRecords, GenderIsBuiltFromItsExactWireString) {
    EXPECT_EQ(core::fromString<Gender>("Female"), Gender::Female);
    EXPECT_EQ(core::fromString<Gender>("Male"), Gender::Male);
    // The enum is case-sensitive. The catalogue's lowercase gender words are plain strings and go
    // through showsForGender instead.
    EXPECT_FALSE(core::fromString<Gender>("female"));
}

TEST(ApplyResponseRecords, DecodingTable) {
    // The defaults form a valid reply, so each call changes just the part under test. The extra
    // text is spliced in before status_code and must end with its own comma. The status code is
    // inserted without quotes, which is why passing "\"200\"" produces a JSON string and must be
    // rejected.
    auto body = [](const std::string& extra, const std::string& subState = "PICTORA_INTERNAL_SERVER_ERROR",
                   const std::string& statusCode = "200", const std::string& operation = "pictora") {
        return R"({"data":{"correlation_id":"c","app_id":"a","app_platform":"IOS","image_id":"i",)" + extra +
               R"("status_code":)" + statusCode + R"(,"message":"m","operation_type":")" + operation +
               R"(","state":"SUCCESS","sub_state":")" + subState + R"("},"other":1})";
    };
    EXPECT_TRUE(decodes<LambdaFilterApplyResponse>(body(R"("face_id":null,)")));
    // Leaving face_id out has to work as well as sending null, and both optionals then read as
    // empty.
    auto absent = core::JSONDecoder{}.decode<LambdaFilterApplyResponse>(body(""));
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->data.face_id);
    EXPECT_FALSE(absent->data.filter_id);
    EXPECT_FALSE(decodes<LambdaFilterApplyResponse>(body("", "NOT_A_STATE")));
    EXPECT_FALSE(decodes<LambdaFilterApplyResponse>(body("", "process_completed")));
    // This value is not among the ContentSubState names tested above; apply replies use the
    // separate LambdaSubState.
    EXPECT_TRUE(decodes<LambdaFilterApplyResponse>(body("", "CLIPDROP_UPSCALE_COMPLETED")));
    EXPECT_FALSE(decodes<LambdaFilterApplyResponse>(body("", "STARTED", "\"200\"")));
    EXPECT_FALSE(decodes<LambdaFilterApplyResponse>(body("", "STARTED", "200", "Pictora")));
    EXPECT_TRUE(decodes<LambdaFilterApplyResponse>(body("", "STARTED", "200", "clipdrop-upscale")));
    // Pins the size of the table, so adding or removing a sub state makes this test fail until the
    // number is updated.
    EXPECT_EQ(std::size(core::EnumStrings<LambdaSubState>::cases), 24u);
}

TEST(JobRequestRecords, AbsentOptionalsAreLeftOutAndNestedRecordsNest) {
    // The values are filled in by position, and several neighbours are strings, so swapping two
    // members of the struct could still compile. The exact JSON below would reveal it.
    LambdaFilterApplyParams apply{"app", "IOS", "c", LambdaOperationType::pictora, "i", std::nullopt, std::nullopt,
                                  std::nullopt, std::nullopt};
    EXPECT_EQ(core::JSONEncoder{}.encodeToJson(apply)->dump(),
              R"({"app_id":"app","app_platform":"IOS","correlation_id":"c","image_id":"i","operation_type":"pictora"})");

    LambdaParams start{"app", "IOS", "jpg", LambdaOperationType::clipdrop_upscale,
                       LambdaParams::EnhancementParams{EnchancementType::type_2}, LambdaParams::UpscaleParams{}};
    auto json = *core::JSONEncoder{}.encodeToJson(start);
    EXPECT_EQ(json["enhancement"], Json({{"type", "type_2"}}));
    // A default-constructed UpscaleParams still writes a factor, and that factor is 3.
    EXPECT_EQ(json["clipdrop_upscale"], Json({{"scale_factor", 3}}));
    EXPECT_EQ(json["operation_type"], "clipdrop-upscale");

    // The C++ name has an underscore because an identifier cannot hold a hyphen. On the wire the
    // hyphenated form is the one accepted.
    EXPECT_FALSE(core::fromString<LambdaOperationType>("clipdrop_upscale"));
    EXPECT_EQ(core::fromString<LambdaOperationType>("clipdrop-upscale"), LambdaOperationType::clipdrop_upscale);
    EXPECT_FALSE(core::fromString<LambdaOperationType>("Pictora"));
    // The lookup takes the number sent on the wire, not the suffix of the enumerator: 3 finds
    // factor_1, while 1 finds nothing.
    EXPECT_EQ(LambdaParams::UpscaleParams::scaleFactor(3), LambdaParams::UpscaleParams::ScaleFactor::factor_1);
    EXPECT_FALSE(LambdaParams::UpscaleParams::scaleFactor(1));
}

TEST(QuorvaneAPI, ApplyIsAJsonPostAndTheStateCheckAQueryGet) {
    LambdaFilterApplyParams apply{"app", "IOS", "c", LambdaOperationType::pictora, "i", "grey", "face-0",
                                  std::nullopt, std::nullopt};
    auto request = QuorvaneAPI::aiFilterApply(apply, "http://127.0.0.1:9").urlRequest();
    EXPECT_EQ(request.httpMethod, "POST");
    EXPECT_EQ(request.url->absoluteString(), "http://127.0.0.1:9/image-process/apply-filter");
    auto body = core::parseJson(core::stringFromData(*request.httpBody));
    EXPECT_EQ((*body)["filter_id"], "grey");
    EXPECT_EQ((*body)["face_id"], "face-0");
    // The unset mask must be missing from the body altogether, not sent as null.
    EXPECT_FALSE(body->contains("mask"));

    // The correlation id contains a space on purpose, to show that query values are escaped: "c d"
    // has to arrive as c%20d, not with a plus sign.
    auto check = QuorvaneAPI::aiFilterResultCheck({"app", "IOS", "c d", LambdaOperationType::pictora, std::nullopt},
                                                  "http://127.0.0.1:9")
                     .urlRequest();
    EXPECT_EQ(check.httpMethod, "GET");
    EXPECT_EQ(check.url->path(), "/image-process/state-fetching");
    EXPECT_NE(check.url->query()->find("correlation_id=c%20d"), std::string::npos);
}

TEST(QuorvaneAPI, FeedbackIsAFormPostToTheFeedbackHost) {
    FeedbackParams params{.appVersion = std::nullopt, .package = "com.pictora.editor", .device = "Desktop",
                          .language = std::nullopt, .osVersion = "6.1", .platform = "ios",
                          .timestamp = "2024-01-02T03:04:05Z", .feedback = "a & b"};
    auto encoded = *core::JSONEncoder{}.encodeToJson(params);
    EXPECT_FALSE(encoded.contains("appVersion")) << "absent members are left out";
    EXPECT_FALSE(encoded.contains("language"));
    EXPECT_EQ(encoded["timestamp"], "2024-01-02T03:04:05Z");

    auto request = QuorvaneAPI::feedback(params, "http://127.0.0.1:9").urlRequest();
    EXPECT_EQ(request.httpMethod, "POST");
    EXPECT_EQ(request.url->absoluteString(), "http://127.0.0.1:9/feedback");
    // Unlike the apply request, whose body is JSON, feedback is sent as form fields, so the header
    // and the body encoding have to agree.
    EXPECT_EQ(request.headers.value("Content-Type"), "application/x-www-form-urlencoded");
    auto body = core::stringFromData(*request.httpBody);
    // An unescaped ampersand would end the field early and leave the server with "a " as the
    // feedback. Escaping turns "a & b" into a%20%26%20b.
    EXPECT_NE(body.find("feedback=a%20%26%20b"), std::string::npos) << body;
    EXPECT_NE(body.find("package=com.pictora.editor"), std::string::npos) << body;
    EXPECT_EQ(body.find("appVersion"), std::string::npos) << body;
}

TEST(URLs, EveryCaseReadsTheConfigurationAndTwinsShareTheirValue) {
    ImageProcessConfig config;
    config.uploadFunctionURL = "http://h/upload";
    config.statusFunctionURL = "http://h/status";
    config.restBaseURL = "http://platform";
    config.catalogueBaseURL = "http://catalogue";
    config.contentHost = "http://content";
    config.feedbackHost = "http://feedback";
    const std::pair<URLs, std::string> cases[] = {
        {URLs::pictoraApi, "http://platform"},
        {URLs::cloudApi, "http://content"},
        {URLs::devCloudApi, "http://content"},
        {URLs::editApi, "http://catalogue"},
        {URLs::cartoonApi, "http://feedback"},
        {URLs::imageUploadApi, "http://platform"},
        {URLs::imageUploadDevApi, "http://platform"},
        {URLs::devSignedUrlApi, "http://h/upload"},
        {URLs::prodSignedUrlApi, "http://h/upload"},
        {URLs::devStateApi, "http://h/status"},
        {URLs::prodStateApi, "http://h/status"},
        {URLs::deeplinkFilterUrlDevApi, "http://catalogue/pictora/pictora_filters.json?filterIds="},
        {URLs::deeplinkFilterUrlApi, "http://catalogue/pictora/pictora_filters.json?filterIds="},
    };
    for (const auto& [url, value] : cases) {
        EXPECT_EQ(toString(url, config), value) << static_cast<int>(url);
        // A shared value names the first case that has it.
        auto named = urlsFromString(value, config);
        // The way back is by value, not by case. Looking up the text of prodStateApi gives
        // devStateApi, which has the same text and a lower number, so the test asks for an equal
        // value and a number no greater than the original.
        ASSERT_TRUE(named);
        EXPECT_EQ(toString(*named, config), value);
        EXPECT_LE(static_cast<int>(*named), static_cast<int>(url));
    }
    EXPECT_EQ(urlsFromString("http://h/status", config), URLs::devStateApi);
    // The whole string has to match; one trailing slash is enough to find nothing.
    EXPECT_FALSE(urlsFromString("http://h/status/", config));
    EXPECT_FALSE(urlsFromString("", ImageProcessConfig{})) << "an unconfigured value names nothing";

    for (auto endpoint : {Endpoint::getFaces, Endpoint::feedback, Endpoint::detector, Endpoint::faceUpload})
        EXPECT_EQ(core::fromString<Endpoint>(core::toString(endpoint)), endpoint);
    EXPECT_EQ(core::toString(Endpoint::feedback), "/feedback");
    // The slashes differ between endpoints: this one ends with a slash and has none in front,
    // while feedback starts with one. Code that joins them to a base address must allow for both.
    EXPECT_EQ(core::toString(Endpoint::getFaces), "v3/");
    EXPECT_FALSE(core::fromString<Endpoint>("feedback"));
}

// ---- catalogue

const char* kCatalogue = R"({
  "url_prefix": "https://cdn.example/",
  "super_categories": [{
    "super_category_name": "Hair", "gender": ["male", "female"], "super_category_id": "t1", "extra": true,
    "subcategories": [{
      "subcategory_name": "Colour", "gender": ["female"], "subcategory_id": "r1", "multiselect": false,
      "filters": [{"id": "f1", "name": "Red", "type": "free", "gender": ["female"], "variants": ["a", "b"],
                   "selected_index": null, "translations": null, "female_icon": "f1.png", "male_icon": null}]
    }]
  }]
})";

// Changes the first occurrence of a fragment. If the fragment is absent, replace throws
// std::out_of_range, so reformatting the sample catalogue breaks the dependent rows loudly instead
// of leaving them testing unchanged text.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

TEST(FilterCatalogue, DecodingTable) {
    struct Case {
        std::string json;
        bool ok;
    };
    // A filter needs its type, multiselect must be a real boolean and not 1, and super_categories
    // is required even when it is empty. The url_prefix may be left out.
    const Case cases[] = {
        {kCatalogue, true},
        {replaced(kCatalogue, R"("type": "free", )", ""), false},
        {replaced(kCatalogue, R"("multiselect": false)", R"("multiselect": 1)"), false},
        {R"({"super_categories": []})", true},
        {R"({"url_prefix": "x"})", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodes<Editor>(c.json), c.ok) << c.json;

    auto editor = core::JSONDecoder{}.decode<Editor>(kCatalogue);
    ASSERT_TRUE(editor);
    const auto& filter = editor->superCategories[0].subcategories[0].filters[0];
    // The sample writes these three fields as explicit nulls, which must read as empty and not
    // fail the decode.
    EXPECT_FALSE(filter.selectedIndex);
    EXPECT_FALSE(filter.translations);
    EXPECT_FALSE(filter.maleIcon);
    auto encoded = *core::JSONEncoder{}.encodeToJson(*editor);
    EXPECT_FALSE(encoded["super_categories"][0].contains("extra"));
    EXPECT_FALSE(encoded["super_categories"][0].contains("title"));
    EXPECT_FALSE(encoded["super_categories"][0]["subcategories"][0]["filters"][0].contains("male_icon"));
    // The first encoding already lost the unknown key and the nulls. Decoding and encoding that
    // result once more must change nothing further.
    auto again = core::JSONDecoder{}.decode<Editor>(encoded);
    ASSERT_TRUE(again);
    EXPECT_EQ(*core::JSONEncoder{}.encodeToJson(*again), encoded);
}

TEST(FilterCatalogue, GenderWordsAndIconAddresses) {
    auto editor = *core::JSONDecoder{}.decode<Editor>(kCatalogue);
    const auto& row = editor.superCategories[0].subcategories[0];
    // The flag stands for male: a row marked only "female" shows for false and is hidden for true.
    // The words are compared with their case, so "Female" does not match.
    EXPECT_TRUE(showsForGender(row.gender, false));
    EXPECT_FALSE(showsForGender(row.gender, true));
    EXPECT_FALSE(showsForGender({"Female"}, false));
    // The address is the catalogue's prefix followed directly by the icon name, so the prefix has
    // to bring its own trailing slash.
    EXPECT_EQ(iconAddress(editor, row.filters[0].femaleIcon)->absoluteString(), "https://cdn.example/f1.png");
    Editor bare;
    // Without a prefix the icon text is used as the full address, and a missing icon gives no
    // address.
    EXPECT_EQ(iconAddress(bare, std::string("https://x/y.png"))->absoluteString(), "https://x/y.png");
    EXPECT_FALSE(iconAddress(bare, std::nullopt));
}

TEST(FilterCatalogue, TheServersVariantIndexIsClampedIntoTheList) {
    struct Case {
        std::vector<std::string> variants;
        std::optional<std::int64_t> index;
        std::optional<std::size_t> expected;
    };
    // With two variants, a missing index gives 0, 5 is pulled down to 1 and -3 is raised to 0. An
    // empty list has no valid position, so the answer is empty whatever the index. INT64_MAX shows
    // that the largest possible value is clamped as well.
    const Case cases[] = {
        {{"a", "b"}, std::nullopt, 0}, {{"a", "b"}, 1, 1},         {{"a", "b"}, 5, 1},
        {{"a", "b"}, -3, 0},           {{}, 2, std::nullopt},      {{"a"}, INT64_MAX, 0},
    };
    for (const auto& c : cases) {
        FilterItem item;
        item.variants = c.variants;
        item.selectedIndex = c.index;
        // The -99 merely labels a missing index in the failure message; it takes no part in the
        // comparison.
        EXPECT_EQ(item.selectedVariantIndex(), c.expected) << c.variants.size() << " " << c.index.value_or(-99);
    }
}

TEST(FilterJobShell, LanguageHeaderTable) {
    // Chinese keeps its region and drops the script, so zh-Hant_TW becomes zh-TW. German is cut to
    // the bare language, and a missing language code falls back to en.
    EXPECT_EQ(headerLanguageCode("zh-Hant_TW", "zh"), "zh-TW");
    EXPECT_EQ(headerLanguageCode("zh-Hans_CN", "zh"), "zh-CN");
    EXPECT_EQ(headerLanguageCode("de_DE", "de"), "de");
    EXPECT_EQ(headerLanguageCode("", std::nullopt), "en");
    EXPECT_EQ(headerLanguageCode("zh-Hans", std::nullopt), "en") << "no language code wins over the script";
}

// ---- gateway texts

TEST(GraphQLGateway, RealtimeURLCarriesTheEncodedHeaderAndPayload) {
    // The key holds plus, slash and equals signs, which have meaning in URLs or base64, so a
    // missing escaping step would spoil the round trip checked below.
    auto network = GraphQLNetwork::make({"http://127.0.0.1:1/graphql", "ws://127.0.0.1:1/graphql/realtime",
                                         "gateway.example", "key+/=="});
    auto request = network->realtimeRequest();
    auto components = core::URLComponents(*request.url);
    auto items = *components.queryItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].name, "header");
    EXPECT_EQ(items[1].name, "payload");
    // Undoes the layers in reverse: the query item is already percent-decoded, then base64 is
    // removed, then the JSON is parsed.
    auto header = core::parseJson(core::stringFromData(*core::base64Decoded(*items[0].value)));
    ASSERT_TRUE(header);
    EXPECT_EQ(*header, Json({{"host", "gateway.example"}, {"x-api-key", "key+/=="}}));
    EXPECT_EQ(*core::parseJson(core::stringFromData(*core::base64Decoded(*items[1].value))), Json::object());
    EXPECT_EQ(request.timeoutInterval, 60);
}

TEST(GraphQLGateway, StartPayloadHoldsTheOperationAsTextAndTheKeyInExtensions) {
    AppSyncRequestBodyCreator creator{"gateway.example", "k"};
    SubscribeEventSubscription subscription{"chan"};
    auto body = creator.requestBody(SubscribeEventSubscription::operationDefinition(), subscription.variables(), false);
    ASSERT_EQ(body.size(), 2u);
    ASSERT_TRUE(body["data"].is_string());
    // The data member is a string that itself contains JSON, so it has to be parsed a second time
    // before the query and variables can be read.
    auto inner = *core::parseJson(body["data"].get<std::string>());
    EXPECT_EQ(inner["query"], SubscribeEventSubscription::operationDefinition());
    EXPECT_EQ(inner["variables"], Json({{"channel", "chan"}}));
    EXPECT_EQ(body["extensions"], Json({{"authorization", {{"x-api-key", "k"}, {"host", "gateway.example"}}}}));
    // With the persisted flag set, the given hash goes into extensions with version 1. Empty
    // variables are left out of the inner text instead of being sent as an empty object.
    auto persisted = creator.requestBody("q", Json::object(), true, "abc");
    EXPECT_EQ(persisted["extensions"]["persistedQuery"], Json({{"sha256Hash", "abc"}, {"version", 1}}));
    EXPECT_FALSE(core::parseJson(persisted["data"].get<std::string>())->contains("variables"));

    // Pins the length of the query text, so even a whitespace edit that changes the length is
    // noticed.
    EXPECT_EQ(SubscribeEventSubscription::operationDefinition().size(), 253u);
    net::URLRequest request;
    QuorInterceptor{"gateway.example", "k"}.intercept(request);
    EXPECT_EQ(request.value("host"), "gateway.example");
    EXPECT_EQ(request.value("x-api-key"), "k");
}

TEST(GraphQLGateway, ApplyFilterMutationTexts) {
    const auto& text = MutationMutation::operationDefinition();
    // Thirteen line breaks mean fourteen lines, and the closing brace must be the very last
    // character, with no newline after it.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 13);
    EXPECT_EQ(text.back(), '}');
    MutationMutation mutation{ApplyFilterInput("c", "pictora", "i", "f", "face", "IOS", "app")};
    auto variables = mutation.variables();
    ASSERT_EQ(variables.size(), 1u);
    EXPECT_EQ(variables["applyFilterInput"]["face_id"], "face");
    // A value set by its key has to be visible through the named accessor, so the two must read
    // the same stored field.
    mutation.applyFilterInput.set("face_id", "other");
    EXPECT_EQ(mutation.applyFilterInput.face_id(), "other");
    MutationMutation::Data::ApplyFilter reply("c", "pictora", "i", "f", "face", "IOS", "app", std::nullopt, "ok");
    EXPECT_FALSE(reply.status_code());
    // The type name was not among the constructor's arguments; the reply supplies it itself.
    EXPECT_EQ(reply.typeName(), "ApplyFilterOutput");
    EXPECT_EQ(MutationMutation::Data(reply).apply_filter()->message(), "ok");
}

// ---- function-URL request building

TEST(BaseAPI, QueryStringsArePercentEncoded) {
    EXPECT_EQ(BaseAPI::queryString(Json::object()), "");
    EXPECT_EQ(BaseAPI::queryString(Json{{"k", "x"}}), "?k=x");
    // The plus must become %2B because form-style decoders read a bare plus as a space. The number
    // is written without quotes, as n=3.
    EXPECT_EQ(BaseAPI::queryString(Json{{"a b", "c&d=e+f"}, {"n", 3}}), "?a%20b=c%26d%3De%2Bf&n=3");
}

TEST(BaseAPI, PlaceholdersAreFilledOnlyForPutAndPatch) {
    // The parameters are passed as a named variable because requestURL may change them. For POST
    // they stay intact, and the unfilled braces are percent-encoded in the address.
    Json post = {{"id", "7"}};
    EXPECT_EQ(BaseAPI::requestURL("POST", post, "https://h.example/items/{id}", "", true),
              "https://h.example/items/%7Bid%7D");
    EXPECT_EQ(post, Json({{"id", "7"}}));

    Json patch = {{"id", "7"}};
    EXPECT_EQ(BaseAPI::requestURL("PATCH", patch, "https://h.example/items/{id}", "", true),
              "https://h.example/items/7");
    // The id was used up by the placeholder and removed, so it is not sent a second time in the
    // body.
    EXPECT_EQ(patch, Json::object());

    Json get = {{"q", "a b"}};
    // With the last argument false, https becomes http, and the replacement reaches beyond the
    // scheme: the path segment /https turns into /http too.
    EXPECT_EQ(BaseAPI::requestURL("GET", get, "https://h.example/https", "", false), "http://h.example/http?q=a%20b");
    // For GET the parameters have moved into the query string, and null signals that nothing is
    // left for a body.
    EXPECT_TRUE(get.is_null());
}

} // namespace
