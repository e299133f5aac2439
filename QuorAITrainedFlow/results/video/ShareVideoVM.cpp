/*
 * Downloads a clip into one file of the documents folder and copies that file to the photo
 * library, publishing outcomes as states. The fetch ends on the session's queue, where the file is
 * written; finishDownload then updates the model on the main queue. Callers that need the file go
 * through whenVideoWritten, which runs them at once, queues them behind a running download or
 * starts one.
 */
#include "QuorAITrainedFlow/results/video/ShareVideoVM.hpp"

#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"

#include "core/FileLocations.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "net/URLSession.hpp"

#include <filesystem>
#include <fstream>

namespace QuorAITrainedFlow {

const char* toString(ShareVideoState state) {
    switch (state) {
    case ShareVideoState::savedToGallery: return "savedToGallery";
    case ShareVideoState::error: return "error";
    case ShareVideoState::galleryPermError: return "galleryPermError";
    }
    return "";
}

ShareVideoVM::ShareVideoVM() = default;
ShareVideoVM::~ShareVideoVM() = default;

namespace {

// Written beside the file and moved over it, so a reader never sees half a video.
bool writeAtomically(const std::filesystem::path& to, const core::Data& bytes) {
    auto temporary = to;
    temporary += ".part";
    {
        // A leftover ".part" from an earlier attempt is truncated. The inner scope ends the
        // stream's life before the rename, so the file is closed when it takes its final name.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            return false;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, to, ec);
    return !ec;
}

} // namespace

void ShareVideoVM::downloadVideo(std::function<void(bool)> completion) {
    const auto documents = core::documentsDirectory();
    auto config = ::QuorVestiroCore::QuorVestiroCore::shared().config();
    // Failing here leaves bundleUrl and an earlier file untouched. As with the other failures, the
    // completion is not called; the error state is the signal.
    if (documents.empty() || !config || !config->app_title) {
        setState(ShareVideoState::error);
        return;
    }
    const auto destination = documents / (*config->app_title + "Video.mp4");
    std::error_code ignored;
    // The name depends only on the application's title, so the file may hold a different clip.
    // Removing it first means a failed download can't leave that clip to be played or saved as
    // this one.
    std::filesystem::remove(destination, ignored);
    bundleUrl = core::URL::fileURL(destination);
    auto source = urlStr ? core::URL::parse(*urlStr) : std::nullopt;
    if (!source || !source->scheme() || !source->host()) {
        setState(ShareVideoState::error);
        return;
    }
    // Raised only after the checks have passed, so the early returns can't leave isDownloading()
    // stuck at true.
    ++running_;
    std::weak_ptr<ShareVideoVM> weak = std::static_pointer_cast<ShareVideoVM>(shared_from_this());
    // A video: the limit of a download.
    net::URLRequest request(*source);
    request.maximumResponseBytes = net::URLSession::shared().configuration().maximumDownloadBytes;
    net::URLSession::shared().data(request, [weak, destination, completion](auto outcome) {
        // The bytes land on the session's queue; the model changes on the main one.
        bool written = false;
        // A 2xx status with an empty body, such as a 204, counts as a failure and writes nothing.
        if (outcome && outcome->response.statusCode >= 200 && outcome->response.statusCode < 300 &&
            !outcome->data.empty())
            written = writeAtomically(destination, outcome->data);
        dispatch::DispatchQueue::main().async([weak, written, completion] {
            if (auto self = weak.lock())
                self->finishDownload(written, completion);
        });
    });
}

void ShareVideoVM::finishDownload(bool written, std::function<void(bool)> completion) {
    --running_;
    // The counter drops and the list is emptied before any callback runs, so a callback that calls
    // whenVideoWritten again sees the finished state and never alters the list being walked. After
    // a failure the queued callbacks are dropped unrun.
    auto waiting = std::exchange(waiting_, {});
    if (!written) {
        setState(ShareVideoState::error);
        return;
    }
    isVideoDownloaded = true;
    if (completion)
        completion(true);
    for (auto& next : waiting)
        next();
}

void ShareVideoVM::whenVideoWritten(std::function<void()> written) {
    if (running_ > 0) {
        waiting_.push_back(std::move(written));
        return;
    }
    // The flag outlives later downloads, which delete the file before fetching, so the file itself
    // is checked too.
    if (isVideoDownloaded && bundleUrl && std::filesystem::exists(bundleUrl->path())) {
        written();
        return;
    }
    downloadVideo([written](bool) { written(); });
}

void ShareVideoVM::saveVideo() {
    if (!bundleUrl)
        return;
    std::weak_ptr<ShareVideoVM> weak = std::static_pointer_cast<ShareVideoVM>(shared_from_this());
    // bundleUrl is set before the bytes arrive, so a value there doesn't prove that the file
    // exists; whenVideoWritten does that. A result without an identifier is published as
    // galleryPermError, whatever the cause.
    saveVideoToPhotos(*bundleUrl, [weak](std::optional<std::string> identifier) {
        if (auto self = weak.lock())
            self->setState(identifier ? ShareVideoState::savedToGallery : ShareVideoState::galleryPermError);
    });
}

} // namespace QuorAITrainedFlow
