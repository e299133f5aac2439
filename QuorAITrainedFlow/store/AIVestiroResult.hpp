#pragma once
// The persisted record of one AI avatar job, its lifecycle state, the titles
// of its result categories and the trained profile a finished avatar job
// leaves behind. Their JSON is the stored format of the job lists.

#include "QuorVestiroCore/Service/AIJobBlocks.hpp"
#include "QuorVestiroCore/Service/AIResultResponse.hpp"
#include "QuorVestiroCore/Service/QuorAISignUrlParams.hpp"
#include "core/Json.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace QuorAITrainedFlow {

// Written as an object whose only key is the case name: {"creating":{}}.
enum class ResultState { uploading, creating, endSuccess, endFailed };

std::string_view toString(ResultState state);

struct VestiroCategoryKeyTitle {
    std::optional<std::string> prompt_id;
    std::optional<std::string> title;

    bool operator==(const VestiroCategoryKeyTitle&) const = default;
    static core::Decoded<VestiroCategoryKeyTitle> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

// The user's trained model, offered again for later avatar jobs.
struct VestiroAIProfile {
    std::optional<std::string> gender;
    std::optional<std::string> skin;
    std::optional<std::string> profileUrl;
    std::optional<std::string> modelId;
    // Seconds since 1970 at which the training job entered creating.
    std::optional<double> creationDate;

    bool operator==(const VestiroAIProfile&) const = default;
    static core::Decoded<VestiroAIProfile> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

// One job. Shared: the store's list, the poller, the creating screen and the
// results screens hold the same object, so a change through one is seen by
// all. Touched on the main thread only.
class AIVestiroResult {
public:
    AIVestiroResult() = default;
    AIVestiroResult(std::optional<std::string> packName, std::optional<std::string> collection, ResultState state);

    // Seconds since 1970.
    std::optional<double> creationDate;
    std::optional<double> estimatedComplitionDate;
    std::optional<std::string> packName;
    // A VestiroPathType raw value.
    std::optional<std::string> path;
    std::vector<std::string> itemIds;
    std::optional<std::string> usage_state;
    std::optional<std::vector<QuorVestiroCore::AIVestiroCategory>> results;
    std::optional<std::vector<QuorVestiroCore::AnimateDiffSelectionParams>> animateSelections;
    std::optional<std::vector<QuorVestiroCore::AIAvatarSelectionParams>> avatarSelections;
    std::optional<std::string> gender;
    std::optional<std::string> skin;
    std::optional<std::string> collection;
    std::optional<std::vector<VestiroCategoryKeyTitle>> resultTitles;
    ResultState state = ResultState::uploading;
    std::optional<std::string> correlation;
    std::optional<std::string> modelId;

    static core::Decoded<AIVestiroResult> decode(const core::JsonReader& r);
    void encode(core::JsonWriter& w) const;
};

using AIVestiroResultRef = std::shared_ptr<AIVestiroResult>;
using AIVestiroResultList = std::vector<AIVestiroResultRef>;

// Records are the same job when their correlations are equal, two absent
// correlations included.
bool isSameJob(const AIVestiroResult& a, const AIVestiroResult& b);

// The operation type the AI platform knows a job of this path by: the kind
// its signed URLs were asked for, its status is fetched and it is cancelled
// as. Any other path, or none, is an avatar job ("vestiro").
std::string operationTypeOf(const std::optional<std::string>& path);

// The profile a finished avatar job leaves: the record's gender, skin, model
// and creation date, and the first picture of its first result category.
VestiroAIProfile makeProfile(const AIVestiroResult& record);

} // namespace QuorAITrainedFlow

template <> struct core::JsonCoder<QuorAITrainedFlow::ResultState> {
    static Decoded<QuorAITrainedFlow::ResultState> decode(const Json& j, DateStrategy, const std::string& path);
    static Json encode(QuorAITrainedFlow::ResultState v, DateStrategy, const std::string&,
                       std::optional<EncodingError>&);
};

// Lists of shared records code as lists of their objects.
template <> struct core::JsonCoder<QuorAITrainedFlow::AIVestiroResultRef> {
    static Decoded<QuorAITrainedFlow::AIVestiroResultRef> decode(const Json& j, DateStrategy dates,
                                                                 const std::string& path);
    static Json encode(const QuorAITrainedFlow::AIVestiroResultRef& v, DateStrategy dates, const std::string& path,
                       std::optional<EncodingError>& error);
};
