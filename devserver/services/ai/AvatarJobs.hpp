#pragma once
// The avatar side of the local AI platform: what a signed-URL request of the
// six avatar kinds ("vestiro", "ai-mix", "ai-mix-video", "animate-diff",
// "face-swap-image", "flux-lora") is answered with, and the finished job's
// "content" made from the uploaded photos. The HTTP side (AIPlatformService)
// keeps the jobs; this file knows the kinds.

#include "devserver/services/ai/AIProcessing.hpp"

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace devserver::avatar {

bool isAvatarKind(const std::string& operationType);

// Sub-states of a job of the kind.
std::string readyState(const std::string& operationType);
std::string completedState(const std::string& operationType);
std::string failedState(const std::string& operationType);

// How the upload URLs of a job are laid out in the answer's "data":
// "upload_urls" at the top, "content.upload_urls" (one list a person) or
// "content.people" (an id and plain URLs a person).
enum class URLShape { topLevel, contentLists, contentPeople };
URLShape defaultShape(const std::string& operationType);

// Photos each person of the request sends ("people"[i].input_image_count, or
// the block's own "input_image_count" for one person); 0...20 each.
std::vector<int> photosPerPerson(const nlohmann::json& block);

// The remote selections of a collection ("<collection>_selections" of the
// served remote configuration); empty when there are none.
nlohmann::json collectionSelections(const std::string& collection);

struct AvatarInput {
    std::string operationType;
    const nlohmann::json* block = nullptr;             // the request's block of the kind
    std::vector<std::vector<std::string>> photos;      // encoded photos, person by person
};

// Where results go: each keeps the bytes and returns their signed URL.
struct ResultSink {
    std::function<std::string(const ai::AvatarPicture&)> keepPicture;
    std::function<std::string(const ai::Bytes&)> keepClip;
};

// Seconds of every result clip.
inline constexpr double kClipSeconds = 3;

// The categories of a finished job ("content"), or why none could be made.
std::expected<nlohmann::json, std::string> makeContent(const AvatarInput& input, const ResultSink& sink);

}  // namespace devserver::avatar
