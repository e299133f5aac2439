#pragma once
// The jobs the history lists: picture jobs one per row, video jobs one entry
// per video; the status check of the job in creation and the cancel request
// of a job the user discards or deletes.
//
// Main thread: status answers are moved there before they change a job, a
// list or a keeper, and the finished state is published there.

#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "QuorAITrainedFlow/store/AIVestiroResult.hpp"
#include "QuorVestiroCore/Base/VestiroBaseVM.hpp"
#include "QuorVestiroCore/Records/VestiroDeeplink.hpp"
#include "QuorVestiroCore/Service/QuorAIService.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace QuorAITrainedFlow {

// saveFailed: a finished job's results could not be written yet.
// creationFailed: the service said a watched job ended without results; it
// is stored failed and watched no more.
enum class HistoryViewState { creationAvatarCompleted, creationAnimateCompleted, saveFailed, creationFailed };

std::string_view toString(HistoryViewState state);

// One video cell: a video of a finished job, or a placeholder of a running one.
class AnimateDiffVideo {
public:
    std::optional<ResultState> state;
    // Nothing while the job runs.
    std::optional<std::string> urlStr;
    // Links the video to its job.
    std::optional<std::string> correlation;
    std::optional<double> estimatedComplitionDate;
};

using AnimateDiffVideoRef = std::shared_ptr<AnimateDiffVideo>;

// What a status check asks and how it reads the answer, per job kind.
struct HistoryCheckKind {
    std::string_view operationType;
    QuorVestiroCore::AIResultResponse::AIAvatarResultResponseData::SubState completion;
    // Strict kinds count an unfinished SUCCESS answer as still running;
    // lenient ones ignore it.
    bool strict;
    bool isAvatar;
    QuorVestiroCore::VestiroPathType analyticsPath;
};

// The check of a picture job's path ("aiAvatar", "aiMix", "flux", anything
// else a face swap) and of a video job's ("aiMixVideo", "animateDiff"; other
// video jobs are never checked).
const HistoryCheckKind& avatarCheckKind(const std::optional<std::string>& path);
const HistoryCheckKind* animateCheckKind(const std::optional<std::string>& path);
// The operation type a cancel request names for a job of this path.
std::string discardOperationType(const std::optional<std::string>& path);

class HistoryVM : public QuorVestiroCore::VestiroBaseVM {
public:
    HistoryVM();

    // Assigned by loadResults; cleared once the job's completion has been
    // handled, so a finished job is never asked about again.
    AIVestiroResultRef creatingAvatarResult;
    AIVestiroResultRef creatingAnimateDiffResult;
    AIVestiroResultList avatarResults;
    AIVestiroResultList animateDiffResults;
    std::vector<AnimateDiffVideoRef> animateDiffVideos;
    std::shared_ptr<QuorVestiroCore::QuorAIService> webService;

    virtual void buildAnimateDiffVideos();
    // Stores the finished job's categories on the side VestiroEventsKeeper's
    // path names; once on disk a finished avatar job also leaves the trained
    // profile. `done` hears on the main queue whether they are on disk (when
    // not, they stay in memory for the next save).
    virtual void completeCreatingResult(const std::vector<QuorVestiroCore::AIVestiroCategory>& categories,
                                        std::function<void(bool stored)> done = {});
    // Writes the state into the job in creation of one side and persists its
    // list; a creating job two hours old (or undated) leaves the store.
    virtual void markCreatingResult(ResultState state, bool isAvatar);
    virtual void checkAvatarResult();
    virtual void checkAiMixResult();
    virtual void checkFluxResult();
    virtual void checkAiMixVideoResult();
    virtual void checkFaceSwapResult();
    virtual void checkAnimateDiffResult();
    // Sends the cancel; its answer changes nothing.
    virtual void discard(const std::string& correlationId, const std::string& operationType);

    // The screen's steps on the model.
    // Both lists from the store (creating, finished and failed jobs, newest first),
    // the videos, and the job to watch when one is creating.
    void loadResults();
    // The checks the watched jobs' paths select.
    void checkCreatingResults();
    // The cancel request of a job, when it has a correlation.
    void discardOperation(const AIVestiroResult& job);
    // Removes this one job from the model's list and from the stored list of
    // its side, keeping every other stored job. `done` hears on the main
    // queue whether the removal is on disk; when not, the job is put back and
    // the lists are loaded again.
    void removeAvatarResult(const AIVestiroResultRef& job, std::function<void(bool stored)> done = {});
    void removeAnimateDiffResult(const AIVestiroResultRef& job, std::function<void(bool stored)> done = {});

    // The first job of animateDiffResults the video belongs to.
    AIVestiroResultRef jobOf(const AnimateDiffVideo& video) const;

private:
    void removeStored(const AIVestiroResultRef& job, AITrainedFlowKeeper::Keys key, std::function<void(bool)> done);
    void check(const AIVestiroResultRef& job, const HistoryCheckKind& kind);
    void handleStatus(const HistoryCheckKind& kind, const AIVestiroResultRef& asked,
                      const QuorVestiroCore::AIResultResponse& response);
    void handleEnded(const HistoryCheckKind& kind, const AIVestiroResultRef& asked);
    AIVestiroResultRef& watched(bool isAvatar) { return isAvatar ? creatingAvatarResult : creatingAnimateDiffResult; }
};

} // namespace QuorAITrainedFlow
