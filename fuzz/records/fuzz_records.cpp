// The JSON records that come over the wire: the first byte picks the record
// and the date strategy, the rest is the JSON text. A record that decodes
// must encode, and what it encodes to must decode to the same JSON again.

#include "FuzzCheck.hpp"

#include "Pictora/Editor/Models/Editor.hpp"
#include "Pictora/Home/FeedData.hpp"
#include "Pictora/ImageProcess/BaseAPI.hpp"
#include "Pictora/ImageProcess/Models/ApplyResponseRecords.hpp"
#include "Pictora/ImageProcess/Models/JobRecords.hpp"
#include "Pictora/ImageProcess/Models/JobRequestRecords.hpp"
#include "Pictora/Shell/AppUpdate.hpp"
#include "Pictora/Shell/DeeplinkRouter.hpp"
#include "QuorAnalytics/AppConfig/AppConfig.hpp"
#include "QuorAnalytics/Events/EventManager.hpp"
#include "QuorUtils/Network/ServiceError.hpp"

#include <tuple>

namespace {

using Records = std::tuple<QuorUtils::ErrorResponse, QuorAnalytics::AppConfig, QuorAnalytics::ClickEventParams,
                           QuorAnalytics::CampaignUserClickParams, Pictora::AppConfig, Pictora::ErrorMessage,
                           Pictora::UploadUrlResponse, Pictora::FaceResponse, Pictora::LambdaResultResponse,
                           Pictora::LambdaFilterApplyResponse, Pictora::LambdaParams, Pictora::LambdaStateCheckParams,
                           Pictora::LambdaFilterApplyParams, Pictora::Editor, Pictora::PictoraFeedData,
                           Pictora::DeeplinkFilter>;

// Decodes, encodes, decodes and encodes again, then compares the two encodings with each other.
// The input text is never compared, so spacing, key order or keys the record does not keep cannot
// fail the check. Both coders take the same date strategy, since a date written one way and read
// the other would come back changed.
template <class Record> void roundTrip(std::string_view json, core::DateStrategy dates) {
    core::JSONDecoder decoder{dates};
    core::JSONEncoder encoder{dates, false};
    auto record = decoder.decode<Record>(json);
    // Input that does not decode is an ordinary outcome here, so it ends the run without a
    // failure.
    if (!record)
        return;
    auto encoded = encoder.encodeToJson(*record);
    FUZZ_CHECK(encoded, "a decoded record encodes");
    auto again = decoder.decode<Record>(*encoded);
    FUZZ_CHECK(again, "an encoded record decodes");
    auto reencoded = encoder.encodeToJson(*again);
    FUZZ_CHECK(reencoded && *reencoded == *encoded, "a record encodes the same after a round trip");
}

// Turns a number known at run time into a record type: the fold compares `which` with each index
// and runs roundTrip for the one that matches. An index past the end of Records would match
// nothing and test nothing.
template <std::size_t... I> void decodeOne(std::size_t which, std::string_view json, core::DateStrategy dates,
                                           std::index_sequence<I...>) {
    ((which == I ? roundTrip<std::tuple_element_t<I, Records>>(json, dates) : void()), ...);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The selecting byte must exist before data[0] is read. An input of one byte goes on with
    // empty JSON text.
    if (size == 0)
        return 0;
    constexpr std::size_t count = std::tuple_size_v<Records>;
    // With 16 records, a first byte of 21 gives 21 % 16 = 5, the sixth record, and 21 / 16 % 2 =
    // 1, the reference-date strategy. Adding or reordering records changes what stored inputs
    // select.
    std::size_t which = data[0] % count;
    auto dates = data[0] / count % 2 == 0 ? core::DateStrategy::millisecondsSince1970
                                          : core::DateStrategy::secondsSinceReferenceDate;
    decodeOne(which, fuzz::text(data + 1, size - 1), dates, std::make_index_sequence<count>{});
    return 0;
}
