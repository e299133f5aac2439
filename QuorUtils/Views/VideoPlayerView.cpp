/*
 * Builds a player, its layer and a looper for one URL, and ties playback to the end of the item
 * and to the application's state. The constructor runs setupPlayer, whose observers reach the view
 * through the shared self_ slot and not through a captured this. The gradient view below is
 * independent of the player: it swaps in its own layer and refreshes the colours at layout.
 */
#include "QuorUtils/Views/VideoPlayerView.hpp"

#include "dispatch/DispatchQueue.hpp"

namespace QuorUtils {

VideoPlayerView::VideoPlayerView(core::URL videoURL, std::function<void()> endHandler)
    : ui::View(gfx::Rect::zero()), videoURL(std::move(videoURL)), endHandler(std::move(endHandler)) {
    // Called from a constructor, so this class's version runs even when a subclass overrides it.
    setupPlayer();
}

// Clears the shared slot first, so an observer block that still runs later finds null and does
// nothing.
VideoPlayerView::~VideoPlayerView() {
    *self_ = nullptr;
    core::NotificationCenter::defaultCenter().removeObserver(this);
}

void VideoPlayerView::setupPlayer() {
    auto item =
        media::PlayerItem::make(videoURL.isFileURL() ? std::filesystem::path(videoURL.path())
                                                     : std::filesystem::path(videoURL.absoluteString()));
    queuePlayer = media::QueuePlayer::make(item);
    playerLayer = media::PlayerLayer::make(queuePlayer);
    if (playerLayer && queuePlayer) {
        playbackLooper = media::PlayerLooper::make(queuePlayer, item);
        // Checked here only once: a handler assigned later is called at the end but does not turn
        // looping off.
        if (endHandler)
            playbackLooper->disableLooping();
        playerLayer->setVideoGravity(media::VideoGravity::resizeAspect);
        // The frame is still zero during construction; layoutSubviews gives the layer its real
        // size.
        playerLayer->setFrame(frame());
        layer()->addSublayer(playerLayer);
    }
    auto& center = core::NotificationCenter::defaultCenter();
    auto self = self_;
    auto main = dispatch::DispatchQueue::main();
    center.addObserver(
        media::PlayerItemDidPlayToEndTimeNotification, item.get(), main,
        [self](const core::Notification&) {
            if (auto* view = *self; view && view->endHandler)
                view->endHandler();
        },
        this);
    center.addObserver(
        core::UIApplicationDidEnterBackgroundNotification, nullptr, main,
        [self](const core::Notification&) {
            if (auto* view = *self)
                view->wasPlaying = view->queuePlayer && view->queuePlayer->timeControlStatus() ==
                                                            media::TimeControlStatus::playing;
        },
        this);
    center.addObserver(
        core::UIApplicationWillEnterForegroundNotification, nullptr, main,
        [self](const core::Notification&) {
            auto* view = *self;
            // The player is checked because removePlayer may have dropped it while the observers
            // stay registered until destruction.
            if (view && view->queuePlayer && (!view->endHandler || view->wasPlaying))
                view->queuePlayer->play();
        },
        this);
}

void VideoPlayerView::play() {
    if (queuePlayer)
        queuePlayer->play();
}

void VideoPlayerView::pause() {
    if (queuePlayer)
        queuePlayer->pause();
}

void VideoPlayerView::stop() {
    if (!queuePlayer)
        return;
    queuePlayer->pause();
    queuePlayer->seek(media::MediaTime{0, 1});
}

// Afterwards play, pause and stop do nothing, as they check the player first.
void VideoPlayerView::removePlayer() {
    if (playerLayer)
        playerLayer->removeFromSuperlayer();
    playerLayer.reset();
    queuePlayer.reset();
    playbackLooper.reset();
}

void VideoPlayerView::layoutSubviews() {
    ui::View::layoutSubviews();
    if (playerLayer)
        playerLayer->setFrame(bounds());
}

GradientView::GradientView() : GradientView(gfx::Rect::zero()) {}

GradientView::GradientView(const gfx::Rect& frame) : ui::View(frame) {
    // The cast in gradientLayer is unchecked and relies on this layer staying in place.
    setLayer(ui::GradientLayer::make());
}

std::shared_ptr<ui::GradientLayer> GradientView::gradientLayer() const {
    return std::static_pointer_cast<ui::GradientLayer>(layer());
}

void GradientView::layoutSubviews() {
    ui::View::layoutSubviews();
    gradientLayer()->setColors({topColor, bottomColor});
}

} // namespace QuorUtils
