/*
 * Declares the gateway's two operations, each pairing a fixed query text and operation name with a
 * variables() method that builds the JSON sent along. The apply input and its reply are thin views
 * over public JSON maps: the accessors read the map on each call, so a change to the map shows in
 * the next read.
 */
#pragma once

#include "core/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace Pictora {

// The job's event subscription `Subscribe_event(channel)`.
struct SubscribeEventSubscription {
    static const std::string& operationDefinition();
    // Has to stay the same as the name inside operationDefinition(), because a GraphQL server
    // picks the operation by this name.
    static constexpr const char* operationName = "Subscribe_event";

    std::string channel;
    core::Json variables() const { return core::Json{{"channel", channel}}; }
};

// The GraphQL input object "ApplyFilterInput".
struct ApplyFilterInput {
    ApplyFilterInput(std::string correlation_id, std::string operation_type, std::string image_id,
                     std::string filter_id, std::string face_id, std::string app_platform, std::string app_id);

    // The single store of the input's fields; variables() sends it as it stands, including keys
    // that have no accessor here.
    core::Json graphQLMap = core::Json::object();

    std::string correlation_id() const { return field("correlation_id"); }
    std::string operation_type() const { return field("operation_type"); }
    std::string image_id() const { return field("image_id"); }
    std::string filter_id() const { return field("filter_id"); }
    std::string face_id() const { return field("face_id"); }
    std::string app_platform() const { return field("app_platform"); }
    std::string app_id() const { return field("app_id"); }
    // Adds the key or replaces its value, without checking the name: a misspelled key is sent
    // along and the intended field keeps its old value. The parameter hides the private field()
    // method inside this body.
    void set(const std::string& field, std::string value) { graphQLMap[field] = std::move(value); }

private:
    std::string field(const char* key) const;
};

// The apply-filter mutation of the gateway's schema.
struct MutationMutation {
    static const std::string& operationDefinition();
    static constexpr const char* operationName = "Mutation";

    ApplyFilterInput applyFilterInput;
    // The key must match "$applyFilterInput" in the query text. The map is read at call time, so
    // earlier set() calls are included.
    core::Json variables() const { return core::Json{{"applyFilterInput", applyFilterInput.graphQLMap}}; }

    // The reply's data: {"__typename": "Mutation", "apply_filter": {...}}.
    struct Data {
        struct ApplyFilter {
            ApplyFilter(std::string correlation_id, std::string operation_type, std::string image_id,
                        std::string filter_id, std::string face_id, std::string app_platform, std::string app_id,
                        std::optional<std::int64_t> status_code, std::string message);
            // Takes the JSON without checking it; gaps appear later as "" or nullopt from the
            // accessors. In the initializer the inner name is the parameter, the outer one the
            // member.
            explicit ApplyFilter(core::Json resultMap) : resultMap(std::move(resultMap)) {}

            core::Json resultMap;

            std::string typeName() const { return text("__typename"); }
            std::string correlation_id() const { return text("correlation_id"); }
            std::string operation_type() const { return text("operation_type"); }
            std::string image_id() const { return text("image_id"); }
            std::string filter_id() const { return text("filter_id"); }
            std::string face_id() const { return text("face_id"); }
            std::string app_platform() const { return text("app_platform"); }
            std::string app_id() const { return text("app_id"); }
            // Optional, so that a reply without a code differs from one whose code is 0.
            std::optional<std::int64_t> status_code() const;
            std::string message() const { return text("message"); }

        private:
            std::string text(const char* key) const;
        };

        explicit Data(const ApplyFilter& applyFilter);
        explicit Data(core::Json resultMap) : resultMap(std::move(resultMap)) {}
        core::Json resultMap;
        // Nothing when the reply lacks the object.
        std::optional<ApplyFilter> apply_filter() const;
    };
};

} // namespace Pictora
