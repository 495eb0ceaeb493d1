/*
 * Works out lengths, directions and component-wise results for three-component vectors, building
 * on the inline helpers of the header.
 */
#include "lib/utils/vectors.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

Single Vec3Length(const TPoint3D& a) { return std::sqrt(Vec3LengthSq(a)); }

TPoint3D Vec3Normalize(const TPoint3D& a) { return a.Normalize(); }

// Equal points give the zero vector.
TPoint3D Vec3Direction(const TPoint3D& a, const TPoint3D& b) { return (b - a).Normalize(); }

TPoint3D Vec3Abs(const TPoint3D& a) { return {std::fabs(a.X), std::fabs(a.Y), std::fabs(a.Z)}; }

TPoint3D Vec3Min(const TPoint3D& a, const TPoint3D& b)
{
    // Each component is chosen alone: (1, 5, 0) and (2, 3, 0) give (1, 3, 0).
    return {std::min(a.X, b.X), std::min(a.Y, b.Y), std::min(a.Z, b.Z)};
}

TPoint3D Vec3Max(const TPoint3D& a, const TPoint3D& b)
{
    return {std::max(a.X, b.X), std::max(a.Y, b.Y), std::max(a.Z, b.Z)};
}

} // namespace vantrel
