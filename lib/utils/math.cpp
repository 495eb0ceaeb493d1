/*
 * Answers small numeric questions and converts between matrices, quaternions and angles. Vectors
 * are rows, so a translation sits in the fourth row of a matrix. Angles are degrees at the
 * interface and radians inside the formulas. The Euler functions share one slot table and check
 * the order before they index it; their quaternion forms go through a rotation matrix. The angles
 * of scene objects have their own pair of formulas, which take no order.
 */
#include "lib/utils/math.h"

#include "framework/core/rtti.h"
#include "framework/core/sysutils.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantrel {

bool IsZero(Single value, Single epsilon)
{
    // The strict comparison below could not accept even 0 with an epsilon of 0, so exact zero is
    // tested apart.
    if (epsilon == 0) return value == 0;
    return std::fabs(value) < epsilon;
}

bool IsZero(Single value) { return IsZero(value, ZeroEpsilon); }

bool Point3DIsZero(const TPoint3D& p, Single epsilon)
{
    return IsZero(p.X, epsilon) && IsZero(p.Y, epsilon) && IsZero(p.Z, epsilon);
}

bool Vector3DIsZero(const TVector3D& v, bool includeW)
{
    if (!(IsZero(v.X) && IsZero(v.Y) && IsZero(v.Z))) return false;
    return !includeW || IsZero(v.W);
}

// The lower bound is tested first, which matters for crossed bounds: Clamp(5, 10, 0) gives 10,
// while ClampRange(5, 10, 0) gives 0.
Integer Clamp(Integer value, Integer min, Integer max)
{
    if (value < min) return min;
    if (value > max) return max;
    return value;
}

Single Clamp(Single value, Single min, Single max)
{
    if (value < min) return min;
    if (value > max) return max;
    return value;
}

Integer ClampRange(Integer value, Integer min, Integer max) { return std::min(std::max(value, min), max); }
Single ClampRange(Single value, Single min, Single max) { return std::min(std::max(value, min), max); }

Single Point3DLengthSquared(const TPoint3D& p) { return p.X * p.X + p.Y * p.Y + p.Z * p.Z; }
Single Vector3DLengthSquared(const TVector3D& v) { return v.X * v.X + v.Y * v.Y + v.Z * v.Z; }

bool Matrix3DIsZero(const TMatrix3D& m)
{
    // The comparison is negated so that a NaN element counts as not zero.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!(std::fabs(m(r, c)) <= 1e-4f)) return false;
    return true;
}

Single WrapValue(Single value, Single min, Single max)
{
    const Single range = max - min;
    const Single v = value - min;
    // Floor, unlike truncation, also lifts values below min: -30 in 0..360 has floor(-30 / 360) =
    // -1 and becomes 330. The range must not be 0, or the result is NaN.
    return v - std::floor(v / range) * range + min;
}

Single WrapAngleDegrees(Single angle)
{
    // Truncation keeps the sign and leaves less than one full turn, so a single correction below
    // is enough: 550 leaves 190 and gives -170. Both 180 and -180 stay as they are.
    const Single turns = std::trunc(angle / 360.0f);
    angle -= 360.0f * turns;
    if (angle > 180.0f) return angle - 360.0f;
    if (angle < -180.0f) return angle + 360.0f;
    return angle;
}

Integer NextPowerOf(Integer value, Integer base)
{
    // Integer steps rather than Ceil(base ^ Ceil(log(value) / log(base))): rounding in the
    // logarithm pushes exact powers (125 for base 5) up to the next one.
    if (value <= 1 || base <= 1) return 1;
    // Held in 64 bits so that the product can pass the Integer limit and be noticed. For value 100
    // and base 5 it runs 1, 5, 25, 125.
    int64_t p = 1;
    while (p < value) {
        p *= base;
        // Saturates, so a result at the limit need not be a power of base: value 2000000000 with
        // base 2 gives 2147483647.
        if (p > std::numeric_limits<Integer>::max()) return std::numeric_limits<Integer>::max();
    }
    return static_cast<Integer>(p);
}

// Every index other than 0 and 1 gives Depth.
Integer& TSize3D::Data(int i) { return i == 0 ? Width : (i == 1 ? Height : Depth); }
Integer TSize3D::Data(int i) const { return i == 0 ? Width : (i == 1 ? Height : Depth); }

TPoint3D TSize3D::ToPoint3D() const
{
    return {static_cast<Single>(Width), static_cast<Single>(Height), static_cast<Single>(Depth)};
}

TVector3D TSize3D::ToVector3D() const { return {ToPoint3D(), 0}; }

// The argument is not read; its type alone picks the overload. The static record keeps the
// returned pointer valid after the call.
const fmx::TTypeInfo* FmxTypeInfo(const TSize3D*)
{
    static const fmx::TTypeInfo info{"TSize3D", fmx::tkRecord, {}, false, nullptr};
    return &info;
}

// ---------------------------------------------------------------- matrices

TMatrix Matrix3DToMatrix(const TMatrix3D& m)
{
    // The fourth row and column are dropped, and the translation with them.
    TMatrix r;
    r.m11 = m.m11;
    r.m12 = m.m12;
    r.m13 = m.m13;
    r.m21 = m.m21;
    r.m22 = m.m22;
    r.m23 = m.m23;
    r.m31 = m.m31;
    r.m32 = m.m32;
    r.m33 = m.m33;
    return r;
}

TMatrix3D MatrixToMatrix3D(const TMatrix& m)
{
    // Starting from the identity supplies the fourth row and column that a 3x3 matrix does not
    // have.
    TMatrix3D r = TMatrix3D::Identity();
    r.m11 = m.m11;
    r.m12 = m.m12;
    r.m13 = m.m13;
    r.m21 = m.m21;
    r.m22 = m.m22;
    r.m23 = m.m23;
    r.m31 = m.m31;
    r.m32 = m.m32;
    r.m33 = m.m33;
    return r;
}

TPoint3D GetMatrixTranslation(const TMatrix3D& m) { return {m.m41, m.m42, m.m43}; }

// The scale of an axis is the length of its row, fourth element included. Lengths are not
// negative, so a mirrored axis reports a positive scale.
TPoint3D GetMatrixScale(const TMatrix3D& m)
{
    auto row = [](Single a, Single b, Single c, Single d) { return std::sqrt(a * a + b * b + c * c + d * d); };
    return {row(m.m11, m.m12, m.m13, m.m14), row(m.m21, m.m22, m.m23, m.m24), row(m.m31, m.m32, m.m33, m.m34)};
}

TQuaternion3D GetMatrixRotation(const TMatrix3D& m)
{
    // Multiplying by the inverse scale from the left divides each row by its own length, which
    // leaves the rotation that Create expects.
    const TMatrix3D unscale = TMatrix3D::CreateScaling(GetMatrixScale(m)).Inverse();
    return TQuaternion3D::Create(unscale * m);
}

TQuaternion3D MatrixToQuaternion(const TMatrix& m) { return TQuaternion3D::Create(MatrixToMatrix3D(m)); }

TMatrix QuaternionToMatrix(const TQuaternion3D& q) { return Matrix3DToMatrix(q.ToMatrix3D()); }

// ---------------------------------------------------------------- Euler angles

namespace {

[[noreturn]] void RaiseUnknownOrder() { throw fmx::Exception("unknown or spheric rotation is not supported"); }

void CheckOrder(Integer order)
{
    if (order < 0 || order > 5) RaiseUnknownOrder();
}

// Which of (x, y, z) goes to each of three slots, per order; the same table serves both
// directions because each direction uses it the way round its formula states.
constexpr int kOrderSlots[6][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}};

} // namespace

TMatrix EulerToMatrix(const TPoint3D& angles, Integer order)
{
    CheckOrder(order);
    const Single r[3] = {fmx::DegToRad(WrapValue(angles.X, 0, 360)), fmx::DegToRad(WrapValue(angles.Y, 0, 360)),
        fmx::DegToRad(WrapValue(angles.Z, 0, 360))};
    // Slot i of the yaw, pitch, roll call takes the angle s[i]. Order 2 has the slots 2, 0, 1, so
    // Z goes in as yaw, X as pitch and Y as roll.
    const int* s = kOrderSlots[order];
    return Matrix3DToMatrix(TMatrix3D::CreateRotationYawPitchRoll(r[s[0]], r[s[1]], r[s[2]]));
}

TPoint3D MatrixToEuler(const TMatrix& m, Integer order)
{
    CheckOrder(order);
    const Single pi = fmx::Pi;
    Single v[3];
    if (std::fabs(-1 - m.m13) < 1e-40f) {
        v[0] = 0;
        v[1] = pi / 2;
        v[2] = std::atan2(m.m21, m.m31);
    } else if (std::fabs(1 - m.m13) < 1e-40f) {
        v[0] = 0;
        v[1] = -pi / 2;
        v[2] = std::atan2(-m.m21, -m.m31);
    } else {
        // m13 a hair outside [-1, 1] from rounding would make asin NaN.
        const Single theta1 = -std::asin(std::clamp(m.m13, -1.0f, 1.0f));
        // The sine of pi - theta1 equals that of theta1, so two sets of angles describe the same
        // matrix.
        const Single theta2 = pi - theta1;
        // Fills out with one solution and returns its sum of squares, the measure of how far it
        // turns. Dividing both arguments by c keeps atan2 in the right quadrant when the cosine is
        // negative.
        auto candidate = [&m](Single theta, Single out[3]) {
            const Single c = std::cos(theta);
            out[0] = theta;
            out[1] = std::atan2(m.m23 / c, m.m33 / c);
            out[2] = std::atan2(m.m12 / c, m.m11 / c);
            return out[0] * out[0] + out[1] * out[1] + out[2] * out[2];
        };
        Single a[3], b[3];
        const Single sa = candidate(theta1, a);
        const Single sb = candidate(theta2, b);
        // The solution with the smaller angles wins. For the identity the first is all zeros,
        // while the second starts at pi.
        const Single* pick = sa < sb ? a : b;
        v[0] = pick[0];
        v[1] = pick[1];
        v[2] = pick[2];
    }
    const int* s = kOrderSlots[order];
    // The second solution can reach 270 degrees, which wrapping brings back as -90.
    return {WrapAngleDegrees(fmx::RadToDeg(v[s[0]])), WrapAngleDegrees(fmx::RadToDeg(v[s[1]])),
        WrapAngleDegrees(fmx::RadToDeg(v[s[2]]))};
}

TQuaternion3D EulerToQuaternion(const TPoint3D& angles, Integer order)
{
    return MatrixToQuaternion(EulerToMatrix(angles, order));
}

TPoint3D QuaternionToEuler(const TQuaternion3D& q, Integer order)
{
    CheckOrder(order);
    return MatrixToEuler(QuaternionToMatrix(q), order);
}

// ---------------------------------------------------------------- rotation angles of scene objects

TQuaternion3D RotationAnglesToQuaternion(const TPoint3D& AAngles)
{
    return TQuaternion3D::Create(TPoint3D(1, 0, 0), fmx::DegToRad(AAngles.X)) *
        TQuaternion3D::Create(TPoint3D(0, 1, 0), fmx::DegToRad(AAngles.Y)) *
        TQuaternion3D::Create(TPoint3D(0, 0, 1), fmx::DegToRad(AAngles.Z));
}

TPoint3D MatrixToRotationAngles(const TMatrix& m)
{
    // Rx(a) * Ry(b) * Rz(c) has the first row cos b * (cos c, sin c), -sin b; the third column
    // -sin b, sin a * cos b, cos a * cos b.
    const Single cosB = std::sqrt(m.m11 * m.m11 + m.m12 * m.m12);
    // With cosB never negative, atan2 keeps b within -90..90, and it needs no clamp against
    // rounding in m13 as asin would.
    const Single b = std::atan2(-m.m13, cosB);
    // Near cos b = 0 the first row says nothing about c (rounding alone): c is taken as 0.
    const Single c = cosB > 1e-6f ? std::atan2(m.m12, m.m11) : 0.0f;
    // a from m * Rz(c)^T = Rx(a) * Ry(b), whose second column is (0, cos a, -sin a): exact
    // whatever b is.
    const Single sc = std::sin(c), cc = std::cos(c);
    // At the pole c is 0, so this reduces to atan2(-m32, m22) and a carries the whole remaining
    // turn.
    const Single a = std::atan2(m.m31 * sc - m.m32 * cc, m.m22 * cc - m.m21 * sc);
    return {WrapAngleDegrees(fmx::RadToDeg(a)), fmx::RadToDeg(b), WrapAngleDegrees(fmx::RadToDeg(c))};
}

TPoint3D QuaternionToRotationAngles(const TQuaternion3D& AQuaternion)
{
    return MatrixToRotationAngles(QuaternionToMatrix(AQuaternion));
}

// ---------------------------------------------------------------- camera vectors

void MakeOrthonormalBasis(const TPoint3D& direction, const TPoint3D& hint, TPoint3D& side, TPoint3D& up)
{
    const TPoint3D n = direction.Normalize();
    side = n.CrossProduct(hint).Normalize();
    // A hint parallel to the direction gives a zero cross product, so the X axis stands in for it.
    // Looking along (0, -1, 0) with that same hint gives the side (0, 0, 1).
    if (Point3DIsZero(side, 1e-7f)) side = n.CrossProduct({1, 0, 0}).Normalize();
    // This cross product is the part of the hint at right angles to n, so up leans the way the
    // hint does.
    up = side.CrossProduct(n).Normalize();
    if (Point3DIsZero(up, 1e-7f)) up = side.CrossProduct({0, 0, -1}).Normalize();
}

void ExtractCameraVectors(const TMatrix3D& view, TPoint3D& eye, TPoint3D& direction, TPoint3D& up, TPoint3D& right)
{
    eye = view.EyePosition();
    direction = -TPoint3D(view.m13, view.m23, view.m33).Normalize();
    // Right and up come from the direction and a fixed hint, not from the other columns of the
    // view, so a roll about the direction does not show in them.
    MakeOrthonormalBasis(direction, {0, -1, 0}, right, up);
}

TPoint3D GetViewDirection(const TMatrix3D& view) { return -TPoint3D(view.m13, view.m23, view.m33); }

} // namespace vantrel
