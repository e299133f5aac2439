#include "QuorVestiroCore/Video/DirectionalBeforeAfterOp.hpp"

#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"
#include "gfx/Canvas.hpp"

namespace QuorVestiroCore {

namespace {

// Present and of a size that can be drawn and divided by.
const gfx::Image* usable(const std::optional<gfx::Image>& image) {
    if (!image || image->empty())
        return nullptr;
    const gfx::Size size = image->size();
    return size.width > 0 && size.height > 0 ? &*image : nullptr;
}

// A frame context: not opaque, scale 1, high interpolation quality.
std::optional<gfx::Image> draw(gfx::Size size, const std::function<void(gfx::Canvas&)>& body) {
    if (size.width <= 0 || size.height <= 0)
        return std::nullopt;
    gfx::Image image = gfx::ImageRenderer(size, 1, false).image([&](gfx::Canvas& canvas) {
        canvas.setInterpolationQuality(gfx::InterpolationQuality::high);
        body(canvas);
    });
    if (image.empty())
        return std::nullopt;
    return image;
}

} // namespace

DirectionalBeforeAfterOp::DirectionalBeforeAfterOp(std::optional<BeforeAfterVideoDirection> direction,
                                                   std::optional<gfx::Image> beforeImg,
                                                   std::optional<gfx::Image> afterImg,
                                                   std::optional<gfx::Image> lineImg,
                                                   std::optional<gfx::Image> blendImg)
    : direction(direction), beforeImg(std::move(beforeImg)), afterImg(std::move(afterImg)),
      lineImg(std::move(lineImg)), blendImg(std::move(blendImg)) {
    filigranImg = imageNamed("vestiro_removeWatermark");
    fitOverlaysToImage();
}

gfx::Size DirectionalBeforeAfterOp::frameSize() const {
    const gfx::Image* after = usable(afterImg);
    return after ? after->size() : gfx::Size{};
}

void DirectionalBeforeAfterOp::fitOverlaysToImage() {
    const gfx::Image* after = usable(afterImg);
    const gfx::Image* line = usable(lineImg);
    const gfx::Image* blend = usable(blendImg);
    if (!after || !line || !blend)
        return;
    const auto [W, H] = after->size();
    const gfx::Size lineSize = line->size();
    const double k = W / lineSize.width;
    gfx::Size target{W, lineSize.height * k};
    if (H < target.height) {
        const double f = H / target.height;
        target = {target.width * f, target.height * f};
    }
    // Both overlays take the divider's fitted size, so the seam and the line stay together.
    auto fittedLine = resized(*line, target);
    auto fittedBlend = resized(*blend, target);
    if (fittedLine)
        lineImg = std::move(fittedLine);
    if (fittedBlend)
        blendImg = std::move(fittedBlend);
}

gfx::Point DirectionalBeforeAfterOp::dividerCenter(double progress) {
    const gfx::Image* after = usable(afterImg);
    if (!after || !direction)
        return {0, 0};
    const auto [W, H] = after->size();
    const double t = (progress > 50 ? 100 - progress : progress) / 50;
    const double e = t < 0.5 ? 2 * t * t : 4 * t - 2 * t * t - 1;
    if (*direction == BeforeAfterVideoDirection::horizontal)
        return {W / 50 * (e * 50), H * 0.5};
    return {W * 0.5, H / 50 * (e * 50)};
}

std::optional<gfx::Image> DirectionalBeforeAfterOp::makeMaskImage() {
    const gfx::Image* after = usable(afterImg);
    const gfx::Image* blend = usable(blendImg);
    if (!after || !blend)
        return std::nullopt;
    const auto [W, H] = after->size();
    const auto [bw, bh] = blend->size();
    const gfx::Point c = center;
    auto mask = draw({W, H}, [&](gfx::Canvas& canvas) {
        canvas.clearRect({0, 0, W, H});
        canvas.setFillColor(gfx::Color::whiteColor());
        if (direction == BeforeAfterVideoDirection::horizontal) {
            canvas.drawImage(*blend, {c.x - bw / 2, 0, bw, bh});
            canvas.fillRect({c.x + bw / 2 - 2, 0, W - c.x - bw / 2 + 2, bh});
        } else {
            canvas.drawImage(*blend, {0, c.y - bh / 2, bw, bh});
            canvas.fillRect({0, c.y + bh / 2 - 2, bw, H - c.y - bh / 2 + 2});
        }
    });
    return mask ? mask : std::optional<gfx::Image>(gfx::Image());
}

std::optional<gfx::Image> DirectionalBeforeAfterOp::makeMaskedAfterImage() {
    const gfx::Image* after = usable(afterImg);
    if (!after)
        return std::nullopt;
    auto mask = makeMaskImage();
    if (!mask)
        return std::nullopt;
    const auto [W, H] = after->size();
    return draw({W, H}, [&](gfx::Canvas& canvas) {
        canvas.drawImage(*after, {0, 0, W, H});
        const gfx::Size m = mask->size();
        canvas.setBlendMode(gfx::BlendMode::destinationOut);
        canvas.drawImage(*mask, {0, 0, m.width, m.height});
    });
}

std::optional<gfx::Image> DirectionalBeforeAfterOp::makeFrame(bool withWatermark, double progress) {
    const gfx::Image* after = usable(afterImg);
    if (!after)
        return std::nullopt;
    center = dividerCenter(progress);
    auto cutOut = makeMaskedAfterImage();
    if (!cutOut)
        return std::nullopt;
    const gfx::Image* line = usable(lineImg);
    if (!line)
        return std::nullopt;
    const auto [W, H] = after->size();
    const gfx::Point c = center;
    return draw({W, H}, [&](gfx::Canvas& canvas) {
        if (const gfx::Image* before = usable(beforeImg))
            canvas.drawImage(*before, {0, 0, W, H});
        const gfx::Size cut = cutOut->size();
        canvas.drawImage(*cutOut, {0, 0, cut.width, cut.height});
        const auto [lw, lh] = line->size();
        if (direction == BeforeAfterVideoDirection::horizontal)
            canvas.drawImage(*line, {c.x - lw / 2, 0, lw, lh});
        else
            canvas.drawImage(*line, {0, c.y - lh / 2, lw, lh});
        const gfx::Image* mark = usable(filigranImg);
        if (withWatermark && mark) {
            const double r = mark->size().height / mark->size().width;
            // Both offsets come from the width.
            canvas.drawImage(*mark, {0.04 * W, 0.04 * W, 0.3 * W, 0.3 * W * r});
        }
    });
}

} // namespace QuorVestiroCore
