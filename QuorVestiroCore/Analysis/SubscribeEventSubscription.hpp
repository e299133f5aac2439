#pragma once
// The AI gateway's job events: `Subscribe_event(channel)`, and typed views
// of the result map it delivers.

#include "core/Json.hpp"
#include "graphql/GraphQLClient.hpp"

#include <optional>
#include <string>
#include <vector>

namespace QuorVestiroCore {

struct SubscribeEventSubscription {
    static const std::string& operationDefinition();
    static constexpr const char* operationName = "Subscribe_event";

    std::string channel;

    core::Json variables() const { return core::Json{{"channel", channel}}; }
    graphql::Operation operation() const;

    // The result map of the root type, "subscribe_event" an Event or null.
    struct Data {
        // An "Event": every field non-null, "signed_urls" entries nullable.
        struct SubscribeEvent {
            struct Process {
                Process(std::string correlation_id, double delete_time, std::string state, std::string sub_state);
                explicit Process(core::Json resultMap) : resultMap(std::move(resultMap)) {}
                core::Json resultMap;

                std::optional<std::string> correlation_id() const;
                std::optional<double> delete_time() const;
                std::optional<std::string> state() const;
                std::optional<std::string> sub_state() const;
                // Every non-null field present with its type.
                bool isComplete() const;
            };

            SubscribeEvent(std::string channel, std::string context, const Process& process,
                           std::vector<std::optional<std::string>> signed_urls);
            explicit SubscribeEvent(core::Json resultMap) : resultMap(std::move(resultMap)) {}
            core::Json resultMap;

            std::optional<std::string> channel() const;
            std::optional<std::string> context() const;
            std::optional<Process> process() const;
            std::optional<std::vector<std::optional<std::string>>> signed_urls() const;
            bool isComplete() const;
        };

        explicit Data(const std::optional<SubscribeEvent>& subscribe_event);
        explicit Data(core::Json resultMap) : resultMap(std::move(resultMap)) {}
        core::Json resultMap;

        std::optional<SubscribeEvent> subscribe_event() const;
    };
};

} // namespace QuorVestiroCore
