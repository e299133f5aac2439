#pragma once

#include <optional>

namespace scene {

struct Vec2 {
    float x = 0;
    float y = 0;
};

struct Vec3 {
    float x = 0;
    float y = 0;
    float z = 0;
};

// A 4x4 matrix in the row-vector convention: a point is the row (x, y, z, 1) and maps to
// v·M, so the translation sits in the last row (m41, m42, m43) and multiply(a, b) applies a
// first, then b.
struct Matrix4 {
    float m11 = 1, m12 = 0, m13 = 0, m14 = 0;
    float m21 = 0, m22 = 1, m23 = 0, m24 = 0;
    float m31 = 0, m32 = 0, m33 = 1, m34 = 0;
    float m41 = 0, m42 = 0, m43 = 0, m44 = 1;

    static constexpr Matrix4 identity() { return {}; }

    // Row and column from 0.
    float& at(int row, int column) { return this->*kElements[row * 4 + column]; }
    float at(int row, int column) const { return this->*kElements[row * 4 + column]; }

    friend bool operator==(const Matrix4&, const Matrix4&) = default;

private:
    static constexpr float Matrix4::*kElements[16] = {
        &Matrix4::m11, &Matrix4::m12, &Matrix4::m13, &Matrix4::m14,
        &Matrix4::m21, &Matrix4::m22, &Matrix4::m23, &Matrix4::m24,
        &Matrix4::m31, &Matrix4::m32, &Matrix4::m33, &Matrix4::m34,
        &Matrix4::m41, &Matrix4::m42, &Matrix4::m43, &Matrix4::m44};
};

bool isIdentity(const Matrix4& m);

Matrix4 makeTranslation(float tx, float ty, float tz);
Matrix4 makeScale(float sx, float sy, float sz);
// A rotation by `angle` radians about the axis (x, y, z), counter-clockwise when looking
// from the tip of the axis towards the origin. A zero axis gives the identity.
Matrix4 makeRotation(float angle, float x, float y, float z);

// a first, then b.
Matrix4 multiply(const Matrix4& a, const Matrix4& b);

// These apply the new step before m, that is in the frame m maps from (a node's own frame
// when m is its transform): translate(m, ...) = makeTranslation(...)·m.
Matrix4 translate(const Matrix4& m, float tx, float ty, float tz);
Matrix4 scale(const Matrix4& m, float sx, float sy, float sz);
Matrix4 rotate(const Matrix4& m, float angle, float x, float y, float z);

// Nothing for a singular matrix.
std::optional<Matrix4> invert(const Matrix4& m);

// v·M for the point (x, y, z, 1), divided by w when the matrix is projective. Inline: a mesh
// is transformed a vertex at a time.
inline Vec3 transformPoint(const Vec3& v, const Matrix4& m) {
    const float x = v.x * m.m11 + v.y * m.m21 + v.z * m.m31 + m.m41;
    const float y = v.x * m.m12 + v.y * m.m22 + v.z * m.m32 + m.m42;
    const float z = v.x * m.m13 + v.y * m.m23 + v.z * m.m33 + m.m43;
    const float w = v.x * m.m14 + v.y * m.m24 + v.z * m.m34 + m.m44;
    if (w != 1 && w != 0) return {x / w, y / w, z / w};
    return {x, y, z};
}
// v·M for the direction (x, y, z, 0).
Vec3 transformDirection(const Vec3& v, const Matrix4& m);

// The transform of a node with this position, Euler angles (radians; the rotation about z
// comes first, then y, then x) and scale: scale, then rotate, then translate.
Matrix4 composeTransform(const Vec3& position, const Vec3& eulerAngles, const Vec3& scale);

struct Decomposition {
    Vec3 position;
    Vec3 eulerAngles;
    Vec3 scale;
};
// The inverse of composeTransform. A matrix with shear has no exact decomposition: the
// scale is then the length of each of the first three rows and the rotation the nearest
// orthonormal one to the normalised rows.
Decomposition decomposeTransform(const Matrix4& m);

} // namespace scene
