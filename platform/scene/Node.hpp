#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scene/Animation.hpp"
#include "scene/Camera.hpp"
#include "scene/Geometry.hpp"
#include "scene/Math.hpp"

namespace scene {

class Skinner;

// A node of the scene graph. Its local transform maps its own space into its parent's
// (row-vector convention, see Matrix4). Position, Euler angles and scale are views of that
// transform: setting one recomposes the transform from the three (setting the position only
// replaces the translation row), and setting the transform directly updates all three.
class Node : public std::enable_shared_from_this<Node> {
public:
    static std::shared_ptr<Node> make(std::string name = {});

    std::string name;

    Vec3 position() const { return {transform_.m41, transform_.m42, transform_.m43}; }
    void setPosition(const Vec3& position);
    Vec3 eulerAngles() const { return parts_.eulerAngles; }
    void setEulerAngles(const Vec3& angles);
    Vec3 scale() const { return parts_.scale; }
    void setScale(const Vec3& scale);
    const Matrix4& transform() const { return transform_; }
    void setTransform(const Matrix4& transform);

    // The transform from this node's space into the space of the root of its tree.
    Matrix4 worldTransform() const;
    // A number that changes whenever any node's transform or parent changes (or a node goes):
    // what was worked out from transforms at one number holds while it stays.
    static std::uint64_t graphVersion();

    std::shared_ptr<Node> parent() const { return parent_.lock(); }
    const std::vector<std::shared_ptr<Node>>& childNodes() const { return children_; }
    // Appends a child, taking it from its former parent. Refuses (false) to add the node
    // itself or one of its ancestors, which would make a cycle.
    bool addChildNode(const std::shared_ptr<Node>& child);
    void removeFromParentNode();
    // The first child with the name, depth-first when recursive.
    std::shared_ptr<Node> childNode(std::string_view name, bool recursively = false) const;

    std::shared_ptr<Geometry> geometry;
    std::shared_ptr<Camera> camera;
    // Deforms the geometry's vertices with bones; see Skinner.
    std::shared_ptr<Skinner> skinner;

    // Animations by key; adding under a key in use replaces that animation.
    void addAnimation(const BasicAnimation& animation, const std::string& key);
    void removeAnimation(const std::string& key);
    void removeAllAnimations();
    const BasicAnimation* animation(const std::string& key) const;
    std::vector<std::string> animationKeys() const;

    ~Node();

private:
    Node() = default;
    Matrix4 transform_;
    Decomposition parts_{{0, 0, 0}, {0, 0, 0}, {1, 1, 1}};
    std::weak_ptr<Node> parent_;
    std::vector<std::shared_ptr<Node>> children_;
    std::map<std::string, BasicAnimation> animations_;
};

} // namespace scene
