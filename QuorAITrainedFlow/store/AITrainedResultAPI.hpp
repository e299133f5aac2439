#pragma once
// Watches an AI avatar job that is still being created from outside its
// flow: the launch screen asks whether there is one, the home feed polls it
// every 60 seconds and is told when its results are stored. A job the
// service says has ended without results is stored failed and let go.
//
// Main thread: status answers are moved there before they change the record,
// the store or the profile, and the callback runs there.

#include "QuorAITrainedFlow/store/AIVestiroResult.hpp"
#include "QuorVestiroCore/Records/VestiroDeeplink.hpp"
#include "QuorVestiroCore/Service/QuorAIService.hpp"
#include "dispatch/Timer.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace QuorAITrainedFlow {

class AITrainedResultAPI : public std::enable_shared_from_this<AITrainedResultAPI> {
public:
    static constexpr double kPollInterval = 60.0;

    AITrainedResultAPI();
    virtual ~AITrainedResultAPI();

    AIVestiroResultRef creatingAIResult;
    std::shared_ptr<QuorVestiroCore::QuorAIService> webService;
    std::shared_ptr<dispatch::Timer> timerForCreation;
    // True when the watched job's results were stored; false for a finished
    // answer that brought nothing the poller stores.
    std::function<void(bool)> readyCompletion;
    std::string operation_type = "vestiro";

    // Watches the first creating job of the picture list, else of the video
    // list, and returns its path; nothing (and nothing watched) without one.
    virtual std::optional<std::string> findCreatingResult();
    // Checks the watched job now and then every 60 seconds. A second call
    // replaces the running timer.
    virtual void startPolling(const std::string& operationType, std::function<void(bool)> readyCompletion);
    virtual bool hasResult(QuorVestiroCore::VestiroPathType type) const;
    // Any thread; the timer stops on the main queue.
    virtual void stopPolling();
    virtual void checkCreatingResult();
    // Stores the watched job's results; once on disk an avatar job also
    // leaves the profile and the job is watched no longer. `done` hears on the
    // main queue whether they are on disk: when not, they stay in memory and
    // the job stays watched, so the next tick stores them again.
    virtual void completeCreatingResult(const std::vector<QuorVestiroCore::AIVestiroCategory>& results,
                                        std::optional<QuorVestiroCore::VestiroPathType> feature,
                                        std::function<void(bool stored)> done);

    void timerCreationHandler();

private:
    void handleStatus(const AIVestiroResultRef& asked, const QuorVestiroCore::AIResultResponse& response);
    // The service says the job ended without results: it is stored failed
    // and watched no more.
    void handleEnded(const AIVestiroResultRef& asked);
};

} // namespace QuorAITrainedFlow
