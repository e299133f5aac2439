#include "Sculptmesh/Deformer/FaceDeformer.hpp"

#include <cmath>
#include <numbers>

namespace Sculptmesh {

namespace {

// v in -100...100 onto lo...hi, in single precision (the span's rounding included).
float mapValue(float v, float lo, float hi) {
    const float span = hi - lo;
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
    angles.z = z;
    node.setEulerAngles(angles);
}

void addTranslationY(scene::Node& node, float dy) {
    scene::Matrix4 t = node.transform();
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
    for (const auto& [tool, value] : toolInputValues_)
        apply(tool, value);
}

void FaceDeformer::setValue(float value, DeformTool tool) {
    apply(tool, value);
    toolInputValues_[tool] = value;
}

void FaceDeformer::apply(DeformTool tool, float v) {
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

scene::Node* FaceDeformer::node(BoneType type) const {
    const Bone* bone = skeleton_.getBone(type);
    return bone ? bone->node.get() : nullptr;
}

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
    setEulerZ(*left, -t * kDegrees);
    setEulerZ(*right, t * kDegrees);
}

void FaceDeformer::applyEyeDistance(float v) {
    const Bone* left = skeleton_.getBone(BoneType::leftEye);
    const Bone* right = skeleton_.getBone(BoneType::rightEye);
    if (!left || !right)
        return;
    const float d = mapValue(v, -5, 5) * toolScaleFactor_;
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
    const double amount = double(mapValue(v, -10, 10)) / 360 * std::numbers::pi * 2;
    const double change = amount - previous(StoredToolValue::eyebrowTilt).value_or(0);
    left->setTransform(scene::rotate(left->transform(), float(-change), 0, 0, 1));
    right->setTransform(scene::rotate(right->transform(), float(change), 0, 0, 1));
    prevValues_[StoredToolValue::eyebrowTilt] = amount;
}

void FaceDeformer::applyEyebrowShape(float v) {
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
    if (!lips || lips->points().size() < 8)
        return;
    const float h = float(lips->points()[2].y - lips->points()[7].y);
    const float a = mapValue(v, -0.2f, 0.2f);
    const float c = std::abs(a * h * 1.5f);
    const float d = std::abs(a * 100);
    applySmileCorner(true, a, c, d);
    applySmileCorner(false, a, c, d);

    const double f = double(1 - std::abs(a));
    const auto last = previous(StoredToolValue::lipSmileScaleH);
    const double vertical = last ? f / *last : f;
    mouth->setTransform(scene::scale(mouth->transform(), 1, float(vertical), 1));
    prevValues_[StoredToolValue::lipSmileScaleH] = f;
}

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
    setEulerZ(*inner->node, degrees / 2 * kDegrees);
}

void FaceDeformer::applyJawSize(float v) {
    scene::Node* jaw = node(BoneType::jaw);
    if (!jaw)
        return;
    const float s = mapValue(v, 0.8f, 1.2f);
    jaw->setScale({s, s, 1});
}

} // namespace Sculptmesh
