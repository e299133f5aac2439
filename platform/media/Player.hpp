#pragma once

#include "dispatch/DispatchQueue.hpp"
#include "dispatch/Timer.hpp"
#include "gfx/Image.hpp"
#include "media/MediaError.hpp"
#include "media/MediaTime.hpp"
#include "core/URL.hpp"
#include "media/VideoAsset.hpp"
#include "ui/Layer.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace media {

// Posted on the default notification centre, with the item as the object,
// each time an item plays to its end.
inline constexpr std::string_view PlayerItemDidPlayToEndTimeNotification =
    "AVPlayerItemDidPlayToEndTimeNotification";

enum class PlayerItemStatus { unknown, readyToPlay, failed };

// One clip to play. Opening, reading and converting its frames happen on a
// queue of its own; the frames and the status change on the main queue. Use on
// the main thread.
class PlayerItem : public std::enable_shared_from_this<PlayerItem> {
public:
    static std::shared_ptr<PlayerItem> make(std::filesystem::path file);
    // A file URL, or an http(s) address whose clip is downloaded whole into
    // the caches folder before it opens (a failed download fails the item).
    static std::shared_ptr<PlayerItem> make(const core::URL& url);
    ~PlayerItem();

    const std::filesystem::path& file() const { return file_; }
    PlayerItemStatus status() const { return status_; }
    const std::optional<MediaError>& error() const { return error_; }
    MediaTime duration() const;
    // Size as shown (rotation applied); zero until ready.
    gfx::Size presentationSize() const;
    MediaTime currentTime() const;
    // The frame shown at the current time, turned for display. A frame asked for
    // shows once it has been decoded, a moment later.
    const gfx::Image& currentImage() const { return image_; }
    // A frame asked for is still being decoded.
    bool isDecoding() const { return decoding_; }

    // Called on the main thread on every status change; returns a token.
    std::uint64_t addStatusObserver(std::function<void(PlayerItemStatus)> observer);
    void removeStatusObserver(std::uint64_t token);

    // Moves to `time`; frames of the way are decoded and dropped. False without a clip.
    bool seek(MediaTime time);

    struct Impl;
    PlayerItem(std::filesystem::path file);

private:
    friend class QueuePlayer;
    // What the decoding queue is asked for: the last frame at or before `until`,
    // from the start when `rewind`, and the first one when none is that early.
    struct Request {
        double until = 0;
        bool rewind = false;
        bool firstIfNone = false;
        std::uint64_t generation = 0;
    };
    void startLoading();
    void loaded(std::shared_ptr<VideoReader> reader, std::optional<gfx::Image> first,
                std::optional<MediaError> error);
    // Asks for the last frame at or before `seconds`; false at the end of the clip.
    bool advanceTo(double seconds);
    // Moves the time to `seconds` without decoding (the frame shown goes stale);
    // false once the known duration is reached.
    bool follow(double seconds);
    // Back to the start without decoding: the rewind waits for the next advance.
    void restartUnseen();
    // One request at a time goes to the queue; the newest of those asked for
    // meanwhile follows it.
    void request(Request request);
    void issue(Request request);
    void delivered(std::uint64_t generation, std::optional<gfx::Image> image, bool atEnd);
    bool endsAt(double seconds) const;

    std::filesystem::path file_;
    PlayerItemStatus status_ = PlayerItemStatus::unknown;
    std::optional<MediaError> error_;
    // Read on the decoding queue only, once loaded (its track facts anywhere).
    std::shared_ptr<VideoReader> reader_;
    dispatch::DispatchQueue decodeQueue_{"media.player.decode"};
    bool decoding_ = false;
    std::optional<Request> next_;
    // Moves on with every rewind: frames asked for before it are not shown.
    std::uint64_t generation_ = 0;
    bool atEnd_ = false;
    bool rewindPending_ = false;
    // The time has moved past the frame shown.
    bool stale_ = false;
    gfx::Image image_;
    double time_ = 0;
    std::vector<std::pair<std::uint64_t, std::function<void(PlayerItemStatus)>>> observers_;
    std::uint64_t nextToken_ = 1;
    // The player whose current item this is hears of each new frame.
    std::function<void()> frameShown_;
};

enum class TimeControlStatus { paused, waitingToPlayAtSpecifiedRate, playing };
enum class ActionAtItemEnd { advance, pause, none };

class PlayerLooper;
class PlayerLayer;

// Plays a queue of items one after the other at the pace of the dispatch
// clock: while playing, a timer on the main run loop shows the frame due at
// each tick. There is no sound output: playback is always silent, and the
// muted flag is only kept. Use on the main thread.
class QueuePlayer : public std::enable_shared_from_this<QueuePlayer> {
public:
    static std::shared_ptr<QueuePlayer> make(std::shared_ptr<PlayerItem> item = nullptr);
    ~QueuePlayer();

    void play();
    void pause();
    double rate() const { return rate_; }
    TimeControlStatus timeControlStatus() const;
    bool isMuted() const { return muted_; }
    void setMuted(bool muted) { muted_ = muted; }
    ActionAtItemEnd actionAtItemEnd() const { return actionAtItemEnd_; }
    void setActionAtItemEnd(ActionAtItemEnd action) { actionAtItemEnd_ = action; }

    std::shared_ptr<PlayerItem> currentItem() const;
    std::vector<std::shared_ptr<PlayerItem>> items() const { return items_; }
    // The current item is replaced (and dropped from the queue); nullptr empties the front.
    void replaceCurrentItem(std::shared_ptr<PlayerItem> item);
    void insert(std::shared_ptr<PlayerItem> item, const std::shared_ptr<PlayerItem>& after = nullptr);
    void advanceToNextItem();
    void removeAllItems();

    void seek(MediaTime time);
    MediaTime currentTime() const;
    // The current item's frame, turned for display; empty without one.
    gfx::Image currentImage() const;

    // Called on the main thread whenever the shown frame or item changes.
    std::uint64_t addFrameObserver(std::function<void()> observer);
    void removeFrameObserver(std::uint64_t token);

    struct Impl;
    QueuePlayer();

private:
    friend class PlayerLooper;
    friend class PlayerLayer;
    void tick();
    // Some layer shows the frames, or the player has none (its frames are read directly).
    bool isSeen();
    // Ticks at the clip's frame rate from the current item's time.
    void startClock();
    void scheduleTicks();
    void stopClock();
    // Unseen, the player wakes only at the end of the item, and when something that
    // may show it again changes.
    void waitUntilSeen();
    void seenAgain();
    double clockTime() const;
    void itemReady(const std::shared_ptr<PlayerItem>& item);
    void reachedEnd(const std::shared_ptr<PlayerItem>& item);
    void framesChanged();
    void observeCurrent();

    std::vector<std::shared_ptr<PlayerItem>> items_;
    double rate_ = 0;
    bool muted_ = false;
    ActionAtItemEnd actionAtItemEnd_ = ActionAtItemEnd::advance;
    // The frame ticks, or while unseen the one wake-up at the item's end.
    std::shared_ptr<dispatch::Timer> timer_;
    std::shared_ptr<void> unseenWatch_;
    double baseUptime_ = 0, baseTime_ = 0;
    std::uint64_t statusToken_ = 0;
    std::weak_ptr<PlayerItem> observedItem_;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> frameObservers_;
    // The layers showing its frames: while none is shown in a window, no frame is decoded.
    std::vector<std::weak_ptr<PlayerLayer>> layers_;
    std::uint64_t nextToken_ = 1;
    std::weak_ptr<PlayerLooper> looper_;
};

// Keeps a player playing an item over and over: at its end the item starts
// again from the beginning (and the end notice is posted each time). With
// looping disabled the item plays on to its end once more and the player
// then acts as it would without a looper.
class PlayerLooper : public std::enable_shared_from_this<PlayerLooper> {
public:
    enum class Status { unknown, ready, failed, cancelled };
    static std::shared_ptr<PlayerLooper> make(const std::shared_ptr<QueuePlayer>& player,
                                              const std::shared_ptr<PlayerItem>& templateItem);
    void disableLooping();
    bool isLooping() const { return looping_; }
    int loopCount() const { return loopCount_; }
    Status status() const;
    const std::shared_ptr<PlayerItem>& templateItem() const { return item_; }

private:
    friend class QueuePlayer;
    std::weak_ptr<QueuePlayer> player_;
    std::shared_ptr<PlayerItem> item_;
    bool looping_ = true;
    int loopCount_ = 0;
};

enum class VideoGravity { resize, resizeAspect, resizeAspectFill };

// A layer that shows a player's frames.
class PlayerLayer : public ui::Layer {
public:
    static std::shared_ptr<PlayerLayer> make(const std::shared_ptr<QueuePlayer>& player);
    ~PlayerLayer() override;
    std::shared_ptr<QueuePlayer> player() const { return player_; }
    void setPlayer(std::shared_ptr<QueuePlayer> player);
    VideoGravity videoGravity() const { return gravity_; }
    void setVideoGravity(VideoGravity gravity);
    bool isReadyForDisplay() const { return !contents().empty(); }

private:
    void refresh();
    std::shared_ptr<QueuePlayer> player_;
    std::uint64_t token_ = 0;
    VideoGravity gravity_ = VideoGravity::resizeAspect;
};

} // namespace media
