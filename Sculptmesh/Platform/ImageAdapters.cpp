/*
 * Converts pixels and face data between the gfx, scene and vision types. Pixels leave here as RGBA
 * with premultiplied alpha, and images meant for the detector are turned upright first, so its
 * results refer to the picture as seen. Empty pictures give an empty or null result rather than an
 * error. Layout conversion is skipped where the layout already matches, and one texture overload
 * reads the bitmap's pixels in place.
 */
#include "Sculptmesh/Platform/ImageAdapters.hpp"

#include <cstring>

#include "gfx/ImageOps.hpp"

namespace Sculptmesh::adapters {

gfx::Bitmap rgbaPixels(const gfx::Image& image) {
    if (image.empty())
        return {};
    const gfx::Image up = gfx::upright(image);
    // The reference points into up, which ends with the call, so the bitmap is returned by value.
    const gfx::Bitmap& bitmap = up.bitmap();
    if (bitmap.layout() == gfx::PixelLayout::rgba8PremultipliedLast)
        return bitmap;
    return bitmap.converted(gfx::PixelLayout::rgba8PremultipliedLast);
}

// Offsets are listed as red, green, blue: in a BGRA pixel red is byte 2, hence 2 1 0. The alpha
// byte is not reported.
std::optional<std::array<int, 3>> colourOffsets(gfx::PixelLayout layout) {
    switch (layout) {
    case gfx::PixelLayout::rgba8PremultipliedLast: return std::array{0, 1, 2};
    case gfx::PixelLayout::bgra8Premultiplied: return std::array{2, 1, 0};
    case gfx::PixelLayout::argb8PremultipliedFirst: return std::array{1, 2, 3};
    default: return std::nullopt;
    }
}

vision::Image visionImage(const gfx::Image& image) {
    if (image.empty())
        return {};
    // Upright RGBA pixels are copied once; others are converted first.
    const bool direct = image.orientation() == gfx::Orientation::up &&
                        image.bitmap().layout() == gfx::PixelLayout::rgba8PremultipliedLast;
    const gfx::Bitmap converted = direct ? gfx::Bitmap() : rgbaPixels(image);
    // Both candidates outlive this reference, so a direct image is read without an intermediate
    // bitmap.
    const gfx::Bitmap& pixels = direct ? image.bitmap() : converted;
    if (pixels.empty())
        return {};
    vision::Image out;
    out.width = pixels.width();
    out.height = pixels.height();
    out.format = vision::PixelFormat::RGBA8Premultiplied;
    out.pixels.assign(pixels.data(), pixels.data() + pixels.byteCount());
    return out;
}

std::shared_ptr<const scene::Texture> texture(const gfx::Bitmap& bitmap) {
    if (bitmap.empty())
        return nullptr;
    // Left empty when the bitmap is RGBA already; the next line takes that as the sign to use the
    // bitmap itself.
    const gfx::Bitmap converted = bitmap.layout() == gfx::PixelLayout::rgba8PremultipliedLast
                                      ? gfx::Bitmap()
                                      : bitmap.converted(gfx::PixelLayout::rgba8PremultipliedLast);
    const gfx::Bitmap& rgba = converted.empty() ? bitmap : converted;
    const scene::PixelBufferView view{rgba.data(), rgba.width(), rgba.height(), int(rgba.rowBytes()),
                                      scene::PixelFormat::RGBA8Premultiplied};
    auto made = scene::Texture::make(view);
    return made ? *made : nullptr;
}

std::shared_ptr<const scene::Texture> texture(std::shared_ptr<const gfx::Bitmap> bitmap) {
    if (!bitmap || bitmap->empty())
        return nullptr;
    // Other layouts need a converted copy, which the overload above makes.
    if (bitmap->layout() != gfx::PixelLayout::rgba8PremultipliedLast)
        return texture(*bitmap);
    const scene::PixelBufferView view{bitmap->data(), bitmap->width(), bitmap->height(), int(bitmap->rowBytes()),
                                      scene::PixelFormat::RGBA8Premultiplied};
    // The view holds a raw pointer, so ownership of the bitmap goes to the texture along with it.
    // Moving the shared pointer leaves the pixels where they are.
    auto made = scene::Texture::make(view, std::move(bitmap));
    return made ? *made : nullptr;
}

gfx::Image image(const scene::Image& snapshot) {
    if (snapshot.width <= 0 || snapshot.height <= 0)
        return {};
    gfx::Bitmap bitmap =
        gfx::Bitmap::uninitialized(snapshot.width, snapshot.height, gfx::PixelLayout::rgba8PremultipliedLast);
    // Reads byteCount bytes, so the snapshot must hold at least that many, with its rows packed as
    // in the bitmap.
    std::memcpy(bitmap.data(), snapshot.pixels.data(), bitmap.byteCount());
    return gfx::Image(std::move(bitmap));
}

namespace {

std::vector<Point> points(const vision::LandmarkRegion& region) {
    std::vector<Point> out;
    out.reserve(region.normalizedPoints.size());
    for (const vision::NormalizedPoint& p : region.normalizedPoints)
        out.push_back({p.x, p.y});
    return out;
}

} // namespace

FaceObservation observation(const vision::FaceObservation& face) {
    FaceObservation out;
    out.boundingBox = {face.boundingBox.x, face.boundingBox.y, face.boundingBox.width,
                       face.boundingBox.height};
    // A face without landmarks keeps its box and leaves the landmarks unset.
    if (!face.landmarks)
        return out;
    const vision::FaceLandmarks& f = *face.landmarks;
    FaceObservation::Landmarks landmarks;
    const std::pair<FaceLandmarkRegion, const vision::LandmarkRegion*> regions[] = {
        {FaceLandmarkRegion::leftEye, &f.leftEye},
        {FaceLandmarkRegion::rightEye, &f.rightEye},
        {FaceLandmarkRegion::leftEyebrow, &f.leftEyebrow},
        {FaceLandmarkRegion::rightEyebrow, &f.rightEyebrow},
        {FaceLandmarkRegion::nose, &f.nose},
        {FaceLandmarkRegion::noseCrest, &f.noseCrest},
        {FaceLandmarkRegion::medianLine, &f.medianLine},
        {FaceLandmarkRegion::outerLips, &f.outerLips},
        {FaceLandmarkRegion::innerLips, &f.innerLips},
        {FaceLandmarkRegion::leftPupil, &f.leftPupil},
        {FaceLandmarkRegion::rightPupil, &f.rightPupil},
        {FaceLandmarkRegion::faceContour, &f.faceContour},
    };
    // Regions without points get no entry, so a lookup tells a missing region by its absence. The
    // full point list is set below even when empty.
    for (const auto& [region, source] : regions)
        if (source->pointCount() > 0)
            landmarks.regions.emplace(region, points(*source));
    landmarks.allPoints = points(f.allPoints);
    out.landmarks = std::move(landmarks);
    return out;
}

} // namespace Sculptmesh::adapters
