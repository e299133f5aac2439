#pragma once

#include "Pictora/Shell/AnalyticsSink.hpp"
#include "Pictora/Home/FeedData.hpp"
#include "core/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Pictora {

// The main module's analytics events.
enum class EventName {
    appSave, myFirstOpen, forceUpdateOpen, forceUpdateBtnClick, onbStart, onbView, onbNext, qOnbContinue,
    qOnbBack, qOnbComplete, qOnbProcessView, photoAccessView, camAccessView, photoAccessAnswer,
    feedAccessAnswer, feedCamAccessAnswer, camAccessAnswer, attPermView, pushPermView, prePushPermAnswer,
    pushPermAnswer, attPermAnswer, attStatusCheck, feedSliderClick, feedGalleryClick, feedCameraClick,
    feedCardClick, feedAlbumClick, feedAllowClick, feedAccessView, feedCamAccessView, feedView,
    feedBannerCardClick, feedAiMixClick, homeSelected, crossPromoClick, myGalleryView, photosPhotoClick,
    photosCameraClick, photosAlbumClick, photosAllowClick, photosAlbumListClick, photosSelectMoreClick,
    photosChangeSetClick, photosSettingsClick, faceAnalyzeStart, tuneView, tuneUsed, tuneAction, tuneClick,
    shareClick, firstSave, shareBack, shareHome, shareView, exploreClick, shareEditNew, homeSttOpen,
    settingOpen, settingClick, editOpen, appEdit, editItemView, faceProcessErrorClick, editChangeFaceContinue,
    editChangeFaceDialog, editGenderChanged, editChangeGenderExit, editChangeGenderClick,
    editProcessingCancel, editUndoRedoClick, editServer, editServerErrorClick, editApply, editExit,
    editExitNoSave, appSavedFilter, editDisabledBack, requestLimitAnswer, processingStart, processingCancel,
    processingServer, editChangeFaceClick, supCatClick, subCatClick, multiSelectClick, catClick,
    editChangeFaceDialogView, mEvent, questionnaireOnboardingWelcome, questionnaireOnboardingGender,
    questionnaireOnboardingAge, questionnaireOnboardingInterest, questionnaireOnboardingFrequency,
    configFetch, appConvert, deeplinkStart, deeplinkExit, deeplinkSuccess, shareWithOpen, genderApply,
};

inline constexpr std::size_t kEventNameCount = 101;

// The analytics name: the case name, except "app_edit" and "app_convert".
std::string_view analyticsName(EventName event);

class EventsModule {
public:
    enum class PhotoSource { camera, customGallery, deviceGallery, external };

    static EventsModule& shared();
    static void resetShared();
    // Waits until every event logged so far has been built and posted to the
    // main queue; running the main queue then delivers them (tests).
    static void drain();

    std::optional<std::string> apiUserId;
    std::optional<std::string> session_id;
    std::optional<PhotoSource> imgSrc;
    std::optional<std::string> imgFrom;
    std::optional<std::string> imgId;
    std::optional<std::int64_t> maleCount;
    std::optional<std::int64_t> femaleCount;
    std::optional<std::int64_t> faceCount;
    std::optional<std::int64_t> selectedFace;
    std::optional<Parameters> configFetchParams;
    std::optional<std::int64_t> attStatus;
    std::optional<PictoraPath> path;

    // Returns at once: parameters are built on the global queue from the
    // context as it is at the call, and handed to the sink on the main queue.
    void log(EventName event, const std::optional<Parameters>& params = std::nullopt, int imageParams = 0,
             bool userParams = true);
    Parameters buildParameters(const std::optional<Parameters>& params, int imageParams, bool userParams) const;
    Parameters userParameters() const;
    // The caller's parameters only, to session recording alone.
    void logProductAnalytics(EventName event, const std::optional<Parameters>& params = std::nullopt);

    void increaseDraftPhotoNumber();
    void photoSaved();
    void sendPhotoNumberProperties();
    void remoteConfigParameters();

    EventsModule();

private:
    Parameters build(const std::optional<Parameters>& params, int imageParams, bool userParams,
                     const std::optional<std::string>& attIdfa) const;
    Parameters userParameters(const std::optional<std::string>& attIdfa) const;
};

std::string_view toString(EventsModule::PhotoSource source);

} // namespace Pictora
