/*
 * Hangs a face's bones under its plane node and binds the plane's mesh to them, so that moving a
 * bone bends the mesh. The skin method does the whole build from landmarks and can be called again
 * to replace the bones; the other methods work on what it left. Each bone keeps the transform it
 * was built with, the rest pose from which animation starts.
 */
#include "Sculptmesh/Skeleton/Skeleton.hpp"

#include <cmath>
#include <string>

#include "Sculptmesh/Skeleton/SkeletonLayout.hpp"
#include "gfx/Canvas.hpp"
#include "gfx/Path.hpp"
#include "scene/Skinner.hpp"

namespace Sculptmesh {

Skeleton::Skeleton(std::shared_ptr<scene::Node> plane, int segmentCount)
    : plane_(std::move(plane)), segmentCount_(segmentCount) {}

void Skeleton::skin(const FacialLandmarks& landmarks) {
    // Kept for getOverlayImage, which gives no image until this is set.
    landmarks_ = landmarks;
    SkeletonLayout layout = layoutSkeleton(landmarks, segmentCount_);

    bones_.clear();
    bones_.reserve(layout.bones.size());
    for (const BonePlacement& placement : layout.bones) {
        auto node = scene::Node::make(std::string(toString(placement.type)));
        node->setPosition({placement.position.x, placement.position.y, placement.position.z});
        // Finds the parent among the bones already made, so the layout must list parents before
        // their children. A bone whose parent is not found ends up directly under the plane.
        if (placement.parent) {
            for (const Bone& parent : bones_)
                if (parent.type == *placement.parent) {
                    parent.node->addChildNode(node);
                    break;
                }
        }
        bones_.push_back({placement.type, node, node->transform()});
    }
    vertexData_ = std::move(layout.vertexData);

    // Clears every child of the plane, so bones of an earlier call do not pile up.
    while (!plane_->childNodes().empty())
        plane_->childNodes().back()->removeFromParentNode();
    for (const Bone& bone : bones_)
        if (!bone.node->parent())
            plane_->addChildNode(bone.node);

    // Bind the plane's mesh to the new bones.
    plane_->skinner.reset();
    // There must be one weight entry per mesh vertex. On a mismatch the bones stay in place but
    // the plane is left without a skinner.
    const auto& geometry = plane_->geometry;
    if (!geometry || geometry->vertices().size() != vertexData_.size())
        return;
    std::vector<std::shared_ptr<scene::Node>> nodes;
    std::vector<scene::Matrix4> inverseBinds;
    for (const Bone& bone : bones_) {
        nodes.push_back(bone.node);
        // Needs the bones attached and not yet moved, as it walks up the parents to get the bind
        // pose.
        inverseBinds.push_back(inverseBindTransform(bone));
    }
    std::vector<scene::BoneWeights> weights;
    std::vector<scene::BoneIndices> indices;
    weights.reserve(vertexData_.size());
    indices.reserve(vertexData_.size());
    for (const VertexInfo& info : vertexData_) {
        weights.push_back({info.weights.w1, info.weights.w2, info.weights.w3, info.weights.w4});
        // The indices count positions in the node list, which follows bones_, so the layout's bone
        // order must be kept.
        indices.push_back({info.indices.i1, info.indices.i2, info.indices.i3, info.indices.i4});
    }
    if (auto skinner = scene::Skinner::make(geometry, std::move(nodes), std::move(inverseBinds),
                                            std::move(weights), std::move(indices)))
        plane_->skinner = *skinner;
}

// The pointer leads into bones_ and is invalid after the next skin call.
const Bone* Skeleton::getBone(BoneType type) const {
    for (const Bone& bone : bones_)
        if (bone.type == type)
            return &bone;
    return nullptr;
}

scene::Matrix4 Skeleton::inverseBindTransform(const Bone& bone) const {
    scene::Matrix4 t = bone.node->transform();
    // Collects the transforms up to, but not including, the plane, giving the bone's place in the
    // plane's own space. With a parent shifted by x 10 and a bone by x 5, the inverse shifts by
    // -15.
    for (auto p = bone.node->parent(); p && p != plane_; p = p->parent())
        t = scene::multiply(t, p->transform());
    return scene::invert(t).value_or(scene::Matrix4::identity());
}

void Skeleton::startAnimating() {
    for (const Bone& bone : bones_) {
        scene::BasicAnimation animation;
        animation.keyPath = "transform";
        animation.fromValue = bone.defaultTransform;
        // Read once, at the call: the bones swing between rest and the pose they have now.
        animation.toValue = bone.node->transform();
        animation.duration = 1.0;
        animation.repeatCount = scene::BasicAnimation::infiniteRepeat;
        animation.autoreverses = true;
        bone.node->addAnimation(animation, "nil");
    }
}

void Skeleton::stopAnimating() {
    for (const Bone& bone : bones_)
        bone.node->removeAllAnimations();
}

std::optional<gfx::Image> Skeleton::getOverlayImage(bool showLandmarks, bool showWeights,
                                                    bool showBones) const {
    if (!landmarks_)
        return std::nullopt;
    const double fw = landmarks_->faceSize.width, fh = landmarks_->faceSize.height;
    const int width = int(std::trunc(fw)), height = int(std::trunc(fh));
    if (width < 1 || height < 1)
        return std::nullopt;
    gfx::Bitmap bitmap(width, height, gfx::PixelLayout::bgra8Premultiplied);
    {
        // The inner block ends the canvas before the bitmap is moved into the image.
        gfx::Canvas canvas(bitmap);
        // Face space has y up.
        canvas.translateBy(0, height);
        canvas.scaleBy(1, -1);
        if (showLandmarks) {
            if (const Landmark* all = landmarks_->get(LandmarkType::all)) {
                gfx::Path path;
                for (const Point& p : all->points())
                    path.addRect({p.x - 1, p.y - 1, 2, 2});
                canvas.setLineWidth(2);
                canvas.setStrokeColor(gfx::Color::rgba(1, 1, 0, 1));
                canvas.strokePath(path);
            }
        }
        if (showWeights && segmentCount_ >= 2) {
            const double stepX = fw / segmentCount_, stepY = fh / segmentCount_;
            for (int row = 1; row < segmentCount_; ++row)
                for (int column = 1; column < segmentCount_; ++column) {
                    // Follows the mesh's numbering, row by row with one more vertex than segments:
                    // at 50 segments, row 1 column 1 is 52. Border vertices are left out.
                    const std::size_t v = std::size_t(row) * (segmentCount_ + 1) + column;
                    if (v >= vertexData_.size())
                        continue;
                    const BoneWeights& w = vertexData_[v].weights;
                    // Sums the first three weights as a whole percentage, cut down: 0.25, 0.125
                    // and 0 give 37, drawn green. The last branch takes 76 to 99 and anything out
                    // of range.
                    const int f = int(100 * (w.w1 + w.w2 + w.w3));
                    gfx::Color color;
                    if (f == 0)
                        color = gfx::Color::rgba(0, 0, 0, 0);
                    else if (f >= 1 && f <= 25)
                        color = gfx::Color::rgba(0, 0.5, 1, 1);
                    else if (f >= 26 && f <= 50)
                        color = gfx::Color::rgba(0, 1, 0, 1);
                    else if (f >= 51 && f <= 75)
                        color = gfx::Color::rgba(1, 1, 0, 1);
                    else if (f == 100)
                        color = gfx::Color::rgba(1, 0, 0, 1);
                    else
                        color = gfx::Color::rgba(1, 0.5, 0, 1);
                    if (color.alpha == 0)
                        continue;
                    canvas.setFillColor(color);
                    canvas.fillEllipse({stepX * column - 1, stepY * row - 1, 2, 2});
                }
        }
        if (showBones) {
            canvas.setFillColor(gfx::Color::rgba(0, 0, 1, 1));
            for (std::size_t k = 1; k < bones_.size(); ++k) {
                const Bone& bone = bones_[k];
                // m41 and m42 hold the offset from the plane's centre, or from the parent, whose
                // position is added below. Half the face size moves the origin to the lower left
                // corner: in a face 200 wide, -30 becomes 70.
                double x = bone.defaultTransform.m41 + fw * 0.5;
                double y = bone.defaultTransform.m42 + fh * 0.5;
                if (auto parent = bone.node->parent(); parent && parent != plane_) {
                    x += parent->position().x;
                    y += parent->position().y;
                }
                canvas.fillEllipse({x - 1, y - 1, 4, 4});
            }
        }
    }
    return gfx::Image(std::move(bitmap));
}

} // namespace Sculptmesh
