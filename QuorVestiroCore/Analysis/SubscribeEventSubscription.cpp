/*
 * Builds the subscription that listens for one channel's job events and gives typed access to the
 * JSON it delivers. Each view holds a result map and looks a field up anew on every call, so
 * nothing is cached and an edit of resultMap shows at once. A getter answers nullopt for a field
 * that is missing or of another type. The way in goes from Data to the event to its process, and
 * the event's isComplete() must hold before a getter's result is dereferenced unchecked.
 */
#include "QuorVestiroCore/Analysis/SubscribeEventSubscription.hpp"

namespace QuorVestiroCore {

namespace {

// Folds a missing key, a null and a value of another type into one nullopt, so a caller cannot
// tell them apart; an empty string is still a value.
std::optional<std::string> text(const core::Json& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

} // namespace

const std::string& SubscribeEventSubscription::operationDefinition() {
    // Both __typename fields must stay in the selection: isComplete() demands them, and an event
    // arriving without one is rejected.
    static const std::string document = "subscription Subscribe_event($channel: String!) {\n"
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
    return document;
}

graphql::Operation SubscribeEventSubscription::operation() const {
    return {operationDefinition(), operationName, variables(), std::nullopt};
}

using Event = SubscribeEventSubscription::Data::SubscribeEvent;

Event::Process::Process(std::string correlation_id, double delete_time, std::string state, std::string sub_state)
    : resultMap({{"__typename", "Process"},
                 {"correlation_id", std::move(correlation_id)},
                 {"delete_time", delete_time},
                 {"state", std::move(state)},
                 {"sub_state", std::move(sub_state)}}) {}

std::optional<std::string> Event::Process::correlation_id() const {
    return text(resultMap, "correlation_id");
}

std::optional<double> Event::Process::delete_time() const {
    // is_number() also takes whole numbers, so a delete_time of 1700 is returned as 1700.0.
    auto it = resultMap.find("delete_time");
    if (it == resultMap.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

std::optional<std::string> Event::Process::state() const {
    return text(resultMap, "state");
}

std::optional<std::string> Event::Process::sub_state() const {
    return text(resultMap, "sub_state");
}

// Tests presence and type, not content: a delete_time of 0 or an empty state passes, because the
// optional is checked and not the value in it.
bool Event::Process::isComplete() const {
    return resultMap.is_object() && text(resultMap, "__typename") && correlation_id() && delete_time() && state() &&
           sub_state();
}

Event::SubscribeEvent(std::string channel, std::string context, const Process& process,
                      std::vector<std::optional<std::string>> signed_urls)
    : resultMap({{"__typename", "Event"},
                 {"channel", std::move(channel)},
                 {"context", std::move(context)},
                 {"process", process.resultMap}}) {
    core::Json urls = core::Json::array();
    // An empty entry is kept as a JSON null so that positions hold: {"a", nullopt} becomes ["a",
    // null], which signed_urls() reads back as the same two entries.
    for (auto& url : signed_urls)
        urls.push_back(url ? core::Json(*url) : core::Json());
    resultMap["signed_urls"] = std::move(urls);
}

std::optional<std::string> Event::channel() const {
    return text(resultMap, "channel");
}

std::optional<std::string> Event::context() const {
    return text(resultMap, "context");
}

std::optional<Event::Process> Event::process() const {
    auto it = resultMap.find("process");
    if (it == resultMap.end() || !it->is_object())
        return std::nullopt;
    return Process(*it);
}

// One entry that is neither string nor null voids the whole list: ["a", null] gives two entries,
// ["a", 5] gives nullopt. An empty array gives an engaged but empty vector, so isComplete()
// accepts it and the reader must check for empty before taking the front.
std::optional<std::vector<std::optional<std::string>>> Event::signed_urls() const {
    auto it = resultMap.find("signed_urls");
    if (it == resultMap.end() || !it->is_array())
        return std::nullopt;
    std::vector<std::optional<std::string>> urls;
    for (const auto& entry : *it) {
        if (entry.is_string())
            urls.push_back(entry.get<std::string>());
        else if (entry.is_null())
            urls.push_back(std::nullopt);
        else
            return std::nullopt;
    }
    return urls;
}

bool Event::isComplete() const {
    auto p = process();
    return resultMap.is_object() && text(resultMap, "__typename") && channel() && context() && p && p->isComplete() &&
           signed_urls();
}

SubscribeEventSubscription::Data::Data(const std::optional<SubscribeEvent>& subscribe_event)
    : resultMap({{"subscribe_event", subscribe_event ? subscribe_event->resultMap : core::Json()}}) {}

std::optional<Event> SubscribeEventSubscription::Data::subscribe_event() const {
    if (!resultMap.is_object())
        return std::nullopt;
    auto it = resultMap.find("subscribe_event");
    if (it == resultMap.end() || !it->is_object())
        return std::nullopt;
    return Event(*it);
}

} // namespace QuorVestiroCore
