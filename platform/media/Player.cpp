/*
 * Plays queues of video clips, keeping state on the main queue and decoding elsewhere. A
 * PlayerItem loads its file in the background, then decodes on a queue of its own, one request at
 * a time. A QueuePlayer owns the clock: tick() derives the time from the uptime and asks the front
 * item for the frame due, which comes back through frameShown_ and the frame observers to the
 * layers. While no layer is seen the clock runs on without decoding. There are no locks here, so
 * the objects are to be used on the main queue.
 */
#include "media/Player.hpp"

#include "core/FileLocations.hpp"
#include "net/URLSession.hpp"

#include "core/NotificationCenter.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "dispatch/RunLoop.hpp"

#include <algorithm>
#include <cmath>

namespace media {

namespace {
// Slack in seconds added when times are compared, so that a frame or an end due exactly now is not
// missed through floating-point rounding.
constexpr double kEpsilon = 1e-6;
}

// MARK: - PlayerItem

PlayerItem::PlayerItem(std::filesystem::path file) : file_(std::move(file)) {}
PlayerItem::~PlayerItem() = default;

std::shared_ptr<PlayerItem> PlayerItem::make(std::filesystem::path file) {
    auto item = std::make_shared<PlayerItem>(std::move(file));
    // Not in the constructor: shared_from_this() works only once a shared_ptr owns the item.
    item->startLoading();
    return item;
}

std::shared_ptr<PlayerItem> PlayerItem::make(const core::URL& url) {
    if (url.isFileURL())
        return make(std::filesystem::path(url.path()));
    auto item = std::make_shared<PlayerItem>(std::filesystem::path{});
    std::weak_ptr<PlayerItem> weak = item;
    const auto address = url.absoluteString();
    net::URLSession::shared().download(net::URLRequest(url), [weak, address](auto outcome) {
        std::optional<std::filesystem::path> file;
        std::optional<MediaError> error;
        if (outcome && outcome->response.statusCode >= 200 && outcome->response.statusCode < 300) {
            // One cached copy per address; a later download replaces it.
            auto folder = core::cachesDirectory() / "media-clips";
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            auto target = folder / (std::to_string(std::hash<std::string>{}(address)) + ".mp4");
            // A rename fails across file systems, so the file is then copied and the original
            // removed. ec holds the result of the rename or, after it failed, of the copy, and
            // that decides whether the item gets a file.
            std::filesystem::rename(outcome->location, target, ec);
            if (ec) {
                std::filesystem::copy_file(outcome->location, target, std::filesystem::copy_options::overwrite_existing, ec);
                std::filesystem::remove(outcome->location);
            }
            if (!ec)
                file = target;
        }
        if (!file)
            error = MediaError{MediaError::Code::fileNotFound, address + " could not be downloaded"};
        dispatch::DispatchQueue::main().async([weak, file, error] {
            auto self = weak.lock();
            if (!self)
                return;
            if (!file)
                return self->loaded(nullptr, std::nullopt, error);
            self->file_ = *file;
            self->startLoading();
        });
    });
    return item;
}

void PlayerItem::startLoading() {
    std::weak_ptr<PlayerItem> weak = shared_from_this();
    auto file = file_;
    dispatch::DispatchQueue::global().async([weak, file] {
        std::shared_ptr<VideoReader> reader;
        std::optional<gfx::Image> first;
        std::optional<MediaError> error;
        if (auto opened = VideoReader::open(file)) {
            reader = std::move(*opened);
            auto frame = reader->nextFrame();
            if (!frame)
                error = frame.error();
            else if (!*frame)
                error = MediaError{MediaError::Code::decodeFailed, file.string() + " has no frame"};
            else
                first = displayImage(**frame, reader->info().rotation);
        } else {
            error = opened.error();
        }
        dispatch::DispatchQueue::main().async([weak, reader, first, error] {
            if (auto self = weak.lock())
                self->loaded(reader, first, error);
        });
    });
}

// Ends loading, on the main queue. Without an error, reader and first must both be set. The
// observers are called from a copy of the list, because one may add or remove observers.
void PlayerItem::loaded(std::shared_ptr<VideoReader> reader, std::optional<gfx::Image> first,
                        std::optional<MediaError> error) {
    if (error) {
        status_ = PlayerItemStatus::failed;
        error_ = std::move(error);
    } else {
        reader_ = std::move(reader);
        image_ = std::move(*first);
        time_ = 0;
        status_ = PlayerItemStatus::readyToPlay;
    }
    auto observers = observers_;
    for (const auto& [token, observer] : observers)
        observer(status_);
}

MediaTime PlayerItem::duration() const {
    if (!reader_)
        return MediaTime::invalid();
    return MediaTime::fromSeconds(reader_->info().duration, 600);
}

gfx::Size PlayerItem::presentationSize() const {
    return reader_ ? reader_->info().presentationSize() : gfx::Size{};
}

MediaTime PlayerItem::currentTime() const {
    return MediaTime::fromSeconds(time_, 600);
}

std::uint64_t PlayerItem::addStatusObserver(std::function<void(PlayerItemStatus)> observer) {
    observers_.emplace_back(nextToken_, std::move(observer));
    return nextToken_++;
}

void PlayerItem::removeStatusObserver(std::uint64_t token) {
    std::erase_if(observers_, [&](const auto& entry) { return entry.first == token; });
}

// Keeps at most one decode running and one request waiting. A newer request replaces the waiting
// one but inherits its flags: a rewind waiting for 0, followed by a request for 0.5, becomes a
// rewind that reads up to 0.5. Slow decoding thus skips frames instead of piling up work.
void PlayerItem::request(Request wanted) {
    if (!decoding_)
        return issue(wanted);
    // A rewind still waiting is kept: the newer time is reached from the start.
    if (next_)
        wanted = {wanted.until, wanted.rewind || next_->rewind, wanted.firstIfNone || next_->firstIfNone};
    next_ = wanted;
}

void PlayerItem::issue(Request wanted) {
    decoding_ = true;
    wanted.generation = generation_;
    std::weak_ptr<PlayerItem> weak = shared_from_this();
    // The task shares ownership of the reader, which may outlive the item. Once the clip is
    // loaded, frames are read on this queue alone; the main queue just looks at info().
    decodeQueue_.async([weak, reader = reader_, wanted] {
        std::optional<gfx::Image> image;
        // A rewind or a read that fails is treated as the end of the clip, so advanceTo() asks for
        // no further frames until a seek or restart.
        bool atEnd = wanted.rewind && !reader->rewind();
        if (!atEnd) {
            // Gives no frame when no new one is due; the image shown then stays. With firstIfNone
            // the next frame is taken in that case, whatever its time.
            auto due = reader->frameUntil(wanted.until);
            std::optional<VideoFrame> frame;
            if (!due)
                atEnd = true;
            else if (*due)
                frame = std::move(**due);
            else if (wanted.firstIfNone)
                if (auto first = reader->nextFrame(); first && *first)
                    frame = std::move(**first);
            if (frame)
                image = displayImage(*frame, reader->info().rotation);
            atEnd = atEnd || reader->atEnd();
        }
        dispatch::DispatchQueue::main().async([weak, generation = wanted.generation, image, atEnd] {
            if (auto self = weak.lock())
                self->delivered(generation, image, atEnd);
        });
    });
}

// The waiting request is issued before the image is shown, as frameShown_ can lead to new
// requests, which must come after it. A result of an older generation still frees the decoder but
// changes neither the image nor atEnd_.
void PlayerItem::delivered(std::uint64_t generation, std::optional<gfx::Image> image, bool atEnd) {
    decoding_ = false;
    // What was asked for before a rewind is of no use after it.
    const bool current = generation == generation_;
    if (current && atEnd)
        atEnd_ = true;
    if (auto next = std::exchange(next_, std::nullopt))
        issue(*next);
    if (!current || !image)
        return;
    image_ = std::move(*image);
    if (frameShown_)
        frameShown_();
}

bool PlayerItem::endsAt(double seconds) const {
    // The known duration ends the clip on the clock; without one, the last frame read does.
    const double end = reader_->info().duration;
    return end > 0 ? seconds + kEpsilon >= end : atEnd_;
}

// Moves the clip to the time and returns false once it has ended; an item still loading returns
// true and stays put. The image follows later, when the decode is delivered, so a clip of unknown
// duration reports its end on a later call.
bool PlayerItem::advanceTo(double seconds) {
    if (!reader_)
        return true;
    stale_ = false;
    // Only the frame due is converted; those of the way are decoded and dropped.
    if (std::exchange(rewindPending_, false)) {
        atEnd_ = false;
        request({seconds + kEpsilon, true});
    } else if (!atEnd_) {
        request({seconds + kEpsilon});
    }
    const double end = reader_->info().duration;
    time_ = end > 0 ? std::min(seconds, end) : seconds;
    return !endsAt(seconds);
}

// Counterpart of advanceTo() for a clip nobody sees: it moves the time and marks the image as
// stale, without decoding. A clip of unknown duration cannot report its end here, since that end
// shows only by reading.
bool PlayerItem::follow(double seconds) {
    if (!reader_)
        return true;
    // The decoder stays where it is; the frame due is decoded once the clip is seen.
    stale_ = true;
    double end = reader_->info().duration;
    time_ = end > 0 ? std::min(seconds, end) : seconds;
    return !(end > 0 && seconds + kEpsilon >= end);
}

// Starts a loop over without touching the decoder. The new generation voids a decode in progress,
// and rewindPending_ makes the next advanceTo() start from the first frame.
void PlayerItem::restartUnseen() {
    ++generation_;
    next_.reset();
    rewindPending_ = true;
    stale_ = true;
    atEnd_ = false;
    time_ = 0;
}

// Returns false and does nothing before the clip is loaded. The decoder goes back to the start and
// reads up to the target, so a late target costs more decoding. Negative times become 0.
bool PlayerItem::seek(MediaTime time) {
    if (!reader_)
        return false;
    ++generation_;
    next_.reset();
    rewindPending_ = false;
    atEnd_ = false;
    stale_ = false;
    const double target = std::max(0.0, time.seconds());
    // The first frame shows even when the clip's first time is later than the target.
    request({target + kEpsilon, true, true});
    const double end = reader_->info().duration;
    time_ = end > 0 ? std::min(target, end) : target;
    return true;
}

// MARK: - QueuePlayer

QueuePlayer::QueuePlayer() = default;

QueuePlayer::~QueuePlayer() {
    stopClock();
    if (auto item = observedItem_.lock()) {
        item->removeStatusObserver(statusToken_);
        item->frameShown_ = nullptr;
    }
}

std::shared_ptr<QueuePlayer> QueuePlayer::make(std::shared_ptr<PlayerItem> item) {
    auto player = std::make_shared<QueuePlayer>();
    if (item)
        player->items_.push_back(std::move(item));
    player->observeCurrent();
    return player;
}

std::shared_ptr<PlayerItem> QueuePlayer::currentItem() const {
    return items_.empty() ? nullptr : items_.front();
}

// Has to run after each change of the front item. It detaches from the former item first, as
// frameShown_ has room for one listener. An item already loaded sends no further status, so
// replaceCurrentItem() and advanceToNextItem() start the clock for it themselves.
void QueuePlayer::observeCurrent() {
    if (auto old = observedItem_.lock()) {
        old->removeStatusObserver(statusToken_);
        old->frameShown_ = nullptr;
    }
    observedItem_.reset();
    auto item = currentItem();
    if (!item)
        return;
    std::weak_ptr<QueuePlayer> weak = shared_from_this();
    std::weak_ptr<PlayerItem> weakItem = item;
    statusToken_ = item->addStatusObserver([weak, weakItem](PlayerItemStatus status) {
        auto self = weak.lock();
        auto item = weakItem.lock();
        if (self && item && status == PlayerItemStatus::readyToPlay)
            self->itemReady(item);
    });
    item->frameShown_ = [weak] {
        if (auto self = weak.lock())
            self->framesChanged();
    };
    observedItem_ = item;
}

TimeControlStatus QueuePlayer::timeControlStatus() const {
    if (rate_ == 0)
        return TimeControlStatus::paused;
    return timer_ || unseenWatch_ ? TimeControlStatus::playing : TimeControlStatus::waitingToPlayAtSpecifiedRate;
}

void QueuePlayer::play() {
    rate_ = 1;
    auto item = currentItem();
    if (item && item->status() == PlayerItemStatus::readyToPlay)
        startClock();
}

void QueuePlayer::pause() {
    // Paused unseen: the frame the clock reached is the one to show.
    if (auto item = currentItem(); item && unseenWatch_)
        item->advanceTo(clockTime());
    // Comes after the step above, since clockTime() multiplies by the rate: with 0 it would give
    // the time at which the clock was last set.
    rate_ = 0;
    stopClock();
}

// The time at the last reset of the base plus the time played since. With baseTime_ 2, baseUptime_
// 100 and rate 1, an uptime of 103.5 gives 5.5. Late ticks therefore skip frames and do not slow
// the clip. The result is not capped at the duration.
double QueuePlayer::clockTime() const {
    return baseTime_ + (dispatch::uptime() - baseUptime_) * rate_;
}

void QueuePlayer::startClock() {
    // A clock that runs (unseen too) goes on from where it is.
    if (timer_ || unseenWatch_)
        return;
    auto item = currentItem();
    baseUptime_ = dispatch::uptime();
    baseTime_ = item ? item->currentTime().seconds() : 0;
    scheduleTicks();
}

// Sets the pace of the ticks and leaves the clock's base alone, so seenAgain() can go back to
// ticking without a jump in time.
void QueuePlayer::scheduleTicks() {
    auto item = currentItem();
    double fps = item && item->reader_ ? item->reader_->info().frameRate : 0;
    double interval = fps > 0 ? 1.0 / fps : 1.0 / 30;
    std::weak_ptr<QueuePlayer> weak = shared_from_this();
    timer_ = dispatch::Timer::scheduledTimer(interval, true, [weak] {
        if (auto self = weak.lock())
            self->tick();
    });
}

void QueuePlayer::stopClock() {
    if (timer_)
        timer_->invalidate();
    timer_.reset();
    if (unseenWatch_) {
        unseenWatch_.reset();
        core::NotificationCenter::defaultCenter().removeObserver(this, core::UIApplicationWillEnterForegroundNotification);
    }
}

// Replaces ticking with a single timer for the clip's end and a watch for layers coming into view.
// At 4 seconds of a 10-second clip at rate 1, the timer fires after 6. Called again after a seek
// or a loop, it sets the timer anew and keeps the watch it has.
void QueuePlayer::waitUntilSeen() {
    if (timer_)
        timer_->invalidate();
    timer_.reset();
    std::weak_ptr<QueuePlayer> weak = shared_from_this();
    // The end is still told on time (and a loop starts over then).
    auto item = currentItem();
    double end = item && item->reader_ ? item->reader_->info().duration : 0;
    if (end > 0 && rate_ > 0)
        timer_ = dispatch::Timer::scheduledTimer(std::max(0.0, (end - clockTime()) / rate_), false, [weak] {
            if (auto self = weak.lock())
                self->tick();
        });
    if (unseenWatch_)
        return;
    auto check = [weak] {
        if (auto self = weak.lock(); self && self->unseenWatch_ && self->isSeen())
            self->seenAgain();
    };
    unseenWatch_ = ui::Layer::watchChanges(check);
    // A window drawn again after the application was away changes no layer.
    core::NotificationCenter::defaultCenter().addObserver(
        core::UIApplicationWillEnterForegroundNotification, nullptr,
        [check](const core::Notification&) { dispatch::DispatchQueue::main().async(check); }, this);
}

void QueuePlayer::seenAgain() {
    stopClock();
    scheduleTicks();
    tick();
}

MediaTime QueuePlayer::currentTime() const {
    auto item = currentItem();
    if (!item)
        return MediaTime::zero();
    // Unseen, the item is not moved on between its end and the player being seen.
    if (unseenWatch_ && item->reader_) {
        double end = item->reader_->info().duration;
        return MediaTime::fromSeconds(end > 0 ? std::min(clockTime(), end) : clockTime(), 600);
    }
    return item->currentTime();
}

// A player without layers counts as seen, so one whose images are used in some other way keeps
// decoding. Expired layers are removed first, which is why lock() below needs no test. A layer
// with no answer counts as hidden.
bool QueuePlayer::isSeen() {
    std::erase_if(layers_, [](const auto& layer) { return layer.expired(); });
    if (layers_.empty())
        return true;
    // Away, the application's window is not drawn.
    if (core::lifecycle::applicationState() == core::lifecycle::ApplicationState::background)
        return false;
    return std::ranges::any_of(layers_, [](const auto& weak) {
        return weak.lock()->isShownInWindow() == std::optional<bool>(true);
    });
}

void QueuePlayer::tick() {
    auto item = currentItem();
    if (!item || item->status() != PlayerItemStatus::readyToPlay || rate_ == 0)
        return;
    double t = clockTime();
    // Frames nobody can see (every layer hidden, covered, off screen or out of any window)
    // are not decoded: the clock runs on without ticking, and the frame due is decoded
    // once a layer shows again.
    if (!isSeen()) {
        if (!item->follow(t))
            reachedEnd(item);
        // reachedEnd() may have stopped the clock or moved on to another item, so the state is
        // looked at again: waiting makes sense only if the clock still runs and nothing is seen.
        if (timer_ && rate_ > 0 && !isSeen())
            waitUntilSeen();
        return;
    }
    // The frame shows once decoded; a tick that brings none redraws nothing.
    if (!item->advanceTo(t))
        reachedEnd(item);
}

// Chooses what follows the end: a looper on this item starts it over, else the next item follows
// if asked for, else the clock stops. The notification goes out first, and an observer that
// changes the front item has the last word.
void QueuePlayer::reachedEnd(const std::shared_ptr<PlayerItem>& item) {
    core::NotificationCenter::defaultCenter().post(PlayerItemDidPlayToEndTimeNotification, item.get());
    // An observer may have changed the queue.
    if (currentItem() != item)
        return;
    auto looper = looper_.lock();
    if (looper && looper->looping_ && looper->item_ == item) {
        if (isSeen())
            item->seek(MediaTime::zero());
        else
            item->restartUnseen();
        ++looper->loopCount_;
        // The clock goes on running over the loop, so its base moves to 0 here; otherwise the next
        // tick would be at the end again.
        baseUptime_ = dispatch::uptime();
        baseTime_ = 0;
        return;
    }
    if (actionAtItemEnd_ == ActionAtItemEnd::advance && items_.size() > 1) {
        advanceToNextItem();
        return;
    }
    // Nothing follows: stay on the last frame (decoded now if it came while unseen).
    if (item->stale_)
        item->advanceTo(item->time_);
    // With ActionAtItemEnd::none the rate is kept although the clock stops, so the player reports
    // waiting, and a loaded item put in its place starts by itself.
    if (actionAtItemEnd_ != ActionAtItemEnd::none)
        rate_ = 0;
    stopClock();
}

void QueuePlayer::itemReady(const std::shared_ptr<PlayerItem>& item) {
    if (item != currentItem())
        return;
    if (rate_ > 0)
        startClock();
    framesChanged();
}

// Puts the item in place of the front one; with null the next in the queue moves up. The clock is
// stopped before it is started, as startClock() leaves a running clock with its old base.
void QueuePlayer::replaceCurrentItem(std::shared_ptr<PlayerItem> item) {
    if (!items_.empty())
        items_.erase(items_.begin());
    if (item)
        items_.insert(items_.begin(), std::move(item));
    observeCurrent();
    stopClock();
    auto current = currentItem();
    if (rate_ > 0 && current && current->status() == PlayerItemStatus::readyToPlay)
        startClock();
    framesChanged();
}

// Without after, or with one not in the queue, the item goes to the end. In an empty queue it
// becomes current: replaceCurrentItem() takes it out and puts it back, which attaches the
// callbacks.
void QueuePlayer::insert(std::shared_ptr<PlayerItem> item, const std::shared_ptr<PlayerItem>& after) {
    if (!item)
        return;
    bool wasEmpty = items_.empty();
    auto at = std::find(items_.begin(), items_.end(), after);
    items_.insert(after && at != items_.end() ? std::next(at) : items_.end(), std::move(item));
    if (wasEmpty)
        replaceCurrentItem(currentItem());
}

void QueuePlayer::advanceToNextItem() {
    if (items_.empty())
        return;
    items_.erase(items_.begin());
    observeCurrent();
    stopClock();
    auto current = currentItem();
    if (current)
        current->seek(MediaTime::zero());
    if (rate_ > 0 && current && current->status() == PlayerItemStatus::readyToPlay)
        startClock();
    framesChanged();
}

void QueuePlayer::removeAllItems() {
    items_.clear();
    observeCurrent();
    stopClock();
    framesChanged();
}

void QueuePlayer::seek(MediaTime time) {
    auto item = currentItem();
    if (!item)
        return;
    item->seek(time);
    // Read back from the item, which limits the time to the clip and ignores a seek before it is
    // loaded.
    baseTime_ = item->currentTime().seconds();
    baseUptime_ = dispatch::uptime();
    if (unseenWatch_)
        waitUntilSeen();
}

gfx::Image QueuePlayer::currentImage() const {
    auto item = currentItem();
    return item ? item->currentImage() : gfx::Image();
}

std::uint64_t QueuePlayer::addFrameObserver(std::function<void()> observer) {
    frameObservers_.emplace_back(nextToken_, std::move(observer));
    return nextToken_++;
}

void QueuePlayer::removeFrameObserver(std::uint64_t token) {
    std::erase_if(frameObservers_, [&](const auto& entry) { return entry.first == token; });
}

void QueuePlayer::framesChanged() {
    auto observers = frameObservers_;
    for (const auto& [token, observer] : observers)
        observer();
}

// MARK: - PlayerLooper

std::shared_ptr<PlayerLooper> PlayerLooper::make(const std::shared_ptr<QueuePlayer>& player,
                                                 const std::shared_ptr<PlayerItem>& templateItem) {
    auto looper = std::make_shared<PlayerLooper>();
    looper->player_ = player;
    looper->item_ = templateItem;
    if (player && templateItem) {
        auto items = player->items();
        if (std::find(items.begin(), items.end(), templateItem) == items.end())
            player->insert(templateItem);
        // The player holds the looper weakly, so looping lasts as long as the caller keeps it. A
        // second looper for the player takes the first one's place.
        player->looper_ = looper;
    }
    return looper;
}

void PlayerLooper::disableLooping() {
    looping_ = false;
}

PlayerLooper::Status PlayerLooper::status() const {
    if (player_.expired() || !item_)
        return Status::cancelled;
    switch (item_->status()) {
    case PlayerItemStatus::readyToPlay:
        return Status::ready;
    case PlayerItemStatus::failed:
        return Status::failed;
    default:
        return Status::unknown;
    }
}

// MARK: - PlayerLayer

std::shared_ptr<PlayerLayer> PlayerLayer::make(const std::shared_ptr<QueuePlayer>& player) {
    auto layer = std::make_shared<PlayerLayer>();
    layer->setVideoGravity(VideoGravity::resizeAspect);
    layer->setPlayer(player);
    return layer;
}

PlayerLayer::~PlayerLayer() {
    if (player_)
        player_->removeFrameObserver(token_);
}

void PlayerLayer::setPlayer(std::shared_ptr<QueuePlayer> player) {
    if (player_) {
        player_->removeFrameObserver(token_);
        // isSeen() goes by layers_, so a layer that moves to another player must no longer keep
        // this one decoding.
        std::erase_if(player_->layers_, [this](const auto& layer) { return layer.lock().get() == this; });
    }
    player_ = std::move(player);
    if (player_) {
        std::weak_ptr<PlayerLayer> weak = std::static_pointer_cast<PlayerLayer>(shared_from_this());
        player_->layers_.push_back(weak);
        token_ = player_->addFrameObserver([weak] {
            if (auto self = weak.lock())
                self->refresh();
        });
    }
    refresh();
}

void PlayerLayer::setVideoGravity(VideoGravity gravity) {
    gravity_ = gravity;
    setContentsGravity(gravity == VideoGravity::resize             ? ui::ContentsGravity::resize
                       : gravity == VideoGravity::resizeAspectFill ? ui::ContentsGravity::resizeAspectFill
                                                                   : ui::ContentsGravity::resizeAspect);
}

void PlayerLayer::refresh() {
    gfx::Image image = player_ ? player_->currentImage() : gfx::Image();
    // Leaves contents alone that already show this image, so a notice without a new frame causes
    // no redraw.
    if (!image.sharesPixelsWith(contents()))
        setContents(std::move(image));
}

} // namespace media
