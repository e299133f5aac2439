#include "ui/FittedPictures.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "dispatch/DispatchQueue.hpp"
#include "dispatch/RunLoop.hpp"
#include "gfx/ImageOps.hpp"
#include "gfx/LruCache.hpp"
#include "ui/View.hpp"

namespace ui {

namespace {

struct Key {
    const void* source;
    int width, height;
    bool operator==(const Key&) const = default;
};
struct KeyHash {
    std::size_t operator()(const Key& k) const {
        return std::hash<const void*>()(k.source) * 1000003u ^ std::size_t(k.width) * 8191u ^ std::size_t(k.height);
    }
};
struct Fitted {
    std::weak_ptr<const gfx::Bitmap> source;   // a new picture at a freed address is not this one
    gfx::Image copy;                            // empty while it is made
    std::vector<std::weak_ptr<View>> waiting;   // drawn again when it comes
};

} // namespace

struct FittedPictures::Impl {
    gfx::LruCache<Key, Fitted, KeyHash> kept{32u << 20};
    // The copy each view drew last: shown again while the copy of a picture that replaced
    // it (a scene's next snapshot) is made.
    std::vector<std::pair<std::weak_ptr<View>, gfx::Image>> lastDrawn;

    gfx::Image* drawnLastBy(const std::shared_ptr<View>& view) {
        for (auto& [shown, copy] : lastDrawn)
            if (shown.lock() == view)
                return &copy;
        return nullptr;
    }
    void drew(const std::shared_ptr<View>& view, const gfx::Image& copy) {
        if (!view)
            return;
        if (gfx::Image* last = drawnLastBy(view))
            *last = copy;
        else {
            std::erase_if(lastDrawn, [](const auto& entry) { return entry.first.expired(); });
            lastDrawn.emplace_back(view, copy);
        }
    }
};

FittedPictures::FittedPictures() : impl_(std::make_unique<Impl>()) {}

FittedPictures& FittedPictures::shared() {
    static FittedPictures* pictures = new FittedPictures();   // views drawn during exit may still ask
    return *pictures;
}

const dispatch::DispatchQueue& FittedPictures::queue() {
    static const dispatch::DispatchQueue fitting("ui.fitted-pictures");
    return fitting;
}

std::size_t FittedPictures::keptBytes() const { return impl_->kept.cost(); }

bool FittedPictures::draw(gfx::Canvas& canvas, const gfx::Image& picture, const gfx::Rect& rect,
                          const std::shared_ptr<View>& shownBy) {
    const gfx::AffineTransform ctm = canvas.ctm();
    const auto& source = picture.sharedBitmap();
    if (ctm.b != 0 || ctm.c != 0 || ctm.a <= 0 || ctm.d <= 0 || !source || !dispatch::isMainThread())
        return false;
    const int width = int(std::lround(rect.width() * ctm.a)), height = int(std::lround(rect.height() * ctm.d));
    const double whole = double(picture.pixelWidth()) * picture.pixelHeight();
    if (width < 1 || height < 1 || whole < 512.0 * 512 || whole < 4.0 * width * height)
        return false;
    const Key key{source.get(), width, height};
    Fitted* fitted = impl_->kept.find(key);
    if (fitted && fitted->source.lock() != source) {
        impl_->kept.erase(key);
        fitted = nullptr;
    }
    if (!fitted) {
        // Copies of pictures gone since can never be drawn again: they go first.
        impl_->kept.eraseIf([](const Key&, const Fitted& f) { return f.source.expired(); });
        fitted = impl_->kept.insert(key, Fitted{source, {}, {}}, std::size_t(width) * height * 4 + 64);
        if (!fitted)
            return false;
        std::weak_ptr<const gfx::Bitmap> weakSource = source;
        queue().async([picture, key, weakSource, width, height] {
            // Upright and in the drawing layout, so that drawing it is a plain copy.
            gfx::Image copy = gfx::uprightResampled(picture, width, height);
            if (copy.bitmap().layout() != gfx::PixelLayout::bgra8Premultiplied)
                copy = gfx::Image(copy.bitmap().converted(gfx::PixelLayout::bgra8Premultiplied), copy.scale(),
                                  gfx::Orientation::up);
            dispatch::DispatchQueue::main().async([key, weakSource, copy = std::move(copy)] {
                auto& kept = FittedPictures::shared().impl_->kept;
                Fitted* f = kept.find(key);
                auto source = weakSource.lock();
                if (!f || !source || f->source.lock() != source)
                    return;
                f->copy = copy;
                for (const auto& waiting : std::exchange(f->waiting, {}))
                    if (auto view = waiting.lock())
                        view->setNeedsDisplay();
            });
        });
    }
    if (fitted->copy.empty()) {
        // Once per view, however many frames it draws before the copy comes.
        if (shownBy && std::ranges::none_of(fitted->waiting, [&](const auto& w) { return w.lock() == shownBy; }))
            fitted->waiting.push_back(shownBy);
        // A picture the canvas would first turn or convert whole: the view's last copy at
        // this size, else nothing, until its own copy comes.
        if (picture.orientation() != gfx::Orientation::up ||
            picture.bitmap().layout() != gfx::PixelLayout::bgra8Premultiplied) {
            const gfx::Image* last = shownBy ? impl_->drawnLastBy(shownBy) : nullptr;
            if (last && last->pixelWidth() == width && last->pixelHeight() == height)
                canvas.drawImage(*last, rect);
            return true;
        }
    } else {
        impl_->drew(shownBy, fitted->copy);
    }
    canvas.saveGState();
    if (fitted->copy.empty()) {
        // Nearest pixels: blending four of them a pixel, under a view's fading alpha, takes
        // cairo's slow general path, several milliseconds for a photo, for a frame or two.
        canvas.setInterpolationQuality(gfx::InterpolationQuality::none);
    }
    canvas.drawImage(fitted->copy.empty() ? picture : fitted->copy, rect);
    canvas.restoreGState();
    return true;
}

} // namespace ui
