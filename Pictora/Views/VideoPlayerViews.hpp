#pragma once

#include "core/NotificationCenter.hpp"
#include "core/URL.hpp"
#include "media/Player.hpp"
#include "ui/View.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Pictora {

// Plays one of a list of local clips, starting with the first: in a loop
// without an end handler, once per clip with it. play(at:) switches clips;
// looping and end handling follow the clip that plays. Use on the main thread.
class VideoPlayerView : public ui::View {
public:
    VideoPlayerView(std::vector<core::URL> videoURLs, std::function<void()> endHandler = nullptr);
    ~VideoPlayerView() override;
    std::string className() const override { return "VideoPlayerView"; }

    virtual void setupPlayer();
    // An index outside the list changes nothing.
    void play(std::ptrdiff_t index);
    void play();
    void stop();
    void layoutSubviews() override;

    const std::vector<core::URL> videoURLs;
    std::shared_ptr<media::QueuePlayer> queuePlayer;
    std::shared_ptr<media::PlayerLayer> playerLayer;
    std::shared_ptr<media::PlayerLooper> playbackLooper;
    std::function<void()> endHandler;
    bool wasPlaying = false;

private:
    void follow(const std::shared_ptr<media::PlayerItem>& item);
    std::shared_ptr<VideoPlayerView*> self_ = std::make_shared<VideoPlayerView*>(this);
    core::ObserverToken endToken_;
};

// A muted-or-not, always looping clip for feed and dashboard cells; tells
// when the clip is ready to play (never when it fails).
class VideoPlayerView2 : public ui::View {
public:
    VideoPlayerView2();
    explicit VideoPlayerView2(const gfx::Rect& frame);
    ~VideoPlayerView2() override;
    std::string className() const override { return "VideoPlayerView2"; }

    void configure(const core::URL& url, bool isMuted, std::function<void()> readyCompletion = nullptr);
    void play();
    void pause();
    void stop();
    // Drops the player and stops listening to its clip.
    void tearDown();
    void addPanGesture();
    // Playback here is always silent, so there is no audio session to set.
    void setPlaybackAudioSession() {}
    void layoutSubviews() override;

    std::function<void()> readyCompletion;
    bool videoIsready = false;
    std::shared_ptr<media::QueuePlayer> queuePlayer;
    std::shared_ptr<media::PlayerLayer> playerLayer;
    std::shared_ptr<media::PlayerLooper> playbackLooper;

private:
    void observeValue(media::PlayerItemStatus status);
    std::shared_ptr<media::PlayerItem> observedItem_;
    std::uint64_t statusToken_ = 0;
    std::shared_ptr<VideoPlayerView2*> self_ = std::make_shared<VideoPlayerView2*>(this);
};

} // namespace Pictora
