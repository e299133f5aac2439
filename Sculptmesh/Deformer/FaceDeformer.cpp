/*
 * Turns tool values from -100 to 100 into bone movements of a face mesh while keeping its
 * triangles from folding. setValue stores the raw input and settle does the rest: it limits each
 * tool to what it can do alone, poses the shown bones, measures the mesh and, if tools squeeze it
 * together, scales them back and poses again. Trials run on a second deformer, the probe, with
 * bones of its own over the same geometry, so searching does not disturb the shown pose. The
 * probe, the fold meter and the measured limits belong to one set of landmarks and are dropped
 * when new ones arrive.
 */
#include "Sculptmesh/Deformer/FaceDeformer.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "scene/Skinner.hpp"

namespace Sculptmesh {

namespace {

// v in -100...100 onto lo...hi, in single precision (the span's rounding included).
float mapValue(float v, float lo, float hi) {
    const float span = hi - lo;
    // For 50 on 0.8...1.2 this is 150 * 0.4 / 200 + 0.8 = 1.1. Zero gives the middle of the range,
    // which is why a tool at 0 leaves the face as it is. Nothing is clamped: a value beyond 100
    // goes past hi.
    return (v + 100.0f) * span / 200.0f + lo;
}

constexpr float kDegrees = float(0.017453292519943295);

// The x and y of a bone's rest translation.
float defaultX(const Bone& bone) {
    return bone.defaultTransform.m41;
}
float defaultY(const Bone& bone) {
    return bone.defaultTransform.m42;
}

void setEulerZ(scene::Node& node, float z) {
    scene::Vec3 angles = node.eulerAngles();
    // Sets the angle outright and keeps x and y, so applying it twice does not add up.
    angles.z = z;
    node.setEulerAngles(angles);
}

void addTranslationY(scene::Node& node, float dy) {
    scene::Matrix4 t = node.transform();
    // Adds to what is there, so callers pass only the change since their last call.
    t.m42 += dy;
    node.setTransform(t);
}

} // namespace

FaceDeformer::FaceDeformer(std::shared_ptr<scene::Node> plane, FacialLandmarks landmarks, int segmentCount,
                           int id)
    : id_(id), landmarks_(landmarks), skeleton_(std::move(plane), segmentCount),
      toolScaleFactor_(float(landmarks.faceSize.width / 300.0)) {
    skeleton_.skin(landmarks);
    prevValues_.clear();
}

void FaceDeformer::updateLandmarks(FacialLandmarks landmarks) {
    landmarks_ = landmarks;
    skeleton_.skin(landmarks);
    prevValues_.clear();
    // The applied values must go too. The tool inputs have not changed, so settle could otherwise
    // find equal values and return, leaving the newly skinned mesh at rest.
    appliedValues_.clear();
    travels_.clear();
    probe_.reset();
    settle();
}

void FaceDeformer::setValue(float value, DeformTool tool) {
    // The raw input is kept apart from the limited value, so a tool that gave way to another gets
    // its full effect back once the other is lowered.
    toolInputValues_[tool] = value;
    settle();
}

void FaceDeformer::settle() {
    std::map<DeformTool, float> values;
    for (const auto& [tool, value] : toolInputValues_)
        values[tool] = limitedValue(tool, value);
    // Values applied before were checked then (and are what the check gave way to).
    if (values == appliedValues_)
        return;
    // The bones shown are posed and checked first: when the tools together fold nothing, as
    // nearly always, the mesh skinned for the check is the one drawn next, not skinned twice.
    pose(values);
    if (shownMinAreaRatio() < minimumAreaRatio) {
        // The skinner can be used without a check: shownMinAreaRatio gives 1 when it or the meter
        // is missing, which is not below a minimum of at most 1.
        limitTogether(values, skeleton_.plane()->skinner->skinnedVertices(*skeleton_.plane()));
        pose(values);
    }
    // What is kept is the set after any giving way, so it matches the pose on screen.
    appliedValues_ = std::move(values);
}

// The smallest area ratio in the shown mesh. It is 1, meaning nothing is squeezed, when there is
// no skinner or no meter to measure with.
double FaceDeformer::shownMinAreaRatio() {
    const scene::Node& plane = *skeleton_.plane();
    if (!plane.skinner || !meter())
        return 1;
    double ratio = 1;
    plane.skinner->useSkinnedVertices(
        plane, [&](const scene::SkinnedVertices& skinned) { ratio = meter()->minAreaRatio(skinned); });
    return ratio;
}

FoldMeter* FaceDeformer::meter() {
    probe(); // the meter is made with the probe
    // The pointer leads into a member that probe() fills anew after a landmark change, so it
    // should not be kept across updateLandmarks.
    return foldMeter_ ? &*foldMeter_ : nullptr;
}

void FaceDeformer::pose(const std::map<DeformTool, float>& values) {
    // From the rest pose in one order, so a pose depends on the values alone: tools that
    // share a bone (a brow's turn and its scale) do not commute.
    for (const Bone& bone : skeleton_.bones())
        bone.node->setTransform(bone.defaultTransform);
    // The bones are at rest again, so remembered amounts no longer apply. If a lift of 10 were
    // still on record, the same lift would count as a change of 0 and the brow would stay down.
    prevValues_.clear();
    // The map is walked in key order, which fixes the order in which the tools act.
    for (const auto& [tool, value] : values)
        apply(tool, value);
}

float FaceDeformer::limitedValue(DeformTool tool, float value) {
    // Zero has no side to search and leaves the face at rest, so no probing is needed.
    if (value == 0)
        return value;
    const bool positive = value > 0;
    const float share = std::abs(value) / 100;
    const float eased = easeIntoLimit(share, foldFreeTravel(tool, positive));
    // An untouched share returns the input itself, free of rounding from the division. Otherwise
    // the sign is put back: -80 eased from a share of 0.8 to 0.6 becomes -60.
    return eased == share ? value : (positive ? 100 : -100) * eased;
}

// How far a tool can go to one side, as a share from 0 to 1, before it folds the mesh by itself.
// The two sides are searched and remembered separately, because growing and shrinking squeeze
// different triangles.
float FaceDeformer::foldFreeTravel(DeformTool tool, bool positive) {
    const auto key = std::pair{tool, positive};
    if (const auto found = travels_.find(key); found != travels_.end())
        return found->second;
    const float side = positive ? 100 : -100;
    const auto folds = [&](float share) {
        return probeMinAreaRatio({{tool, side * share}}) < minimumAreaRatio;
    };
    float travel = 1;
    // Only full travel is tried at first: a tool that does not fold there keeps its whole range
    // without a search.
    if (folds(1)) {
        // The first of sixteen steps that folds, then halving within it, in case the
        // squeeze does not grow steadily with the value.
        constexpr int steps = 16;
        int step = 1;
        // The last step needs no trial, since full travel is already known to fold. If the fifth
        // step folds first, the search goes on between 4/16 = 0.25 and 5/16 = 0.3125.
        while (step < steps && !folds(float(step) / steps))
            ++step;
        float lo = float(step - 1) / steps, hi = float(step) / steps;
        // Ten halvings narrow the 1/16 step to 1/16384 of the full travel.
        for (int k = 0; k < 10; ++k) {
            const float mid = (lo + hi) / 2;
            (folds(mid) ? hi : lo) = mid;
        }
        // The lower end is taken because it is rest or a share that was tried and did not fold; hi
        // is always one that did.
        travel = lo;
    }
    travels_[key] = travel;
    return travel;
}

void FaceDeformer::limitTogether(std::map<DeformTool, float>& values,
                                 const std::vector<scene::Vec3>& together) {
    std::vector<DeformTool> tools;
    std::vector<std::vector<bool>> moves; // the vertices each tool moves alone
    for (const auto& [tool, value] : values)
        if (value != 0) {
            tools.push_back(tool);
            // Each tool is posed alone at its present value to learn which vertices it touches;
            // the combined pose cannot tell whose movement is whose.
            moves.push_back(movedVertices({{tool, value}}));
        }
    // Tools that move corners of the same squeezed triangle form a group (union-find);
    // tools that squeeze nothing keep their values.
    std::vector<std::size_t> group(tools.size());
    std::vector<bool> involved(tools.size());
    for (std::size_t k = 0; k < tools.size(); ++k)
        group[k] = k;
    const auto root = [&](std::size_t k) {
        // A group is named by the one member that points to itself; the others lead to it step by
        // step.
        while (group[k] != k)
            k = group[k];
        return k;
    };
    // If one triangle is touched by tools 0 and 2 and another by 2 and 3, the first links 2 to 0
    // and the second links 3 to the same root, so 0, 2 and 3 give way together although 0 and 3
    // share no triangle.
    for (const auto& corners : foldMeter_->squeezedTriangles(together, minimumAreaRatio)) {
        std::optional<std::size_t> first;
        for (std::size_t k = 0; k < tools.size(); ++k)
            if (moves[k][corners[0]] || moves[k][corners[1]] || moves[k][corners[2]]) {
                involved[k] = true;
                if (first)
                    group[root(k)] = root(*first);
                else
                    first = k;
            }
    }
    // Each group gives way by one factor, as far as its own part of the mesh needs.
    for (std::size_t r = 0; r < tools.size(); ++r) {
        // Only a root gathers members. For any other r the list stays empty and the pass does
        // nothing.
        std::vector<DeformTool> members;
        std::vector<bool> region(moves[r].size());
        for (std::size_t k = 0; k < tools.size(); ++k)
            if (involved[k] && root(k) == r) {
                members.push_back(tools[k]);
                for (std::size_t v = 0; v < region.size(); ++v)
                    region[v] = region[v] || moves[k][v];
            }
        if (!members.empty())
            giveWay(values, members, region);
    }
    // Groups that still meet in a squeezed triangle: all give way together.
    if (probeMinAreaRatio(values) < minimumAreaRatio)
        giveWay(values, tools, {});
}

// Finds by halving the largest common share of the given tools' values that keeps the region above
// the minimum. One factor for all keeps their proportions: at a share of 0.5, values of 80 and -40
// become 40 and -20. Tools not listed stay as they are but are still posed, as their movement
// counts too.
void FaceDeformer::giveWay(std::map<DeformTool, float>& values, const std::vector<DeformTool>& tools,
                           const std::vector<bool>& region) {
    const auto scaled = [&](float share) {
        std::map<DeformTool, float> result = values;
        for (DeformTool tool : tools)
            result[tool] *= share;
        return result;
    };
    // A share of 1 is what squeezed the mesh, and 0 puts these tools at rest. Twelve halvings
    // settle the share to within 1/4096.
    float lo = 0, hi = 1;
    for (int k = 0; k < 12; ++k) {
        const float mid = (lo + hi) / 2;
        const auto positions = probePositions(scaled(mid));
        (!positions || foldMeter_->minAreaRatio(*positions, region) >= minimumAreaRatio ? lo : hi) = mid;
    }
    // Uses lo, the last share that passed, and not hi, which may still fold.
    values = scaled(lo);
}

std::vector<bool> FaceDeformer::movedVertices(const std::map<DeformTool, float>& values) {
    const auto& rest = skeleton_.plane()->geometry->vertices();
    const auto positions = probePositions(values);
    std::vector<bool> moved(rest.size());
    // Without positions the loop does not run and no vertex counts as moved. The small threshold
    // keeps skinning's rounding from marking the whole mesh; z is not compared.
    for (std::size_t v = 0; positions && v < rest.size() && v < positions->size(); ++v)
        moved[v] = std::abs((*positions)[v].x - rest[v].x) > 1e-3f ||
                   std::abs((*positions)[v].y - rest[v].y) > 1e-3f;
    return moved;
}

std::optional<std::vector<scene::Vec3>>
FaceDeformer::probePositions(const std::map<DeformTool, float>& values) {
    // This has to come before the test of foldMeter_, because making the probe also makes the
    // meter.
    FaceDeformer& trial = probe();
    trial.pose(values);
    const scene::Node& plane = *trial.skeleton_.plane();
    if (!plane.skinner || !foldMeter_)
        return std::nullopt;
    return plane.skinner->skinnedVertices(plane);
}

double FaceDeformer::probeMinAreaRatio(const std::map<DeformTool, float>& values) {
    const auto positions = probePositions(values);
    // With nothing to measure the ratio counts as 1, so the searches see no fold and leave the
    // values alone.
    return positions ? foldMeter_->minAreaRatio(*positions) : 1;
}

// Makes the trial deformer on first use and again after updateLandmarks has dropped it. Only
// pose() is called on it, which sets bones without checking for folds, so a probe never builds a
// probe of its own.
FaceDeformer& FaceDeformer::probe() {
    if (!probe_) {
        auto plane = scene::Node::make("FoldProbe");
        // The geometry is shared and must be in place before the constructor below, which skins
        // the plane at once.
        plane->geometry = skeleton_.plane()->geometry;
        probe_ = std::make_unique<FaceDeformer>(plane, *landmarks_, skeleton_.segmentCount(), id_);
        if (plane->geometry)
            foldMeter_.emplace(*plane->geometry);
        else
            foldMeter_.reset();
    }
    return *probe_;
}

void FaceDeformer::apply(DeformTool tool, float v) {
    // There is no default case, so a new tool has no effect until it gets a case here. The methods
    // called rely on pose() having put the bones at rest first.
    switch (tool) {
    case DeformTool::eyeSize:
        return applyEyeSize(v);
    case DeformTool::eyeTilt:
        return applyEyeTilt(v);
    case DeformTool::eyeDistance:
        return applyEyeDistance(v);
    case DeformTool::eyebrowThickness:
        return applyEyebrowThickness(v);
    case DeformTool::eyebrowLift:
        return applyEyebrowLift(v);
    case DeformTool::eyebrowTilt:
        return applyEyebrowTilt(v);
    case DeformTool::eyebrowShape:
        return applyEyebrowShape(v);
    case DeformTool::noseScale:
        return applyNoseScale(v);
    case DeformTool::noseBridgeWidth:
        return applyNoseBridgeWidth(v);
    case DeformTool::noseLift:
        return applyNoseLift(v);
    case DeformTool::lipSize:
        return applyLipSize(v);
    case DeformTool::lipSmile:
        return applyLipSmile(v);
    case DeformTool::jawSize:
        return applyJawSize(v);
    }
}

// Null when the skeleton lacks the bone; the tools then return without moving anything, in pairs
// where they need both sides.
scene::Node* FaceDeformer::node(BoneType type) const {
    const Bone* bone = skeleton_.getBone(type);
    return bone ? bone->node.get() : nullptr;
}

// Empty until the tool has been applied since the last reset, which tells a first application from
// a repeated one.
std::optional<double> FaceDeformer::previous(StoredToolValue key) const {
    const auto found = prevValues_.find(key);
    return found == prevValues_.end() ? std::nullopt : std::optional<double>(found->second);
}

void FaceDeformer::applyEyeSize(float v) {
    scene::Node* left = node(BoneType::leftEye);
    scene::Node* right = node(BoneType::rightEye);
    if (!left || !right)
        return;
    const float s = mapValue(v, 0.8f, 1.2f);
    left->setScale({s, s, 1});
    right->setScale({s, s, 1});
}

void FaceDeformer::applyEyeTilt(float v) {
    scene::Node* left = node(BoneType::leftEye);
    scene::Node* right = node(BoneType::rightEye);
    if (!left || !right)
        return;
    const float t = mapValue(v, -10, 10);
    // The sides turn in opposite directions so that the face stays symmetric: at 50 the left eye
    // turns by -5 degrees and the right by 5.
    setEulerZ(*left, -t * kDegrees);
    setEulerZ(*right, t * kDegrees);
}

void FaceDeformer::applyEyeDistance(float v) {
    const Bone* left = skeleton_.getBone(BoneType::leftEye);
    const Bone* right = skeleton_.getBone(BoneType::rightEye);
    if (!left || !right)
        return;
    const float d = mapValue(v, -5, 5) * toolScaleFactor_;
    // Counted from the rest x, so repeated calls do not drift. The current y is kept, and the
    // opposite signs move the eyes apart for positive values.
    left->node->setPosition({defaultX(*left) - d, left->node->position().y, 0});
    right->node->setPosition({defaultX(*right) + d, right->node->position().y, 0});
}

void FaceDeformer::applyEyebrowThickness(float v) {
    scene::Node* right = node(BoneType::rightEyeBrow);
    scene::Node* left = node(BoneType::leftEyeBrow);
    if (!right || !left)
        return;
    const float h = mapValue(v, 0.7f, 1.3f);
    right->setScale({1, h, 1});
    left->setScale({1, h, 1});
}

void FaceDeformer::applyEyebrowLift(float v) {
    scene::Node* left = node(BoneType::leftEyeBrow);
    scene::Node* right = node(BoneType::rightEyeBrow);
    if (!left || !right)
        return;
    const double amount = double(mapValue(v, -10, 10)) * toolScaleFactor_;
    // The lift is added to the transform, so only the difference from the amount already in it may
    // be applied: going from 4 to 6 adds 2.
    const double change = amount - previous(StoredToolValue::eyebrowLift).value_or(0);
    addTranslationY(*left, float(change));
    addTranslationY(*right, float(change));
    prevValues_[StoredToolValue::eyebrowLift] = amount;
}

void FaceDeformer::applyEyebrowTilt(float v) {
    scene::Node* left = node(BoneType::leftEyeBrow);
    scene::Node* right = node(BoneType::rightEyeBrow);
    if (!left || !right)
        return;
    // Degrees to radians: at 100 this is 10 / 360 of a full turn, about 0.1745.
    const double amount = double(mapValue(v, -10, 10)) / 360 * std::numbers::pi * 2;
    const double change = amount - previous(StoredToolValue::eyebrowTilt).value_or(0);
    // This turns the existing transform further instead of setting an angle, so it too works with
    // the change, mirrored between the brows.
    left->setTransform(scene::rotate(left->transform(), float(-change), 0, 0, 1));
    right->setTransform(scene::rotate(right->transform(), float(change), 0, 0, 1));
    prevValues_[StoredToolValue::eyebrowTilt] = amount;
}

void FaceDeformer::applyEyebrowShape(float v) {
    // Moves separate bones within the brows, not the ones that lift and tilt use, so the shape
    // changes on top of those.
    scene::Node* left = node(BoneType::leftEyeBrowSubM);
    scene::Node* right = node(BoneType::rightEyeBrowSubM);
    if (!left || !right)
        return;
    const double amount = double(mapValue(v, -5, 5)) * toolScaleFactor_;
    const double change = amount - previous(StoredToolValue::eyebrowShape).value_or(0);
    addTranslationY(*left, float(change));
    addTranslationY(*right, float(change));
    prevValues_[StoredToolValue::eyebrowShape] = amount;
}

void FaceDeformer::applyNoseScale(float v) {
    scene::Node* body = node(BoneType::noseBody);
    if (!body)
        return;
    const float s = mapValue(v, 0.4f, 1.6f);
    body->setScale({s, s, 1});
}

void FaceDeformer::applyNoseBridgeWidth(float v) {
    scene::Node* bridge = node(BoneType::noseBridge);
    if (!bridge)
        return;
    // Only the width is scaled. The low end is 0.1 and not 0, so the bridge narrows without
    // collapsing to a line.
    const float s = mapValue(v, 0.1f, 1.9f);
    bridge->setScale({s, 1, 1});
}

void FaceDeformer::applyNoseLift(float v) {
    const Bone* tip = skeleton_.getBone(BoneType::noseTip);
    if (!tip)
        return;
    const float d = mapValue(v, -25, 25) * toolScaleFactor_;
    tip->node->setPosition({tip->node->position().x, defaultY(*tip) + d, 0});
}

void FaceDeformer::applyLipSize(float v) {
    scene::Node* mouth = node(BoneType::mouth);
    if (!mouth)
        return;
    const double s = double(mapValue(v, 0.8f, 1.2f));
    const auto w = previous(StoredToolValue::lipSizeW), h = previous(StoredToolValue::lipSizeH);
    // The mouth bone is shared with the smile, so its scale is multiplied and not set. Dividing by
    // the last factor takes that one out first: from 1.2 to 0.9 the multiplier is 0.75.
    const double horizontal = w && h ? s / *w : s;
    const double vertical = w && h ? s / *h : s;
    mouth->setTransform(scene::scale(mouth->transform(), float(horizontal), float(vertical), 1));
    prevValues_[StoredToolValue::lipSizeW] = s;
    prevValues_[StoredToolValue::lipSizeH] = s;
}

void FaceDeformer::applyLipSmile(float v) {
    scene::Node* mouth = node(BoneType::mouth);
    if (!mouth || !landmarks_)
        return;
    const Landmark* lips = landmarks_->get(LandmarkType::outerLips);
    // Points 2 and 7 are read below, so at least eight are needed.
    if (!lips || lips->points().size() < 8)
        return;
    const float h = float(lips->points()[2].y - lips->points()[7].y);
    const float a = mapValue(v, -0.2f, 0.2f);
    // The shift grows with the distance between the two lip points. At 50, a is 0.1; with points
    // 40 apart the shift is 0.1 * 40 * 1.5 = 6 and the turn below is 10 degrees. Both are taken
    // without sign, as applySmileCorner works out the direction.
    const float c = std::abs(a * h * 1.5f);
    const float d = std::abs(a * 100);
    applySmileCorner(true, a, c, d);
    applySmileCorner(false, a, c, d);

    // The mouth flattens equally for a smile and a frown: 0.1 either way gives 0.9 of the height.
    const double f = double(1 - std::abs(a));
    const auto last = previous(StoredToolValue::lipSmileScaleH);
    const double vertical = last ? f / *last : f;
    mouth->setTransform(scene::scale(mouth->transform(), 1, float(vertical), 1));
    prevValues_[StoredToolValue::lipSmileScaleH] = f;
}

// Places one mouth corner from its rest position. Both corners move outward whatever the sign,
// while the shift in y and the turn reverse with it. With a shift of 6 and 10 degrees, the left
// corner of a smile goes by -6 and +6 and turns by -10 degrees; for a frown it goes by -6 and -6
// and turns by 10.
void FaceDeformer::applySmileCorner(bool isLeft, float amount, float offset, float angle) {
    const Bone* outer =
        skeleton_.getBone(isLeft ? BoneType::mouthOuterLeftEdge : BoneType::mouthOuterRightEdge);
    const Bone* inner =
        skeleton_.getBone(isLeft ? BoneType::mouthInnerLeftEdge : BoneType::mouthInnerRightEdge);
    if (!outer || !inner)
        return;
    const float dx = isLeft ? -offset : offset;
    const float dy = amount > 0 ? offset : -offset;
    float degrees = isLeft ? -angle : angle;
    if (!(amount > 0))
        degrees = -degrees;
    outer->node->setPosition({defaultX(*outer) + dx, defaultY(*outer) + dy, 0});
    setEulerZ(*outer->node, degrees * kDegrees);
    // The inner edge takes half the turn, which spreads the bend across the lip.
    setEulerZ(*inner->node, degrees / 2 * kDegrees);
}

void FaceDeformer::applyJawSize(float v) {
    scene::Node* jaw = node(BoneType::jaw);
    if (!jaw)
        return;
    // Width and height share one factor, from 0.8 to 1.2, so the jaw keeps its proportions.
    const float s = mapValue(v, 0.8f, 1.2f);
    jaw->setScale({s, s, 1});
}

} // namespace Sculptmesh
