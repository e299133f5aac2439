#pragma once

#include "gfx/Image.hpp"
#include "media/MediaError.hpp"
#include "ui/Layer.hpp"
#include "ui/Permissions.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace media {

enum class CaptureDevicePosition { unspecified = 0, back = 1, front = 2 };

class CaptureSource;

// A camera: a V4L2 device (/dev/video*, listed as front cameras, as desktop
// cameras face the user) or a simulated camera that plays a picture or a
// video file. PICTORA_CAMERA_SOURCE names a picture or video that is offered
// as a front camera on machines without one. No camera at all is an empty
// list, never an error.
class CaptureDevice {
public:
    const std::string& uniqueID() const { return id_; }
    const std::string& localizedName() const { return name_; }
    CaptureDevicePosition position() const { return position_; }

    static std::vector<std::shared_ptr<CaptureDevice>> devices();
    // The first camera at the position (any position for unspecified), or nothing.
    static std::shared_ptr<CaptureDevice> defaultDevice(CaptureDevicePosition position);

    static std::shared_ptr<CaptureDevice> addSimulatedCamera(std::string name, CaptureDevicePosition position,
                                                             gfx::Image picture);
    static std::expected<std::shared_ptr<CaptureDevice>, MediaError>
    addSimulatedCamera(std::string name, CaptureDevicePosition position, const std::filesystem::path& file);
    static void removeSimulatedCameras();
    // Whether the machine's own cameras are listed (tests turn them off).
    static void setSystemDevicesEnabled(bool enabled);

    // Camera access goes through the application's permission prompts.
    static ui::AuthorizationStatus authorizationStatus();
    static void requestAccess(std::function<void(bool granted)> completion);

    std::shared_ptr<CaptureSource> makeSource() const;

    struct Source;
    CaptureDevice(std::string id, std::string name, CaptureDevicePosition position,
                  std::shared_ptr<const Source> source);

private:
    std::string id_, name_;
    CaptureDevicePosition position_;
    std::shared_ptr<const Source> source_;
};

class CaptureDeviceInput {
public:
    // Fails for a V4L2 device that cannot be opened now.
    static std::expected<std::shared_ptr<CaptureDeviceInput>, MediaError>
    make(std::shared_ptr<CaptureDevice> device);
    const std::shared_ptr<CaptureDevice>& device() const { return device_; }
    explicit CaptureDeviceInput(std::shared_ptr<CaptureDevice> device) : device_(std::move(device)) {}

private:
    std::shared_ptr<CaptureDevice> device_;
};

struct CapturePhotoSettings {
    std::string codec = "jpeg";
    bool flash = false;
};

class CapturePhoto {
public:
    CapturePhoto(std::vector<std::uint8_t> data, gfx::Image image)
        : data_(std::move(data)), image_(std::move(image)) {}
    // JPEG bytes of the photo.
    const std::vector<std::uint8_t>& fileDataRepresentation() const { return data_; }
    const gfx::Image& image() const { return image_; }

private:
    std::vector<std::uint8_t> data_;
    gfx::Image image_;
};

class CaptureSession;

class CapturePhotoOutput {
public:
    static std::shared_ptr<CapturePhotoOutput> make() { return std::make_shared<CapturePhotoOutput>(); }
    // The frame the camera shows now, as a photo; the completion runs on the
    // main queue, with an error when the output is in no running session or
    // no frame has come yet.
    void capturePhoto(const CapturePhotoSettings& settings,
                      std::function<void(std::optional<CapturePhoto>, std::optional<MediaError>)> completion);

private:
    friend class CaptureSession;
    std::weak_ptr<CaptureSession> session_;
};

// Connects a camera to its outputs. Safe from any thread; frames reach the
// observers on the main queue.
class CaptureSession : public std::enable_shared_from_this<CaptureSession> {
public:
    static std::shared_ptr<CaptureSession> make();
    ~CaptureSession();

    bool canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const;
    void addInput(const std::shared_ptr<CaptureDeviceInput>& input);
    void removeInput(const std::shared_ptr<CaptureDeviceInput>& input);
    std::vector<std::shared_ptr<CaptureDeviceInput>> inputs() const;
    bool canAddOutput(const std::shared_ptr<CapturePhotoOutput>& output) const;
    void addOutput(const std::shared_ptr<CapturePhotoOutput>& output);

    // Changes between these take effect together at the commit.
    void beginConfiguration();
    void commitConfiguration();

    // Without camera access the session runs and shows nothing.
    void startRunning();
    void stopRunning();
    bool isRunning() const;

    gfx::Image latestFrame() const;
    std::uint64_t addFrameObserver(std::function<void(const gfx::Image&)> observer);
    void removeFrameObserver(std::uint64_t token);

    // From sources, on any thread.
    void deliver(gfx::Image frame);

private:
    void restart();
    mutable std::mutex mutex_;
    std::shared_ptr<CaptureDeviceInput> input_;
    std::vector<std::shared_ptr<CapturePhotoOutput>> outputs_;
    std::shared_ptr<CaptureSource> source_;
    bool running_ = false;
    int configuring_ = 0;
    gfx::Image latest_;
    std::uint64_t generation_ = 0;
    bool postPending_ = false;
    std::vector<std::pair<std::uint64_t, std::function<void(const gfx::Image&)>>> observers_;
    std::uint64_t nextToken_ = 1;
};

enum class PreviewGravity { resize, resizeAspect, resizeAspectFill };

// Shows a session's frames.
class CaptureVideoPreviewLayer : public ui::Layer {
public:
    static std::shared_ptr<CaptureVideoPreviewLayer> make(const std::shared_ptr<CaptureSession>& session);
    ~CaptureVideoPreviewLayer() override;
    const std::shared_ptr<CaptureSession>& session() const { return session_; }
    PreviewGravity videoGravity() const { return gravity_; }
    void setVideoGravity(PreviewGravity gravity);

    // A rectangle of this layer's bounds as the part of the camera's frame it
    // shows, in units of the frame (0...1), the gravity applied. Without a
    // frame yet, the bounds themselves stand for the frame.
    gfx::Rect metadataOutputRectConverted(const gfx::Rect& layerRect) const;

private:
    std::shared_ptr<CaptureSession> session_;
    std::uint64_t token_ = 0;
    PreviewGravity gravity_ = PreviewGravity::resizeAspect;
};

// A running feed of frames from one camera.
class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    // Starts sending frames to the session (which the source holds weakly).
    virtual void start(std::weak_ptr<CaptureSession> session) = 0;
    virtual void stop() = 0;
};

} // namespace media
