/*
 * Turns one detected face into point groups in image space and later maps them into face space.
 * The constructor picks each group's points from the observation, scales them up from box
 * fractions and stores a Landmark only for groups that have points. After that, apply() replaces
 * every stored group and the face size together, so both stay in the same space. Call it once per
 * change of space, since each call works on the points left by the one before.
 */
#include "Sculptmesh/Landmarks/FacialLandmarks.hpp"

#include <optional>
#include <utility>

namespace Sculptmesh {

namespace {

// Gives no region for the all type, which tells the constructor to read the full point list
// instead of the region map.
std::optional<FaceLandmarkRegion> regionFor(LandmarkType type) {
    switch (type) {
    case LandmarkType::leftEye:
        return FaceLandmarkRegion::leftEye;
    case LandmarkType::rightEye:
        return FaceLandmarkRegion::rightEye;
    case LandmarkType::leftEyebrow:
        return FaceLandmarkRegion::leftEyebrow;
    case LandmarkType::rightEyebrow:
        return FaceLandmarkRegion::rightEyebrow;
    case LandmarkType::nose:
        return FaceLandmarkRegion::nose;
    case LandmarkType::outerLips:
        return FaceLandmarkRegion::outerLips;
    case LandmarkType::innerLips:
        return FaceLandmarkRegion::innerLips;
    case LandmarkType::faceContour:
        return FaceLandmarkRegion::faceContour;
    case LandmarkType::all:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

FacialLandmarks::FacialLandmarks(const FaceObservation& face, Size imageSize)
    : faceSize{face.boundingBox.width * imageSize.width, face.boundingBox.height * imageSize.height} {
    // Without landmarks the face keeps its size but holds no groups, so get() returns nullptr for
    // every type.
    if (!face.landmarks)
        return;
    const Rect& box = face.boundingBox;
    // Goes from box fraction to image fraction to image units. With box.x 0.25, box.width 0.5 and
    // an image 400 wide, p.x 0.5 gives (0.25 + 0.25) * 400 = 200.
    const auto toImage = [&](Point p) {
        return Point{(box.x + p.x * box.width) * imageSize.width,
                     (box.y + p.y * box.height) * imageSize.height};
    };
    static constexpr LandmarkType order[] = {
        LandmarkType::all,         LandmarkType::leftEye,      LandmarkType::rightEye,
        LandmarkType::leftEyebrow, LandmarkType::rightEyebrow, LandmarkType::nose,
        LandmarkType::innerLips,   LandmarkType::outerLips,    LandmarkType::faceContour,
    };
    for (LandmarkType type : order) {
        const std::vector<Point>* normalized = nullptr;
        if (const auto region = regionFor(type)) {
            const auto found = face.landmarks->regions.find(*region);
            if (found != face.landmarks->regions.end())
                normalized = &found->second;
        } else {
            normalized = &face.landmarks->allPoints;
        }
        // A missing or empty group is left out of the map, so callers test for nullptr rather than
        // for an empty list.
        if (!normalized || normalized->empty())
            continue;
        std::vector<Point> points;
        points.reserve(normalized->size());
        for (const Point& p : *normalized)
            points.push_back(toImage(p));
        landmarks_.insert_or_assign(type, Landmark(std::move(points)));
    }
}

const Landmark* FacialLandmarks::get(LandmarkType type) const {
    const auto found = landmarks_.find(type);
    return found == landmarks_.end() ? nullptr : &found->second;
}

void FacialLandmarks::setLandmark(Landmark landmark, LandmarkType type) {
    landmarks_.insert_or_assign(type, std::move(landmark));
}

void FacialLandmarks::apply(const AffineTransform& transform, Size newFaceSize) {
    faceSize = newFaceSize;
    for (auto& [type, landmark] : landmarks_) {
        std::vector<Point> mapped;
        mapped.reserve(landmark.points().size());
        for (const Point& p : landmark.points())
            mapped.push_back(transform.apply(p));
        // Built anew from the mapped points, because turning the old box would not give the tight
        // box around the turned points.
        landmark = Landmark(std::move(mapped));
    }
}

} // namespace Sculptmesh
