#pragma once
// Quaternions held as TVector3D (x, y, z, w; w is the real part): the engine's own matrix
// conversion, normalisation and spherical interpolation.

#include "lib/utils/math.h"

namespace vantrel {

using TQuaternion = fmx::TVector3D;

TQuaternion QuaternionFromVector(const TVector3D& v);
TVector3D QuaternionToVector3D(const TQuaternion& q);
TQuaternion3D QuaternionToQuaternion3D(const TQuaternion& q);
TQuaternion QuaternionFromQuaternion3D(const TQuaternion3D& q);

TQuaternion QuaternionIdentity();
Single QuaternionLength(const TQuaternion& q);
// A length of 1e-30 or less gives the identity.
TQuaternion QuaternionNormalize(const TQuaternion& q);
// Reads the rotation in the opposite sense to TQuaternion3D::Create(matrix): for the platform
// matrix of a unit quaternion with w > 0 it gives the conjugate. The matrix interpolator
// depends on this and transposes what it builds back.
TQuaternion QuaternionFromMatrix(const TMatrix3D& m);
// Takes the shorter arc; the result is not normalised.
TQuaternion QuaternionSlerp(Single t, const TQuaternion& q1, const TQuaternion& q2);

} // namespace vantrel
