/*
 * Does the arithmetic behind the crop screen and holds no state. Face boxes become padded faces
 * and one square to show first; a ratio becomes a box on screen, and the photo is scaled and
 * shifted against that box. To judge the faces, the box is carried back into photo units, because
 * the verdict compares rectangles in that one space.
 */
#include "QuorAIEditorFlow/Crop/CropGeometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace QuorAIEditorFlow::CropGeometry {

namespace {

double area(const gfx::Rect& r) { return r.width() * r.height(); }

// The rectangle made square about its centre, its shorter side grown.
gfx::Rect squaredAboutCentre(const gfx::Rect& r) {
    const double side = std::max(r.width(), r.height());
    return {r.midX() - side / 2, r.midY() - side / 2, side, side};
}

} // namespace

FaceFraming frameFaces(const std::vector<gfx::Rect>& faceBoxes, gfx::Size photo) {
    FaceFraming framing;
    const double W = photo.width, H = photo.height;
    double minX = 9.223372036854776e18, minY = 9.223372036854776e18, maxX = 0, maxY = 0;
    bool counted = false;
    for (const auto& box : faceBoxes) {
        const double x = box.minX(), y = box.minY(), w = box.width(), h = box.height();
        // A quarter of the box height, shared by both sides: a box 200 high grows by 50, 25 at
        // each edge. It is cut back so the grown face is no larger than the photo, though it may
        // still reach past an edge.
        double margin = kFaceMargin * h;
        if (W < w + margin)
            margin = W - w;
        if (H < h + margin)
            margin = H - h;
        const gfx::Rect face{x - margin / 2, y - margin / 2, w + margin, h + margin};
        framing.faces.push_back(face);
        if (face.height() > kFacePixelHeight || face.width() > kFacePixelWidth) {
            // A face of 200 by 200 gets 120 on each side, a square of 440; the extent below spans
            // all these squares.
            const double m = static_cast<double>(kFocusMargin) * face.height();
            const gfx::Rect square = squaredAboutCentre({face.minX() - m, face.minY() - m, face.width() + 2 * m,
                                                         face.height() + 2 * m});
            minX = std::min(minX, square.minX());
            minY = std::min(minY, square.minY());
            maxX = std::max(maxX, square.maxX());
            maxY = std::max(maxY, square.maxY());
            counted = true;
        }
    }
    if (framing.faces.empty())
        return framing;
    if (!counted) {
        // No face large enough to frame: the whole photo's centred square.
        const double side = std::min(W, H);
        framing.focusRect = gfx::Rect{(W - side) / 2, (H - side) / 2, side, side};
        return framing;
    }
    gfx::Rect extent{minX, minY, maxX - minX, maxY - minY};
    if (extent.height() > extent.width())
        extent = {extent.minX() - (extent.height() - extent.width()) / 2, extent.minY(), extent.height(), extent.height()};
    else
        extent = {extent.minX(), extent.minY() - (extent.width() - extent.height()) / 2, extent.width(), extent.width()};
    framing.focusRect = clampFocusRect(extent, photo);
    return framing;
}

gfx::Rect clampFocusRect(gfx::Rect focus, gfx::Size photo) {
    const double s = std::min(photo.width, photo.height);
    // A square past the left or top edge, or wider than the shorter side, takes
    // that side; either way it stays on the faces' centre as far as the photo
    // lets it, so the first framing holds the faces.
    const double side = focus.width() > s || focus.minX() < 0 || focus.minY() < 0 ? s : focus.width();
    // std::clamp needs an upper bound no lower than zero here, hence the inner max. A focus of 400
    // at (-50, 100) on a 1000 by 800 photo takes side 800 and lands at (0, 0).
    const double x = std::clamp(focus.midX() - side / 2, 0.0, std::max(0.0, photo.width - side));
    const double y = std::clamp(focus.midY() - side / 2, 0.0, std::max(0.0, photo.height - side));
    return {x, y, side, side};
}

gfx::Rect cropBox(gfx::Size areaSize, QuorVestiroCore::CropProportion ratio) {
    const double A = areaSize.width - kBoxInset, B = areaSize.height - kBoxInset;
    const double rw = ratio.width, rh = ratio.height;
    double width = 0, height = 0;
    // The ratio's longer side is tried at full length, and both sides shrink together if the other
    // overflows. For 16:9 in a 390 by 500 area the width is 350 and the height 196.875, within the
    // 460 allowed.
    if (rh < rw) {
        width = A;
        height = rh * A / rw;
        if (B < height) {
            width *= B / height;
            height = B;
        }
    } else if (rw < rh) {
        width = B / rh * rw;
        height = B;
        if (A < width) {
            height *= A / width;
            width = A;
        }
    } else {
        width = height = std::min(A, B);
    }
    return {(areaSize.width - width) / 2, (areaSize.height - height) / 2, width, height};
}

std::optional<Fit> fitPhoto(gfx::Rect box, gfx::Size photo, gfx::Point origin) {
    if (!(photo.width > 0) || !(photo.height > 0))
        return std::nullopt;
    const double sx = box.width() / photo.width, sy = box.height() / photo.height;
    // The larger factor leaves no gap: a 1000 by 2000 photo in a 350 square takes 0.35 and becomes
    // 350 by 700. A 100 by 200 photo needs enlarging on both axes, so it takes 1.75 and becomes
    // 175 by 350.
    const double s = sx > 1 && sy > 1 ? std::min(sx, sy) : std::max(sx, sy);
    const gfx::Rect frame = clampPhoto({origin.x, origin.y, photo.width * s, photo.height * s}, box);
    return Fit{frame, s};
}

bool needsRefit(gfx::Rect photoFrame, gfx::Rect box) {
    // A side may fall short by a fraction of a point: 349.3 still covers 350, so rounding errors
    // cause no refit.
    return std::ceil(photoFrame.width()) < box.width() || std::ceil(photoFrame.height()) < box.height();
}

gfx::Rect clampPhoto(gfx::Rect photoFrame, gfx::Rect box) {
    double x = photoFrame.minX(), y = photoFrame.minY();
    const double w = photoFrame.width(), h = photoFrame.height();
    // One edge per axis is moved, a left or top gap first; closing both sides needs a photo at
    // least as large as the box.
    if (box.minX() < x)
        x = box.minX();
    else if (x + w < box.maxX())
        x = box.maxX() - w;
    if (box.minY() < y)
        y = box.minY();
    else if (y + h < box.maxY())
        y = box.maxY() - h;
    return {x, y, w, h};
}

gfx::Rect selectedArea(gfx::Rect box, gfx::Point photoOrigin, double k) {
    // With the box at x 20, the photo at -80 and k 0.5, the area starts at 200. k must not be
    // zero.
    return {(box.minX() - photoOrigin.x) / k, (box.minY() - photoOrigin.y) / k, box.width() / k, box.height() / k};
}

FaceVerdict faceVerdict(const std::vector<gfx::Rect>& faces, gfx::Rect selected, double scaleValue) {
    std::size_t tooBig = 0, inside = 0;
    for (const auto& face : faces) {
        if (area(face) > area(selected))
            ++tooBig;
        // The overlap is measured against the face's own area: 80 of 100 units inside counts, 60
        // does not.
        const gfx::Rect common = face.intersection(selected);
        // A face holding the whole area is not in it.
        if (!common.isNull() && !common.isEmpty() && common != selected && area(common) / area(face) > kInsideOverlap)
            ++inside;
    }
    // An empty list ends here too, as both counts are zero.
    if (tooBig == faces.size())
        return FaceVerdict::zoomOut;
    if (inside != 0)
        return scaleValue <= kZoomInLimit ? FaceVerdict::zoomIn : FaceVerdict::pass;
    return FaceVerdict::notInArea;
}

std::optional<const char*> verdictKey(FaceVerdict verdict) {
    switch (verdict) {
    case FaceVerdict::pass: return std::nullopt;
    case FaceVerdict::zoomOut: return "Please zoom out more.";
    case FaceVerdict::zoomIn: return "Please zoom in more.";
    case FaceVerdict::notInArea: return "Face is not in the selected area";
    }
    return std::nullopt;
}

gfx::Size cappedSize(gfx::Size points, double scale) {
    const double pixels = points.width * scale * points.height * scale / 1'000'000.0;
    if (!(pixels > 1))
        return points;
    const double root = std::sqrt(pixels);
    return {std::trunc(points.width * scale / root / scale), std::trunc(points.height * scale / root / scale)};
}

} // namespace QuorAIEditorFlow::CropGeometry
