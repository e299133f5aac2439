#pragma once
// The result video's view model: the video downloaded into one file of the
// documents folder (the application's title followed by "Video.mp4"), and the
// outcome of saving that file to the photo library.

#include "QuorVestiroCore/Base/VestiroBaseVM.hpp"
#include "core/URL.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace QuorAITrainedFlow {

enum class ShareVideoState { savedToGallery, error, galleryPermError };

const char* toString(ShareVideoState state);

class ShareVideoVM : public QuorVestiroCore::VestiroBaseVM {
public:
    ShareVideoVM();
    ~ShareVideoVM() override;

    std::optional<std::string> pathName;
    std::optional<std::string> collection;
    std::optional<std::string> urlStr;
    std::optional<std::string> styleId;
    // The local video file; set when a download starts.
    std::optional<core::URL> bundleUrl;
    // True once a download has written the file; never reset.
    bool isVideoDownloaded = false;

    // Downloads the video into the file, replacing it. The completion runs
    // on the main queue with true once the file is written; a download that
    // cannot start or fails publishes error instead.
    void downloadVideo(std::function<void(bool)> completion);
    // Runs `written` on the main queue once the file is there: at once when
    // no download is running and one has finished, after the running one, or
    // after a new one.
    void whenVideoWritten(std::function<void()> written);
    // Saves the file to the photo library: savedToGallery or galleryPermError.
    void saveVideo();

    bool isDownloading() const { return running_ > 0; }

private:
    void finishDownload(bool written, std::function<void(bool)> completion);

    int running_ = 0;
    std::vector<std::function<void()>> waiting_;
};

} // namespace QuorAITrainedFlow
