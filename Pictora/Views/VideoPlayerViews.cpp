/*
 * Plays video in a view's layer, in two variants. The first takes a list of clips, loads the first
 * one on construction and either loops the current clip or follows its end. The second is
 * configured with one address at a time, loops it and reports when it is ready. In both, callbacks
 * reach the view through the shared self_ cell, which the destructor empties. Playback calls do
 * nothing while there is no player.
 */
#include "Pictora/Views/VideoPlayerViews.hpp"

#include "QuorUtils/Views/PlayerViewSupport.hpp"
#include "core/NotificationCenter.hpp"
#include "ui/GestureRecognizer.hpp"

namespace Pictora {

using QuorUtils::playerview::filePath;

// Only the first clip is loaded here, and playback waits for play(). An empty list leaves the view
// without a player.
VideoPlayerView::VideoPlayerView(std::vector<core::URL> videoURLs, std::function<void()> endHandler)
    : ui::View(gfx::Rect::zero()), videoURLs(std::move(videoURLs)), endHandler(std::move(endHandler)) {
    setupPlayer();
}

// Callbacks hold their own copy of self_, so clearing the pointer in it keeps a late one from
// reaching a destroyed view.
VideoPlayerView::~VideoPlayerView() {
    *self_ = nullptr;
    core::NotificationCenter::defaultCenter().removeObserver(this);
}

void VideoPlayerView::setupPlayer() {
    if (videoURLs.empty())
        return;
    auto item = media::PlayerItem::make(filePath(videoURLs.front()));
    queuePlayer = media::QueuePlayer::make(item);
    playerLayer = media::PlayerLayer::make(queuePlayer);
    if (playerLayer && queuePlayer) {
        playerLayer->setVideoGravity(media::VideoGravity::resizeAspect);
        playerLayer->setFrame(frame());
        layer()->addSublayer(playerLayer);
    }
    follow(item);
    QuorUtils::playerview::followAppState(self_, this);
}

// Looping and the end handler belong to the clip that plays.
void VideoPlayerView::follow(const std::shared_ptr<media::PlayerItem>& item) {
    if (!queuePlayer)
        return;
    // The looper is tied to one item, so a new one is made for each clip. With an end handler
    // looping is switched off, since the clip has to come to its end.
    playbackLooper = media::PlayerLooper::make(queuePlayer, item);
    if (endHandler)
        playbackLooper->disableLooping();
    auto& center = core::NotificationCenter::defaultCenter();
    // The previous clip's observation goes first, so that one registration is held at a time.
    if (endToken_)
        center.removeObserver(endToken_);
    endToken_ = QuorUtils::playerview::observeEnd(self_, item.get(), this);
}

// An index outside the list is ignored. The item is replaced before follow() attaches the new
// looper and end observation to it.
void VideoPlayerView::play(std::ptrdiff_t index) {
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(videoURLs.size()) || !queuePlayer)
        return;
    auto item = media::PlayerItem::make(filePath(videoURLs[static_cast<std::size_t>(index)]));
    queuePlayer->replaceCurrentItem(item);
    follow(item);
}

void VideoPlayerView::play() {
    if (queuePlayer)
        queuePlayer->play();
}

void VideoPlayerView::stop() {
    if (queuePlayer)
        QuorUtils::playerview::rewind(*queuePlayer);
}

void VideoPlayerView::layoutSubviews() {
    ui::View::layoutSubviews();
    // Setup gave the layer the view's frame, which can still be empty; each layout pass fits it to
    // the bounds.
    if (playerLayer)
        playerLayer->setFrame(bounds());
}

// MARK: - VideoPlayerView2

VideoPlayerView2::VideoPlayerView2() : VideoPlayerView2(gfx::Rect::zero()) {}
VideoPlayerView2::VideoPlayerView2(const gfx::Rect& frame) : ui::View(frame) {}

// The item can outlive the view, so its status observer is taken off here.
VideoPlayerView2::~VideoPlayerView2() {
    *self_ = nullptr;
    if (observedItem_)
        observedItem_->removeStatusObserver(statusToken_);
}

void VideoPlayerView2::configure(const core::URL& url, bool isMuted, std::function<void()> completion) {
    readyCompletion = std::move(completion);
    auto item = media::PlayerItem::make(url);
    queuePlayer = media::QueuePlayer::make(item);
    queuePlayer->setMuted(isMuted);
    playerLayer = media::PlayerLayer::make(queuePlayer);
    if (playerLayer && queuePlayer) {
        playbackLooper = media::PlayerLooper::make(queuePlayer, item);
        playerLayer->setVideoGravity(media::VideoGravity::resizeAspectFill);
        playerLayer->setFrame(frame());
        layer()->addSublayer(playerLayer);
        // Set as soon as the layer is attached, before the item has reported its status; actual
        // readiness arrives through readyCompletion.
        videoIsready = true;
        // The old observer has to be removed while its item and token are still known, as both are
        // overwritten next.
        if (observedItem_)
            observedItem_->removeStatusObserver(statusToken_);
        observedItem_ = item;
        // The observer captures the shared cell instead of this, so it can tell whether the view
        // still exists.
        auto self = self_;
        statusToken_ = item->addStatusObserver([self](media::PlayerItemStatus status) {
            if (auto* view = *self)
                view->observeValue(status);
        });
    }
}

// The completion is kept after it runs, so it runs again if the item reports ready another time.
void VideoPlayerView2::observeValue(media::PlayerItemStatus status) {
    if (status == media::PlayerItemStatus::readyToPlay && readyCompletion)
        readyCompletion();
}

void VideoPlayerView2::play() {
    if (queuePlayer)
        queuePlayer->play();
}

void VideoPlayerView2::pause() {
    if (queuePlayer)
        queuePlayer->pause();
}

void VideoPlayerView2::stop() {
    if (queuePlayer)
        QuorUtils::playerview::rewind(*queuePlayer);
}

// The layer is detached first, because dropping the pointer alone would leave it in the view's
// layer tree. Afterwards play(), pause() and stop() have no effect until configure() is called
// again.
void VideoPlayerView2::tearDown() {
    if (playerLayer)
        playerLayer->removeFromSuperlayer();
    playerLayer.reset();
    queuePlayer.reset();
    playbackLooper.reset();
    if (observedItem_)
        observedItem_->removeStatusObserver(statusToken_);
    observedItem_.reset();
}

void VideoPlayerView2::addPanGesture() {
    addGestureRecognizer(std::make_shared<ui::PanGestureRecognizer>());
}

void VideoPlayerView2::layoutSubviews() {
    if (playerLayer)
        playerLayer->setFrame(bounds());
}

} // namespace Pictora
