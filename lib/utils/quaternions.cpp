/*
 * Converts, normalises and interpolates quaternions stored as four plain components with the real
 * part in W. Reading a matrix ends in normalisation, while interpolation leaves that to the
 * caller.
 */
#include "lib/utils/quaternions.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

TQuaternion QuaternionFromVector(const TVector3D& v) { return v; }
TVector3D QuaternionToVector3D(const TQuaternion& q) { return q; }
TQuaternion3D QuaternionToQuaternion3D(const TQuaternion& q) { return {{q.X, q.Y, q.Z}, q.W}; }
TQuaternion QuaternionFromQuaternion3D(const TQuaternion3D& q) { return {q.ImagPart, q.RealPart}; }

TQuaternion QuaternionIdentity() { return {0, 0, 0, 1}; }

Single QuaternionLength(const TQuaternion& q) { return std::sqrt(q.X * q.X + q.Y * q.Y + q.Z * q.Z + q.W * q.W); }

TQuaternion QuaternionNormalize(const TQuaternion& q)
{
    const Single len = QuaternionLength(q);
    // A NaN length fails this comparison as well and gives the identity.
    if (len > 1e-30f) return q * (1.0f / len);
    return QuaternionIdentity();
}

TQuaternion QuaternionFromMatrix(const TMatrix3D& m)
{
    TQuaternion q;
    const Single trace = m.m11 + m.m22 + m.m33;
    // Each branch takes its root from a component that is large enough to divide by. The identity
    // has trace 3, so s is 0.25 and W is 1; a half turn about X has trace -1 and takes the next
    // branch, where r is 4 and X is 1.
    if (trace > 1e-40f) {
        const Single s = 0.5f / std::sqrt(trace + 1);
        q = {(m.m32 - m.m23) * s, (m.m13 - m.m31) * s, (m.m21 - m.m12) * s, 0.25f / s};
    } else if (m.m11 > m.m22 && m.m11 > m.m33) {
        const Single r = 2 * std::sqrt(1 + m.m11 - m.m22 - m.m33);
        q = {r / 4, (m.m12 + m.m21) / r, (m.m13 + m.m31) / r, (m.m32 - m.m23) / r};
    } else if (m.m22 > m.m33) {
        const Single r = 2 * std::sqrt(1 + m.m22 - m.m11 - m.m33);
        q = {(m.m12 + m.m21) / r, r / 4, (m.m23 + m.m32) / r, (m.m13 - m.m31) / r};
    } else {
        const Single r = 2 * std::sqrt(1 + m.m33 - m.m11 - m.m22);
        q = {(m.m13 + m.m31) / r, (m.m23 + m.m32) / r, r / 4, (m.m21 - m.m12) / r};
    }
    return QuaternionNormalize(q);
}

TQuaternion QuaternionSlerp(Single t, const TQuaternion& q1, const TQuaternion& q2)
{
    // The four-component dot product: the real parts count toward the angle.
    Single d = q1.X * q2.X + q1.Y * q2.Y + q1.Z * q2.Z + q1.W * q2.W;
    Single sign = 1;
    // A quaternion and its negative are the same rotation. Flipping the weight of q1 takes the
    // shorter way, and the path still ends at q2 itself.
    if (d < 0) {
        sign = -1;
        d = -d;
    }
    // Rounding can lift the dot product of unit quaternions above 1, where acos gives NaN.
    d = std::min(d, 1.0f);
    const Single angle = std::acos(d);
    const Single s = std::sin(angle);
    Single w1, w2;
    if (s > 0.001f) {
        // For quaternions 45 degrees apart and t = 0.5, both weights are sin 22.5 / sin 45, about
        // 0.541.
        w1 = sign * std::sin((1 - t) * angle) / s;
        w2 = std::sin(t * angle) / s;
    } else {
        // Nearly the same rotation: linear weights avoid dividing by a tiny sine.
        w1 = sign * (1 - t);
        w2 = t;
    }
    return q1 * w1 + q2 * w2;
}

} // namespace vantrel
