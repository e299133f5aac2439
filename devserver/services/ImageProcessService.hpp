#pragma once
// The maker's image-process service on the local server: the upload and
// status function URLs, the PUT target for the photo, the REST apply
// endpoint, the GraphQL gateway (HTTP and the "graphql-ws" realtime socket
// with the Subscribe_event subscription) and the filter catalogue. Uploaded
// photos are really analysed (face detection) and filters really applied to
// the chosen face; results are served at signed URLs that expire. Heavy
// headers stay in the .cpp.

#include "devserver/Server.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace devserver {

struct ImageProcessOptions {
    // The gateway key the realtime socket and "/graphql" demand; "" accepts any.
    std::string apiKey;
    // The app id the function URLs accept; "" accepts any.
    std::string appId;
    // Key of the result URL signatures; "" draws a random one.
    std::string signingSecret;
    std::chrono::seconds resultURLLifetime{3600};
    // Named to clients in connection_ack; the keep-alive goes out this often.
    std::int64_t connectionTimeoutMs = 300000;
    std::chrono::milliseconds keepAliveInterval{60000};
    // The detector finds faces, not who they belong to: every face gets these,
    // unless faceGenders names the genders of the faces from left to right
    // (repeated when there are more faces).
    std::string faceGender = "Female";
    std::vector<std::string> faceGenders;
    std::int64_t faceAge = 30;
    // Faces (by their left-to-right index) described without a bounding_box.
    std::vector<std::size_t> facesWithoutBox;
    // Jobs kept at most, by their pictures' bytes and age: the oldest go first.
    RetentionLimits retained;
};

// The server does not keep registered services: keep this one alive until
// the server has stopped.
class ImageProcessService : public Service {
public:
    static constexpr const char* kUploadFunctionPath = "/functions/image-upload";
    static constexpr const char* kStatusFunctionPath = "/functions/image-status";
    static constexpr const char* kUploadPrefix = "/uploads";
    static constexpr const char* kApplyPath = "/image-process/apply-filter";
    static constexpr const char* kGraphQLPath = "/graphql";
    static constexpr const char* kRealtimePath = "/graphql/realtime";
    static constexpr const char* kCataloguePath = "/pictora/pictora_filters.json";
    static constexpr const char* kIconPrefix = "/pictora/icons";
    static constexpr const char* kResultPrefix = "/results";

    ImageProcessService(Server& server, ImageProcessOptions options = {});
    ~ImageProcessService() override;

    std::string name() const override { return "image-process"; }
    void install(Router& router) override;

    // Scripted behaviour.
    // Events are not published (the status function still tells the truth).
    void setSilentGateway(bool silent);
    // Events come with an unreadable frame, an unknown sub-state and an
    // analysis whose face lacks its gender.
    void setMalformedEvents(bool malformed);
    // The apply's HTTP reply waits until its result has been published.
    void setResultBeforeApplyReply(bool first);
    // Ends every realtime connection without a close frame.
    void dropRealtimeConnections();

    // Observation for tests.
    std::optional<std::string> lastCorrelationId() const;
    // What the jobs hold (their pictures), within ImageProcessOptions::retained.
    std::size_t heldBytes() const;
    // Waits until the job's analysis (or apply) has finished.
    bool waitForIdle(const std::string& correlationId, std::chrono::milliseconds timeout) const;
    std::size_t subscriberCount(const std::string& channel) const;
    std::size_t realtimeConnectionCount() const;
    // The realtime upgrade requests' decoded "header" objects, as JSON text.
    std::vector<std::string> realtimeHeaders() const;
    // The start payloads received, as JSON text.
    std::vector<std::string> startPayloads() const;

    // A result URL for an image path, valid until `expires` (seconds since 1970).
    std::string signedURL(const std::string& path, std::int64_t expires) const;
    // The catalogue document; with ids, only those filters (and their rows and tabs).
    std::string catalogueJSON(const std::vector<std::string>& filterIds = {}) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace devserver
