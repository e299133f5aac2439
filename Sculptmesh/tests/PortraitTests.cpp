/*
 * Runs face deformation on real photos, from landmark detection through skeleton and skinning to
 * the rendered picture, and checks both mesh and pixels. Apart from the detector test, the tests
 * begin with setUp, which drives a manual clock until the scene's callback has come; the tool
 * tests then select face 0, set values and compare the result with the resting state. Tool values
 * persist in the manager, so tests that look at one tool at a time put it back to 0 before the
 * next. Scene space has y up and its origin in the view's centre, while pixels count down from the
 * top, hence the flips with 256 and 512.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>
#include <random>
#include <set>

#include "ManagerSupport.hpp"
#include "gfx/ImageOps.hpp"
#include "scene/Skinner.hpp"
#include "vision/FaceDetector.hpp"

using namespace Sculptmesh;
using namespace Sculptmesh::testing;

namespace {

// A bone's rest position relative to the face plane's centre.
scene::Vec3 restPosition(const Skeleton& skeleton, BoneType type) {
    const Bone* bone = skeleton.getBone(type);
    scene::Vec3 p{bone->defaultTransform.m41, bone->defaultTransform.m42, 0};
    if (auto parent = bone->node->parent(); parent && parent != skeleton.plane()) {
        for (const Bone& b : skeleton.bones())
            if (b.node == parent)
                p.x += b.defaultTransform.m41, p.y += b.defaultTransform.m42;
    }
    return p;
}

struct PortraitTest : ::testing::Test {
    // The landmark model takes about a second to load: once per test process, and only
    // in processes that detect.
    static void SetUpTestSuite() { ASSERT_TRUE(vision::preloadModels().has_value()); }

    // Members are built in this order and destroyed in reverse, so the clock outlives the view and
    // the manager, and the view exists before the manager takes it.
    dispatch::testing::ManualTime time;
    std::shared_ptr<SceneView> view = std::make_shared<SceneView>(gfx::Size{512, 512});
    FaceDeformManager manager{view, std::make_shared<AppleLandmarkDetector>()};

    // Turns the asynchronous setup into a plain call that returns its error, or nullopt on
    // success. It is not GoogleTest's SetUp hook, so a test calls it itself and may do so again
    // with another photo on the same manager.
    std::optional<DeformerError> setUp(const gfx::Image& photo) {
        bool done = false;
        std::optional<DeformerError> error;
        int calls = 0;
        manager.setupScene(photo, false, [&](std::optional<DeformerError> e) {
            EXPECT_TRUE(dispatch::isMainThread());
            error = e;
            done = true;
            ++calls;
        });
        EXPECT_TRUE(time.runUntil([&] { return done; }));
        // Draining the queue after the first callback brings out a second one, which the count
        // would show. It also matters because the callback writes to locals of this function by
        // reference and must not run after the return.
        time.runUntilIdle();
        EXPECT_EQ(calls, 1);
        return error;
    }
};

TEST_F(PortraitTest, DetectorCompletesOnceOnTheMainThread) {
    AppleLandmarkDetector detector;
    for (const char* name : {"coffee.png", "chelsea.png", ""}) {
        // The empty name stands for an image without pixels, which must still lead to a callback
        // with no faces.
        const gfx::Image photo = *name ? fixture(name) : gfx::Image();
        int calls = 0;
        // Starting at a count that is not expected shows that the 0 below came from the callback.
        std::size_t faces = 99;
        detector.findLandmarks(photo, [&](std::vector<FacialLandmarks> found) {
            EXPECT_TRUE(dispatch::isMainThread());
            ++calls;
            faces = found.size();
        });
        EXPECT_EQ(calls, 0); // never synchronously
        ASSERT_TRUE(time.runUntil([&] { return calls > 0; })) << name;
        time.runUntilIdle();
        EXPECT_EQ(calls, 1) << name;
        EXPECT_EQ(faces, 0u) << name;
    }
}

TEST_F(PortraitTest, PhotosWithoutAFaceReportFaceNotFound) {
    for (const char* name : {"coffee.png", "chelsea.png"}) {
        EXPECT_EQ(setUp(fixture(name)), DeformerError::faceNotFound) << name;
        // A failed setup must also leave no face behind, here also after the second photo on the
        // same manager.
        EXPECT_EQ(manager.numberOfFaces(), 0);
        // The scene still shows the photo.
        EXPECT_TRUE(view->scene->rootNode()->childNode("BackPlane"));
    }
}

TEST_F(PortraitTest, PortraitGivesOneFaceWithItsFeaturesInPlace) {
    const gfx::Image photo = fixture("astronaut.png");
    ASSERT_EQ(setUp(photo), std::nullopt);
    ASSERT_EQ(manager.numberOfFaces(), 1);
    const FacialLandmarks face = *manager.getLandmarks(0);
    // The eight groups below add up to 60 points, so this landmark is more than those groups
    // joined together.
    ASSERT_EQ(face.get(LandmarkType::all)->points().size(), 65u);
    const struct {
        LandmarkType type;
        std::size_t count;
    } groups[] = {{LandmarkType::leftEye, 8},     {LandmarkType::rightEye, 8},
                  {LandmarkType::leftEyebrow, 4}, {LandmarkType::rightEyebrow, 4},
                  {LandmarkType::nose, 9},        {LandmarkType::outerLips, 10},
                  {LandmarkType::innerLips, 6},   {LandmarkType::faceContour, 11}};
    for (const auto& g : groups)
        ASSERT_EQ(face.get(g.type)->points().size(), g.count) << int(g.type);
    // Image space: y up. The face is in the upper middle of the photo.
    const auto centre = [&](LandmarkType t) { return face.get(t)->center(); };
    EXPECT_LT(centre(LandmarkType::leftEye).x, centre(LandmarkType::rightEye).x);
    EXPECT_GT(centre(LandmarkType::leftEyebrow).y, centre(LandmarkType::leftEye).y);
    EXPECT_GT(centre(LandmarkType::leftEye).y, centre(LandmarkType::nose).y);
    EXPECT_GT(centre(LandmarkType::nose).y, centre(LandmarkType::outerLips).y);
    // Point 5 is the middle one of the eleven contour points, which makes it the chin, the lowest
    // part in this chain of comparisons.
    EXPECT_GT(centre(LandmarkType::outerLips).y, face.get(LandmarkType::faceContour)->points()[5].y);
    for (LandmarkType t :
         {LandmarkType::leftEye, LandmarkType::rightEye, LandmarkType::nose, LandmarkType::outerLips}) {
        EXPECT_GT(centre(t).x, 150);
        EXPECT_LT(centre(t).x, 360);
        EXPECT_GT(centre(t).y, 256);
    }
    const double eyeDistance = centre(LandmarkType::rightEye).x - centre(LandmarkType::leftEye).x;
    EXPECT_GT(eyeDistance, 25);
    EXPECT_LT(eyeDistance, 90);

    // The face plane and its skeleton.
    const auto& info = manager.planeInfos()[0];
    EXPECT_LT(std::abs(info.angle), 0.3);
    // The bounding box counts y downwards and landmarks count it upwards, so a nose at y = 300 is
    // looked up at 512 - 300 = 212.
    EXPECT_TRUE(info.boundingBox.gfxRect().contains(
        {centre(LandmarkType::nose).x, 512 - centre(LandmarkType::nose).y}));
    const Skeleton& skeleton = manager.faceDeformers()[0]->skeleton();
    ASSERT_EQ(skeleton.bones().size(), 23u);
    // There are fewer children than bones because some bones hang from another bone, which is the
    // case restPosition adds a parent's offset for.
    EXPECT_EQ(info.plane->childNodes().size(), 8u);
    // Comparing addresses shows that getBone points into the bones array itself. The tool test
    // below relies on this when it turns a bone pointer into an index.
    EXPECT_EQ(skeleton.getBone(BoneType::noseTip), &skeleton.bones()[14]);
    // The factor is the crop's width relative to 300, so a crop 150 wide gives 0.5.
    EXPECT_EQ(manager.faceDeformers()[0]->toolScaleFactor(), float(info.cropRect.width / 300));
    // Skinning at rest leaves the mesh where it was, and every vertex's weights sum to 1.
    const auto rest = info.plane->geometry->vertices();
    const auto skinned = info.plane->skinner->skinnedVertices(*info.plane);
    ASSERT_EQ(skinned.size(), 51u * 51u);
    for (std::size_t v = 0; v < rest.size(); ++v) {
        ASSERT_NEAR(skinned[v].x, rest[v].x, 1e-3);
        ASSERT_NEAR(skinned[v].y, rest[v].y, 1e-3);
        // The skeleton's vertex data runs parallel to the mesh vertices, so v means the same
        // vertex in both. Weights that did not sum to 1 would pull a vertex towards or away from
        // the origin even at rest.
        const BoneWeights& w = skeleton.vertexData()[v].weights;
        ASSERT_NEAR(w.w1 + w.w2 + w.w3 + w.w4, 1, 1e-5);
    }
    // Bones sit on their features (face space, relative to the plane's centre).
    FacialLandmarks inFace = *manager.getLandmarks(0);
    // This moves the landmarks from photo space into the face crop, whose origin is a corner.
    // Bones are placed from the plane's centre, so half the crop's size comes off: in a crop of
    // 200 by 160, a feature at (100, 60) has its bone at (0, -20).
    inFace.apply(info.transform, Size{info.cropRect.width, info.cropRect.height});
    const double hw = info.cropRect.width / 2, hh = info.cropRect.height / 2;
    const auto near = [&](BoneType bone, Point facePoint) {
        const scene::Vec3 p = restPosition(skeleton, bone);
        EXPECT_NEAR(p.x, facePoint.x - hw, 1e-3) << toString(bone);
        EXPECT_NEAR(p.y, facePoint.y - hh, 1e-3) << toString(bone);
    };
    near(BoneType::leftEye, inFace.get(LandmarkType::leftEye)->center());
    near(BoneType::rightEye, inFace.get(LandmarkType::rightEye)->center());
    near(BoneType::nose, inFace.get(LandmarkType::nose)->center());
    near(BoneType::noseBridge, inFace.get(LandmarkType::nose)->center());
    near(BoneType::mouth, inFace.get(LandmarkType::outerLips)->center());
    // Points 9 and 5 are the mouth corners in the detector's order of the ten outer lip points, so
    // a detector with another order would need other indices here.
    near(BoneType::mouthOuterLeftEdge, inFace.get(LandmarkType::outerLips)->points()[9]);
    near(BoneType::mouthOuterRightEdge, inFace.get(LandmarkType::outerLips)->points()[5]);
    // The eye bones carry the full weight at the eye centre's vertex.
    const int n = FaceDeformManager::segmentCount;
    const Point eye = inFace.get(LandmarkType::leftEye)->center();
    // Dividing by the width of one cell and rounding finds the nearest grid column. In a crop 300
    // wide with 50 segments a cell is 6 wide, so an eye at x = 100 gives 16.67 and column 17. Rows
    // are found the same way and count from the bottom, as in the mesh.
    const int column = int(std::lround(eye.x / (info.cropRect.width / n)));
    const int row = int(std::lround(eye.y / (info.cropRect.height / n)));
    const VertexInfo& v = skeleton.vertexData()[std::size_t(row) * (n + 1) + column];
    EXPECT_EQ(v.indices.i1, 1);
    EXPECT_NEAR(v.weights.w1, 1, 1e-6);
    // Border vertices belong to the anchor alone.
    EXPECT_EQ(skeleton.vertexData()[0].weights, (BoneWeights{0, 0, 0, 1}));
    EXPECT_EQ(skeleton.vertexData()[0].indices, (BoneIndices{0, 0, 0, 0}));
    // Skinning again replaces the bone nodes.
    const auto firstEye = skeleton.getBone(BoneType::leftEye)->node;
    ASSERT_TRUE(manager.updateLandmarks(0, face));
    EXPECT_EQ(info.plane->childNodes().size(), 8u);
    EXPECT_FALSE(firstEye->parent());
    // With one face, 0 is the only valid index, so 1 is the first that must be refused.
    EXPECT_EQ(manager.updateLandmarks(1, face).error(), DeformerError::faceIndexOutOfRange);

    // With every tool at 0 the picture is the photo.
    ASSERT_TRUE(manager.selectFace(0));
    for (DeformTool tool : allDeformTools)
        ASSERT_TRUE(manager.setValue(0, tool));
    // The turned face crop is resampled once more than the rest, which softens a few edges.
    const Difference d = difference(manager.getImage(), photo);
    EXPECT_LT(d.mean, 0.5);
    EXPECT_LT(d.above16, 0.005);
}

// The detector reads four-byte photos in place, in their own channel order.
TEST_F(PortraitTest, TheFaceIsFoundAlikeInEveryPixelLayout) {
    const gfx::Image photo = fixture("astronaut.png");
    std::optional<std::vector<Point>> first;
    for (gfx::PixelLayout layout : {gfx::PixelLayout::rgba8PremultipliedLast, gfx::PixelLayout::bgra8Premultiplied,
                                    gfx::PixelLayout::argb8PremultipliedFirst, gfx::PixelLayout::rgb8}) {
        SCOPED_TRACE(int(layout));
        ASSERT_EQ(setUp(gfx::Image(photo.bitmap().converted(layout))), std::nullopt);
        ASSERT_EQ(manager.numberOfFaces(), 1);
        const std::vector<Point> points = manager.getLandmarks(0)->get(LandmarkType::all)->points();
        // The first layout sets the reference and the other three must match it exactly. Reading
        // red and blue the wrong way round could already shift a point.
        if (!first)
            first = points;
        else
            EXPECT_EQ(points, *first);
    }
}

// ---- the thirteen tools on the portrait -------------------------------------------------

enum class Measure { outward, outwardX, outwardY, dx, dy, dyLeftOfCentre, dyRightOfCentre };

// A row sets one tool, takes the vertices its bones pull and averages one measure over them; only
// the direction of that mean is checked, through sign.
struct ToolCase {
    DeformTool tool;
    float value;
    std::vector<BoneType> bones; // the vertices these pull are measured
    BoneType centre;             // around this bone's rest position
    Measure measure;
    int sign; // of the mean measure
};

// A new tool needs at least one row here, since the test compares the number of tools covered with
// the full list. Tilts are measured on one side of the centre only, because a turn raises one side
// and lowers the other and the mean over both would come out near 0.
const ToolCase toolCases[] = {
    {DeformTool::eyeSize, 100, {BoneType::leftEye}, BoneType::leftEye, Measure::outward, +1},
    {DeformTool::eyeSize, -100, {BoneType::rightEye}, BoneType::rightEye, Measure::outward, -1},
    {DeformTool::eyeTilt, 100, {BoneType::leftEye}, BoneType::leftEye, Measure::dyRightOfCentre, -1},
    {DeformTool::eyeTilt, 100, {BoneType::rightEye}, BoneType::rightEye, Measure::dyRightOfCentre, +1},
    {DeformTool::eyeDistance, 100, {BoneType::leftEye}, BoneType::leftEye, Measure::dx, -1},
    {DeformTool::eyeDistance, 100, {BoneType::rightEye}, BoneType::rightEye, Measure::dx, +1},
    {DeformTool::eyebrowThickness,
     100,
     {BoneType::leftEyeBrowSubL, BoneType::leftEyeBrowSubM, BoneType::leftEyeBrowSubR},
     BoneType::leftEyeBrow,
     Measure::outwardY,
     +1},
    {DeformTool::eyebrowLift,
     100,
     {BoneType::rightEyeBrowSubL, BoneType::rightEyeBrowSubM, BoneType::rightEyeBrowSubR},
     BoneType::rightEyeBrow,
     Measure::dy,
     +1},
    {DeformTool::eyebrowLift, -100, {BoneType::leftEyeBrowSubM}, BoneType::leftEyeBrow, Measure::dy, -1},
    // Positive tilts raise the outer ends.
    {DeformTool::eyebrowTilt,
     100,
     {BoneType::leftEyeBrowSubL},
     BoneType::leftEyeBrow,
     Measure::dyLeftOfCentre,
     +1},
    {DeformTool::eyebrowTilt,
     100,
     {BoneType::rightEyeBrowSubR},
     BoneType::rightEyeBrow,
     Measure::dyRightOfCentre,
     +1},
    {DeformTool::eyebrowShape, 100, {BoneType::leftEyeBrowSubM}, BoneType::leftEyeBrow, Measure::dy, +1},
    {DeformTool::noseScale, -100, {BoneType::noseBody}, BoneType::nose, Measure::outwardX, -1},
    {DeformTool::noseScale, 100, {BoneType::noseBody}, BoneType::nose, Measure::outward, +1},
    {DeformTool::noseBridgeWidth, -100, {BoneType::noseBridge}, BoneType::nose, Measure::outwardX, -1},
    {DeformTool::noseLift, 100, {BoneType::noseTip}, BoneType::nose, Measure::dy, +1},
    {DeformTool::lipSize,
     100,
     {BoneType::mouthOuterLeftEdge, BoneType::mouthInnerLeftEdge, BoneType::mouthMiddleLeft,
      BoneType::mouthMiddleRight, BoneType::mouthInnerRightEdge, BoneType::mouthOuterRightEdge},
     BoneType::mouth,
     Measure::outward,
     +1},
    // A smile moves the image-left corner left and up, the other right and up.
    {DeformTool::lipSmile, 100, {BoneType::mouthOuterLeftEdge}, BoneType::mouth, Measure::dx, -1},
    {DeformTool::lipSmile, 100, {BoneType::mouthOuterRightEdge}, BoneType::mouth, Measure::dx, +1},
    {DeformTool::lipSmile, 100, {BoneType::mouthOuterRightEdge}, BoneType::mouth, Measure::dy, +1},
    {DeformTool::lipSmile, -100, {BoneType::mouthOuterLeftEdge}, BoneType::mouth, Measure::dy, -1},
    {DeformTool::jawSize, 100, {BoneType::jaw}, BoneType::jaw, Measure::outward, +1},
};

// Bilinear RGB at a pixel position (centres at +0.5).
std::array<double, 3> sample(const gfx::Bitmap& image, double x, double y) {
    const double fx = x - 0.5, fy = y - 0.5;
    // Rounding must go down, not towards zero: x = 0.2 gives fx = -0.3, which belongs to pixel -1
    // with a fraction of 0.7. A plain cast would give pixel 0 and a negative weight.
    const int ix = int(std::floor(fx)), iy = int(std::floor(fy));
    const double ax = fx - ix, ay = fy - iy;
    std::array<double, 3> out{};
    for (int k = 0; k < 4; ++k) {
        // Bit 0 of k picks the left or right neighbour and bit 1 the upper or lower one.
        // Neighbours outside the image fall back to the border pixel, so the four weights still
        // sum to 1.
        const int px = std::clamp(ix + (k & 1), 0, image.width() - 1);
        const int py = std::clamp(iy + (k >> 1), 0, image.height() - 1);
        const double w = ((k & 1) ? ax : 1 - ax) * ((k >> 1) ? ay : 1 - ay);
        for (int c = 0; c < 3; ++c)
            out[c] += w * image.row(py)[4 * px + c];
    }
    return out;
}

double colourDistance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

// Checks a tool twice per row: first that the skinned vertices move in the expected direction,
// then that the rendered picture follows them and stays the same elsewhere.
TEST_F(PortraitTest, EachToolMovesItsPartOfTheFaceTheRightWay) {
    const gfx::Image photo = fixture("astronaut.png");
    ASSERT_EQ(setUp(photo), std::nullopt);
    ASSERT_TRUE(manager.selectFace(0));
    const auto& info = manager.planeInfos()[0];
    const FaceDeformer& deformer = *manager.faceDeformers()[0];
    const Skeleton& skeleton = deformer.skeleton();
    const auto& plane = *info.plane;
    const auto rest = plane.geometry->vertices();
    // Taken before any tool is set, and kept as the reference for the comparisons of pixels below.
    const gfx::Bitmap neutral = manager.getImage().bitmap();

    std::set<DeformTool> covered;
    for (const ToolCase& c : toolCases) {
        SCOPED_TRACE(std::string(toString(c.tool)) + " at " + std::to_string(int(c.value)));
        covered.insert(c.tool);
        // The pulled vertices.
        std::vector<std::size_t> chosen;
        std::vector<std::size_t> indices;
        for (BoneType type : c.bones) {
            const Bone* bone = skeleton.getBone(type);
            ASSERT_TRUE(bone);
            // The distance from the start of the bones array is the bone's index, the same number
            // that the vertices' four slots hold.
            indices.push_back(std::size_t(bone - skeleton.bones().data()));
        }
        for (std::size_t v = 0; v < skeleton.vertexData().size(); ++v) {
            // Within this loop the name info means the vertex, hiding the face plane's info, which
            // is used again further down for its bounding box.
            const VertexInfo& info = skeleton.vertexData()[v];
            const float w[4] = {info.weights.w1, info.weights.w2, info.weights.w3, info.weights.w4};
            const std::uint8_t i[4] = {info.indices.i1, info.indices.i2, info.indices.i3, info.indices.i4};
            // Adding up over the slots lets several bones count together: 0.2 from one brow bone
            // and 0.15 from its neighbour make 0.35 and pass, though neither would alone. The
            // threshold leaves out vertices that barely follow these bones.
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                if (std::ranges::find(indices, std::size_t(i[k])) != indices.end())
                    sum += w[k];
            if (sum >= 0.3f)
                chosen.push_back(v);
        }
        ASSERT_GE(chosen.size(), 3u) << "the bones pull too few vertices";

        ASSERT_TRUE(manager.setValue(c.value, c.tool));
        const auto moved = plane.skinner->skinnedVertices(plane);
        // The centre stays at its rest position even if the tool moves that bone, so both
        // distances are taken from the same point.
        const scene::Vec3 centre = restPosition(skeleton, c.centre);
        double sum = 0;
        int counted = 0;

        for (std::size_t v : chosen) {
            const scene::Vec3 a = rest[v], b = moved[v];
            const double dx = b.x - a.x, dy = b.y - a.y;
            double m = 0;
            switch (c.measure) {
            case Measure::outward:
                // Positive when the vertex moves away from the centre: from 10 units away to 12
                // gives 2.
                m = std::hypot(b.x - centre.x, b.y - centre.y) - std::hypot(a.x - centre.x, a.y - centre.y);
                break;
            case Measure::outwardX:
                m = std::abs(b.x - centre.x) - std::abs(a.x - centre.x);
                break;
            case Measure::outwardY:
                m = std::abs(b.y - centre.y) - std::abs(a.y - centre.y);
                break;
            case Measure::dx:
                m = dx;
                break;
            case Measure::dy:
                m = dy;
                break;
            case Measure::dyLeftOfCentre:
                // The continue belongs to the for loop, so a vertex on the other side, or exactly
                // on the centre line, adds to neither sum nor counted.
                if (a.x >= centre.x)
                    continue;
                m = dy;
                break;
            case Measure::dyRightOfCentre:
                if (a.x <= centre.x)
                    continue;
                m = dy;
                break;
            }
            sum += m;
            ++counted;
        }
        ASSERT_GT(counted, 0);
        const double mean = sum / counted;
        // Multiplying by the sign makes one comparison serve both directions: a mean of -0.2 with
        // sign -1 becomes 0.2. The margin keeps a tool that hardly does anything from passing.
        EXPECT_GT(mean * c.sign, 0.05) << "mean " << mean << " over " << counted << " vertices";

        // The snapshot moves the same way: where the mesh took a vertex, the picture shows
        // what the neutral one showed at its rest place (scene units are view pixels here).
        const gfx::Bitmap shown = manager.getImage().bitmap();
        // Vertices are local to the face plane, which may be turned, so they go through its world
        // transform first. A world position of (10, 20) then lands on pixel position (266, 236).
        const auto toScreen = [&](scene::Vec3 v) {
            const scene::Vec3 world = scene::transformPoint(v, plane.worldTransform());
            return std::pair<double, double>{world.x + 256, 256 - world.y};
        };
        double followed = 0, stayed = 0;
        int samples = 0;
        for (std::size_t v : chosen) {
            const auto [x0, y0] = toScreen(rest[v]);
            const auto [x1, y1] = toScreen(moved[v]);
            // Over so short a way the old and the new place show nearly the same colour, so the
            // vertex could not tell a moved picture from a still one.
            if (std::hypot(x1 - x0, y1 - y0) < 0.5)
                continue;
            // The colour that was at the rest place is looked for at the vertex's new place and,
            // for comparison, at the old one. If the picture did not change at all, stayed would
            // be 0 and the check below would fail.
            followed += colourDistance(sample(neutral, x0, y0), sample(shown, x1, y1));
            stayed += colourDistance(sample(neutral, x0, y0), sample(shown, x0, y0));
            ++samples;
        }
        ASSERT_GT(samples, 0) << "no vertex moved half a pixel";
        EXPECT_LT(followed, 0.5 * stayed) << samples << " samples";
        // Outside the face plane nothing changes.
        const Rect box = info.boundingBox;
        for (int y = 0; y < 512; y += 7)
            for (int x = 0; x < 512; x += 7) {
                // A negative inset grows the box by 2 pixels, so blending along the plane's edge
                // is not taken for a change outside it.
                if (box.gfxRect().insetBy(-2, -2).contains({double(x), double(y)}))
                    continue;
                ASSERT_EQ(std::memcmp(neutral.row(y) + 4 * x, shown.row(y) + 4 * x, 4), 0) << x << "," << y;
            }

        // Without this the next row would measure two tools at once, while its rest positions and
        // neutral picture assume one.
        ASSERT_TRUE(manager.setValue(0, c.tool));
    }
    EXPECT_EQ(covered.size(), allDeformTools.size());
    // Back at 0 the picture is the neutral one again.
    const gfx::Image back = manager.getImage();
    EXPECT_LT(difference(back, gfx::Image(neutral)).mean, 0.05);
}

// ---- no value folds the mesh ------------------------------------------------------------

// The face mesh as the picture shows it (view pixels, y down): how many triangles turned
// over against their rest orientation, and the smallest ratio of a triangle's area to its
// rest area.
struct Folds {
    int inverted = 0;
    // Starting at 1 means that a mesh at rest, or one whose triangles only grow, reports 1; only
    // shrinking shows.
    double leastAreaRatio = 1;
};

// Compares signed areas of the same triangle before and after skinning. Both go through the same
// transform and the same flip of y, so the flip cancels in the ratio and the sign tells whether
// the triangle turned over.
Folds folds(const scene::Node& plane) {
    const auto& rest = plane.geometry->vertices();
    const auto moved = plane.skinner->skinnedVertices(plane);
    const auto& indices = plane.geometry->indices();
    const scene::Matrix4 world = plane.worldTransform();
    // The result is twice the signed area, which does not matter in a ratio. Here t is the offset
    // of a triangle's first index, not the triangle's number.
    const auto area = [&](const std::vector<scene::Vec3>& at, std::size_t t) {
        std::array<std::pair<double, double>, 3> p;
        for (int k = 0; k < 3; ++k) {
            const scene::Vec3 w = scene::transformPoint(at[indices[t + k]], world);
            p[k] = {w.x + 256, 256 - w.y};
        }
        return (p[1].first - p[0].first) * (p[2].second - p[0].second) -
               (p[2].first - p[0].first) * (p[1].second - p[0].second);
    };
    Folds f;
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        const double ratio = area(moved, t) / area(rest, t);
        // A triangle squeezed to a line has ratio 0 and counts as inverted too. The comparison
        // adds 1 when it holds and 0 otherwise.
        f.inverted += ratio <= 0;
        f.leastAreaRatio = std::min(f.leastAreaRatio, ratio);
    }
    return f;
}

// The portrait, and the portrait enlarged and turned (a larger face at an angle).
std::vector<std::pair<std::string, gfx::Image>> portraits() {
    const gfx::Image photo = fixture("astronaut.png");
    const gfx::Image turned =
        gfx::rotated(gfx::resampled(photo, 768, 768), 0.2, gfx::Color::rgba(1, 1, 1, 1));
    // The window of 512 is centred across but begins 330 before the middle vertically, leaving 182
    // after it, because the face lies in the upper part of the photo. Its size matches the view.
    const double side = turned.bitmap().width();
    return {{"portrait", photo},
            {"turned", *gfx::croppedPixels(turned, {side / 2 - 256, side / 2 - 330, 512, 512})}};
}

// Walks one tool at a time through growing strengths in both directions. The manager may apply
// less than the value asked for, so the mesh, the applied value and the value reported back are
// checked separately.
TEST_F(PortraitTest, NoToolValueFoldsTheMesh) {
    // The tools that folded the portrait at full strength.
    const std::set<std::pair<DeformTool, float>> folded = {
        {DeformTool::eyebrowLift, 100}, {DeformTool::eyebrowLift, -100}, {DeformTool::lipSmile, 100},
        {DeformTool::lipSmile, -100},   {DeformTool::noseLift, -100},    {DeformTool::jawSize, 100}};
    for (const auto& [name, photo] : portraits()) {
        SCOPED_TRACE(name);
        ASSERT_EQ(setUp(photo), std::nullopt);
        ASSERT_TRUE(manager.selectFace(0));
        // Fetched inside the loop because setUp builds the planes and deformers anew for the next
        // photo.
        const auto& plane = *manager.planeInfos()[0].plane;
        const FaceDeformer& deformer = *manager.faceDeformers()[0];
        for (DeformTool tool : allDeformTools) {
            for (float side : {1.f, -1.f}) {
                // Starts again for the other direction. The sizes after it must stay in rising
                // order, since a step is compared with the one before.
                float lastApplied = 0;
                for (float size : {10.f, 25.f, 50.f, 75.f, 90.f, 100.f}) {
                    const float value = side * size;
                    SCOPED_TRACE(std::string(toString(tool)) + " at " + std::to_string(int(value)));
                    ASSERT_TRUE(manager.setValue(value, tool));
                    const Folds f = folds(plane);
                    EXPECT_EQ(f.inverted, 0);
                    EXPECT_GE(f.leastAreaRatio, FaceDeformer::minimumAreaRatio - 1e-3);
                    // Same direction, never further, and further for a larger value.
                    const float applied = deformer.appliedValues().at(tool);
                    // Multiplying by side compares strengths and not signed values: for -25 after
                    // -10 it checks 25 > 10. The comparison is strict, so even a value that is
                    // held back must still go further than the smaller one before it.
                    EXPECT_GT(applied * side, lastApplied * side);
                    EXPECT_LE(applied * side, size);
                    lastApplied = applied;
                    if (size == 10) {
                        // At this strength no tool may be held back on either photo.
                        EXPECT_EQ(applied, value);
                    }
                    // Held back only as far as the mesh needs.
                    if (size == 100 && applied != value) {
                        // A value may be cut only when the mesh has reached its limit, so the
                        // worst triangle must lie within 0.01 of the minimum ratio. Cutting more
                        // than needed would leave a larger ratio and fail.
                        EXPECT_LT(f.leastAreaRatio, FaceDeformer::minimumAreaRatio + 0.01);
                    }
                    // The list holds only for the unturned portrait; on the larger, turned face
                    // other tools may reach the limit.
                    if (name == "portrait" && folded.contains({tool, value})) {
                        EXPECT_LT(std::abs(applied), 99);
                    }
                    EXPECT_EQ(manager.getValue(tool), value); // the value shown stays the one set
                }
            }
            ASSERT_TRUE(manager.setValue(0, tool));
        }
    }
}

TEST_F(PortraitTest, ToolsTogetherFoldNothingAndOnlyThoseThatMeetGiveWay) {
    ASSERT_EQ(setUp(fixture("astronaut.png")), std::nullopt);
    ASSERT_TRUE(manager.selectFace(0));
    const auto& plane = *manager.planeInfos()[0].plane;
    const FaceDeformer& deformer = *manager.faceDeformers()[0];
    const auto applied = [&](DeformTool tool) { return deformer.appliedValues().at(tool); };

    // The brow tools squeeze the forehead together; the eyes and the mouth keep theirs.
    for (DeformTool tool : {DeformTool::eyebrowShape, DeformTool::eyeSize, DeformTool::lipSize})
        ASSERT_TRUE(manager.setValue(100, tool));
    // Together with the eyes and lips the brow shape still gets its full strength, so the drop
    // below must come from the two brow tools added next.
    EXPECT_EQ(applied(DeformTool::eyebrowShape), 100);
    for (DeformTool tool : {DeformTool::eyebrowLift, DeformTool::eyebrowThickness})
        ASSERT_TRUE(manager.setValue(100, tool));
    EXPECT_EQ(folds(plane).inverted, 0);
    // The shape's own value was not set again, so setting one tool also recalculates what the
    // others are allowed.
    EXPECT_LT(applied(DeformTool::eyebrowShape), 100);
    EXPECT_EQ(applied(DeformTool::eyeSize), 100);
    EXPECT_EQ(applied(DeformTool::lipSize), 100);
    // Taking one back lets the others go further again.
    const float shape = applied(DeformTool::eyebrowShape);
    ASSERT_TRUE(manager.setValue(0, DeformTool::eyebrowThickness));
    EXPECT_GT(applied(DeformTool::eyebrowShape), shape);

    // The fixed seed and the plain remainder give the same mixes on every platform, which the
    // standard's distributions would not promise.
    std::mt19937 random(15);
    const std::vector<float> allUp(allDeformTools.size(), 100), allDown(allDeformTools.size(), -100);
    std::vector<std::vector<float>> mixes{allUp, allDown};
    for (int k = 0; k < 8; ++k) {
        std::vector<float> mix;
        // The draw is 0 to 4, which maps to -100, -50, 0, 50 or 100. It becomes an int before the
        // subtraction, as an unsigned 0 - 100 would wrap round to a huge number.
        for (std::size_t t = 0; t < allDeformTools.size(); ++t)
            mix.push_back(float(int(random() % 5) * 50 - 100));
        mixes.push_back(mix);
    }
    // A mix sets the whole list of tools, so nothing needs resetting in between. The folds are
    // measured once the last tool is set.
    for (const auto& mix : mixes) {
        for (std::size_t t = 0; t < allDeformTools.size(); ++t)
            ASSERT_TRUE(manager.setValue(mix[t], allDeformTools[t]));
        const Folds f = folds(plane);
        EXPECT_EQ(f.inverted, 0);
        EXPECT_GE(f.leastAreaRatio, FaceDeformer::minimumAreaRatio - 1e-3);
    }
}

// Takes two undo steps back and forward again, checking the tool values as well as the pictures.
TEST_F(PortraitTest, UndoAndRedoRestoreValuesAndPictures) {
    ASSERT_EQ(setUp(fixture("astronaut.png")), std::nullopt);
    ASSERT_TRUE(manager.selectFace(0));
    const gfx::Image neutral = manager.getImage();
    // The values between start and end act as one drag and must become one undo step: undoing it
    // leads from 40 straight to 0, not to 25.
    manager.toolValueChangeStarted(DeformTool::eyeSize);
    for (float v : {10.f, 25.f, 40.f})
        ASSERT_TRUE(manager.setValue(v, DeformTool::eyeSize));
    manager.toolValueChangeEnded(DeformTool::eyeSize);
    time.runUntilIdle();
    const gfx::Image bigEyes = manager.getImage();
    // Makes sure that the two pictures really differ, or the comparisons after undo and redo would
    // prove nothing.
    EXPECT_GT(difference(neutral, bigEyes).max, 20);

    // The second drag runs from the queue after the first has been fully drained, and the undos
    // below expect it as a step of its own.
    dispatch::post([&] {
        manager.toolValueChangeStarted(DeformTool::lipSmile);
        (void)manager.setValue(70, DeformTool::lipSmile);
        manager.toolValueChangeEnded(DeformTool::lipSmile);
    });
    time.runUntilIdle();
    const gfx::Image smiling = manager.getImage();

    manager.undo();
    EXPECT_EQ(manager.getValue(DeformTool::lipSmile), 0);
    EXPECT_EQ(manager.getValue(DeformTool::eyeSize), 40);
    EXPECT_LT(difference(manager.getImage(), bigEyes).mean, 0.01);
    manager.undo();
    EXPECT_EQ(manager.getValue(DeformTool::eyeSize), 0);
    // Two undos empty the history, which shows that the three values of the first drag made a
    // single step and that setup and face selection left none.
    EXPECT_FALSE(manager.canUndo());
    EXPECT_LT(difference(manager.getImage(), neutral).mean, 0.01);
    manager.redo();
    // Redo has to bring back the picture pixel for pixel, whereas the undo checks above allow a
    // small mean difference.
    EXPECT_EQ(difference(manager.getImage(), bigEyes).max, 0);
    manager.redo();
    EXPECT_EQ(manager.getValue(DeformTool::lipSmile), 70);
    EXPECT_EQ(difference(manager.getImage(), smiling).max, 0);
    EXPECT_FALSE(manager.canRedo());
}

} // namespace
