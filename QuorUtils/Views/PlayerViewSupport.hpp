#pragma once

#include "core/NotificationCenter.hpp"
#include "core/URL.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "media/Player.hpp"

#include <filesystem>
#include <memory>

// The machinery the video player views share. `View` has public `queuePlayer`,
// `endHandler` and `wasPlaying`; `self` is the view's handle that its
// destructor clears, so late notifications find no view.
namespace QuorUtils::playerview {

inline std::filesystem::path filePath(const core::URL& url) {
    return url.isFileURL() ? std::filesystem::path(url.path()) : std::filesystem::path(url.absoluteString());
}

// Pauses and goes back to the start.
inline void rewind(media::QueuePlayer& player) {
    player.pause();
    player.seek(media::MediaTime{0, 1});
}

// Runs the view's end handler, when it has one, as `item` plays to its end.
template <class View>
core::ObserverToken observeEnd(const std::shared_ptr<View*>& self, const media::PlayerItem* item,
                               const void* owner) {
    return core::NotificationCenter::defaultCenter().addObserver(
        media::PlayerItemDidPlayToEndTimeNotification, item, dispatch::DispatchQueue::main(),
        [self](const core::Notification&) {
            if (auto* view = *self; view && view->endHandler)
                view->endHandler();
        },
        owner);
}

// Notes whether the view plays as the application leaves, and on return
// resumes a looping view always and a one-shot view only when it was playing.
template <class View>
void followAppState(const std::shared_ptr<View*>& self, const void* owner) {
    auto& center = core::NotificationCenter::defaultCenter();
    auto main = dispatch::DispatchQueue::main();
    center.addObserver(
        core::UIApplicationDidEnterBackgroundNotification, nullptr, main,
        [self](const core::Notification&) {
            if (auto* view = *self)
                view->wasPlaying = view->queuePlayer && view->queuePlayer->timeControlStatus() ==
                                                            media::TimeControlStatus::playing;
        },
        owner);
    center.addObserver(
        core::UIApplicationWillEnterForegroundNotification, nullptr, main,
        [self](const core::Notification&) {
            auto* view = *self;
            if (view && view->queuePlayer && (!view->endHandler || view->wasPlaying))
                view->queuePlayer->play();
        },
        owner);
}

} // namespace QuorUtils::playerview
