#pragma once
// The selfie import's view model: the picked photos of the job's first
// person, face-checked, and the daily-limit check of the feature that asks
// the platform for upload addresses only to learn whether the day is full.

#include "QuorAITrainedFlow/import/PhotoImportVM.hpp"

#include "QuorVestiroCore/Service/QuorAIService.hpp"
#include "QuorVestiroCore/Service/QuorAISignUrlParams.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace QuorAITrainedFlow {

class ImportPhotoViewState : public QuorVestiroCore::ViewState {
public:
    enum class Kind { progress, notEnoughPhoto, notHaveFaces, success, dailyLimitFull, dailyLimitOk };

    explicit ImportPhotoViewState(Kind kind, int count = 0, int total = 0) : kind(kind), count(count), total(total) {}

    const Kind kind;
    // progress, notEnoughPhoto: the photos picked; notHaveFaces: the photos accepted.
    const int count;
    // notHaveFaces: the photos picked.
    const int total;
};

const char* toString(ImportPhotoViewState::Kind kind);

class ImportPhotoVM : public PhotoImportVM {
public:
    ImportPhotoVM();

    std::shared_ptr<QuorVestiroCore::QuorAIService> webService;

    // The remote styles of the job's collection ("<collection>_selections"), or nothing.
    std::optional<std::vector<QuorVestiroCore::AIAvatarSelectionParams>> selectionsForCollection() const;

    // Each asks the platform for a job of its feature and publishes
    // dailyLimitFull for an answer of 429, dailyLimitOk for anything else,
    // also when nothing could be asked or nothing came back.
    void checkDailyLimitVestiro();
    void checkDailyLimitAIMix();
    void checkDailyLimitAIMixVideo();
    void checkDailyLimitFaceSwap();

    // The requests the checks send; nothing when the job being prepared lacks what they need.
    std::optional<QuorVestiroCore::QuorAISignUrlParams> vestiroLimitParams() const;
    std::optional<QuorVestiroCore::QuorAISignUrlParams> aiMixLimitParams() const;
    std::optional<QuorVestiroCore::QuorAISignUrlParams> aiMixVideoLimitParams() const;
    static QuorVestiroCore::QuorAISignUrlParams faceSwapLimitParams();

protected:
    std::shared_ptr<FaceSwapPerson> importTarget() const override;
    void publishProgress(int picked) override;
    void publishNotEnoughPhoto(int picked) override;
    void publishNotHaveFaces(int accepted, int picked) override;
    void publishSuccess() override;

private:
    void publish(ImportPhotoViewState::Kind kind, int count = 0, int total = 0);
    void checkDailyLimit(std::optional<QuorVestiroCore::QuorAISignUrlParams> params);
    std::optional<std::vector<QuorVestiroCore::AIAvatarSelectionParams>> matchingSelections() const;
    // The first person's job over the matching selections, each cut to its
    // prompt (and its output count when `withCounts`).
    std::optional<QuorVestiroCore::AIAvatarProcessParams> limitJob(bool withCounts) const;
};

} // namespace QuorAITrainedFlow
