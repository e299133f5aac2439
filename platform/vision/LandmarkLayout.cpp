/*
 * Turns the 68 points the landmark model predicts into the 65-point layout plus the median line,
 * and converts between pixels with y down and normalised coordinates with y up. A constant table
 * holds one recipe per output point. landmarksFrom68 walks it from top to bottom, evaluates each
 * recipe on the model's points, normalises the result inside the face box and appends it to its
 * region. Points are only appended, so the row order of the table is the index order within every
 * region and within allPoints. The functions keep no state between calls.
 */
#include "vision/LandmarkLayout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vision {

namespace {

// Where a recipe's point goes. The numeric order carries no meaning, since regionOf maps each name
// with its own case; a new region needs a case there, or its points land in medianLine.
enum class Region : std::uint8_t {
    leftEyebrow, rightEyebrow, leftEye, rightEye, outerLips, innerLips, faceContour,
    nose, noseCrest, leftPupil, rightPupil, medianLine,
};

enum class Kind : std::uint8_t {
    copy,  // one model point
    along, // a point at a fraction of the arc length of a polyline of model points
    blend, // a point between two model points
    mean,  // the centroid of model points
};

struct Recipe {
    Region region;
    Kind kind;
    // Fraction from 0 to 1, read by `along` and `blend`; `copy` and `mean` ignore it, and their
    // rows hold 0.
    double t;
    // Model point indices, 0 to 67, in the order the curve is walked. The list does not own its
    // numbers: they live as long as kLayout here, but a Recipe built inside a function and
    // returned would be left pointing at dead storage.
    std::initializer_list<int> points;
};

// Model point indices of the curves that are resampled.
#define JAW_L {0, 1, 2, 3, 4, 5, 6, 7, 8}
// Starts at the chin (8) where JAW_L ends. Resampling each half by itself keeps the chin exactly
// at contour point 5, however uneven the two halves are.
#define JAW_R {8, 9, 10, 11, 12, 13, 14, 15, 16}
#define BROW_L {17, 18, 19, 20, 21}
#define BROW_R {22, 23, 24, 25, 26}
#define LID_LU {36, 37, 38, 39}
// Runs back from the right corner and repeats 36 to close the eye, so growing fractions give the
// lower lid right to left.
#define LID_LD {39, 40, 41, 36}
#define LID_RU {42, 43, 44, 45}
#define LID_RD {45, 46, 47, 42}
#define LIP_OD_R {54, 55, 56, 57}
#define LIP_OD_L {57, 58, 59, 48}
#define LIP_IU {60, 61, 62, 63, 64}
// Repeats 60 at the end, so the arc covers the whole lower edge back to the left corner.
#define LIP_ID {64, 65, 66, 67, 60}
#define RIDGE {27, 28, 29, 30}

// The whole layout: one row per output point, regions in allPoints order; the median line,
// which is not part of allPoints, comes last. The model's first brow and eye (17-21, 36-41)
// are the ones on the image's left, like the layout's `left` regions.
const Recipe kLayout[] = {
    {Region::leftEyebrow, Kind::along, 0.0, BROW_L},
    {Region::leftEyebrow, Kind::along, 1.0 / 3, BROW_L},
    {Region::leftEyebrow, Kind::along, 2.0 / 3, BROW_L},
    {Region::leftEyebrow, Kind::along, 1.0, BROW_L},
    {Region::rightEyebrow, Kind::along, 0.0, BROW_R},
    {Region::rightEyebrow, Kind::along, 1.0 / 3, BROW_R},
    {Region::rightEyebrow, Kind::along, 2.0 / 3, BROW_R},
    {Region::rightEyebrow, Kind::along, 1.0, BROW_R},

    {Region::leftEye, Kind::copy, 0, {36}},
    {Region::leftEye, Kind::along, 0.25, LID_LU},
    {Region::leftEye, Kind::along, 0.5, LID_LU},
    {Region::leftEye, Kind::along, 0.75, LID_LU},
    {Region::leftEye, Kind::copy, 0, {39}},
    {Region::leftEye, Kind::along, 0.25, LID_LD},
    {Region::leftEye, Kind::along, 0.5, LID_LD},
    {Region::leftEye, Kind::along, 0.75, LID_LD},
    {Region::rightEye, Kind::copy, 0, {42}},
    {Region::rightEye, Kind::along, 0.25, LID_RU},
    {Region::rightEye, Kind::along, 0.5, LID_RU},
    {Region::rightEye, Kind::along, 0.75, LID_RU},
    {Region::rightEye, Kind::copy, 0, {45}},
    {Region::rightEye, Kind::along, 0.25, LID_RD},
    {Region::rightEye, Kind::along, 0.5, LID_RD},
    {Region::rightEye, Kind::along, 0.75, LID_RD},

    {Region::outerLips, Kind::copy, 0, {49}},
    {Region::outerLips, Kind::copy, 0, {50}},
    {Region::outerLips, Kind::copy, 0, {51}},
    {Region::outerLips, Kind::copy, 0, {52}},
    {Region::outerLips, Kind::copy, 0, {53}},
    {Region::outerLips, Kind::copy, 0, {54}},
    {Region::outerLips, Kind::along, 0.5, LIP_OD_R},
    {Region::outerLips, Kind::copy, 0, {57}},
    {Region::outerLips, Kind::along, 0.5, LIP_OD_L},
    {Region::outerLips, Kind::copy, 0, {48}},

    {Region::innerLips, Kind::along, 1.0 / 3, LIP_IU},
    {Region::innerLips, Kind::along, 2.0 / 3, LIP_IU},
    {Region::innerLips, Kind::copy, 0, {64}},
    {Region::innerLips, Kind::along, 1.0 / 3, LIP_ID},
    {Region::innerLips, Kind::along, 2.0 / 3, LIP_ID},
    {Region::innerLips, Kind::copy, 0, {60}},

    {Region::faceContour, Kind::along, 0.0, JAW_L},
    {Region::faceContour, Kind::along, 0.2, JAW_L},
    {Region::faceContour, Kind::along, 0.4, JAW_L},
    {Region::faceContour, Kind::along, 0.6, JAW_L},
    {Region::faceContour, Kind::along, 0.8, JAW_L},
    {Region::faceContour, Kind::copy, 0, {8}},
    {Region::faceContour, Kind::along, 0.2, JAW_R},
    {Region::faceContour, Kind::along, 0.4, JAW_R},
    {Region::faceContour, Kind::along, 0.6, JAW_R},
    {Region::faceContour, Kind::along, 0.8, JAW_R},
    {Region::faceContour, Kind::along, 1.0, JAW_R},

    // The model has no outline of the nose's sides: they run from the upper bridge to the
    // wing bases.
    {Region::nose, Kind::blend, 1.0 / 3, {28, 31}},
    {Region::nose, Kind::blend, 2.0 / 3, {28, 31}},
    {Region::nose, Kind::copy, 0, {31}},
    {Region::nose, Kind::copy, 0, {32}},
    {Region::nose, Kind::copy, 0, {33}},
    {Region::nose, Kind::copy, 0, {34}},
    {Region::nose, Kind::copy, 0, {35}},
    {Region::nose, Kind::blend, 2.0 / 3, {28, 35}},
    {Region::nose, Kind::blend, 1.0 / 3, {28, 35}},

    {Region::noseCrest, Kind::along, 0.0, RIDGE},
    {Region::noseCrest, Kind::along, 0.5, RIDGE},
    {Region::noseCrest, Kind::along, 1.0, RIDGE},

    {Region::leftPupil, Kind::mean, 0, {36, 37, 38, 39, 40, 41}},
    {Region::rightPupil, Kind::mean, 0, {42, 43, 44, 45, 46, 47}},

    {Region::medianLine, Kind::copy, 0, {27}},
    {Region::medianLine, Kind::copy, 0, {28}},
    {Region::medianLine, Kind::copy, 0, {29}},
    {Region::medianLine, Kind::copy, 0, {30}},
    {Region::medianLine, Kind::copy, 0, {33}},
    {Region::medianLine, Kind::copy, 0, {51}},
    {Region::medianLine, Kind::copy, 0, {57}},
    {Region::medianLine, Kind::copy, 0, {8}},
};

#undef JAW_L
#undef JAW_R
#undef BROW_L
#undef BROW_R
#undef LID_LU
#undef LID_LD
#undef LID_RU
#undef LID_RD
#undef LIP_OD_R
#undef LIP_OD_L
#undef LIP_IU
#undef LIP_ID
#undef RIDGE

// Measures the polyline, then walks it until the wanted length falls inside a segment. With
// segments of length 3 and 1 and t = 0.9, the wanted length is 3.6; the first segment uses up 3,
// and the point lies 0.6 of the way along the second. Needs at least one index.
PixelPoint alongPolyline(const Points68& p, std::initializer_list<int> indices, double t) {
    std::vector<PixelPoint> line;
    for (int i : indices) line.push_back(p[i]);
    double total = 0;
    for (std::size_t i = 1; i < line.size(); ++i)
        total += std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
    // All points coincide, so there is no length to divide; any of them is the answer.
    if (total <= 0) return line.front();
    double wanted = t * total;
    for (std::size_t i = 1; i < line.size(); ++i) {
        double len = std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
        // The last segment takes whatever is left, so rounding at t = 1 cannot carry the walk past
        // the end.
        if (wanted <= len || i + 1 == line.size()) {
            // A segment of no length yields its start instead of 0 / 0, and the cap keeps rounding
            // from overshooting its end.
            double f = len > 0 ? std::min(1.0, wanted / len) : 0.0;
            return {line[i - 1].x + f * (line[i].x - line[i - 1].x),
                    line[i - 1].y + f * (line[i].y - line[i - 1].y)};
        }
        // From here on the length counts from the start of the next segment.
        wanted -= len;
    }
    return line.back();
}

PixelPoint evaluate(const Recipe& r, const Points68& p) {
    // An initializer_list has no indexing of its own, hence the pointer to its first element.
    const int* idx = r.points.begin();
    switch (r.kind) {
    case Kind::copy:
        return p[idx[0]];
    case Kind::along:
        return alongPolyline(p, r.points, r.t);
    // With x = 90 at the first point, 60 at the second and t = 1/3, x becomes 90 - 10 = 80.
    case Kind::blend:
        return {p[idx[0]].x + r.t * (p[idx[1]].x - p[idx[0]].x),
                p[idx[0]].y + r.t * (p[idx[1]].y - p[idx[0]].y)};
    case Kind::mean: {
        PixelPoint sum;
        for (int i : r.points) {
            sum.x += p[i].x;
            sum.y += p[i].y;
        }
        double n = static_cast<double>(r.points.size());
        return {sum.x / n, sum.y / n};
    }
    }
    return {};
}

// The reference points into `f`, so appending through it changes the caller's landmarks.
LandmarkRegion& regionOf(FaceLandmarks& f, Region region) {
    switch (region) {
    case Region::leftEyebrow: return f.leftEyebrow;
    case Region::rightEyebrow: return f.rightEyebrow;
    case Region::leftEye: return f.leftEye;
    case Region::rightEye: return f.rightEye;
    case Region::outerLips: return f.outerLips;
    case Region::innerLips: return f.innerLips;
    case Region::faceContour: return f.faceContour;
    case Region::nose: return f.nose;
    case Region::noseCrest: return f.noseCrest;
    case Region::leftPupil: return f.leftPupil;
    case Region::rightPupil: return f.rightPupil;
    case Region::medianLine: return f.medianLine;
    }
    return f.medianLine;
}

} // namespace

// The box's lower edge becomes its y: in an image 200 high, a face at y = 50 with height 100 ends
// at 150, which gives (200 - 50 - 100) / 200 = 0.25. The image sizes must not be zero.
NormalizedRect normalizedFaceBox(const PixelRect& face, double imageWidth, double imageHeight) {
    return {face.x / imageWidth, (imageHeight - face.y - face.height) / imageHeight,
            face.width / imageWidth, face.height / imageHeight};
}

// `face` must have a width and height above zero, as both are divisors; addLandmarks skips other
// boxes before it calls this.
FaceLandmarks landmarksFrom68(const Points68& points, const PixelRect& face) {
    FaceLandmarks result;
    const double bottom = face.y + face.height;
    for (const Recipe& recipe : kLayout) {
        PixelPoint q = evaluate(recipe, points);
        // y is measured up from the box's lower edge: with bottom = 300, height 200 and q.y = 250,
        // it is 0.25.
        NormalizedPoint n{(q.x - face.x) / face.width, (bottom - q.y) / face.height};
        regionOf(result, recipe.region).normalizedPoints.push_back(n);
        if (recipe.region != Region::medianLine) result.allPoints.normalizedPoints.push_back(n);
    }
    return result;
}

// Undoes the normalisation inside the box, then the one to the image. With box.y = 0.25,
// box.height = 0.5, p.y = 0.5 and an image 200 high, y is 100 pixels up from the bottom; top-left
// coordinates need a further flip.
NormalizedPoint LandmarkRegion::pointInImage(std::size_t index, const NormalizedRect& box,
                                             double imageWidth, double imageHeight) const {
    // Throws std::out_of_range for an index past the end, which is any index while the region is
    // empty.
    const NormalizedPoint& p = normalizedPoints.at(index);
    return {(box.x + p.x * box.width) * imageWidth, (box.y + p.y * box.height) * imageHeight};
}

} // namespace vision
