/*
 * Builds, combines and takes apart 4x4 transforms for points written as rows. The make functions
 * start from a default Matrix4, the identity, and fill in only the elements they need; multiply
 * joins the results, and translate, scale and rotate put a new step in front of an existing
 * matrix. composeTransform and decomposeTransform are a pair: the second reads its angles off the
 * product the first builds, so a change of rotation order or sign in one must be matched in the
 * other.
 */
#include "scene/Math.hpp"

#include <algorithm>
#include <cmath>

namespace scene {

// Exact, element by element: a product that rounding leaves a hair off the identity does not
// count.
bool isIdentity(const Matrix4& m) { return m == Matrix4::identity(); }

Matrix4 makeTranslation(float tx, float ty, float tz) {
    Matrix4 m;
    m.m41 = tx;
    m.m42 = ty;
    m.m43 = tz;
    return m;
}

Matrix4 makeScale(float sx, float sy, float sz) {
    Matrix4 m;
    m.m11 = sx;
    m.m22 = sy;
    m.m33 = sz;
    return m;
}

Matrix4 makeRotation(float angle, float x, float y, float z) {
    double length = std::sqrt(double(x) * x + double(y) * y + double(z) * z);
    // Only an exactly zero axis is caught here; dividing by its length would fill the matrix with
    // NaN.
    if (length == 0) return Matrix4::identity();
    double ux = x / length, uy = y / length, uz = z / length;
    double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    // The transpose of the column-vector rotation, since points are rows here.
    Matrix4 m;
    // For a quarter turn about z, c = 0 and s = 1 give m12 = 1 and m21 = -1, so the point (1, 0,
    // 0) goes to (0, 1, 0).
    m.m11 = float(t * ux * ux + c);
    m.m12 = float(t * ux * uy + s * uz);
    m.m13 = float(t * ux * uz - s * uy);
    m.m21 = float(t * ux * uy - s * uz);
    m.m22 = float(t * uy * uy + c);
    m.m23 = float(t * uy * uz + s * ux);
    m.m31 = float(t * ux * uz + s * uy);
    m.m32 = float(t * uy * uz - s * ux);
    m.m33 = float(t * uz * uz + c);
    return m;
}

Matrix4 multiply(const Matrix4& a, const Matrix4& b) {
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // Summed in double and rounded once per element. The result is built apart from a and
            // b, so a caller may assign it over either.
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += double(a.at(i, k)) * b.at(k, j);
            r.at(i, j) = float(sum);
        }
    return r;
}

Matrix4 translate(const Matrix4& m, float tx, float ty, float tz) {
    return multiply(makeTranslation(tx, ty, tz), m);
}

Matrix4 scale(const Matrix4& m, float sx, float sy, float sz) {
    return multiply(makeScale(sx, sy, sz), m);
}

Matrix4 rotate(const Matrix4& m, float angle, float x, float y, float z) {
    return multiply(makeRotation(angle, x, y, z), m);
}

std::optional<Matrix4> invert(const Matrix4& m) {
    // Gauss-Jordan elimination with partial pivoting, in double precision.
    double a[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            a[i][j] = m.at(i, j);
            a[i][j + 4] = i == j ? 1 : 0;
        }
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::abs(a[r][col]) > std::abs(a[pivot][col])) pivot = r;
        // The limit is absolute, not relative to the matrix's size: a scale of 1e-13 on one axis
        // counts as singular, one of 1e-6 does not.
        if (std::abs(a[pivot][col]) < 1e-12) return std::nullopt;
        if (pivot != col)
            for (int j = 0; j < 8; ++j) std::swap(a[pivot][j], a[col][j]);
        double inv = 1.0 / a[col][col];
        for (int j = 0; j < 8; ++j) a[col][j] *= inv;
        for (int r = 0; r < 4; ++r) {
            if (r == col || a[r][col] == 0) continue;
            // Copied out first, because the loop below clears a[r][col] on its way and the later
            // columns still need the factor.
            double f = a[r][col];
            for (int j = 0; j < 8; ++j) a[r][j] -= f * a[col][j];
        }
    }
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.at(i, j) = float(a[i][j + 4]);
    return r;
}

Vec3 transformDirection(const Vec3& v, const Matrix4& m) {
    return {v.x * m.m11 + v.y * m.m21 + v.z * m.m31, v.x * m.m12 + v.y * m.m22 + v.z * m.m32,
            v.x * m.m13 + v.y * m.m23 + v.z * m.m33};
}

Matrix4 composeTransform(const Vec3& position, const Vec3& eulerAngles, const Vec3& s) {
    Matrix4 r = multiply(multiply(makeRotation(eulerAngles.z, 0, 0, 1),
                                  makeRotation(eulerAngles.y, 0, 1, 0)),
                         makeRotation(eulerAngles.x, 1, 0, 0));
    // Scaling first multiplies each row of r by its own factor, which is why decomposeTransform
    // finds the scale in the row lengths. r has no translation, so the position can then be
    // written straight into the last row.
    Matrix4 m = multiply(makeScale(s.x, s.y, s.z), r);
    m.m41 = position.x;
    m.m42 = position.y;
    m.m43 = position.z;
    return m;
}

Decomposition decomposeTransform(const Matrix4& m) {
    Decomposition d;
    d.position = {m.m41, m.m42, m.m43};
    double rows[3][3] = {{m.m11, m.m12, m.m13}, {m.m21, m.m22, m.m23}, {m.m31, m.m32, m.m33}};
    double len[3];
    for (int i = 0; i < 3; ++i)
        len[i] = std::sqrt(rows[i][0] * rows[i][0] + rows[i][1] * rows[i][1] + rows[i][2] * rows[i][2]);
    double det = rows[0][0] * (rows[1][1] * rows[2][2] - rows[1][2] * rows[2][1]) -
                 rows[0][1] * (rows[1][0] * rows[2][2] - rows[1][2] * rows[2][0]) +
                 rows[0][2] * (rows[1][0] * rows[2][1] - rows[1][1] * rows[2][0]);
    // A mirrored matrix has a negative determinant, which no rotation can give, so the x scale
    // takes the sign. The mirrored axis itself is not recovered: scale (1, -1, 1) without rotation
    // comes back as (-1, 1, 1) with half a turn about z.
    if (det < 0) len[0] = -len[0];
    d.scale = {float(len[0]), float(len[1]), float(len[2])};
    for (int i = 0; i < 3; ++i) {
        if (len[i] == 0) return d; // degenerate: no rotation can be recovered
        for (int j = 0; j < 3; ++j) rows[i][j] /= len[i];
    }
    // Orthonormalise (z row kept, then y, then x) so a sheared matrix yields a rotation.
    auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    auto normalise = [](double* a) {
        double l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        if (l > 0)
            for (int j = 0; j < 3; ++j) a[j] /= l;
    };
    double p = dot(rows[1], rows[2]);
    for (int j = 0; j < 3; ++j) rows[1][j] -= p * rows[2][j];
    normalise(rows[1]);
    // Both projections use the finished y row, so this must follow its normalisation.
    double p0 = dot(rows[0], rows[2]), p1 = dot(rows[0], rows[1]);
    for (int j = 0; j < 3; ++j) rows[0][j] -= p0 * rows[2][j] + p1 * rows[1][j];
    normalise(rows[0]);
    // R = Rz·Ry·Rx in rows: m31 = sin(y), m32 = -sin(x)cos(y), m33 = cos(x)cos(y),
    // m21 = -sin(z)cos(y), m11 = cos(z)cos(y).
    double sy = std::clamp(rows[2][0], -1.0, 1.0);
    // asin gives NaN just outside -1 to 1, where rounding can put the element; hence the clamp.
    double ay = std::asin(sy);
    double ax, az;
    if (std::abs(sy) < 0.9999999) {
        ax = std::atan2(-rows[2][1], rows[2][2]);
        az = std::atan2(-rows[1][0], rows[0][0]);
    } else {
        // With y at a quarter turn, cos(y) vanishes and x and z turn about the same line, so only
        // their combination can be read. All of it goes to x: angles x = 0.2 and z = 0.3 at y =
        // +90 degrees come back as x = 0.5, z = 0.
        ax = std::atan2(rows[1][2], rows[1][1]);
        az = 0;
    }
    d.eulerAngles = {float(ax), float(ay), float(az)};
    return d;
}

} // namespace scene
