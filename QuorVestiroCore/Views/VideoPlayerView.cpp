/*
 * Plays one clip in a loop by tying a queue player, a looper and a layer to the same item. setup
 * builds them and watches the item's status, which leads to readyCompletion or failureCompletion;
 * play, pause and stopAndRewind act on that player and do nothing without one. The status callback
 * reaches the view through a shared cell holding its pointer, which the destructor empties.
 */
#include "QuorVestiroCore/Views/VideoPlayerView.hpp"

#include "media/AudioSession.hpp"
#include "media/Player.hpp"

namespace QuorVestiroCore {

VideoPlayerView::VideoPlayerView() : VideoPlayerView(gfx::Rect::zero()) {}

VideoPlayerView::VideoPlayerView(const gfx::Rect& frame) : ui::View(frame) {}

VideoPlayerView::~VideoPlayerView() {
    *self_ = nullptr;
    stopObserving();
}

void VideoPlayerView::stopObserving() {
    // Token 0 stands for no observer. The item is held weakly, so one that has already gone needs
    // no removal.
    if (auto item = observedItem_.lock(); item && statusToken_)
        item->removeStatusObserver(statusToken_);
    observedItem_.reset();
    statusToken_ = 0;
}

void VideoPlayerView::setup(const core::URL& url, bool isMuted, std::function<void()> completion) {
    // Stored before the observer is added, so a status reported at once finds the new callback.
    readyCompletion = std::move(completion);
    // A web address is downloaded first; its text is no file name.
    auto item = media::PlayerItem::make(url);
    queuePlayer = media::QueuePlayer::make(item);
    queuePlayer->setMuted(isMuted);
    // A layer left from an earlier video would stay frozen beneath the new one.
    if (playerLayer)
        playerLayer->removeFromSuperlayer();
    playerLayer = media::PlayerLayer::make(queuePlayer);
    playbackLooper = media::PlayerLooper::make(queuePlayer, item);
    playerLayer->setVideoGravity(media::VideoGravity::resizeAspectFill);
    playerLayer->setFrame(bounds());
    layer()->addSublayer(playerLayer);

    // Must come before the two fields are overwritten, or the earlier item's observer could no
    // longer be removed.
    stopObserving();
    observedItem_ = item;
    statusToken_ = item->addStatusObserver([self = self_](media::PlayerItemStatus status) {
        auto* view = *self;
        if (view && status == media::PlayerItemStatus::readyToPlay && view->readyCompletion)
            view->readyCompletion();
        else if (view && status == media::PlayerItemStatus::failed && view->failureCompletion)
            view->failureCompletion();
    });
}

void VideoPlayerView::play() {
    if (queuePlayer)
        queuePlayer->play();
}

void VideoPlayerView::pause() {
    if (queuePlayer)
        queuePlayer->pause();
}

void VideoPlayerView::stopAndRewind() {
    if (!queuePlayer)
        return;
    queuePlayer->pause();
    queuePlayer->seek(media::MediaTime{0, 1});
}

void VideoPlayerView::removePlayer() {
    stopObserving();
    if (playerLayer)
        playerLayer->removeFromSuperlayer();
    playerLayer.reset();
    queuePlayer.reset();
    playbackLooper.reset();
}

void VideoPlayerView::setPlaybackAudioSession() {
    (void)media::AudioSession::sharedInstance().setCategory(media::AudioSessionCategory::playback);
}

void VideoPlayerView::layoutSubviews() {
    ui::View::layoutSubviews();
    // The layer does not follow the view's size by itself; without this, a view set up at zero
    // size would keep a zero-sized picture.
    if (playerLayer)
        playerLayer->setFrame(bounds());
}

} // namespace QuorVestiroCore
