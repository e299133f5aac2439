/*
 * Finds cameras and carries their frames to a session's preview layers and photo output. A
 * CaptureDevice describes a camera and makes a new CaptureSource for it; CaptureSession::restart()
 * swaps the running source when the input, the running state or a configuration changes. Sources
 * push images into deliver() from the thread they work on; it keeps the newest and passes it to
 * the observers on the main queue. Sources hold the session weakly, so a feed does not keep it
 * alive.
 */
#include "media/Capture.hpp"

#include <algorithm>

#include "dispatch/DispatchQueue.hpp"
#include "dispatch/Timer.hpp"
#include "gfx/Codec.hpp"
#include "media/VideoAsset.hpp"
#include "media/detail/LibAv.hpp"

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace media {

namespace fs = std::filesystem;

// What a source needs to start. A picture camera fills picture; the two other kinds fill file,
// with a video's path or the device node. Kind starts as picture, so code that makes a picture
// camera leaves it unset.
struct CaptureDevice::Source {
    enum class Kind { picture, video, v4l2 } kind = Kind::picture;
    gfx::Image picture;
    fs::path file;
};

namespace {

std::mutex registryMutex;
std::vector<std::shared_ptr<CaptureDevice>> simulated;
bool systemDevices = true;
// Set once the environment has been read or the simulated cameras have been removed, so the camera
// it names is added at most once and does not come back after a removal.
bool environmentChecked = false;

// Sends one frame per start, which the session keeps as its latest. With no feed to end, stop()
// has nothing to do; deliver() drops a frame that arrives after the session stopped.
class PictureSource : public CaptureSource {
public:
    explicit PictureSource(gfx::Image picture) : picture_(std::move(picture)) {}
    void start(std::weak_ptr<CaptureSession> session) override {
        auto picture = picture_;
        dispatch::DispatchQueue::global().async([session, picture] {
            if (auto s = session.lock())
                s->deliver(picture);
        });
    }
    void stop() override {}

private:
    gfx::Image picture_;
};

// Plays a video file in a loop at its own frame rate on the dispatch clock.
class VideoFileSource : public CaptureSource {
public:
    explicit VideoFileSource(fs::path file) : file_(std::move(file)) {}
    ~VideoFileSource() override { stop(); }
    void start(std::weak_ptr<CaptureSession> session) override {
        auto state = state_;
        auto file = file_;
        dispatch::DispatchQueue::main().async([state, file, session] {
            std::lock_guard lock(state->mutex);
            // stop() may have run before this task got its turn; without the test a timer would
            // start that nobody stops. A stopped source stays stopped, and the session makes a new
            // one for each start.
            if (state->stopped)
                return;
            auto reader = VideoReader::open(file);
            if (!reader)
                return;
            state->reader = std::move(*reader);
            double fps = state->reader->info().frameRate > 0 ? state->reader->info().frameRate : 30;
            auto next = [state, session] {
                if (!state->reader)
                    return;
                auto frame = state->reader->nextFrame();
                // At the end of the file the read succeeds with an empty frame. Rewinding and
                // reading again in the same tick closes the loop without a gap; if the rewind
                // fails, this tick delivers nothing.
                if (frame && !*frame && state->reader->rewind())
                    frame = state->reader->nextFrame();
                if (frame && *frame)
                    if (auto s = session.lock())
                        s->deliver(displayImage(**frame, state->reader->info().rotation));
            };
            next();
            state->timer = dispatch::Timer::scheduledTimer(1.0 / fps, true, next);
        });
    }
    void stop() override {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        if (state_->timer)
            state_->timer->invalidate();
        // The timer's callback holds the state and the state holds the timer, so letting go of the
        // timer here breaks the cycle.
        state_->timer.reset();
    }

private:
    struct State {
        std::mutex mutex;
        bool stopped = false;
        std::shared_ptr<VideoReader> reader;
        std::shared_ptr<dispatch::Timer> timer;
    };
    fs::path file_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Reads a V4L2 camera through libavdevice on a thread of its own.
class V4L2Source : public CaptureSource {
public:
    explicit V4L2Source(fs::path device) : device_(std::move(device)) {}
    ~V4L2Source() override { stop(); }
    void start(std::weak_ptr<CaptureSession> session) override {
        stop_ = false;
        thread_ = std::thread([this, session] { run(session); });
    }
    // Blocks until the reading thread is done. Must not be called with the session's lock held:
    // the thread may be waiting for that lock in deliver(), and the join would not end. A second
    // call finds nothing to join.
    void stop() override {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    // FFmpeg asks this during blocking calls and gives up when it returns 1, so stop() does not
    // have to wait for a camera that sends nothing.
    static int interrupted(void* opaque) { return static_cast<std::atomic<bool>*>(opaque)->load() ? 1 : 0; }
    void run(std::weak_ptr<CaptureSession> session) {
        if (!detail::loadCameraFormats())
            return;
        const AVInputFormat* format = av_find_input_format("video4linux2");
        if (!format)
            return;
        // The context is allocated by hand so that the interrupt callback is in place before the
        // open, which can block too. A failed avformat_open_input frees the context itself.
        AVFormatContext* raw = avformat_alloc_context();
        raw->interrupt_callback = {&V4L2Source::interrupted, &stop_};
        if (avformat_open_input(&raw, device_.c_str(), format, nullptr) < 0)
            return;
        auto input = detail::adoptInput(raw, device_.string());
        if (!input)
            return;
        auto codec = detail::openDecoder(input->format->streams[input->stream]->codecpar);
        if (!codec)
            return;
        detail::PacketPtr packet(av_packet_alloc());
        detail::FramePtr frame(av_frame_alloc());
        detail::Scaler scaler;
        // Ends on stop() or on the first failed read, such as a camera being unplugged; the feed
        // is not taken up again from here.
        while (!stop_ && av_read_frame(input->format.get(), packet.get()) >= 0) {
            if (packet->stream_index == input->stream && avcodec_send_packet(codec->get(), packet.get()) >= 0)
                while (avcodec_receive_frame(codec->get(), frame.get()) == 0) {
                    if (auto image = scaler.toImage(frame.get()))
                        if (auto s = session.lock())
                            s->deliver(std::move(*image));
                    av_frame_unref(frame.get());
                }
            av_packet_unref(packet.get());
        }
    }

    fs::path device_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

bool isCaptureDevice(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    v4l2_capability caps{};
    bool ok = ::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0;
    ::close(fd);
    // A driver may serve several nodes: capabilities then covers the whole device and device_caps
    // this node alone. A camera's metadata node is thus left out although the device as a whole
    // captures video.
    std::uint32_t flags = caps.capabilities & V4L2_CAP_DEVICE_CAPS ? caps.device_caps : caps.capabilities;
    return ok && (flags & V4L2_CAP_VIDEO_CAPTURE);
}

std::vector<std::shared_ptr<CaptureDevice>> systemCameras() {
    std::vector<std::shared_ptr<CaptureDevice>> found;
    std::error_code ec;
    std::vector<fs::path> paths;
    for (fs::directory_iterator it("/dev", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind("video", 0) == 0)
            paths.push_back(it->path());
    // Directory order is not defined, and defaultDevice() takes the first match. Sorting as text
    // gives a steady order, in which video10 comes before video2.
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths)
        if (isCaptureDevice(p)) {
            auto source = std::make_shared<CaptureDevice::Source>();
            source->kind = CaptureDevice::Source::Kind::v4l2;
            source->file = p;
            found.push_back(std::make_shared<CaptureDevice>(p.string(), "Camera " + p.filename().string(),
                                                            CaptureDevicePosition::front, source));
        }
    return found;
}

} // namespace

CaptureDevice::CaptureDevice(std::string id, std::string name, CaptureDevicePosition position,
                             std::shared_ptr<const Source> source)
    : id_(std::move(id)), name_(std::move(name)), position_(position), source_(std::move(source)) {}

// Lists the machine's cameras first and the simulated ones after them in the order they were
// added, so a real camera wins in defaultDevice() when both are at the position asked for.
std::vector<std::shared_ptr<CaptureDevice>> CaptureDevice::devices() {
    std::vector<std::shared_ptr<CaptureDevice>> all;
    bool system;
    {
        std::lock_guard lock(registryMutex);
        system = systemDevices;
        if (!environmentChecked) {
            environmentChecked = true;
            if (const char* env = std::getenv("PICTORA_CAMERA_SOURCE"); env && *env) {
                fs::path file = env;
                auto source = std::make_shared<Source>();
                auto ext = file.extension().string();
                // A file that does not load as a picture is taken for a video without a check
                // here; if it is not one, the camera is listed but gives no frame.
                if (auto picture = gfx::loadImage(file)) {
                    source->picture = *picture;
                } else {
                    source->kind = Source::Kind::video;
                    source->file = file;
                }
                simulated.push_back(std::make_shared<CaptureDevice>("simulated:" + file.string(),
                                                                    file.filename().string(),
                                                                    CaptureDevicePosition::front, source));
            }
        }
    }
    if (system)
        all = systemCameras();
    std::lock_guard lock(registryMutex);
    all.insert(all.end(), simulated.begin(), simulated.end());
    return all;
}

std::shared_ptr<CaptureDevice> CaptureDevice::defaultDevice(CaptureDevicePosition position) {
    for (auto& device : devices())
        if (position == CaptureDevicePosition::unspecified || device->position() == position)
            return device;
    return nullptr;
}

std::shared_ptr<CaptureDevice>
CaptureDevice::addSimulatedCamera(std::string name, CaptureDevicePosition position, gfx::Image picture) {
    auto source = std::make_shared<Source>();
    source->picture = std::move(picture);
    auto device = std::make_shared<CaptureDevice>("simulated:" + name, name, position, source);
    std::lock_guard lock(registryMutex);
    simulated.push_back(device);
    return device;
}

std::expected<std::shared_ptr<CaptureDevice>, MediaError>
CaptureDevice::addSimulatedCamera(std::string name, CaptureDevicePosition position, const fs::path& file) {
    auto info = readVideoInfo(file);
    if (!info)
        return std::unexpected(info.error());
    auto source = std::make_shared<Source>();
    source->kind = Source::Kind::video;
    source->file = file;
    auto device = std::make_shared<CaptureDevice>("simulated:" + name, name, position, source);
    std::lock_guard lock(registryMutex);
    simulated.push_back(device);
    return device;
}

void CaptureDevice::removeSimulatedCameras() {
    std::lock_guard lock(registryMutex);
    simulated.clear();
    environmentChecked = true;
}

void CaptureDevice::setSystemDevicesEnabled(bool enabled) {
    std::lock_guard lock(registryMutex);
    systemDevices = enabled;
}

ui::AuthorizationStatus CaptureDevice::authorizationStatus() {
    return ui::Permissions::shared().status(ui::PermissionKind::camera);
}

void CaptureDevice::requestAccess(std::function<void(bool)> completion) {
    ui::Permissions::shared().request(ui::PermissionKind::camera, std::move(completion));
}

std::shared_ptr<CaptureSource> CaptureDevice::makeSource() const {
    switch (source_->kind) {
    case Source::Kind::picture:
        return std::make_shared<PictureSource>(source_->picture);
    case Source::Kind::video:
        return std::make_shared<VideoFileSource>(source_->file);
    case Source::Kind::v4l2:
        return std::make_shared<V4L2Source>(source_->file);
    }
    return nullptr;
}

std::expected<std::shared_ptr<CaptureDeviceInput>, MediaError>
CaptureDeviceInput::make(std::shared_ptr<CaptureDevice> device) {
    if (!device)
        return std::unexpected(MediaError{MediaError::Code::noDevice, "no camera"});
    // Device nodes have their path as identifier, while simulated cameras begin with "simulated:"
    // and are not tried. Closing at once means the camera is checked but not reserved.
    if (device->uniqueID().rfind("/dev/", 0) == 0) {
        int fd = ::open(device->uniqueID().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return std::unexpected(
                MediaError{MediaError::Code::noDevice, "cannot open " + device->uniqueID()});
        ::close(fd);
    }
    return std::make_shared<CaptureDeviceInput>(std::move(device));
}

// MARK: - Session

std::shared_ptr<CaptureSession> CaptureSession::make() {
    return std::make_shared<CaptureSession>();
}

CaptureSession::~CaptureSession() {
    if (source_)
        source_->stop();
}

bool CaptureSession::canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const {
    std::lock_guard lock(mutex_);
    return input && !input_;
}

void CaptureSession::addInput(const std::shared_ptr<CaptureDeviceInput>& input) {
    {
        std::lock_guard lock(mutex_);
        if (!input || input_)
            return;
        input_ = input;
    }
    restart();
}

void CaptureSession::removeInput(const std::shared_ptr<CaptureDeviceInput>& input) {
    {
        std::lock_guard lock(mutex_);
        if (input_ != input)
            return;
        input_.reset();
        // Drops the old camera's picture, so that a photo taken before the next frame fails
        // instead of showing the removed camera.
        latest_ = gfx::Image();
    }
    restart();
}

std::vector<std::shared_ptr<CaptureDeviceInput>> CaptureSession::inputs() const {
    std::lock_guard lock(mutex_);
    return input_ ? std::vector{input_} : std::vector<std::shared_ptr<CaptureDeviceInput>>{};
}

bool CaptureSession::canAddOutput(const std::shared_ptr<CapturePhotoOutput>& output) const {
    std::lock_guard lock(mutex_);
    return output && output->session_.expired();
}

void CaptureSession::addOutput(const std::shared_ptr<CapturePhotoOutput>& output) {
    std::lock_guard lock(mutex_);
    if (!output || !output->session_.expired())
        return;
    output->session_ = weak_from_this();
    outputs_.push_back(output);
}

void CaptureSession::beginConfiguration() {
    std::lock_guard lock(mutex_);
    ++configuring_;
}

// Calls nest: with two begins, the first commit just lowers the count and restart() returns early;
// the second applies the changes. A commit without a begin leaves the count at 0 and restarts the
// feed.
void CaptureSession::commitConfiguration() {
    {
        std::lock_guard lock(mutex_);
        if (configuring_ > 0)
            --configuring_;
    }
    restart();
}

void CaptureSession::startRunning() {
    {
        std::lock_guard lock(mutex_);
        if (running_)
            return;
        running_ = true;
    }
    restart();
}

void CaptureSession::stopRunning() {
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    restart();
}

bool CaptureSession::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

// Ends the current source and makes a new one if the session runs, has an input and may use the
// camera. It does so even when nothing changed, so a video camera starts over.
void CaptureSession::restart() {
    std::shared_ptr<CaptureSource> old, fresh;
    {
        std::lock_guard lock(mutex_);
        if (configuring_ > 0)
            return;
        old = std::move(source_);
        bool allowed = CaptureDevice::authorizationStatus() == ui::AuthorizationStatus::authorized;
        if (running_ && input_ && allowed)
            source_ = fresh = input_->device()->makeSource();
    }
    // Sources deliver under the session's lock: start and stop them outside it.
    if (old)
        old->stop();
    // Started after the old source has stopped, because a V4L2 source still reading would hold the
    // device that the new one opens.
    if (fresh)
        fresh->start(weak_from_this());
}

gfx::Image CaptureSession::latestFrame() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

std::uint64_t CaptureSession::addFrameObserver(std::function<void(const gfx::Image&)> observer) {
    std::lock_guard lock(mutex_);
    observers_.emplace_back(nextToken_, std::move(observer));
    return nextToken_++;
}

void CaptureSession::removeFrameObserver(std::uint64_t token) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [&](const auto& e) { return e.first == token; });
}

// Called by sources on their own threads. Frames that come faster than the main queue runs are
// merged: if three arrive before the posted task gets its turn, the observers are called once,
// with the third. Frames arriving while the session is stopped or has no input are dropped.
void CaptureSession::deliver(gfx::Image frame) {
    std::lock_guard lock(mutex_);
    if (!running_ || !input_)
        return;
    latest_ = std::move(frame);
    if (postPending_)
        return;
    postPending_ = true;
    std::weak_ptr<CaptureSession> weak = weak_from_this();
    dispatch::DispatchQueue::main().async([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        gfx::Image image;
        std::vector<std::pair<std::uint64_t, std::function<void(const gfx::Image&)>>> observers;
        {
            std::lock_guard lock(self->mutex_);
            self->postPending_ = false;
            image = self->latest_;
            // The copy lets an observer add or remove observers, which takes the lock again. One
            // removed by another observer in this round may still be called once.
            observers = self->observers_;
        }
        for (const auto& [token, observer] : observers)
            observer(image);
    });
}

// MARK: - Photo output

void CapturePhotoOutput::capturePhoto(
    const CapturePhotoSettings&,
    std::function<void(std::optional<CapturePhoto>, std::optional<MediaError>)> completion) {
    // Every outcome goes through here, so the completion runs in a later main-queue task and not
    // inside capturePhoto(), and an empty completion is allowed.
    auto answer = [completion](std::optional<CapturePhoto> photo, std::optional<MediaError> error) {
        if (completion)
            dispatch::DispatchQueue::main().async([completion, photo, error] { completion(photo, error); });
    };
    auto session = session_.lock();
    if (!session || !session->isRunning())
        return answer(std::nullopt,
                      MediaError{MediaError::Code::noDevice, "the photo output is in no running session"});
    gfx::Image frame = session->latestFrame();
    if (frame.empty())
        return answer(std::nullopt,
                      MediaError{MediaError::Code::noDevice, "the camera has not shown a picture yet"});
    auto jpeg = gfx::encodeJPEG(frame, 0.92);
    if (!jpeg)
        return answer(std::nullopt, MediaError{MediaError::Code::writeFailed, jpeg.error().message});
    answer(CapturePhoto(std::move(*jpeg), frame), std::nullopt);
}

// MARK: - Preview

std::shared_ptr<CaptureVideoPreviewLayer>
CaptureVideoPreviewLayer::make(const std::shared_ptr<CaptureSession>& session) {
    auto layer = std::make_shared<CaptureVideoPreviewLayer>();
    layer->session_ = session;
    layer->setVideoGravity(PreviewGravity::resizeAspect);
    if (session) {
        // The session keeps the observer and the layer keeps the session; a strong pointer here
        // would close a cycle and neither would go.
        std::weak_ptr<CaptureVideoPreviewLayer> weak = layer;
        layer->token_ = session->addFrameObserver([weak](const gfx::Image& frame) {
            if (auto self = weak.lock())
                self->setContents(frame);
        });
        // Shows a frame that came before the observer was added. A picture camera sends just one,
        // so without this a preview made later would stay empty.
        layer->setContents(session->latestFrame());
    }
    return layer;
}

CaptureVideoPreviewLayer::~CaptureVideoPreviewLayer() {
    if (session_)
        session_->removeFrameObserver(token_);
}

void CaptureVideoPreviewLayer::setVideoGravity(PreviewGravity gravity) {
    gravity_ = gravity;
    setContentsGravity(gravity == PreviewGravity::resize             ? ui::ContentsGravity::resize
                       : gravity == PreviewGravity::resizeAspectFill ? ui::ContentsGravity::resizeAspectFill
                                                                     : ui::ContentsGravity::resizeAspect);
}

// Example: with bounds of 100 by 200 and a frame of 400 by 400, resizeAspectFill picks 0.5 from
// the scales 0.25 and 0.5. The frame is shown at 200 by 200 from x = -50, so the whole bounds
// become x 0.25, y 0, width 0.5, height 1. Bounds without area give the zero rectangle, which
// avoids a division by zero.
gfx::Rect CaptureVideoPreviewLayer::metadataOutputRectConverted(const gfx::Rect& layerRect) const {
    const gfx::Rect b = bounds();
    if (b.width() <= 0 || b.height() <= 0)
        return gfx::Rect::zero();
    gfx::Size frame = b.size;
    if (session_) {
        const auto latest = session_->latestFrame();
        if (!latest.empty())
            frame = {static_cast<double>(latest.pixelWidth()), static_cast<double>(latest.pixelHeight())};
    }
    // The frame as the gravity lays it into the bounds.
    double sx = b.width() / frame.width, sy = b.height() / frame.height;
    if (gravity_ == PreviewGravity::resizeAspectFill)
        sx = sy = std::max(sx, sy);
    else if (gravity_ == PreviewGravity::resizeAspect)
        sx = sy = std::min(sx, sy);
    const double shownW = frame.width * sx, shownH = frame.height * sy;
    // With resizeAspect an offset is positive where bars remain, and a rectangle over the bars
    // gives values outside 0 to 1; they are not clamped.
    const double ox = b.minX() + (b.width() - shownW) / 2, oy = b.minY() + (b.height() - shownH) / 2;
    return {(layerRect.minX() - ox) / shownW, (layerRect.minY() - oy) / shownH, layerRect.width() / shownW,
            layerRect.height() / shownH};
}

} // namespace media
