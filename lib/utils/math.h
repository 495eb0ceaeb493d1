#pragma once
// The engine's scalar and matrix toolbox: zero tests, clamps, wrapping, powers, TSize3D,
// matrix decomposition, Euler angles (degrees) in six rotation orders and camera vectors.

#include "framework/math/math3d.h"

#include <cstdint>

namespace vantrel {

using fmx::Single;
using fmx::TMatrix;
using fmx::TMatrix3D;
using fmx::TPoint3D;
using fmx::TQuaternion3D;
using fmx::TVector3D;
using Integer = int32_t;

// The tolerance of the one-argument zero test. Nothing in the engine changes it.
inline constexpr Single ZeroEpsilon = 1e-7f;

// Euler rotation orders, as the ordinals that EulerToMatrix and MatrixToEuler take.
enum : Integer {
    EulerOrderXYZ = 0,
    EulerOrderYXZ = 1,
    EulerOrderZXY = 2,
    EulerOrderZYX = 3,
    EulerOrderYZX = 4,
    EulerOrderXZY = 5,
};

// epsilon 0 asks for exact zero; otherwise |value| < epsilon (strict).
bool IsZero(Single value, Single epsilon);
bool IsZero(Single value);
bool Point3DIsZero(const TPoint3D& p, Single epsilon);
bool Vector3DIsZero(const TVector3D& v, bool includeW);

// Below min gives min, else above max gives max: with min > max the min wins.
Integer Clamp(Integer value, Integer min, Integer max);
Single Clamp(Single value, Single min, Single max);
// Min(Max(value, min), max): with min > max the max wins.
Integer ClampRange(Integer value, Integer min, Integer max);
Single ClampRange(Single value, Single min, Single max);

Single Point3DLengthSquared(const TPoint3D& p);
Single Vector3DLengthSquared(const TVector3D& v); // W ignored
// Every element within 1e-4 of zero: the mark of an unset transform.
bool Matrix3DIsZero(const TMatrix3D& m);

// Into [min, max).
Single WrapValue(Single value, Single min, Single max);
// Into [-180, 180].
Single WrapAngleDegrees(Single angle);
// The smallest power of base not below value (value > 0).
Integer NextPowerOf(Integer value, Integer base);

struct TSize3D {
    Integer Width = 0;
    Integer Height = 0;
    Integer Depth = 0;

    constexpr TSize3D() = default;
    constexpr TSize3D(Integer ax, Integer ay, Integer az) : Width(ax), Height(ay), Depth(az) { }
    static constexpr TSize3D Create(Integer ax, Integer ay, Integer az) { return {ax, ay, az}; }
    static constexpr TSize3D Create(Integer aval) { return {aval, aval, aval}; }

    // The same three values under their other names.
    Integer& X() { return Width; }
    Integer& Y() { return Height; }
    Integer& Z() { return Depth; }
    Integer X() const { return Width; }
    Integer Y() const { return Height; }
    Integer Z() const { return Depth; }
    Integer& Data(int i);
    Integer Data(int i) const;

    TPoint3D ToPoint3D() const;
    TVector3D ToVector3D() const; // W = 0

    friend constexpr bool operator==(const TSize3D& a, const TSize3D& b) = default;
};

// Type information for tagged values (framework/core/rtti.h).
const fmx::TTypeInfo* FmxTypeInfo(const TSize3D*);

// Matrix decomposition and conversions.
TMatrix Matrix3DToMatrix(const TMatrix3D& m);
TMatrix3D MatrixToMatrix3D(const TMatrix& m);
TPoint3D GetMatrixTranslation(const TMatrix3D& m);
TPoint3D GetMatrixScale(const TMatrix3D& m);
TQuaternion3D GetMatrixRotation(const TMatrix3D& m);
TQuaternion3D MatrixToQuaternion(const TMatrix& m);
TMatrix QuaternionToMatrix(const TQuaternion3D& q);

// Euler angles in degrees; order is one of the EulerOrder ordinals. An order outside 0..5
// raises fmx::Exception "unknown or spheric rotation is not supported". The two directions
// are independent formulas, not inverses of each other.
TMatrix EulerToMatrix(const TPoint3D& angles, Integer order);
TPoint3D MatrixToEuler(const TMatrix& m, Integer order);
TQuaternion3D EulerToQuaternion(const TPoint3D& angles, Integer order);
TPoint3D QuaternionToEuler(const TQuaternion3D& q, Integer order);

// The rotation angles of scene objects (controls, mesh instances), in degrees. (X, Y, Z) turn
// about the X axis first, then about Y, then about Z, all fixed axes: with row vectors the
// rotation is Rx(X) * Ry(Y) * Rz(Z), which is what a control's RotationAngle composes
// (TQuaternion3D::Create(x axis, X) * ... * Create(z axis, Z)). QuaternionToRotationAngles and
// MatrixToRotationAngles are the exact inverse of that composition: X and Z in [-180, 180],
// Y in [-90, 90], and at Y = +-90, where only X - Z (or X + Z) is fixed, Z is 0. The Euler
// orders above (EulerToMatrix, MatrixToEuler) are the readers' and the interpolator
// unification's formulas; the scene objects never use them for their angles.
TQuaternion3D RotationAnglesToQuaternion(const TPoint3D& AAngles);
TPoint3D QuaternionToRotationAngles(const TQuaternion3D& AQuaternion);
// AMatrix is a rotation (no scale).
TPoint3D MatrixToRotationAngles(const TMatrix& AMatrix);

// Side and up vectors around a direction; hint gives the up sense.
void MakeOrthonormalBasis(const TPoint3D& direction, const TPoint3D& hint, TPoint3D& side, TPoint3D& up);
void ExtractCameraVectors(const TMatrix3D& view, TPoint3D& eye, TPoint3D& direction, TPoint3D& up, TPoint3D& right);
// The negated third column, not normalised.
TPoint3D GetViewDirection(const TMatrix3D& view);

} // namespace vantrel
