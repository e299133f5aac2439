/*
 * Lays out a face skeleton from landmarks and derives the skinning weights of every vertex of the
 * grid mesh. layoutSkeleton() puts the anchor first, then appends whichever groups the landmarks
 * allow, each as a parent directly followed by its children or as a single bone. The groups'
 * weight lists name children by local number, and this contiguous order is what lets
 * computeVertexInfo() turn them into skinning indices. Regions are evaluated in face space, while
 * bone positions are made relative to the plane's centre or to the parent bone. The weight lists
 * are freed once the per-vertex result exists.
 */
#include "Sculptmesh/Skeleton/SkeletonLayout.hpp"

#include <algorithm>

namespace Sculptmesh {

namespace {

// Four segments need 5 vertices per side, 25 in all. A negative count is treated as 0 and gives
// one vertex; the square is computed in std::size_t, not int.
std::size_t vertexCount(int segmentCount) {
    const std::size_t side = std::size_t(std::max(segmentCount, 0)) + 1;
    return side * side;
}

// Evaluates a region at every interior vertex; border vertices never get weights.
template <class Region>
VertexWeightLists evaluateInterior(const FacialLandmarks& landmarks, int segmentCount, Region&& region) {
    // Border lists stay empty. reduceToFourSlots() turns an empty list into full weight on the
    // anchor, so the plane's edge follows no other bone.
    VertexWeightLists lists(vertexCount(segmentCount));
    const double stepX = landmarks.faceSize.width / segmentCount;
    const double stepY = landmarks.faceSize.height / segmentCount;
    // Vertices are numbered row by row from y = 0: with 4 segments over a 400 by 400 face, row 1,
    // column 2 is vertex 1 * 5 + 2 = 7 at (200, 100).
    for (int row = 1; row < segmentCount; ++row)
        for (int column = 1; column < segmentCount; ++column)
            region(lists[std::size_t(row) * std::size_t(segmentCount + 1) + std::size_t(column)],
                   Point{stepX * column, stepY * row});
    return lists;
}

// Top-level bones are positioned relative to the plane's centre.
Vec3f onPlane(const FacialLandmarks& landmarks, Point p) {
    // On a 400 by 600 face, (300, 150) becomes (100, -150, 0).
    return Vec3f{static_cast<float>(p.x - landmarks.faceSize.width * 0.5),
                 static_cast<float>(p.y - landmarks.faceSize.height * 0.5), 0};
}

// Plain subtraction is enough because bones rest as pure translations: there is no parent rotation
// or scale to undo.
Vec3f relative(Point p, Point parent) {
    return Vec3f{static_cast<float>(p.x - parent.x), static_cast<float>(p.y - parent.y), 0};
}

// A rectangle region labels its pair 0; this puts the child's number in its place, so that several
// regions can share one list per vertex.
void appendWithIndex(std::vector<WeightIndexPair>& list, const std::vector<WeightIndexPair>& pairs,
                     std::uint8_t child) {
    for (WeightIndexPair pair : pairs)
        list.push_back({pair.w, child});
}

CapsuleWeightDistributor::CapsulePoint capsulePoint(Point position, double inner, double outer,
                                                    double weightMultiplier = 1.0) {
    return {position, inner, outer, EasingMethod::normal, EasingMethod::normal, weightMultiplier};
}

} // namespace

std::optional<BonePlacement> makeEyeBone(const FacialLandmarks& landmarks, int segmentCount, bool isLeft) {
    const Landmark* eye = landmarks.get(isLeft ? LandmarkType::leftEye : LandmarkType::rightEye);
    if (!eye)
        return std::nullopt;
    const Rect& box = eye->boundingBox();
    const Point centre{box.midX(), box.midY()};
    // The ellipse fills the eye's box and the falloff is half the box height. For a 40 by 20 box
    // the reach is 10 + 10 = 20, so a vertex 10 away from the ellipse gets 1 - 10 / 20 = 0.5.
    const RadialWeightDistributor region{centre, box.width * 0.5, box.height * 0.5, box.height * 0.5, 1.0};
    BonePlacement bone;
    bone.type = isLeft ? BoneType::leftEye : BoneType::rightEye;
    bone.position = onPlane(landmarks, centre);
    bone.weights =
        evaluateInterior(landmarks, segmentCount, [&](auto& list, Point p) { list = region.weights(p); });
    return bone;
}

// Needs the eye as well as the brow, because the space between them sets the radii and the offset.
// The parent holds the weight lists, but their pairs address only its three children.
std::vector<BonePlacement> makeEyebrowBones(const FacialLandmarks& landmarks, int segmentCount, bool isLeft) {
    const Landmark* brow = landmarks.get(isLeft ? LandmarkType::leftEyebrow : LandmarkType::rightEyebrow);
    const Landmark* eye = landmarks.get(isLeft ? LandmarkType::leftEye : LandmarkType::rightEye);
    if (!brow || !eye || brow->points().size() < 4)
        return {};
    const auto& p = brow->points();
    // With y up, this runs from the top of the eye to the bottom of the brow. A gap of 20 puts the
    // bones e = 4 below the brow points, with an inner radius of 8 and an outer one of 24. If the
    // boxes touch or overlap, the outer radius is not positive and the capsule gives no weight,
    // though the bones are still placed.
    const double gap = brow->boundingBox().minY() - eye->boundingBox().maxY();
    const double e = gap / 5;
    const Point p0{p[0].x, p[0].y - e};
    // Points 1 and 2 merge into one middle bone, so four landmark points give three capsule
    // points.
    const Point p1{(p[1].x + p[2].x) * 0.5, (p[1].y + p[2].y) * 0.5 - e};
    const Point p2{p[3].x, p[3].y - e};
    const Point b{p1.x, (p1.y + p0.y + p2.y) / 3};

    const double inner = gap * 0.4;
    const CapsuleWeightDistributor region({capsulePoint(p0, inner, 3 * inner),
                                           capsulePoint(p1, inner, 3 * inner),
                                           capsulePoint(p2, inner, 3 * inner)},
                                          1.0);

    const BoneType parent = isLeft ? BoneType::leftEyeBrow : BoneType::rightEyeBrow;
    std::vector<BonePlacement> bones(4);
    bones[0].type = parent;
    bones[0].position = onPlane(landmarks, b);
    bones[0].weights =
        evaluateInterior(landmarks, segmentCount, [&](auto& list, Point q) { list = region.weights(q); });
    // Must keep the order of the capsule points: pair number k stands for bones[k + 1].
    const BoneType children[] = {isLeft ? BoneType::leftEyeBrowSubL : BoneType::rightEyeBrowSubL,
                                 isLeft ? BoneType::leftEyeBrowSubM : BoneType::rightEyeBrowSubM,
                                 isLeft ? BoneType::leftEyeBrowSubR : BoneType::rightEyeBrowSubR};
    const Point at[] = {p0, p1, p2};
    for (int k = 0; k < 3; ++k) {
        bones[k + 1].type = children[k];
        bones[k + 1].parent = parent;
        bones[k + 1].position = relative(at[k], b);
    }
    return bones;
}

// The root holds the merged weights of one to three overlapping rectangles. The bridge needs only
// the bounding boxes, the body 3 nose points and the tip 6, so a short landmark gives fewer
// children instead of no nose.
std::vector<BonePlacement> makeNoseBones(const FacialLandmarks& landmarks, int segmentCount) {
    const Landmark* nose = landmarks.get(LandmarkType::nose);
    const Landmark* lips = landmarks.get(LandmarkType::outerLips);
    if (!nose || !lips)
        return {};
    const Rect& box = nose->boundingBox();
    const auto& p = nose->points();
    const double w = box.width;
    const double lipsTop = lips->boundingBox().maxY();
    // Three quarters of the box's upper half, 30 for a nose 80 high. The rectangles end at midY,
    // so their weight runs out below the top of the box.
    const double topFalloff = 0.75 * (box.maxY() - box.midY());
    const Point centre{box.midX(), box.midY()};

    std::vector<BonePlacement> bones;
    BonePlacement root;
    root.type = BoneType::nose;
    root.position = onPlane(landmarks, centre);
    bones.push_back(std::move(root));

    // regions[k] belongs to bones[k + 1]. Both vectors must grow together, or weights land on the
    // wrong child.
    std::vector<RectWeightDistributor> regions;
    BonePlacement bridge;
    bridge.type = BoneType::noseBridge;
    bridge.parent = BoneType::nose;
    bones.push_back(bridge);
    // Each region peaks at 1/3, so a vertex inside all three rectangles gets about 1 from the
    // nose. The falloffs follow in the order top, left, bottom, right; the bottom one ends halfway
    // to the lips.
    regions.push_back({1.0 / 3,
                       {box.midX() - (w / 7) * 0.5, box.minY(), w / 7, box.midY() - box.minY()},
                       topFalloff,
                       w * 0.25,
                       (box.minY() - lipsTop) * 0.5,
                       w * 0.25});

    if (p.size() >= 3) {
        // Measured from the box centre, where the root sits. Body and tip both rest at this height
        // and differ in their regions.
        const double lift = (p[1].y + p[2].y) * 0.5 - box.midY();
        BonePlacement body;
        body.type = BoneType::noseBody;
        body.parent = BoneType::nose;
        body.position = Vec3f{0, static_cast<float>(lift), 0};
        bones.push_back(body);
        regions.push_back({1.0 / 3,
                           {box.midX() - w * 0.25, box.minY(), w * 0.5, box.midY() - box.minY()},
                           topFalloff,
                           w * 0.5,
                           (box.minY() - lipsTop) * 0.5,
                           w * 0.5});

        if (p.size() >= 6) {
            // The tip's rectangle is half as wide as the span from point 3 to point 5 and starts
            // at the height of point 3, not at the bottom of the box.
            const double v = p[5].x - p[3].x;
            BonePlacement tip;
            tip.type = BoneType::noseTip;
            tip.parent = BoneType::nose;
            tip.position = Vec3f{0, static_cast<float>(lift), 0};
            bones.push_back(tip);
            regions.push_back({1.0 / 3,
                               {box.midX() - v * 0.25, p[3].y, v * 0.5, box.midY() - p[3].y},
                               topFalloff,
                               v,
                               (p[3].y - lipsTop) * 0.5,
                               v});
        }
    }

    bones[0].weights = evaluateInterior(landmarks, segmentCount, [&](auto& list, Point q) {
        for (std::size_t child = 0; child < regions.size(); ++child)
            appendWithIndex(list, regions[child].weights(q), static_cast<std::uint8_t>(child));
    });
    return bones;
}

// The size checks cover the highest indices used below, o[9] and i[5]. The nose is required
// because it limits how far the region reaches.
std::vector<BonePlacement> makeMouthBones(const FacialLandmarks& landmarks, int segmentCount) {
    const Landmark* outer = landmarks.get(LandmarkType::outerLips);
    const Landmark* inner = landmarks.get(LandmarkType::innerLips);
    const Landmark* nose = landmarks.get(LandmarkType::nose);
    if (!outer || !inner || !nose || outer->points().size() < 10 || inner->points().size() < 6)
        return {};
    const auto& o = outer->points();
    const auto& i = inner->points();
    const Point c = outer->center();
    // Shares its order with children below. Neighbours also become capsule segments, so a
    // reordering would change the region's shape as well as which bone gets the weight.
    const Point e[] = {
        o[9],
        Point{(o[9].x + i[0].x + i[5].x) / 3, (o[9].y + i[0].y + i[5].y) / 3},
        Point{(o[1].x + o[7].x) * 0.5, (o[1].y + o[7].y) * 0.5},
        Point{(o[3].x + o[7].x) * 0.5, (o[3].y + o[7].y) * 0.5},
        i[2],
        o[5],
    };
    // Height from the mouth's centre up to the bottom of the nose. Weight starts to fade 5 units
    // off the polyline and is gone at this distance.
    const double outerRadius = nose->boundingBox().minY() - c.y;
    std::vector<CapsuleWeightDistributor::CapsulePoint> points;
    for (const Point& p : e)
        points.push_back(capsulePoint(p, 5, outerRadius));
    const CapsuleWeightDistributor region(std::move(points), 1.0);

    static constexpr BoneType children[] = {BoneType::mouthOuterLeftEdge,  BoneType::mouthInnerLeftEdge,
                                            BoneType::mouthMiddleLeft,     BoneType::mouthMiddleRight,
                                            BoneType::mouthInnerRightEdge, BoneType::mouthOuterRightEdge};
    std::vector<BonePlacement> bones(7);
    bones[0].type = BoneType::mouth;
    bones[0].position = onPlane(landmarks, c);
    bones[0].weights =
        evaluateInterior(landmarks, segmentCount, [&](auto& list, Point q) { list = region.weights(q); });
    for (int k = 0; k < 6; ++k) {
        bones[k + 1].type = children[k];
        bones[k + 1].parent = BoneType::mouth;
        bones[k + 1].position = relative(e[k], c);
    }
    return bones;
}

std::optional<BonePlacement> makeJawBone(const FacialLandmarks& landmarks, int segmentCount) {
    const Landmark* contour = landmarks.get(LandmarkType::faceContour);
    if (!contour || contour->points().size() < 10)
        return std::nullopt;
    const auto& p = contour->points();
    // One multiplier for each of the contour points 1 to 9; point 0 is not used. The low values at
    // the ends let the pull die out along the contour: a vertex right at point 1 gets only 0.1.
    static constexpr double multipliers[] = {0.1, 0.25, 1.0, 0.75, 0.75, 0.75, 1.0, 0.25, 0.1};
    const double outerRadius = landmarks.faceSize.width / 12;
    std::vector<CapsuleWeightDistributor::CapsulePoint> points;
    double sumX = 0;
    for (int k = 0; k < 9; ++k) {
        points.push_back(capsulePoint(p[k + 1], 3, outerRadius, multipliers[k]));
        sumX += p[k + 1].x;
    }
    const CapsuleWeightDistributor region(std::move(points), 1.0);

    BonePlacement bone;
    bone.type = BoneType::jaw;
    bone.position = onPlane(landmarks, Point{sumX / 9, p[3].y});
    // The jaw has no children: its capsule collapses onto the jaw bone itself.
    bone.weights = evaluateInterior(landmarks, segmentCount, [&](auto& list, Point q) {
        // The capsule splits its weight between two ends; shares of 0.3 and 0.45 become 0.75 on
        // local number 0. Out of reach, a pair of weight 0 is stored, which adds nothing to the
        // vertex's total.
        float sum = 0;
        for (const WeightIndexPair& pair : region.weights(q))
            sum += pair.w;
        list = {{sum, 0}};
    });
    return bone;
}

// Use this instead of fixed numbers: a group that was left out moves the bones after it to lower
// indices.
std::optional<std::size_t> SkeletonLayout::indexOf(BoneType type) const {
    for (std::size_t k = 0; k < bones.size(); ++k)
        if (bones[k].type == type)
            return k;
    return std::nullopt;
}

// With all landmarks complete there are 23 bones: anchor 0, eyes 1 and 2, eyebrows 3 to 6 and 7 to
// 10, nose 11 to 14, mouth 15 to 21, jaw 22.
SkeletonLayout layoutSkeleton(const FacialLandmarks& landmarks, int segmentCount) {
    SkeletonLayout layout;
    // Must stay first: vertexInfo() skips index 0, and reduceToFourSlots() gives it the leftover
    // weight.
    layout.bones.push_back(BonePlacement{}); // the anchor: plane origin, no region
    const auto append = [&](auto&& group) {
        // Single bones arrive as an optional and groups as a vector; the test for has_value()
        // picks the branch at compile time.
        if constexpr (requires { group.has_value(); }) {
            if (group)
                layout.bones.push_back(std::move(*group));
        } else {
            for (auto& bone : group)
                layout.bones.push_back(std::move(bone));
        }
    };
    append(makeEyeBone(landmarks, segmentCount, true));
    append(makeEyeBone(landmarks, segmentCount, false));
    append(makeEyebrowBones(landmarks, segmentCount, true));
    append(makeEyebrowBones(landmarks, segmentCount, false));
    append(makeNoseBones(landmarks, segmentCount));
    append(makeMouthBones(landmarks, segmentCount));
    append(makeJawBone(landmarks, segmentCount));

    // The sources point into layout.bones, so that vector must not grow, nor its lists be freed,
    // before computeVertexInfo() returns.
    std::vector<BoneWeightSource> sources;
    for (const BonePlacement& bone : layout.bones) {
        const bool hasChildren = std::ranges::any_of(
            layout.bones, [&](const BonePlacement& other) { return other.parent == bone.type; });
        sources.push_back({hasChildren, bone.weights.empty() ? nullptr : &bone.weights});
    }
    layout.vertexData = computeVertexInfo(sources, vertexCount(segmentCount));
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    for (BonePlacement& bone : layout.bones)
        VertexWeightLists().swap(bone.weights);
    return layout;
}

} // namespace Sculptmesh
