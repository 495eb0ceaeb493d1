#pragma once
// Three-component vector helpers for the geometry records.

#include "framework/math/math3d.h"

namespace vantrel {

using fmx::Single;
using fmx::TPoint3D;

inline TPoint3D Vec3Copy(const TPoint3D& a) { return a; }
inline Single Vec3Dot(const TPoint3D& a, const TPoint3D& b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }
inline TPoint3D Vec3Cross(const TPoint3D& a, const TPoint3D& b) { return a.CrossProduct(b); }
inline Single Vec3LengthSq(const TPoint3D& a) { return Vec3Dot(a, a); }
Single Vec3Length(const TPoint3D& a);
// A zero vector stays zero.
TPoint3D Vec3Normalize(const TPoint3D& a);
// Normalised b - a.
TPoint3D Vec3Direction(const TPoint3D& a, const TPoint3D& b);
TPoint3D Vec3Abs(const TPoint3D& a);
TPoint3D Vec3Min(const TPoint3D& a, const TPoint3D& b);
TPoint3D Vec3Max(const TPoint3D& a, const TPoint3D& b);

} // namespace vantrel
