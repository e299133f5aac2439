#include "QuorUtils/Views/VideoPlayerView.hpp"

#include "QuorUtils/Views/PlayerViewSupport.hpp"

namespace QuorUtils {

VideoPlayerView::VideoPlayerView(core::URL videoURL, std::function<void()> endHandler)
    : ui::View(gfx::Rect::zero()), videoURL(std::move(videoURL)), endHandler(std::move(endHandler)) {
    setupPlayer();
}

VideoPlayerView::~VideoPlayerView() {
    *self_ = nullptr;
    core::NotificationCenter::defaultCenter().removeObserver(this);
}

void VideoPlayerView::setupPlayer() {
    auto item = media::PlayerItem::make(playerview::filePath(videoURL));
    queuePlayer = media::QueuePlayer::make(item);
    playerLayer = media::PlayerLayer::make(queuePlayer);
    if (playerLayer && queuePlayer) {
        playbackLooper = media::PlayerLooper::make(queuePlayer, item);
        if (endHandler)
            playbackLooper->disableLooping();
        playerLayer->setVideoGravity(media::VideoGravity::resizeAspect);
        playerLayer->setFrame(frame());
        layer()->addSublayer(playerLayer);
    }
    playerview::observeEnd(self_, item.get(), this);
    playerview::followAppState(self_, this);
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
    if (queuePlayer)
        playerview::rewind(*queuePlayer);
}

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
