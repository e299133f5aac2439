#pragma once
// What the creation side and the history hand to the result screens: the
// input records of the packs, picture and video screens and where those
// screens live. The screens take these through VestiroBaseViewController::data.

#include "QuorAITrainedFlow/store/AIVestiroResult.hpp"
#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"
#include "QuorVestiroCore/Service/AIResultResponse.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace QuorAITrainedFlow {

// Storyboards of the module's bundle and the result scenes in them.
inline constexpr const char* kAvatarStoryboard = "Avatar";
inline constexpr const char* kShareStoryboard = "Share";
inline constexpr const char* kHistoryStoryboard = "History";
inline constexpr const char* kPacksScene = "PacksVC";
inline constexpr const char* kShareAvatarScene = "ShareAvatarVC";
inline constexpr const char* kShareVideoScene = "ShareVideoVC";
inline constexpr const char* kHistoryScene = "HistoryVC";
inline constexpr const char* kUploadPhotoScene = "UploadPhotoVC";

// Where the packs screen was opened from; it decides only where back leads.
enum class PackRef { history, creating };

class PacksViewModelData : public QuorVestiroCore::ViewModelData {
public:
    std::shared_ptr<AIVestiroResult> result;
    std::optional<PackRef> ref;
};

class ShareVideoVMData : public QuorVestiroCore::ViewModelData {
public:
    // A VestiroPathType raw value, e.g. "animateDiff".
    std::optional<std::string> pathName;
    std::optional<std::string> collection;
    std::optional<std::string> urlStr;
    std::optional<std::string> styleId;
};

// One picture of a finished job. Shared by the packs and picture screens, so
// a 4K address found on the picture screen stays with the picture.
class ShareAvatarUrlItem {
public:
    std::optional<QuorVestiroCore::AIVestiroCategory> category;
    std::optional<std::string> url;
    std::optional<std::string> superResUrl;
    std::optional<int> urlIndex;
};

class ShareAvatarVMData : public QuorVestiroCore::ViewModelData {
public:
    std::shared_ptr<AIVestiroResult> result;
    std::optional<std::string> corrId;
    // The picture shown first; absent counts as 0.
    std::optional<int> index;
    std::optional<std::vector<std::shared_ptr<ShareAvatarUrlItem>>> items;
};

// The creating screen's input record; it carries nothing the screen reads,
// the job being prepared says what to send.
class UploadPhotoVMData : public QuorVestiroCore::ViewModelData {};

} // namespace QuorAITrainedFlow
