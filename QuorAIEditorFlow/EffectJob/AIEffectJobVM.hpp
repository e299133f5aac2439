#pragma once
// The job both AI editors run on one photo: a signed upload URL and
// correlation id, the gateway client's upload and events, the effect list
// (offered or the bundled default), the apply of the tapped effect and its
// result by event or by polling. The AI effect and face-illusion view models
// differ only in the hooks below and in their screen states.
//
// Every field is read and written on the main queue: replies, events and
// timer ticks are moved there before they touch the job, and every outcome is
// published from there. The public operations are for the main thread.

#include "QuorVestiroCore/Analysis/EffectAnalysisRecords.hpp"
#include "QuorVestiroCore/Analysis/VestiroEffectData.hpp"
#include "QuorVestiroCore/Analysis/ZodadeZEV.hpp"
#include "QuorVestiroCore/Base/VestiroBaseVM.hpp"
#include "QuorVestiroCore/Service/QuorAIService.hpp"
#include "dispatch/Timer.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace QuorAIEditorFlow {

// How a step of the job ends, before each editor names it with its own state.
enum class EffectJobOutcome {
    vpnError,
    restrictionError,
    noInternet,
    gotEffects,
    gotEffectedImage,
    dailyLimitFull,
    noFaceFound,
    promptViolation,
    error,
    invalidAuth,
};

class AIEffectJobVM : public QuorVestiroCore::VestiroBaseVM {
public:
    ~AIEffectJobVM() override;

    int tappedIndex = 0;
    int selectedIndex = -1;
    std::string itemBaseUrlPath;
    std::vector<QuorVestiroCore::VestiroEffect> effects;
    std::map<int, std::string> effectResults;
    std::optional<QuorVestiroCore::AIEffectResponse> aiEffectResponse;
    std::shared_ptr<QuorVestiroCore::QuorAIService> webService;
    std::shared_ptr<dispatch::Timer> fetchTimer;
    bool opContinues = false;
    int fetchCount = 0;
    std::optional<std::string> lastImageId;
    double stateFetchTime = 20.0;
    std::shared_ptr<QuorVestiroCore::ZodadeZEV> vuvavi;
    bool gotEffectList = false;

    // Follows the gateway client's sub-states; once, before the job starts.
    void bind();
    // VPN test, then the upload-URL request; starts or restarts the job for
    // the photo in the edit keeper.
    void requestUploadUrl();
    // Hands the photo to the gateway client, which subscribes and uploads it.
    void startAnalysis();
    // The bundled default list, for when the offered one cannot be had.
    virtual void loadStaticEffects();
    // Applies effects[tappedIndex].
    void applyEffect();
    // Takes the offered list for the screen: false when it offers nothing, so
    // a retry asks for the list again; otherwise an index left from an
    // earlier, longer list is kept inside this one.
    bool takeEffectsList();
    // Whether a retry may apply the tapped effect again or must start the job
    // over: without a list, or once the service showed it no longer has the
    // job (a request that got no answer, or one that was not found).
    bool canReapply() const;
    void fetchTimerHandler();
    void stopFetchTimer();
    void fetchState();
    void handleSubState(QuorVestiroCore::VestiroLambdaSubState subState);
    void startFetchTimer();
    // The user's cancel of a running apply: its request is cancelled, polling
    // ends, the gateway client stops, and nothing of it reaches the screen.
    void cancelApply();
    // Whether leaving would lose something: a result made, or one being made.
    bool wouldLoseWork() const { return opContinues || !effectResults.empty(); }

    const std::string& operationType() const { return operationType_; }

protected:
    AIEffectJobVM(std::string operationType, std::string staticListName);

    virtual void publish(EffectJobOutcome outcome) = 0;
    // Whether the network can be reached; true without a reachability monitor.
    virtual bool networkReachable() const;
    // The apply request of the tapped effect.
    virtual QuorVestiroCore::AIEffectApplyParams applyParams(const QuorVestiroCore::VestiroEffect& effect,
                                                             const std::string& effectId,
                                                             const std::string& variantId) const = 0;
    using ApplyOutcome = QuorUtils::RequestOutcome<QuorVestiroCore::AIEffectApplyResponse>;
    // The apply reply of a run that is still current; on the main queue.
    virtual void handleApplyReply(const ApplyOutcome& outcome, std::uint64_t run) = 0;
    // Polling starts with the apply (the effect job) or after its reply.
    virtual bool pollsFromApply() const = 0;
    // A failed poll logs the fail event (the effect job) or not.
    virtual bool logsFailedPoll() const = 0;
    // Called once the list of a new photo is in `effects`.
    virtual void effectsTaken() {}
    // Sub-states an editor reacts to beyond the shared ones; true when handled.
    virtual bool handleOwnSubState(QuorVestiroCore::VestiroLambdaSubState) { return false; }

    // Polling stops and its counters reset; always before the state that follows.
    void endPolling();
    // The first variant id of effects[tappedIndex], "" when there is none.
    std::string tappedVariantId() const;
    void logCreationFailed() const;
    // The current apply run: replies and delayed steps of older runs are dropped.
    std::uint64_t currentRun() const { return run_; }
    bool isCurrentRun(std::uint64_t run) const { return run == run_; }
    // A failure of the upload-URL or apply request as its state.
    static EffectJobOutcome failureOutcome(const QuorUtils::ServiceError& error);

    template <class Self> std::weak_ptr<Self> weakSelf() {
        return std::static_pointer_cast<Self>(shared_from_this());
    }

private:
    void handleUploadUrlReply(const QuorUtils::RequestOutcome<QuorVestiroCore::AIEffectResponse>& outcome);
    void handlePollReply(const QuorUtils::RequestOutcome<QuorVestiroCore::LambdaResultResponse>& outcome,
                         const std::string& sentImageId, int pollNumber, std::uint64_t run);
    void handleCompleted();
    // Notes whether a failed reply of the job's requests says the job is lost.
    template <class T> void noteFailure(const QuorUtils::RequestOutcome<T>& outcome);

    std::string operationType_;
    std::string staticListName_;
    std::uint64_t run_ = 0;
    // The run whose apply reply has come; until then lastImageId is an older job's.
    std::uint64_t repliedRun_ = 0;
    bool jobLost_ = false;
    QuorUtils::RequestTask uploadUrlTask_;
    QuorUtils::RequestTask applyTask_;
    std::vector<QuorUtils::RequestTask> pollTasks_;
};

// Runs the task on the main queue: at once when already there, else posted.
void onMain(std::function<void()> task);

}  // namespace QuorAIEditorFlow
