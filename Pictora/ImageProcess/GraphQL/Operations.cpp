/*
 * Supplies the query texts of the two operations and the JSON behind their input and reply. Input
 * and reply objects keep their fields in a JSON map, and each accessor looks its key up when
 * called, so a missing or mistyped field shows up at that moment and not when the object is built.
 * An apply request starts as an ApplyFilterInput, becomes the mutation's variables, and its reply
 * is read through Data and then ApplyFilter.
 */
#include "Pictora/ImageProcess/GraphQL/Operations.hpp"

namespace Pictora {

const std::string& SubscribeEventSubscription::operationDefinition() {
    // The name after "subscription" has to equal operationName, and "$channel" has to equal the
    // key that variables() writes. The static is built once, so the returned reference stays valid
    // for later calls.
    static const std::string text = "subscription Subscribe_event($channel: String!) {\n"
                                    "  subscribe_event(channel: $channel) {\n"
                                    "    __typename\n"
                                    "    channel\n"
                                    "    context\n"
                                    "    process {\n"
                                    "      __typename\n"
                                    "      correlation_id\n"
                                    "      delete_time\n"
                                    "      state\n"
                                    "      sub_state\n"
                                    "    }\n"
                                    "    signed_urls\n"
                                    "  }\n"
                                    "}";
    return text;
}

ApplyFilterInput::ApplyFilterInput(std::string correlation_id, std::string operation_type, std::string image_id,
                                   std::string filter_id, std::string face_id, std::string app_platform,
                                   std::string app_id) {
    // All seven parameters are strings, so the compiler cannot catch two arguments in the wrong
    // order; the keys here show which is which.
    graphQLMap = {{"correlation_id", correlation_id}, {"operation_type", operation_type},
                  {"image_id", image_id},             {"filter_id", filter_id},
                  {"face_id", face_id},               {"app_platform", app_platform},
                  {"app_id", app_id}};
}

std::string ApplyFilterInput::field(const char* key) const {
    auto it = graphQLMap.find(key);
    // A missing key, a null and a non-string value all give "", so callers cannot tell them from a
    // field that is really empty. The type test comes first so that get runs on strings only.
    return it != graphQLMap.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const std::string& MutationMutation::operationDefinition() {
    // The schema's argument is "apply_filter_input", while "$applyFilterInput" is the variable
    // that must match the key in variables(). The selected fields are the ones ApplyFilter reads;
    // dropping one here makes its accessor return "" or, for status_code, nothing.
    static const std::string text = "mutation Mutation($applyFilterInput: ApplyFilterInput!) {\n"
                                    "  apply_filter(apply_filter_input: $applyFilterInput) {\n"
                                    "    __typename\n"
                                    "    correlation_id\n"
                                    "    operation_type\n"
                                    "    image_id\n"
                                    "    filter_id\n"
                                    "    face_id\n"
                                    "    app_platform\n"
                                    "    app_id\n"
                                    "    status_code\n"
                                    "    message\n"
                                    "  }\n"
                                    "}";
    return text;
}

MutationMutation::Data::ApplyFilter::ApplyFilter(std::string correlation_id, std::string operation_type,
                                                 std::string image_id, std::string filter_id, std::string face_id,
                                                 std::string app_platform, std::string app_id,
                                                 std::optional<std::int64_t> status_code, std::string message) {
    resultMap = {{"__typename", "ApplyFilterOutput"},
                 {"correlation_id", correlation_id},
                 {"operation_type", operation_type},
                 {"image_id", image_id},
                 {"filter_id", filter_id},
                 {"face_id", face_id},
                 {"app_platform", app_platform},
                 {"app_id", app_id},
                 {"message", message}};
    // Without a code the key is left out, so status_code() finds nothing and returns nullopt, just
    // as it was passed in.
    if (status_code)
        resultMap["status_code"] = *status_code;
}

std::string MutationMutation::Data::ApplyFilter::text(const char* key) const {
    auto it = resultMap.find(key);
    return it != resultMap.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::int64_t> MutationMutation::Data::ApplyFilter::status_code() const {
    auto it = resultMap.find("status_code");
    // Only a JSON integer counts: 200 is returned as 200, while the text "200" or the number 2.5
    // gives nullopt.
    if (it == resultMap.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<std::int64_t>();
}

MutationMutation::Data::Data(const ApplyFilter& applyFilter) {
    resultMap = {{"__typename", "Mutation"}, {"apply_filter", applyFilter.resultMap}};
}

std::optional<MutationMutation::Data::ApplyFilter> MutationMutation::Data::apply_filter() const {
    auto it = resultMap.find("apply_filter");
    // GraphQL may answer a failed field with null, which is not an object and so counts as no
    // result. An object with fields missing is still accepted.
    if (it == resultMap.end() || !it->is_object())
        return std::nullopt;
    return ApplyFilter(*it);
}

} // namespace Pictora
