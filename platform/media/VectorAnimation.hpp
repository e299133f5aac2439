#pragma once

#include "core/Bundle.hpp"
#include "dispatch/Timer.hpp"
#include "gfx/Image.hpp"
#include "ui/View.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace media {

// A vector animation from a JSON animation file, rendered frame by frame.
class LottieAnimation {
public:
    // "<name>.json" in the bundle's resources (the main bundle by default).
    static std::shared_ptr<LottieAnimation> named(std::string_view name,
                                                  std::optional<core::Bundle> bundle = std::nullopt);
    static std::shared_ptr<LottieAnimation> fromFile(const std::filesystem::path& path);
    // `key` names the document for the renderer's cache; empty: not cached.
    static std::shared_ptr<LottieAnimation> fromData(std::string json, std::string key = {});
    ~LottieAnimation();

    gfx::Size size() const;
    double frameRate() const;
    double startFrame() const { return 0; }
    double endFrame() const; // the last frame
    double duration() const; // seconds
    // The frame (clamped to the animation) rendered into a transparent w × h
    // bitmap, scaled to fill it.
    gfx::Image render(double frame, int width, int height) const;

    struct Impl;
    explicit LottieAnimation(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

enum class LottieLoopMode { playOnce, loop, autoReverse };
enum class LottieContentMode { scaleToFill, scaleAspectFit, scaleAspectFill, center };

// A view that plays a vector animation on the dispatch clock.
class LottieAnimationView : public ui::View {
public:
    LottieAnimationView();
    explicit LottieAnimationView(std::shared_ptr<LottieAnimation> animation);
    ~LottieAnimationView() override;
    std::string className() const override { return "LottieAnimationView"; }
    // The most frames a second a playing animation is drawn.
    static constexpr double kMaxShownFrameRate = 30;

    const std::shared_ptr<LottieAnimation>& animation() const { return animation_; }
    void setAnimation(std::shared_ptr<LottieAnimation> animation);
    LottieLoopMode loopMode() const { return loopMode_; }
    void setLoopMode(LottieLoopMode mode) { loopMode_ = mode; }
    LottieContentMode contentMode() const { return contentMode_; }
    void setContentMode(LottieContentMode mode);
    double animationSpeed() const { return speed_; }
    void setAnimationSpeed(double speed) { speed_ = speed; }

    // Plays from the current frame; the completion runs once: true when a
    // play-once animation reaches its end, false when stopped or replaced.
    void play(std::function<void(bool finished)> completion = nullptr);
    void play(double fromProgress, double toProgress, LottieLoopMode loopMode,
              std::function<void(bool finished)> completion = nullptr);
    void pause();
    // Pauses and goes back to the first frame.
    void stop();
    bool isAnimationPlaying() const { return timer_ != nullptr; }

    double currentFrame() const { return frame_; }
    void setCurrentFrame(double frame);
    double currentProgress() const;
    void setCurrentProgress(double progress);

    gfx::Size intrinsicContentSize() const override;
    void draw(gfx::Canvas& canvas, const gfx::Rect& rect) override;

private:
    void tick();
    // Renders the frame now due at the size last drawn and redraws only the
    // pixels that differ from the picture before (none when they are alike).
    void showFrame();
    void finish(bool finished);
    std::shared_ptr<LottieAnimation> animation_;
    // The frame last rendered, kept while the frame and size stay; what is
    // drawn, where the view's drawing is redrawn.
    struct Shown {
        const LottieAnimation* animation = nullptr;
        long index = -1;
        int width = 0, height = 0;
        double scale = 0;
        gfx::Image image;
        gfx::Rect target;
    };
    Shown shown_;
    // Whether the next frame must be drawn whole: the picture was rendered again
    // while drawn (a new size, scale or frame), so the window may show another.
    bool whole_ = true;
    // A sublayer over the pixels changed since the window last drew it: redrawn
    // to have them redrawn, while the view itself draws the latest picture.
    class Changes;
    std::shared_ptr<Changes> changes_;
    LottieLoopMode loopMode_ = LottieLoopMode::playOnce;
    LottieContentMode contentMode_ = LottieContentMode::scaleAspectFit;
    double speed_ = 1;
    double frame_ = 0;
    double fromFrame_ = 0, toFrame_ = 0;
    double startUptime_ = 0, startFrame_ = 0;
    std::shared_ptr<dispatch::Timer> timer_;
    std::function<void(bool)> completion_;
};

} // namespace media
