#pragma once
// The view model of the creating screen: it runs one job's upload pipeline
// (network and VPN checks, the job record, the feature's signed-URL request,
// the photos one after another, then the upload marker), keeps the job
// record through its lifecycle, and checks the job's status until its
// results are stored.
//
// Every field is read and written on the main queue: network answers, picked
// photos and encoded pictures are moved there before they touch the job or
// the store, and every state is published from there. The public operations
// are for the main thread.

#include "QuorAITrainedFlow/store/AIVestiroResult.hpp"
#include "QuorVestiroCore/Base/VestiroBaseVM.hpp"
#include "QuorVestiroCore/Records/VestiroDeeplink.hpp"
#include "QuorVestiroCore/Service/QuorAIService.hpp"
#include "core/Date.hpp"
#include "core/URL.hpp"
#include "photos/ImagePickerController.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace QuorAITrainedFlow {

// The stage the pipeline has reached; the screen's retry resumes from it.
enum class ImportPageState { opBegan, upload, completeUrl, create };

// What the creating screen is told. Only imageSent carries a value: the
// photos uploaded so far while at least one more remains.
struct UploadPhotoViewState {
    enum class Kind {
        imageSent,
        noNetwork,
        uploadStart,
        imageUploadCompleted,
        checkDirectCreating,
        creationCompleted,
        // The job ended without results (the service failed it, no longer
        // knows it, or cannot start it): it is stored failed and followed no
        // more; trying again starts the feature over.
        creationFailed,
        operationFailed,
        // The job's record could not be stored; the store keeps what it held.
        saveFailed,
        dailyLimitFull,
        vpnError,
        restrictionError,
        invalidAuth,
    };
    Kind kind;
    int sentCount = 0;

    bool operator==(const UploadPhotoViewState&) const = default;
};

// "imageSent(2)", "uploadStart", …
std::string toString(const UploadPhotoViewState& state);

class UploadPhotoVM : public QuorVestiroCore::VestiroBaseVM {
public:
    UploadPhotoVM();
    ~UploadPhotoVM() override;

    ImportPageState pageState = ImportPageState::opBegan;
    // Index of the next photo to upload; only an accepted upload moves it.
    int sentImageIndex = 0;
    // The stored job list of the job's kind, the same records as the store's.
    AIVestiroResultList results;
    AIVestiroResultRef currentResult;
    int MAX_PROCESS_MIN = 25;
    std::shared_ptr<QuorVestiroCore::QuorAIService> webService;
    std::optional<std::vector<photos::PhotoPickerResult>> pickerResults;
    std::optional<std::vector<QuorVestiroCore::AIVestiroUploadUrl>> uploadUrls;
    std::optional<core::URL> completed_url;

    // ---- pipeline
    void startProcess();
    void requestUploadUrlsForCurrentPath();
    void setUploadUrls(const QuorVestiroCore::AIVestiroResponse::AIVestiroResponseData& data);
    void uploadNextImage();
    void uploadImage(std::optional<gfx::Image> image, const std::string& assetId);
    void uploadCompletedFile();

    // ---- job record
    void prepareResult(const std::optional<std::string>& correlation);
    // `stored` runs once the record is on disk; saveFailed is published when it cannot be written.
    void saveJobStart(const std::optional<std::string>& correlation, const std::optional<std::string>& modelId,
                      const std::optional<std::vector<QuorVestiroCore::AIAvatarSelectionParams>>& selections,
                      std::function<void()> stored = {});
    void updateResultState(ResultState state);
    // The job finished with its results; `stored` runs once they are on disk,
    // saveFailed is published when they cannot be written.
    void completeResult(const std::vector<QuorVestiroCore::AIVestiroCategory>& categories, std::function<void()> stored = {});
    // While creating: when the store holds this job finished with its results
    // (the history's check or the home screen's poller got them first), takes
    // that record and publishes creationCompleted. False otherwise.
    bool takeStoredResult();
    core::Date estimatedCompletionDate() const;
    std::optional<std::vector<QuorVestiroCore::AIAvatarSelectionParams>> selectionsForCollection() const;
    std::vector<QuorVestiroCore::AnimateDiffSelectionParams> selectedStyleParams() const;
    // "Pack #<n> - <collection title>", n counting the job list and this job.
    std::string packName() const;

    // ---- per-feature signed-URL requests
    void requestVestiroUploadUrls();
    void requestAIMixUploadUrls();
    void requestAIMixVideoUploadUrls();
    void requestAnimateDiffUploadUrls();
    void requestFaceSwapUploadUrls();
    void requestFluxUploadUrls();

    // ---- per-feature status checks
    void checkVestiroResult();
    void checkAIMixResult();
    void checkAIMixVideoResult();
    void checkAnimateDiffResult();
    void checkFluxResult();
    void checkFaceSwapResult();

    // The request a feature would send now with the job being prepared, and
    // the selections its record keeps; nothing when it cannot be sent.
    struct UploadUrlRequest {
        QuorVestiroCore::QuorAISignUrlParams params;
        std::optional<std::vector<QuorVestiroCore::AIAvatarSelectionParams>> keptSelections;
    };
    std::optional<UploadUrlRequest> makeUploadUrlRequest(QuorVestiroCore::VestiroPathType path) const;

protected:
    virtual bool networkReachable() const;

private:
    void publish(UploadPhotoViewState::Kind kind, int sentCount = 0);
    void sendUploadUrlRequest(QuorVestiroCore::VestiroPathType path);
    void handleUploadUrlResponse(QuorVestiroCore::VestiroPathType path,
                                 const std::optional<std::vector<QuorVestiroCore::AIAvatarSelectionParams>>& kept,
                                 const QuorUtils::RequestOutcome<QuorVestiroCore::AIVestiroResponse>& outcome);
    void checkResult(const std::string& operationType, const std::string& completionSubState);
    void handleStatus(const std::string& completionSubState, const QuorVestiroCore::AIResultResponse& response);
    // The service says the job asked about has ended without results.
    void endJob(const AIVestiroResultRef& asked);
    // Puts the record in place of its entry, or after the list when it has none.
    bool replaceInResults(const AIVestiroResultRef& record, bool appendWhenMissing);
    // The job list into the store: `stored` runs once it is on disk; when it
    // cannot be written saveFailed is published (the list stays in memory).
    void storeResults(std::function<void()> stored = {});
    std::optional<std::string> currentPathName() const;
    std::weak_ptr<UploadPhotoVM> weakSelf();
};

} // namespace QuorAITrainedFlow
