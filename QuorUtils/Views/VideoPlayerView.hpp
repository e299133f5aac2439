#pragma once

#include "core/NotificationCenter.hpp"
#include "core/URL.hpp"
#include "media/Player.hpp"
#include "ui/View.hpp"

#include <functional>
#include <memory>

namespace QuorUtils {

// Plays one video file: in a loop without an end handler, once with it (the
// handler runs at the end). Pauses with the application and resumes on its
// return: a looping view always, a one-shot view only when it was playing.
// Use on the main thread; the owner calls play().
class VideoPlayerView : public ui::View {
public:
    VideoPlayerView(core::URL videoURL, std::function<void()> endHandler = nullptr);
    ~VideoPlayerView() override;
    std::string className() const override { return "VideoPlayerView"; }

    virtual void setupPlayer();
    void play();
    void pause();
    // Pauses and goes back to the start.
    void stop();
    void removePlayer();
    void layoutSubviews() override;

    const core::URL videoURL;
    std::shared_ptr<media::QueuePlayer> queuePlayer;
    std::shared_ptr<media::PlayerLayer> playerLayer;
    std::shared_ptr<media::PlayerLooper> playbackLooper;
    std::function<void()> endHandler;
    bool wasPlaying = false;

private:
    // Lets observer blocks notice that the view is gone.
    std::shared_ptr<VideoPlayerView*> self_ = std::make_shared<VideoPlayerView*>(this);
};

// A view whose layer is a top-to-bottom gradient of two colours; colour
// changes show at the next layout pass.
class GradientView : public ui::View {
public:
    GradientView();
    explicit GradientView(const gfx::Rect& frame);
    std::string className() const override { return "GradientView"; }

    gfx::Color topColor = gfx::Color::black();
    gfx::Color bottomColor = gfx::Color::clear();

    std::shared_ptr<ui::GradientLayer> gradientLayer() const;
    void layoutSubviews() override;
};

} // namespace QuorUtils
