/*
 * Implements the 2D and 3D geometry: points, vectors, matrices, quaternions and bounding boxes.
 * Vectors are rows multiplied from the left, so translation sits in the fourth matrix row and a *
 * b applies a first; the rotation builders, view and projection matrices and quaternion product
 * all follow that convention, and changing one means changing the others. Angles are in radians.
 * Quaternions are built from an axis or a rotation matrix and turned back into a matrix with
 * matching signs. Boxes are axis-aligned, and their operations test for the empty box before using
 * its corners as coordinates.
 */
#include "framework/math/math3d.h"

#include "framework/core/rtti.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fmx {

// ---------------------------------------------------------------- 2D

TPointF TPointF::Normalize() const
{
    // A zero-length vector is returned unchanged instead of being divided by zero.
    const Single len = Length();
    return len == 0 ? *this : TPointF(X / len, Y / len);
}

// lround takes halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
TPoint TPointF::Round() const { return {static_cast<int32_t>(std::lround(X)), static_cast<int32_t>(std::lround(Y))}; }

TRectF TRectF::Union(const TRectF& a, const TRectF& b)
{
    // An empty rectangle adds nothing, so its coordinates must not stretch the result.
    if (a.IsEmpty()) return b;
    if (b.IsEmpty()) return a;
    return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right), std::max(a.Bottom, b.Bottom)};
}

// ---------------------------------------------------------------- points and vectors

Single TPoint3D::Distance(const TPoint3D& p) const { return (*this - p).Length(); }

bool TPoint3D::EqualsTo(const TPoint3D& p, Single epsilon) const
{
    // The tolerance applies to each axis separately and is inclusive, so two points may differ by
    // epsilon on all three axes and still match. A NaN coordinate makes the result false.
    return std::fabs(X - p.X) <= epsilon && std::fabs(Y - p.Y) <= epsilon && std::fabs(Z - p.Z) <= epsilon;
}

Single TVector3D::Distance(const TVector3D& v) const { return (ToPoint3D() - v.ToPoint3D()).Length(); }

TVector3D TVector3D::Normalize() const
{
    const Single len = Length();
    if (len == 0) return *this;
    const Single inv = 1.0f / len;
    // Only X, Y and Z are scaled; W is carried over as it was.
    return {X * inv, Y * inv, Z * inv, W};
}

TPoint3D TVector3D::ToPoint3D(bool divideByW) const
{
    // W = 0 has no finite point to divide down to, so the raw coordinates are returned. Otherwise
    // (4, 6, 8, 2) with divideByW gives (2, 3, 4).
    if (!divideByW || W == 0) return {X, Y, Z};
    return {X / W, Y / W, Z / W};
}

// Each result component is the row vector dotted with one matrix column. The fourth row, which
// holds the translation, is weighted by W, so a vector with W = 0 is rotated and scaled but not
// moved.
TVector3D operator*(const TVector3D& v, const TMatrix3D& m)
{
    return {v.X * m.m11 + v.Y * m.m21 + v.Z * m.m31 + v.W * m.m41,
        v.X * m.m12 + v.Y * m.m22 + v.Z * m.m32 + v.W * m.m42, v.X * m.m13 + v.Y * m.m23 + v.Z * m.m33 + v.W * m.m43,
        v.X * m.m14 + v.Y * m.m24 + v.Z * m.m34 + v.W * m.m44};
}

// ---------------------------------------------------------------- TMatrix

Single TMatrix::Determinant() const
{
    // Cofactor expansion along the first row.
    return m11 * (m22 * m33 - m23 * m32) - m12 * (m21 * m33 - m23 * m31) + m13 * (m21 * m32 - m22 * m31);
}

// Entry (i, j) is row i of a dotted with column j of b. The order matters: a row vector times the
// result goes through a first, then b.
TMatrix operator*(const TMatrix& a, const TMatrix& b)
{
    TMatrix r;
    r.m11 = a.m11 * b.m11 + a.m12 * b.m21 + a.m13 * b.m31;
    r.m12 = a.m11 * b.m12 + a.m12 * b.m22 + a.m13 * b.m32;
    r.m13 = a.m11 * b.m13 + a.m12 * b.m23 + a.m13 * b.m33;
    r.m21 = a.m21 * b.m11 + a.m22 * b.m21 + a.m23 * b.m31;
    r.m22 = a.m21 * b.m12 + a.m22 * b.m22 + a.m23 * b.m32;
    r.m23 = a.m21 * b.m13 + a.m22 * b.m23 + a.m23 * b.m33;
    r.m31 = a.m31 * b.m11 + a.m32 * b.m21 + a.m33 * b.m31;
    r.m32 = a.m31 * b.m12 + a.m32 * b.m22 + a.m33 * b.m32;
    r.m33 = a.m31 * b.m13 + a.m32 * b.m23 + a.m33 * b.m33;
    return r;
}

// ---------------------------------------------------------------- TMatrix3D

Single TMatrix3D::*const TMatrix3D::Cells[16] = {&TMatrix3D::m11, &TMatrix3D::m12, &TMatrix3D::m13, &TMatrix3D::m14,
    &TMatrix3D::m21, &TMatrix3D::m22, &TMatrix3D::m23, &TMatrix3D::m24, &TMatrix3D::m31, &TMatrix3D::m32,
    &TMatrix3D::m33, &TMatrix3D::m34, &TMatrix3D::m41, &TMatrix3D::m42, &TMatrix3D::m43, &TMatrix3D::m44};

// Fills the cells row by row in the order of Cells. Values past the sixteenth are ignored, and
// with fewer the remaining cells keep what the default constructor gave them.
TMatrix3D TMatrix3D::Create(std::span<const Single> values)
{
    TMatrix3D r;
    const size_t n = std::min<size_t>(values.size(), 16);
    for (size_t i = 0; i < n; ++i) r.*Cells[i] = values[i];
    return r;
}

TMatrix3D TMatrix3D::CreateTranslation(const TPoint3D& t)
{
    TMatrix3D r = Identity();
    r.m41 = t.X;
    r.m42 = t.Y;
    r.m43 = t.Z;
    return r;
}

TMatrix3D TMatrix3D::CreateScaling(const TPoint3D& s)
{
    // Only the diagonal is written, so this relies on a default-constructed matrix having zeros
    // elsewhere.
    TMatrix3D r;
    r.m11 = s.X;
    r.m22 = s.Y;
    r.m33 = s.Z;
    r.m44 = 1;
    return r;
}

// A positive angle turns Y towards Z: at 90 degrees (0, 1, 0) picks out the second row and becomes
// (0, 0, 1).
TMatrix3D TMatrix3D::CreateRotationX(Single angle)
{
    const Single c = std::cos(angle), s = std::sin(angle);
    return {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1};
}

// A positive angle turns Z towards X, which is why the minus sign sits in the first row here and
// not in the third.
TMatrix3D TMatrix3D::CreateRotationY(Single angle)
{
    const Single c = std::cos(angle), s = std::sin(angle);
    return {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
}

// A positive angle turns X towards Y.
TMatrix3D TMatrix3D::CreateRotationZ(Single angle)
{
    const Single c = std::cos(angle), s = std::sin(angle);
    return {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// Axis-angle rotation (Rodrigues' formula) in row-vector form. The formula holds only for a unit
// axis, hence the normalisation. With axis (0, 0, 1) the cells reduce to those of CreateRotationZ.
TMatrix3D TMatrix3D::CreateRotation(const TPoint3D& axis, Single angle)
{
    const TPoint3D n = axis.Normalize();
    const Single c = std::cos(angle), s = std::sin(angle), k = 1 - c;
    const Single x = n.X, y = n.Y, z = n.Z;
    return {x * x * k + c, x * y * k + z * s, x * z * k - y * s, 0, x * y * k - z * s, y * y * k + c, y * z * k + x * s,
        0, x * z * k + y * s, y * z * k - x * s, z * z * k + c, 0, 0, 0, 0, 1};
}

// The cells are the expanded product CreateRotationY(roll) * CreateRotationX(pitch) *
// CreateRotationZ(-yaw). Roll about Y is therefore applied first, then pitch about X, then yaw
// about Z with its sign reversed. With pitch and roll at 0, a yaw of 90 degrees gives m12 = -1 and
// m21 = 1.
TMatrix3D TMatrix3D::CreateRotationYawPitchRoll(Single yaw, Single pitch, Single roll)
{
    const Single sa = std::sin(yaw), ca = std::cos(yaw);
    const Single sb = std::sin(pitch), cb = std::cos(pitch);
    const Single sc = std::sin(roll), cc = std::cos(roll);
    TMatrix3D r = Identity();
    r.m11 = cc * ca + sb * sc * sa;
    r.m12 = ca * sb * sc - cc * sa;
    r.m13 = -cb * sc;
    r.m21 = cb * sa;
    r.m22 = cb * ca;
    r.m23 = sb;
    r.m31 = ca * sc - cc * sb * sa;
    r.m32 = -cc * ca * sb - sc * sa;
    r.m33 = cb * cc;
    return r;
}

namespace {
// Puts the camera axes in the columns, so multiplying a point dots it with each axis. The fourth
// row subtracts the eye's own projections, which sends the eye to the origin. The axes must be
// orthonormal for this to be a rigid transform.
TMatrix3D ViewFromAxes(const TPoint3D& eye, const TPoint3D& x, const TPoint3D& y, const TPoint3D& z)
{
    return {x.X, y.X, z.X, 0, x.Y, y.Y, z.Y, 0, x.Z, y.Z, z.Z, 0, -x.DotProduct(eye), -y.DotProduct(eye),
        -z.DotProduct(eye), 1};
}

// Builds the camera basis around the z axis, which is kept exactly; up only settles the roll about
// it. It must not be parallel to zAxis, because the cross product would then be zero and leave no
// x direction.
TMatrix3D ViewFromZ(const TPoint3D& eye, const TPoint3D& zAxis, const TPoint3D& up)
{
    const TPoint3D z = zAxis.Normalize();
    const TPoint3D x = up.CrossProduct(z).Normalize();
    // Needs no normalising: z and x are already perpendicular unit vectors.
    const TPoint3D y = z.CrossProduct(x);
    return ViewFromAxes(eye, x, y, z);
}

// Gives the x and y scales for a full opening angle fov, measured across the width if
// horizontalFOV is set and across the height otherwise. At 90 degrees f is 1, so with aspect 2 the
// vertical case gives xs = 0.5, ys = 1 and the horizontal case xs = 1, ys = 2.
void PerspectiveScales(Single fov, Single aspect, bool horizontalFOV, Single& xs, Single& ys)
{
    const Single f = 1.0f / std::tan(fov * 0.5f);
    if (horizontalFOV) {
        xs = f;
        ys = f * aspect;
    } else {
        ys = f;
        xs = f / aspect;
    }
}
} // namespace

TMatrix3D TMatrix3D::CreateLookAtRH(const TPoint3D& eye, const TPoint3D& target, const TPoint3D& up)
{
    // The z axis points from the target back to the eye, so the right-handed camera looks along
    // its negative z. The left-handed variant swaps the operands and looks along positive z.
    return ViewFromZ(eye, eye - target, up);
}

TMatrix3D TMatrix3D::CreateLookAtLH(const TPoint3D& eye, const TPoint3D& target, const TPoint3D& up)
{
    return ViewFromZ(eye, target - eye, up);
}

TMatrix3D TMatrix3D::CreateLookAtDirRH(const TPoint3D& eye, const TPoint3D& direction, const TPoint3D& up)
{
    return ViewFromZ(eye, -direction, up);
}

TMatrix3D TMatrix3D::CreateLookAtDirLH(const TPoint3D& eye, const TPoint3D& direction, const TPoint3D& up)
{
    return ViewFromZ(eye, direction, up);
}

TMatrix3D TMatrix3D::CreatePerspectiveFovRH(Single fov, Single aspect, Single zNear, Single zFar, bool horizontalFOV)
{
    Single xs, ys;
    PerspectiveScales(fov, aspect, horizontalFOV, xs, ys);
    // Maps depth to 0..1 after the divide by w, where w = -z. At z = -zNear the two terms cancel
    // to 0; at z = -zFar the sum is zFar, and so is w, giving 1. zNear and zFar must differ.
    const Single q = zFar / (zNear - zFar);
    return {xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, q, -1, 0, 0, zNear * q, 0};
}

TMatrix3D TMatrix3D::CreatePerspectiveFovLH(Single fov, Single aspect, Single zNear, Single zFar, bool horizontalFOV)
{
    Single xs, ys;
    PerspectiveScales(fov, aspect, horizontalFOV, xs, ys);
    // Same 0..1 depth range as the right-handed form, but visible points have positive z, so w = z
    // and the signs change accordingly.
    const Single q = zFar / (zFar - zNear);
    return {xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, q, 1, 0, 0, -zNear * q, 0};
}

TMatrix3D TMatrix3D::CreateOrthoRH(Single width, Single height, Single zNear, Single zFar)
{
    // No perspective divide: w stays 1. Depth is linear, with z = -zNear giving 0 and z = -zFar
    // giving 1, and x = width / 2 lands on 1.
    return {2 / width, 0, 0, 0, 0, 2 / height, 0, 0, 0, 0, 1 / (zNear - zFar), 0, 0, 0, zNear / (zNear - zFar), 1};
}

TMatrix3D TMatrix3D::CreateOrthoOffCenterRH(
    Single left, Single top, Single right, Single bottom, Single zNear, Single zFar)
{
    // Maps left to -1, right to 1, bottom to -1 and top to 1. With left 0 and right 800, x = 800
    // gives 2 - 1 = 1. Each pair of limits must differ, since their difference is a divisor.
    return {2 / (right - left), 0, 0, 0, 0, 2 / (top - bottom), 0, 0, 0, 0, 1 / (zNear - zFar), 0,
        (left + right) / (left - right), (top + bottom) / (bottom - top), zNear / (zNear - zFar), 1};
}

TMatrix3D TMatrix3D::Transpose() const
{
    return {m11, m21, m31, m41, m12, m22, m32, m42, m13, m23, m33, m43, m14, m24, m34, m44};
}

namespace {
Single Det3(Single a1, Single a2, Single a3, Single b1, Single b2, Single b3, Single c1, Single c2, Single c3)
{
    return a1 * (b2 * c3 - b3 * c2) - b1 * (a2 * c3 - a3 * c2) + c1 * (a2 * b3 - a3 * b2);
}
} // namespace

Single TMatrix3D::Determinant() const
{
    // Expands along the first row. Each Det3 call gets the columns left after dropping that row
    // and the factor's own column, with alternating signs.
    return m11 * Det3(m22, m32, m42, m23, m33, m43, m24, m34, m44) -
        m12 * Det3(m21, m31, m41, m23, m33, m43, m24, m34, m44) +
        m13 * Det3(m21, m31, m41, m22, m32, m42, m24, m34, m44) -
        m14 * Det3(m21, m31, m41, m22, m32, m42, m23, m33, m43);
}

TMatrix3D TMatrix3D::Adjoint() const
{
    // Transposed cofactors: element (r, c) of the adjoint is the signed minor of (c, r).
    TMatrix3D r;
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            Single minor[9];
            int k = 0;
            for (int i = 0; i < 4; ++i) {
                // Skipping row col and column row, the swapped pair, is what does the transposing.
                // Nine cells remain and fill minor exactly.
                if (i == col) continue;
                for (int j = 0; j < 4; ++j) {
                    if (j == row) continue;
                    minor[k++] = (*this)(i, j);
                }
            }
            // minor holds rows of the 3x3; Det3 takes columns, and det(A) = det(A^T).
            const Single d =
                Det3(minor[0], minor[1], minor[2], minor[3], minor[4], minor[5], minor[6], minor[7], minor[8]);
            r(row, col) = ((row + col) % 2 == 0) ? d : -d;
        }
    }
    return r;
}

TMatrix3D TMatrix3D::Inverse() const
{
    const Single det = Determinant();
    // A determinant this close to zero yields the identity, not an error, so a caller that must
    // recognise a singular matrix has to check Determinant itself. The threshold is far below
    // ordinary values: a uniform scale of 0.001 has a determinant of about 1e-9 and is still
    // inverted.
    if (std::fabs(det) < 1e-40f) return Identity();
    return Adjoint().Scale(1.0f / det);
}

TMatrix3D TMatrix3D::Scale(Single factor) const
{
    TMatrix3D r;
    // Multiplies all sixteen cells, m44 included, as the inverse needs. This is not the geometric
    // scaling that CreateScaling builds.
    for (int i = 0; i < 16; ++i) r.*Cells[i] = this->*Cells[i] * factor;
    return r;
}

// Recovers the eye from a view matrix such as ViewFromAxes builds. The fourth row holds minus the
// eye's projection on each axis; weighting the axes by those values and negating gives the eye
// back. This holds only while the upper 3x3 part is a pure rotation.
TPoint3D TMatrix3D::EyePosition() const
{
    return {-(m11 * m41 + m12 * m42 + m13 * m43), -(m21 * m41 + m22 * m42 + m23 * m43),
        -(m31 * m41 + m32 * m42 + m33 * m43)};
}

TMatrix3D operator*(const TMatrix3D& a, const TMatrix3D& b)
{
    // This runs for every transform of every frame and every key of a rig's animation.
    TMatrix3D r;
#if defined(__SSE2__)
    // Row by row with four lanes: each entry is the same sum in the same order,
    // ((a1 b1 + a2 b2) + a3 b3) + a4 b4 of single products, as written out below, so the same bits.
    static_assert(sizeof(TMatrix3D) == 16 * sizeof(Single));
    // Each load reads four consecutive floats starting at a row's first cell, so the members must
    // stay declared row by row. The assertion checks the size only, not the order. The unaligned
    // form of the load asks no 16-byte alignment of the matrix.
    const __m128 b1 = _mm_loadu_ps(&b.m11), b2 = _mm_loadu_ps(&b.m21), b3 = _mm_loadu_ps(&b.m31),
                 b4 = _mm_loadu_ps(&b.m41);
    // One result row is the sum of b's four rows, weighted by the four cells of a's row. Fusing or
    // regrouping the additions would change the rounding and break the match with the scalar
    // branch.
    const auto row = [&](const Single* ar, Single* rr) {
        __m128 sum = _mm_mul_ps(_mm_set1_ps(ar[0]), b1);
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(ar[1]), b2));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(ar[2]), b3));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(ar[3]), b4));
        _mm_storeu_ps(rr, sum);
    };
    row(&a.m11, &r.m11);
    row(&a.m21, &r.m21);
    row(&a.m31, &r.m31);
    row(&a.m41, &r.m41);
#else
    // Keep the order of the terms in step with the vector branch, so both builds give the same
    // results.
    r.m11 = a.m11 * b.m11 + a.m12 * b.m21 + a.m13 * b.m31 + a.m14 * b.m41;
    r.m12 = a.m11 * b.m12 + a.m12 * b.m22 + a.m13 * b.m32 + a.m14 * b.m42;
    r.m13 = a.m11 * b.m13 + a.m12 * b.m23 + a.m13 * b.m33 + a.m14 * b.m43;
    r.m14 = a.m11 * b.m14 + a.m12 * b.m24 + a.m13 * b.m34 + a.m14 * b.m44;
    r.m21 = a.m21 * b.m11 + a.m22 * b.m21 + a.m23 * b.m31 + a.m24 * b.m41;
    r.m22 = a.m21 * b.m12 + a.m22 * b.m22 + a.m23 * b.m32 + a.m24 * b.m42;
    r.m23 = a.m21 * b.m13 + a.m22 * b.m23 + a.m23 * b.m33 + a.m24 * b.m43;
    r.m24 = a.m21 * b.m14 + a.m22 * b.m24 + a.m23 * b.m34 + a.m24 * b.m44;
    r.m31 = a.m31 * b.m11 + a.m32 * b.m21 + a.m33 * b.m31 + a.m34 * b.m41;
    r.m32 = a.m31 * b.m12 + a.m32 * b.m22 + a.m33 * b.m32 + a.m34 * b.m42;
    r.m33 = a.m31 * b.m13 + a.m32 * b.m23 + a.m33 * b.m33 + a.m34 * b.m43;
    r.m34 = a.m31 * b.m14 + a.m32 * b.m24 + a.m33 * b.m34 + a.m34 * b.m44;
    r.m41 = a.m41 * b.m11 + a.m42 * b.m21 + a.m43 * b.m31 + a.m44 * b.m41;
    r.m42 = a.m41 * b.m12 + a.m42 * b.m22 + a.m43 * b.m32 + a.m44 * b.m42;
    r.m43 = a.m41 * b.m13 + a.m42 * b.m23 + a.m43 * b.m33 + a.m44 * b.m43;
    r.m44 = a.m41 * b.m14 + a.m42 * b.m24 + a.m43 * b.m34 + a.m44 * b.m44;
#endif
    return r;
}

// ---------------------------------------------------------------- TQuaternion3D

TQuaternion3D TQuaternion3D::Create(const TPoint3D& axis, Single angle)
{
    // Quaternions carry half the angle, since the matrix terms are products of two components. For
    // 90 degrees about Z, both Z and RealPart are about 0.7071, and ToMatrix3D gives m12 = 2 * 0.5
    // = 1, as CreateRotationZ does.
    const Single h = angle * 0.5f;
    return {axis.Normalize() * std::sin(h), std::cos(h)};
}

// Expects a pure rotation in the upper 3x3 part; translation is not read. Every branch first
// derives one component from a square root and then divides by it to get the others, so the branch
// is chosen to keep that divisor away from zero.
TQuaternion3D TQuaternion3D::Create(const TMatrix3D& m)
{
    TQuaternion3D q;
    const Single trace = m.m11 + m.m22 + m.m33;
    if (trace > 1e-40f) {
        // root is twice the real part. The identity has trace 3, so root is 2, RealPart is 1 and
        // the differences leave the imaginary part at 0.
        const Single root = std::sqrt(trace + 1);
        const Single s = 0.5f / root;
        q.ImagPart = {(m.m23 - m.m32) * s, (m.m31 - m.m13) * s, (m.m12 - m.m21) * s};
        q.RealPart = 0.5f * root;
    } else if (m.m11 > m.m22 && m.m11 > m.m33) {
        // Here X is the largest imaginary component and r is four times it. Half a turn about X
        // has the diagonal 1, -1, -1, so r = 2 * sqrt(4) = 4, X = 1 and RealPart = 0. The lower
        // bound keeps the root, and so the divisor, above zero if rounding pushes the sum to 0 or
        // less.
        const Single r = 2 * std::sqrt(std::max(1 + m.m11 - m.m22 - m.m33, 1e-40f));
        q.ImagPart = {r / 4, (m.m12 + m.m21) / r, (m.m31 + m.m13) / r};
        q.RealPart = (m.m23 - m.m32) / r;
    } else if (m.m22 > m.m33) {
        const Single r = 2 * std::sqrt(std::max(1 + m.m22 - m.m11 - m.m33, 1e-40f));
        q.ImagPart = {(m.m12 + m.m21) / r, r / 4, (m.m23 + m.m32) / r};
        q.RealPart = (m.m31 - m.m13) / r;
    } else {
        const Single r = 2 * std::sqrt(std::max(1 + m.m33 - m.m11 - m.m22, 1e-40f));
        q.ImagPart = {(m.m31 + m.m13) / r, (m.m23 + m.m32) / r, r / 4};
        q.RealPart = (m.m12 - m.m21) / r;
    }
    // Removes the small length error left by rounding in the matrix.
    return q.Normalize();
}

Single TQuaternion3D::Length() const { return std::sqrt(ImagPart.LengthSquared() + RealPart * RealPart); }

TQuaternion3D TQuaternion3D::Normalize() const
{
    const Single len = Length();
    // Written as a negated comparison so that a NaN length also ends in the identity, as a zero
    // length does.
    if (!(len > 0)) return Identity();
    const Single inv = 1.0f / len;
    return {ImagPart * inv, RealPart * inv};
}

TMatrix3D TQuaternion3D::ToMatrix3D() const
{
    // Normalising first means a quaternion of other than unit length still gives a rotation
    // without scaling. Negating all four components gives the same matrix, since each term
    // multiplies two of them.
    const TQuaternion3D q = Normalize();
    const Single x = q.ImagPart.X, y = q.ImagPart.Y, z = q.ImagPart.Z, w = q.RealPart;
    TMatrix3D m;
    m.m11 = 1 - 2 * (y * y + z * z);
    m.m12 = 2 * (x * y + z * w);
    m.m13 = 2 * (x * z - y * w);
    m.m21 = 2 * (x * y - z * w);
    m.m22 = 1 - 2 * (x * x + z * z);
    m.m23 = 2 * (y * z + x * w);
    m.m31 = 2 * (x * z + y * w);
    m.m32 = 2 * (y * z - x * w);
    m.m33 = 1 - 2 * (x * x + y * y);
    m.m44 = 1;
    return m;
}

TQuaternion3D operator*(const TQuaternion3D& a, const TQuaternion3D& b)
{
    // Row-vector matrices compose left to right, so this is the Hamilton product b (x) a.
    const TPoint3D& av = a.ImagPart;
    // The result turns by a first and then by b, matching a.ToMatrix3D() * b.ToMatrix3D().
    // Swapping the cross product's operands would reverse that order. The product is not
    // normalised here.
    const TPoint3D& bv = b.ImagPart;
    return {bv * a.RealPart + av * b.RealPart + bv.CrossProduct(av), a.RealPart * b.RealPart - av.DotProduct(bv)};
}

// ---------------------------------------------------------------- TBoundingBox

TBoundingBox TBoundingBox::Create(std::span<const TPoint3D> points)
{
    // Growing from the empty box needs no special first point, provided Empty() starts with Min
    // above and Max below any coordinate. With no points the empty box itself is returned, and a
    // single point gives a box of zero size.
    TBoundingBox r = Empty();
    for (const TPoint3D& p : points) {
        r.Min = {std::min(r.Min.X, p.X), std::min(r.Min.Y, p.Y), std::min(r.Min.Z, p.Z)};
        r.Max = {std::max(r.Max.X, p.X), std::max(r.Max.Y, p.Y), std::max(r.Max.Z, p.Z)};
    }
    return r;
}

TBoundingBox TBoundingBox::Create(std::initializer_list<TPoint3D> points)
{
    return Create(std::span<const TPoint3D>(points.begin(), points.size()));
}

TBoundingBox TBoundingBox::Union(const TBoundingBox& b) const
{
    // An empty operand is skipped, so the other box is returned exactly.
    if (IsEmpty()) return b;
    if (b.IsEmpty()) return *this;
    return {{std::min(Min.X, b.Min.X), std::min(Min.Y, b.Min.Y), std::min(Min.Z, b.Min.Z)},
        {std::max(Max.X, b.Max.X), std::max(Max.Y, b.Max.Y), std::max(Max.Z, b.Max.Z)}};
}

// All eight corners are transformed because a rotation can make any of them the new extreme. The
// result encloses the turned box and may be larger: a unit cube turned 45 degrees about Z becomes
// about 1.414 wide. Repeated calls accumulate that growth, so combine the matrices first where a
// tight box matters.
TBoundingBox TBoundingBox::Transform(const TMatrix3D& m) const
{
    if (IsEmpty()) return *this;
    const TPoint3D corners[8] = {TPoint3D(Min.X, Min.Y, Min.Z) * m, TPoint3D(Max.X, Min.Y, Min.Z) * m,
        TPoint3D(Min.X, Max.Y, Min.Z) * m, TPoint3D(Max.X, Max.Y, Min.Z) * m, TPoint3D(Min.X, Min.Y, Max.Z) * m,
        TPoint3D(Max.X, Min.Y, Max.Z) * m, TPoint3D(Min.X, Max.Y, Max.Z) * m, TPoint3D(Max.X, Max.Y, Max.Z) * m};
    return Create(std::span<const TPoint3D>(corners));
}

TBoundingBox TBoundingBox::Offset(const TPoint3D& d) const
{
    if (IsEmpty()) return *this;
    return {Min + d, Max + d};
}

TBoundingBox TBoundingBox::Inflate(Single dx, Single dy, Single dz) const
{
    if (IsEmpty()) return *this;
    const TPoint3D d(dx, dy, dz);
    // Both sides move, so the width grows by 2 * dx. Negative amounts shrink the box, and more
    // than half its size puts Min past Max.
    return {Min - d, Max + d};
}

// Scales the box evenly and centres it in area. ratio is the divisor, the largest size-to-room
// quotient over the axes: size (4, 2, 1) in room (2, 2, 2) gives 2 and a result of (2, 1, 0.5). A
// box smaller than the area has a ratio below 1 and is enlarged.
TBoundingBox TBoundingBox::FitInto(const TBoundingBox& area, Single& ratio) const
{
    // Set before the early return, so the caller gets a defined value even when a box is empty and
    // nothing is fitted.
    ratio = 1;
    if (IsEmpty() || area.IsEmpty()) return *this;
    const TPoint3D size(Width(), Height(), Depth());
    const TPoint3D room(area.Width(), area.Height(), area.Depth());
    Single r = 0;
    for (int i = 0; i < 3; ++i)
        if (room[i] > 0) r = std::max(r, size[i] / room[i]);
    // A box with no extent on the measured axes leaves r at 0; keeping 1 avoids the division by
    // zero below.
    if (r > 0 && std::isfinite(r)) ratio = r;
    const TPoint3D half = size / (2 * ratio);
    const TPoint3D c = area.CenterPoint();
    return {c - half, c + half};
}

TBoundingBox TBoundingBox::FitInto(const TBoundingBox& area) const
{
    Single ratio;
    return FitInto(area, ratio);
}

bool TBoundingBox::Contains(const TPoint3D& p) const
{
    // Faces are inclusive, so a flat box still contains the points lying on it.
    return p.X >= Min.X && p.X <= Max.X && p.Y >= Min.Y && p.Y <= Max.Y && p.Z >= Min.Z && p.Z <= Max.Z;
}

bool TBoundingBox::Contains(const TBoundingBox& b) const
{
    if (IsEmpty() || b.IsEmpty()) return false;
    // Two opposite corners suffice for axis-aligned boxes. The check above means an empty box is
    // contained in nothing.
    return Contains(b.Min) && Contains(b.Max);
}

bool TBoundingBox::Intersects(const TBoundingBox& b) const
{
    if (IsEmpty() || b.IsEmpty()) return false;
    // The boxes meet only if their intervals overlap on all three axes. The comparisons are
    // inclusive, so boxes that merely share a face intersect.
    return Min.X <= b.Max.X && b.Min.X <= Max.X && Min.Y <= b.Max.Y && b.Min.Y <= Max.Y && Min.Z <= b.Max.Z &&
        b.Min.Z <= Max.Z;
}

// ---------------------------------------------------------------- type information

#define FMX_MATH_RECORD_INFO(Type)                                                                                     \
    const TTypeInfo* FmxTypeInfo(const Type*)                                                                          \
    {                                                                                                                  \
        static const TTypeInfo info{#Type, tkRecord, {}, false, nullptr};                                              \
        return &info;                                                                                                  \
    }
// Each expansion defines an overload chosen by pointer type. The record's name comes from the
// macro argument, and the static is built on first use, so repeated calls return the same address.
FMX_MATH_RECORD_INFO(TPoint)
FMX_MATH_RECORD_INFO(TPointF)
FMX_MATH_RECORD_INFO(TRectF)
FMX_MATH_RECORD_INFO(TPoint3D)
FMX_MATH_RECORD_INFO(TVector3D)
FMX_MATH_RECORD_INFO(TMatrix)
FMX_MATH_RECORD_INFO(TMatrix3D)
FMX_MATH_RECORD_INFO(TQuaternion3D)
FMX_MATH_RECORD_INFO(TBoundingBox)
#undef FMX_MATH_RECORD_INFO

} // namespace fmx
