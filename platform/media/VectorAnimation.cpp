/*
 * Loads Lottie animations through rlottie, renders single frames into bitmaps and plays them in a
 * view. While playing, a repeating timer calls tick(), which works out the frame from the clock
 * and passes a new one to showFrame(). That renders it at the size last drawn, compares it with
 * the previous picture and marks just the changed box for redraw through a sublayer. draw()
 * decides where the picture goes and reuses the one in shown_ while its frame, size, scale and
 * place still match. showFrame() needs an earlier draw() to have filled in that size and place;
 * until then it asks for a full redraw.
 */
#include "media/VectorAnimation.hpp"

#include "gfx/Canvas.hpp"

#include <rlottie.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace media {

struct LottieAnimation::Impl {
    std::unique_ptr<rlottie::Animation> animation;
};

LottieAnimation::LottieAnimation(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is a complete type, as the unique_ptr needs for deleting it.
LottieAnimation::~LottieAnimation() = default;

std::shared_ptr<LottieAnimation> LottieAnimation::fromFile(const std::filesystem::path& path) {
    // False keeps the parsed model out of the library's cache, so each call reads the file again.
    auto animation = rlottie::Animation::loadFromFile(path.string(), false);
    if (!animation)
        return nullptr;
    return std::make_shared<LottieAnimation>(std::make_unique<Impl>(Impl{std::move(animation)}));
}

std::shared_ptr<LottieAnimation> LottieAnimation::fromData(std::string json, std::string key) {
    // The library's cache finds models by this key, so caching is on only when the caller gives
    // one.
    bool cache = !key.empty();
    auto animation = rlottie::Animation::loadFromData(std::move(json), key, "", cache);
    if (!animation)
        return nullptr;
    return std::make_shared<LottieAnimation>(std::make_unique<Impl>(Impl{std::move(animation)}));
}

std::shared_ptr<LottieAnimation> LottieAnimation::named(std::string_view name,
                                                        std::optional<core::Bundle> bundle) {
    core::Bundle from = bundle ? *bundle : core::Bundle::main();
    auto path = from.path(name, "json");
    return path ? fromFile(*path) : nullptr;
}

gfx::Size LottieAnimation::size() const {
    std::size_t w = 0, h = 0;
    impl_->animation->size(w, h);
    return {static_cast<double>(w), static_cast<double>(h)};
}

double LottieAnimation::frameRate() const {
    return impl_->animation->frameRate();
}

double LottieAnimation::endFrame() const {
    auto total = impl_->animation->totalFrame();
    // Frames count from 0: with 120 frames the last is 119.
    return total > 0 ? static_cast<double>(total - 1) : 0;
}

double LottieAnimation::duration() const {
    double fps = impl_->animation->frameRate();
    // Uses the full count rather than endFrame(), as the last frame takes up time too: 120 frames
    // at 60 a second last 2 seconds.
    return fps > 0 ? static_cast<double>(impl_->animation->totalFrame()) / fps : 0;
}

gfx::Image LottieAnimation::render(double frame, int width, int height) const {
    if (width <= 0 || height <= 0)
        return {};
    // The library clears the surface before it draws.
    auto bitmap = gfx::Bitmap::uninitialized(width, height, gfx::PixelLayout::bgra8Premultiplied);
    // Rounds as tick() and draw() do, so the index they keep names the frame rendered here: 59.4
    // gives 59 and 59.5 gives 60. endFrame() is never negative, so the clamp's range is valid even
    // without frames.
    auto index = static_cast<std::size_t>(std::clamp(std::lround(frame), 0l, static_cast<long>(endFrame())));
    // ARGB32 premultiplied in native order is the bitmap's BGRA byte order.
    rlottie::Surface surface(reinterpret_cast<std::uint32_t*>(bitmap.data()), static_cast<std::size_t>(width),
                             static_cast<std::size_t>(height), bitmap.rowBytes());
    // False turns off the library's own aspect fitting: the picture fills the whole surface, as
    // draw() has already chosen its proportions.
    impl_->animation->renderSync(index, surface, false);
    return gfx::Image(std::move(bitmap));
}

// MARK: - View

class LottieAnimationView::Changes : public ui::Layer {
public:
    // In the view's coordinates; empty once the window has drawn them.
    gfx::Rect pending;
    // Mutable because drawContents() is const. It paints nothing and only records that the window
    // has drawn, which tells showFrame() whether pending is still waiting.
    mutable bool drawn = true;
    void drawContents(gfx::Canvas&, const ui::LayerState&, gfx::Appearance) const override { drawn = true; }
};

namespace {
// The smallest box of pixels holding every difference of two pictures of one
// size; empty when they are alike.
std::optional<gfx::Rect> changedBox(const gfx::Bitmap& a, const gfx::Bitmap& b) {
    // Rows are compared in runs of 16 pixels from each end, then pixel by pixel in the
    // run that differs: one pass over the pictures at most.
    constexpr int run = 16;
    // Both pictures must have the same size. With width 40 and only pixel 20 differing, the left
    // scan skips pixels 0 to 15 as one run and then steps to 20; the right scan skips 24 to 39 and
    // steps back from 23 to 20.
    const int width = a.width(), runs = width / run;
    int x0 = width, x1 = -1, y0 = -1, y1 = -1;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const std::uint32_t*>(a.row(y));
        const auto* q = reinterpret_cast<const std::uint32_t*>(b.row(y));
        int left = 0;
        while (left < runs && std::memcmp(p + left * run, q + left * run, run * 4) == 0)
            ++left;
        left *= run;
        while (left < width && p[left] == q[left])
            ++left;
        if (left == width)
            continue;
        int right = width - 1;
        while (right - run >= left && std::memcmp(p + right - run + 1, q + right - run + 1, run * 4) == 0)
            right -= run;
        // Needs no bounds check: the pixel at left is known to differ, so the scan stops there at
        // the latest.
        while (p[right] == q[right])
            --right;
        if (y0 < 0)
            y0 = y;
        y1 = y;
        x0 = std::min(x0, left);
        x1 = std::max(x1, right);
    }
    if (y0 < 0)
        return std::nullopt;
    return gfx::Rect{double(x0), double(y0), double(x1 - x0 + 1), double(y1 - y0 + 1)};
}
} // namespace

LottieAnimationView::LottieAnimationView() = default;

LottieAnimationView::LottieAnimationView(std::shared_ptr<LottieAnimation> animation) {
    setAnimation(std::move(animation));
}

LottieAnimationView::~LottieAnimationView() {
    if (timer_)
        timer_->invalidate();
}

void LottieAnimationView::setAnimation(std::shared_ptr<LottieAnimation> animation) {
    if (timer_)
        finish(false);
    animation_ = std::move(animation);
    // Pictures are matched to their animation by address, which a later animation could reuse, so
    // the old one is forgotten here.
    shown_ = {};
    frame_ = 0;
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void LottieAnimationView::setContentMode(LottieContentMode mode) {
    contentMode_ = mode;
    setNeedsDisplay();
}

void LottieAnimationView::play(std::function<void(bool)> completion) {
    if (!animation_)
        return;
    // This sets startFrame_ to the current frame, and tick() counts from there once fromFrame_ is
    // back at 0. Resumed at frame 40 of 100, a loop runs 40 to 100 and then starts again from 0.
    play(currentProgress(), 1, loopMode_, std::move(completion));
    // A play that starts from a later frame still loops over the whole animation.
    fromFrame_ = 0;
}

void LottieAnimationView::play(double fromProgress, double toProgress, LottieLoopMode loopMode,
                               std::function<void(bool)> completion) {
    if (timer_)
        finish(false);
    if (!animation_) {
        if (completion)
            completion(false);
        return;
    }
    loopMode_ = loopMode;
    double end = animation_->endFrame();
    fromFrame_ = std::clamp(fromProgress, 0.0, 1.0) * end;
    toFrame_ = std::clamp(toProgress, 0.0, 1.0) * end;
    frame_ = fromFrame_;
    startFrame_ = frame_;
    startUptime_ = dispatch::uptime();
    completion_ = std::move(completion);
    // Shown at most 30 times a second: an animation made at 60 draws half as often, which
    // an eye hardly tells on a spinner; its frames still follow the clock.
    double fps = std::min(animation_->frameRate() > 0 ? animation_->frameRate() : 30, kMaxShownFrameRate);
    // The timer holds the view weakly, so playing does not keep it alive. The pointer locked for a
    // tick does keep it through that tick, even if the completion drops the last other owner.
    auto weak = std::weak_ptr<View>(shared());
    timer_ = dispatch::Timer::scheduledTimer(1.0 / fps, true, [weak] {
        if (auto self = std::static_pointer_cast<LottieAnimationView>(weak.lock()))
            self->tick();
    });
    setNeedsDisplay();
}

void LottieAnimationView::tick() {
    if (!animation_)
        return finish(false);
    double span = toFrame_ - fromFrame_;
    // Taken from the elapsed time, not from a count of ticks, so late ticks skip frames instead of
    // slowing the animation.
    double travelled =
        (dispatch::uptime() - startUptime_) * animation_->frameRate() * speed_ + (startFrame_ - fromFrame_);
    bool done = false;
    // An empty range has no length to take a remainder by. It shows its one frame, and the looping
    // modes keep the timer running.
    if (span <= 0) {
        frame_ = toFrame_;
        done = loopMode_ == LottieLoopMode::playOnce;
    } else if (loopMode_ == LottieLoopMode::playOnce) {
        frame_ = std::min(toFrame_, fromFrame_ + travelled);
        done = travelled >= span;
    } else if (loopMode_ == LottieLoopMode::loop) {
        // The extra 1 gives the last frame its full time. For frames 0 to 9 the cycle is 10 long:
        // 9.5 is held at 9 by the next line, and 10 wraps to 0.
        frame_ = fromFrame_ + std::fmod(travelled, span + 1);
        frame_ = std::min(frame_, toFrame_);
    } else {
        // There and back is one cycle of twice the span. For frames 0 to 9, 12 travelled gives 9 -
        // (12 - 9) = 6 on the way back.
        double cycle = std::fmod(travelled, 2 * span);
        frame_ = cycle <= span ? fromFrame_ + cycle : toFrame_ - (cycle - span);
    }
    // Frames are drawn whole: a tick within the same one changes nothing.
    if (std::lround(frame_) != shown_.index || shown_.animation != animation_.get())
        showFrame();
    if (done)
        finish(true);
}

void LottieAnimationView::showFrame() {
    // Out of a window nothing draws it; a first frame or a new animation is drawn whole.
    if (!window() || shown_.animation != animation_.get() || shown_.image.empty()) {
        setNeedsDisplay();
        return;
    }
    // The size of the last drawing is kept, as changedBox() needs equal sizes and draw() can then
    // use this picture without rendering again.
    gfx::Image next = animation_->render(frame_, shown_.width, shown_.height).withScale(shown_.scale);
    const auto box = whole_ ? std::nullopt : changedBox(shown_.image.bitmap(), next.bitmap());
    // Updated even if no pixel changed, so that later ticks within this frame do not render it
    // again.
    shown_.index = std::lround(frame_);
    shown_.image = std::move(next);
    // After draw() has rendered a picture itself, the next step redraws the whole view; comparing
    // starts with the step after.
    if (whole_) {
        whole_ = false;
        setNeedsDisplay();
        return;
    }
    if (!box)
        return;
    if (!changes_) {
        changes_ = std::make_shared<Changes>();
        layer()->addSublayer(changes_);
    }
    // A pixel of the picture may straddle two of the window's.
    const gfx::Rect& t = shown_.target;
    // Points per picture pixel: a target 50 points wide with 100 pixels gives 0.5, so a box
    // starting at pixel 20 starts 10 points into the target.
    const double fx = t.width() / shown_.width, fy = t.height() / shown_.height;
    const gfx::Rect changed =
        gfx::Rect{t.minX() + box->minX() * fx, t.minY() + box->minY() * fy, box->width() * fx, box->height() * fy}
            .insetBy(-1 / shown_.scale, -1 / shown_.scale);
    // Boxes add up until the window has drawn. If a dot moves from A to B to C between two
    // drawings, the second box covers only B and C, and the dot at A would stay on screen.
    if (changes_->drawn || changes_->pending.isEmpty())
        changes_->pending = changed;
    else
        changes_->pending = changes_->pending.unionWith(changed);
    changes_->drawn = false;
    changes_->setFrame(changes_->pending);
    changes_->setNeedsDisplay();
}

void LottieAnimationView::finish(bool finished) {
    if (timer_)
        timer_->invalidate();
    timer_.reset();
    // Moved out and cleared before the call, so the completion may start a new play without its
    // timer or completion being wiped here.
    auto completion = std::move(completion_);
    completion_ = nullptr;
    if (completion)
        completion(finished);
}

void LottieAnimationView::pause() {
    // frame_ is kept, so play() goes on from here; the completion hears false.
    if (timer_)
        finish(false);
}

void LottieAnimationView::stop() {
    pause();
    frame_ = 0;
    setNeedsDisplay();
}

void LottieAnimationView::setCurrentFrame(double frame) {
    if (timer_)
        finish(false);
    frame_ = animation_ ? std::clamp(frame, 0.0, animation_->endFrame()) : 0;
    setNeedsDisplay();
}

double LottieAnimationView::currentProgress() const {
    double end = animation_ ? animation_->endFrame() : 0;
    // An animation with a single frame has its end at 0, so it reports 0 instead of dividing by
    // it.
    return end > 0 ? frame_ / end : 0;
}

void LottieAnimationView::setCurrentProgress(double progress) {
    // Progress runs over frame indices and may fall between two: 0.5 with a last frame of 119
    // gives 59.5, which is drawn as frame 60.
    setCurrentFrame(std::clamp(progress, 0.0, 1.0) * (animation_ ? animation_->endFrame() : 0));
}

gfx::Size LottieAnimationView::intrinsicContentSize() const {
    return animation_ ? animation_->size() : gfx::Size{ui::noIntrinsicMetric, ui::noIntrinsicMetric};
}

void LottieAnimationView::draw(gfx::Canvas& canvas, const gfx::Rect& rect) {
    (void)rect;
    if (!animation_)
        return;
    gfx::Rect b = bounds();
    gfx::Size natural = animation_->size();
    if (b.size.width <= 0 || b.size.height <= 0 || natural.width <= 0 || natural.height <= 0)
        return;
    gfx::Rect target = b;
    double fx = b.size.width / natural.width, fy = b.size.height / natural.height;
    if (contentMode_ != LottieContentMode::scaleToFill) {
        // For a 100 by 100 animation in bounds of 200 by 100, fit takes factor 1 and centres it at
        // x 50; fill takes 2 and makes it 200 by 200, starting at y -50. The remaining mode keeps
        // the natural size.
        double f = contentMode_ == LottieContentMode::scaleAspectFit    ? std::min(fx, fy)
                   : contentMode_ == LottieContentMode::scaleAspectFill ? std::max(fx, fy)
                                                                        : 1.0;
        gfx::Size s{natural.width * f, natural.height * f};
        target = {b.origin.x + (b.size.width - s.width) / 2, b.origin.y + (b.size.height - s.height) / 2,
                  s.width, s.height};
    }
    double scale = canvas.scale();
    int w = static_cast<int>(std::ceil(target.size.width * scale));
    int h = static_cast<int>(std::ceil(target.size.height * scale));
    // Placed on whole device pixels where the canvas only scales and moves: each frame is
    // then copied as it stands instead of resampled, a shift of under half a pixel.
    if (const gfx::AffineTransform m = canvas.ctm(); m.b == 0 && m.c == 0 && m.a > 0 && m.d > 0) {
        // At scale 2 without an offset, a left edge of 10.3 lands on pixel 20.6, is rounded to 21
        // and becomes 10.5 points. The size is rounded the same way, to at least one pixel.
        const double x0 = std::round(m.a * target.minX() + m.tx), y0 = std::round(m.d * target.minY() + m.ty);
        w = std::max(1, static_cast<int>(std::lround(m.a * target.width())));
        h = std::max(1, static_cast<int>(std::lround(m.d * target.height())));
        target = {(x0 - m.tx) / m.a, (y0 - m.ty) / m.d, w / m.a, h / m.d};
    }
    // Checked after the rounding, on the final pixel size and before a bitmap of it is allocated;
    // a larger picture is not drawn at all.
    if (w > 8192 || h > 8192)
        return;
    canvas.saveGState();
    // Fill and natural size can reach beyond the bounds.
    canvas.clipToRect(b);
    const long index = std::lround(frame_);
    // The target counts too, though it does not alter the pixels: showFrame() uses it to place the
    // changed boxes.
    if (shown_.animation != animation_.get() || shown_.index != index || shown_.width != w || shown_.height != h ||
        shown_.scale != scale || !(shown_.target == target)) {
        shown_ = {animation_.get(), index, w, h, scale, animation_->render(frame_, w, h).withScale(scale), target};
        whole_ = true;
    }
    canvas.drawImage(shown_.image, target);
    canvas.restoreGState();
}

} // namespace media
