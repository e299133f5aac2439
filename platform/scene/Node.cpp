/*
 * Keeps a tree in which parents own their children and children refer back weakly, so the two
 * never keep each other alive. Transform setters update the matrix and its parts together, then
 * advance one counter, as tree changes and destruction do. World transforms are worked out on each
 * call.
 */
#include "scene/Node.hpp"

#include <algorithm>
#include <atomic>

namespace scene {

namespace {

// Shared by all trees, so a change in one also outdates what was kept for another. Relaxed order
// keeps the count exact but publishes no node fields to other threads.
std::atomic<std::uint64_t> graphChanges{1};

void graphChanged() { graphChanges.fetch_add(1, std::memory_order_relaxed); }

} // namespace

std::uint64_t Node::graphVersion() { return graphChanges.load(std::memory_order_relaxed); }

// Its children's parent goes with it.
Node::~Node() { graphChanged(); }

std::shared_ptr<Node> Node::make(std::string name) {
    std::shared_ptr<Node> node(new Node());
    node->name = std::move(name);
    return node;
}

void Node::setPosition(const Vec3& position) {
    transform_.m41 = position.x;
    transform_.m42 = position.y;
    transform_.m43 = position.z;
    parts_.position = position;
    graphChanged();
}

void Node::setEulerAngles(const Vec3& angles) {
    parts_.eulerAngles = angles;
    // Rebuilt from the parts alone, so any shear given to setTransform is lost here, whereas
    // setPosition keeps it.
    transform_ = composeTransform(position(), parts_.eulerAngles, parts_.scale);
    graphChanged();
}

void Node::setScale(const Vec3& scale) {
    parts_.scale = scale;
    transform_ = composeTransform(position(), parts_.eulerAngles, parts_.scale);
    graphChanged();
}

void Node::setTransform(const Matrix4& transform) {
    transform_ = transform;
    parts_ = decomposeTransform(transform);
    graphChanged();
}

Matrix4 Node::worldTransform() const {
    Matrix4 world = transform_;
    // Nearest parent first, each on the right, since points are rows.
    for (auto p = parent(); p; p = p->parent()) world = multiply(world, p->transform_);
    return world;
}

bool Node::addChildNode(const std::shared_ptr<Node>& child) {
    if (!child) return false;
    for (const Node* n = this; n; n = n->parent_.lock().get())
        if (n == child.get()) return false;
    // After the cycle check, so a refused child stays where it was; before the append, so adding a
    // present child again moves it to the end instead of listing it twice.
    child->removeFromParentNode();
    child->parent_ = weak_from_this();
    graphChanged();
    children_.push_back(child);
    return true;
}

void Node::removeFromParentNode() {
    auto p = parent_.lock();
    parent_.reset();
    graphChanged();
    if (!p) return;
    auto& siblings = p->children_;
    auto it = std::find_if(siblings.begin(), siblings.end(),
                           [this](const std::shared_ptr<Node>& n) { return n.get() == this; });
    // This may drop the last reference to this node, so no member may be touched afterwards.
    if (it != siblings.end()) siblings.erase(it);
}

std::shared_ptr<Node> Node::childNode(std::string_view wanted, bool recursively) const {
    // Direct children are all tried before any descent, so one of them wins over a deeper match
    // under an earlier sibling.
    for (const auto& child : children_)
        if (child->name == wanted) return child;
    if (recursively)
        for (const auto& child : children_)
            if (auto found = child->childNode(wanted, true)) return found;
    return nullptr;
}

void Node::addAnimation(const BasicAnimation& animation, const std::string& key) {
    animations_[key] = animation;
}

void Node::removeAnimation(const std::string& key) { animations_.erase(key); }

void Node::removeAllAnimations() { animations_.clear(); }

const BasicAnimation* Node::animation(const std::string& key) const {
    auto it = animations_.find(key);
    // The pointer stays good while other keys come and go, until this key is removed or the node
    // ends.
    return it == animations_.end() ? nullptr : &it->second;
}

std::vector<std::string> Node::animationKeys() const {
    std::vector<std::string> keys;
    for (const auto& [key, _] : animations_) keys.push_back(key);
    return keys;
}

} // namespace scene
