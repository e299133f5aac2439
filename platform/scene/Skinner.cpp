/*
 * Places a mesh's vertices by its bones and keeps the last result, so that an unchanged scene
 * graph costs a version check and a change of pose recomputes only vertices weighed on by bones
 * whose matrices differ. The factory checks sizes and bone indices once; the later loops index
 * without checking. A request goes through the memo: bone matrices are rebuilt when the graph
 * version or the skinned node differs, compared with the stored ones, and the vertices updated in
 * place. The memo's lock is held from that check until the caller's callback returns. Pass numbers
 * tell readers what moved since they last looked.
 */
#include "scene/Skinner.hpp"

#include <atomic>
#include <cstring>
#include <mutex>

#include "scene/Node.hpp"

namespace scene {

std::expected<std::shared_ptr<Skinner>, SkinningError>
Skinner::make(std::shared_ptr<Geometry> baseGeometry, std::vector<std::shared_ptr<Node>> bones,
              std::vector<Matrix4> boneInverseBindTransforms, std::vector<BoneWeights> boneWeights,
              std::vector<BoneIndices> boneIndices) {
    auto fail = [](std::string message) { return std::unexpected(SkinningError{std::move(message)}); };
    if (!baseGeometry) return fail("a skinner needs a base geometry");
    if (bones.empty()) return fail("a skinner needs at least one bone");
    for (const auto& bone : bones)
        if (!bone) return fail("a bone is missing its node");
    if (boneInverseBindTransforms.size() != bones.size())
        return fail("one inverse bind transform per bone is needed");
    const std::size_t vertexCount = baseGeometry->vertices().size();
    if (boneWeights.size() != vertexCount || boneIndices.size() != vertexCount)
        return fail("one set of bone weights and indices per vertex is needed");
    // Slots of zero weight are checked too: the per-bone vertex lists are indexed by bone before
    // the weight is looked at.
    for (const auto& quad : boneIndices)
        for (std::uint8_t i : quad)
            if (i >= bones.size()) return fail("bone index " + std::to_string(i) + " names no bone");
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<Skinner> skinner(new Skinner());
    skinner->baseGeometry_ = std::move(baseGeometry);
    skinner->bones_ = std::move(bones);
    skinner->inverseBinds_ = std::move(boneInverseBindTransforms);
    skinner->weights_ = std::move(boneWeights);
    skinner->indices_ = std::move(boneIndices);
    skinner->memo_ = std::make_shared<Memo>();
    return skinner;
}

namespace {

// The bone's transform into the skinned node's space: the chain of local transforms when the
// bone lies below the node, else through world space.
Matrix4 relativeTransform(const Node& bone, const Node& skinnedNode) {
    // Points are rows, so a parent's transform is multiplied on the right. Returning at the
    // skinned node leaves its own transform out: moving that node or its ancestors keeps the
    // matrices of bones below it bit for bit the same.
    Matrix4 m = bone.transform();
    for (auto p = bone.parent(); p; p = p->parent()) {
        if (p.get() == &skinnedNode) return m;
        m = multiply(m, p->transform());
    }
    // The loop starts at the parent and so cannot meet this case; identity also spares the
    // rounding of a matrix times its inverse.
    if (&bone == &skinnedNode) return Matrix4::identity();
    auto inverse = invert(skinnedNode.worldTransform());
    // Here m has become the bone's world transform; if the node's cannot be inverted, m is used as
    // it is.
    return inverse ? multiply(m, *inverse) : m;
}

} // namespace

std::vector<Matrix4> Skinner::boneMatrices(const Node& skinnedNode) const {
    std::vector<Matrix4> result;
    result.reserve(bones_.size());
    // The inverse bind comes first: it acts on the resting vertex before the bone's current
    // transform does.
    for (std::size_t b = 0; b < bones_.size(); ++b)
        result.push_back(multiply(inverseBinds_[b], relativeTransform(*bones_[b], skinnedNode)));
    return result;
}

// The last vertices computed and the bone matrices they came from: a change of pose
// usually moves a few bones, and only the vertices those weigh on need computing again.
struct Skinner::Memo {
    // Held while the callback runs, and not recursive: a callback must not ask the same skinner
    // for vertices again.
    std::mutex mutex;
    std::vector<Matrix4> matrices;
    std::vector<Vec3> vertices;
    std::vector<std::vector<std::uint32_t>> weighedOn; // per bone, the vertices it weighs on
    std::vector<std::uint64_t> movedIn;
    // The last whole computation, the latest pass and the one before it. Zero means none, as
    // numbering starts at 1.
    std::uint64_t wholeIn = 0, pass = 0, passBefore = 0;
    std::vector<std::uint32_t> lastMoved;
    // The graph's version and the skinned node `matrices` were worked out at: while both
    // hold, so do the matrices, and nothing moved since.
    std::uint64_t graphVersion = 0;
    // Compared by address only, not dereferenced.
    const Node* skinnedNode = nullptr;
};

namespace {

// Atomic because each skinner locks only its own memo while all of them draw from this sequence.
std::uint64_t nextPass() {
    static std::atomic<std::uint64_t> passes{0};
    return ++passes;
}

[[gnu::always_inline]] inline Vec3 skin(const Vec3& p, const BoneWeights& weights, const BoneIndices& indices,
                                        const std::vector<Matrix4>& matrices) {
    float x = 0, y = 0, z = 0;
    for (int k = 0; k < 4; ++k) {
        const float w = weights[k];
        // Beyond saving work, this keeps an infinite or NaN matrix from spoiling a vertex it has
        // no weight on, since 0 times either is NaN.
        if (w == 0) continue;
        const Matrix4& m = matrices[indices[k]];
        // With p.x = 2 and two weights of 0.5, one on an identity matrix and one on a shift by 4,
        // x is 0.5 * 2 + 0.5 * 6 = 4.
        x += w * (p.x * m.m11 + p.y * m.m21 + p.z * m.m31 + m.m41);
        y += w * (p.x * m.m12 + p.y * m.m22 + p.z * m.m32 + m.m42);
        z += w * (p.x * m.m13 + p.y * m.m23 + p.z * m.m33 + m.m43);
    }
    return {x, y, z};
}

} // namespace

std::vector<Vec3> Skinner::skinnedVertices(const Node& skinnedNode) const {
    std::vector<Vec3> vertices;
    useSkinnedVertices(skinnedNode, [&](const SkinnedVertices& skinned) { vertices = skinned.positions; });
    return vertices;
}

void Skinner::useSkinnedVertices(const Node& skinnedNode,
                                 const std::function<void(const SkinnedVertices&)>& use) const {
    // If the graph changes after this read, the result is stored under the older version and the
    // next call works it out again. Read afterwards, the version could vouch for outdated
    // matrices.
    const std::uint64_t graphVersion = Node::graphVersion(); // before reading the transforms
    const auto& rest = baseGeometry_->vertices();
    std::lock_guard lock(memo_->mutex);
    Memo& memo = *memo_;
    if (memo.graphVersion == graphVersion && memo.skinnedNode == &skinnedNode && memo.vertices.size() == rest.size()) {
        use(SkinnedVertices{memo.vertices, memo.movedIn, {memo.wholeIn, memo.pass}, memo.lastMoved, memo.passBefore});
        return;
    }
    std::vector<Matrix4> matrices = boneMatrices(skinnedNode);
    // On the first call the stored matrices are empty while there is at least one bone, so the
    // whole computation is taken.
    if (memo.vertices.size() == rest.size() && memo.matrices.size() == matrices.size()) {
        if (memo.weighedOn.empty()) {
            memo.weighedOn.resize(bones_.size());
            for (std::uint32_t v = 0; v < rest.size(); ++v)
                for (int k = 0; k < 4; ++k) {
                    auto& list = memo.weighedOn[indices_[v][k]];
                    // Vertices are visited in rising order, so looking at the last entry is enough
                    // to list a vertex once when two of its slots name the same bone.
                    if (weights_[v][k] != 0 && (list.empty() || list.back() != v)) list.push_back(v);
                }
        }
        std::uint64_t pass = 0;
        for (std::size_t b = 0; b < matrices.size(); ++b) {
            // Bit for bit: the same matrices give the same vertices.
            if (std::memcmp(&matrices[b], &memo.matrices[b], sizeof(Matrix4)) == 0) continue;
            if (!pass) {
                pass = nextPass();
                memo.lastMoved.clear();
            }
            for (std::uint32_t v : memo.weighedOn[b]) {
                // Uses all the new matrices at once. A vertex shared by two moved bones is final
                // after the first; the second finds it equal and does not list it again.
                const Vec3 moved = skin(rest[v], weights_[v], indices_[v], matrices);
                // A vertex computed again to where it was has not moved.
                if (std::memcmp(&moved, &memo.vertices[v], sizeof moved) == 0) continue;
                memo.vertices[v] = moved;
                memo.movedIn[v] = pass;
                memo.lastMoved.push_back(v);
            }
        }
        // The old number must be saved before it is overwritten. After a whole pass 5 and a bone
        // move in pass 9, a reader at 5 matches passBefore and needs only lastMoved.
        if (pass) memo.passBefore = memo.pass, memo.pass = pass;
    } else {
        memo.vertices.resize(rest.size());
        for (std::size_t v = 0; v < rest.size(); ++v)
            memo.vertices[v] = skin(rest[v], weights_[v], indices_[v], matrices);
        memo.wholeIn = memo.pass = nextPass();
        memo.movedIn.assign(rest.size(), memo.wholeIn);
        // No partial pass precedes this one; a reader holding an older whole number gets every
        // vertex.
        memo.passBefore = 0;
        memo.lastMoved.clear();
    }
    memo.matrices = std::move(matrices);
    memo.graphVersion = graphVersion;
    memo.skinnedNode = &skinnedNode;
    use(SkinnedVertices{memo.vertices, memo.movedIn, {memo.wholeIn, memo.pass}, memo.lastMoved, memo.passBefore});
}

} // namespace scene
