#pragma once

#include "core/URL.hpp"
#include "ui/View.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace media {
class PlayerItem;
class PlayerLayer;
class PlayerLooper;
class QueuePlayer;
} // namespace media

namespace QuorVestiroCore {

// One video, aspect-filled and looping without end; playback starts with
// play(). Use on the main thread.
class VideoPlayerView : public ui::View {
public:
    VideoPlayerView();
    explicit VideoPlayerView(const gfx::Rect& frame);
    ~VideoPlayerView() override;
    std::string className() const override { return "VideoPlayerView"; }

    // Called each time the video becomes ready to play.
    std::function<void()> readyCompletion;
    // Called when the video set up next cannot be played (a download or a
    // file that failed); kept across set-ups.
    std::function<void()> failureCompletion;
    std::shared_ptr<media::QueuePlayer> queuePlayer;
    std::shared_ptr<media::PlayerLayer> playerLayer;
    std::shared_ptr<media::PlayerLooper> playbackLooper;

    // Replaces any video shown before: its layer leaves the view and its
    // item is no longer watched.
    void setup(const core::URL& url, bool isMuted, std::function<void()> readyCompletion);
    void play();
    void pause();
    // Pauses and goes back to the start.
    void stopAndRewind();
    // Back to a view without player; harmless when there is none.
    void removePlayer();
    // The application's sound is for playback.
    void setPlaybackAudioSession();

    void layoutSubviews() override;

private:
    void stopObserving();
    std::weak_ptr<media::PlayerItem> observedItem_;
    std::uint64_t statusToken_ = 0;
    // Lets the status callback notice that the view is gone.
    std::shared_ptr<VideoPlayerView*> self_ = std::make_shared<VideoPlayerView*>(this);
};

} // namespace QuorVestiroCore
