#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vision {

// Coordinates normalised to 0...1 with the origin at the bottom-left corner and y up.
struct NormalizedPoint {
    double x = 0;
    double y = 0;
};

struct NormalizedRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// One group of face points, normalised inside the face's bounding box (origin at the
// box's bottom-left corner).
struct LandmarkRegion {
    std::vector<NormalizedPoint> normalizedPoints;

    std::size_t pointCount() const { return normalizedPoints.size(); }
    // The point in image coordinates (origin bottom-left, y up) of an image of the given size.
    NormalizedPoint pointInImage(std::size_t index, const NormalizedRect& faceBox,
                                 double imageWidth, double imageHeight) const;
};

// The 65-point landmark layout. "Left" and "right" are as seen in the picture: `leftEye` is
// the eye on the image's left (the person's right eye), and so on for every paired region.
//
// Regions, point counts and the points the face-mesh code addresses:
// - faceContour (11): from the image-left end of the jaw line (near the ear) to the
//   image-right end; point 5 is the chin.
// - leftEye, rightEye (8 each): 0 the image-left corner, 1-3 the upper lid left to right,
//   4 the image-right corner, 5-7 the lower lid right to left.
// - leftEyebrow, rightEyebrow (4 each): left to right along the brow; 0 and 3 its ends.
// - nose (9): the outline from the upper left side down around the nostrils and up the
//   right side: 0-1 left side (upper, lower), 2 left wing base, 3 left nostril,
//   4 bottom centre below the tip, 5 right nostril, 6 right wing base, 7-8 right side
//   (lower, upper).
// - noseCrest (3): the ridge from between the eyes down to the tip.
// - outerLips (10): 0-4 the upper lip from near the left corner to near the right corner,
//   2 its top centre; 5 the right corner; 6-8 the lower lip right to left, 7 its bottom
//   centre; 9 the left corner.
// - innerLips (6): 0-1 the upper inner edge left to right, 2 the right inner corner,
//   3-4 the lower inner edge right to left, 5 the left inner corner.
// - leftPupil, rightPupil (1 each): the eye centres.
// - medianLine (8): the face's middle from between the eyes to the chin (not part of allPoints).
// - allPoints (65): leftEyebrow, rightEyebrow, leftEye, rightEye, outerLips, innerLips,
//   faceContour, nose, noseCrest, leftPupil, rightPupil, in that order.
struct FaceLandmarks {
    LandmarkRegion allPoints;
    LandmarkRegion faceContour;
    LandmarkRegion leftEye;
    LandmarkRegion rightEye;
    LandmarkRegion leftEyebrow;
    LandmarkRegion rightEyebrow;
    LandmarkRegion nose;
    LandmarkRegion noseCrest;
    LandmarkRegion medianLine;
    LandmarkRegion outerLips;
    LandmarkRegion innerLips;
    LandmarkRegion leftPupil;
    LandmarkRegion rightPupil;
};

struct FaceObservation {
    NormalizedRect boundingBox;              // in the image, origin bottom-left
    double confidence = 0;                   // 0...1; 0.5 at the detector's threshold
    std::optional<FaceLandmarks> landmarks;  // set by landmark detection
};

} // namespace vision
