#pragma once
// Value records for hit tests and bounds: rays, axis-aligned and oriented boxes, segments,
// planes and triangles, with separating-axis tests between them.
//
// Planes follow two conventions, each kept by a fixed set of operations: Create(normal, point),
// Create(p1, p2, p3) and SignedDistance use n.p + Distance = 0; Contains, ClosestPoint,
// IntersectsWith, both Raycast forms and TTriangle::ToPlane use n.p = Distance.
// Ray casts answer -1 for a miss; triangles and planes are hit only from the side opposite
// their normal.

#include "framework/math/math3d.h"
#include "lib/utils/matrices.h"

#include <array>
#include <memory>
#include <vector>

namespace fmx {
class TMeshData;
}

namespace vantrel {

using fmx::Single;
using fmx::TBoundingBox;
using fmx::TMatrix3D;
using fmx::TPoint3D;
using fmx::TVector3D;

struct TRaycastData {
    TPoint3D Start;
    TPoint3D Dir;    // callers pass it normalised
    Single T = 0;    // ray parameter of the end point
    Single Toi = 0;  // parameter of an impact, set by the caller
    TPoint3D Normal; // reported back by box hits

    constexpr TRaycastData() = default;
    constexpr TRaycastData(const TPoint3D& start, const TPoint3D& dir, Single t) : Start(start), Dir(dir), T(t) { }
    // Start, Dir and T; Toi and Normal stay.
    void Set(const TPoint3D& startPoint, const TPoint3D& direction, Single endPointTime);
    TPoint3D GetImpactPoint() const { return Start + Dir * Toi; }
};

struct TRaycastResult {
    Single T = 0;
    TPoint3D Normal;
    bool Hit = false;
    TPoint3D Point;
};

using PRaycastResult = TRaycastResult*;

struct TInterval {
    Single Min = 0;
    Single Max = 0;
};

struct TEdge {
    TPoint3D Start;
    TPoint3D Stop;
};

using TCornerArray = std::array<TPoint3D, 8>;

struct TAABB {
    TPoint3D Min;
    TPoint3D Max;

    constexpr TAABB() = default;
    // A box of that size centred on the origin.
    static TAABB Create(Single x, Single y, Single z);
    static TAABB CreateFromOrigin(const TPoint3D& origin, const TPoint3D& size, const TPoint3D& offset);
    // Not reordered.
    static TAABB FromMinMax(const TPoint3D& aMin, const TPoint3D& aMax);
    static TAABB FromBoundingBox(const TBoundingBox& box);

    TAABB Combine(const TAABB& b) const;
    TPoint3D GetSize() const;
    TPoint3D GetExtent() const;
    TPoint3D GetPosition() const; // the centre
    // Corner i has Max.X when bit 0 of i is set, Max.Y for bit 1, Max.Z for bit 2.
    void GetCorners(TCornerArray& points) const;
    // Six planes as (normal, distance) in the n.p + d = 0 convention.
    void GetPlanes(std::array<TVector3D, 6>& planes) const;
    // Moves the box; the rotation does not turn an axis-aligned box.
    void Transform(const TPoint3D& pos, const TMat3& rot);
    // Transforms the two corner points only, without reordering them.
    void Transform(const TMatrix3D& m);
    TAABB Inflate(Single factor) const;
    void GetClosestPointAndDistance(const TPoint3D& pos, TPoint3D& pt, Single& distance) const;
    void GetFarestPointAndDistance(const TPoint3D& pos, TPoint3D& pt, Single& distance) const;
    bool Contains(const TPoint3D& p) const;
    bool Contains(const TAABB& other) const;
    Single SurfaceArea() const;
    // Slab test: the entry parameter, the exit parameter when the ray starts inside, -1 on a miss.
    Single Raycast(const TRaycastData& ray) const;
    bool Raycast(const TRaycastData& ray, TRaycastResult& res) const;
    TPoint3D GetVertexP(const TPoint3D& normal) const;
    TPoint3D GetVertexN(const TPoint3D& normal) const;
};

struct TOBB {
    TPoint3D Position; // centre
    TPoint3D Size;     // half extents along the three axes
    TMat3 Orientation; // the axes as rows ex, ey, ez

    constexpr TOBB() = default;
    // An unrotated box of that full size at the origin.
    static TOBB Create(Single width, Single height, Single depth);
    // An unrotated box with those half extents.
    static TOBB Create(const TPoint3D& size, const TPoint3D& position);
    static TOBB Create(const TPoint3D& size, const TPoint3D& position, const TMat3& orientation);

    TPoint3D GetAxis(int index) const;
    bool Contains(const TPoint3D& p) const;
    void GetCorners(TCornerArray& vertices) const;
    std::array<TEdge, 12> GetEdges() const;
    TAABB GetAABB() const;
    // The eight corners (GetCorners order) as the vertices of a new mesh, indexed 0..7.
    std::unique_ptr<fmx::TMeshData> ToMeshData() const;
    TPoint3D ClosestPoint(const TPoint3D& p) const;
    Single Raycast(const TRaycastData& ray) const;
    // The result record, when given, is cleared first; its Normal points to the centre.
    Single Raycast(const TRaycastData& ray, PRaycastResult result) const;
};

struct TTriangle;

struct TLine {
    TPoint3D Start;
    TPoint3D Stop;

    constexpr TLine() = default;
    constexpr TLine(const TPoint3D& a, const TPoint3D& b) : Start(a), Stop(b) { }
    static TLine Create(int /*dummy*/) { return {}; }
    static TLine Create(const TPoint3D& a, const TPoint3D& b) { return {a, b}; }
    static TLine Create(const TEdge& edge) { return {edge.Start, edge.Stop}; }

    Single Length() const;
    Single LengthSq() const;
    // Normalised Stop - Start, or Start - Stop when inverse.
    TPoint3D GetDirection(bool inverse) const;
    TPoint3D ClosestPoint(const TPoint3D& p) const;
    bool Contains(const TPoint3D& p) const;
    bool SphereLinetest(const TPoint3D& pos, Single radius) const;
    bool AABBLinetest(const TAABB& box) const;
    bool OBBLinetest(const TOBB& box) const;
    bool OBBLinetest(const TOBB& box, PRaycastResult result) const;
    bool TriangleLinetest(const TTriangle& triangle) const;
};

struct TPlane {
    TPoint3D Normal;
    Single Distance = 0;

    constexpr TPlane() = default;
    static TPlane CreateEmpty(int /*dummy*/) { return {}; }
    static TPlane Create(const TPoint3D& normal, Single distance);
    static TPlane Create(const TPoint3D& normal, const TPoint3D& point);
    static TPlane Create(const TPoint3D& p1, const TPoint3D& p2, const TPoint3D& p3);
    static TPlane Create(const TVector3D& v);

    bool Contains(const TPoint3D& p) const;
    TPoint3D ClosestPoint(const TPoint3D& p) const;
    bool IntersectsWith(const TOBB& box) const;
    bool IntersectsWith(const TAABB& box) const;
    // True for planes that cross; parallel (and coincident) planes give false.
    bool IntersectsWith(const TPlane& plane) const;
    Single SignedDistance(const TPoint3D& p) const;
    Single Raycast(const TRaycastData& ray) const;
    bool Raycast(const TRaycastData& ray, PRaycastResult result) const;
    TVector3D ToVector3D() const { return {Normal, Distance}; }
};

struct TTriangle {
    TPoint3D A;
    TPoint3D B;
    TPoint3D C;

    constexpr TTriangle() = default;
    constexpr TTriangle(const TPoint3D& a, const TPoint3D& b, const TPoint3D& c) : A(a), B(b), C(c) { }
    static TTriangle Create(int /*dummy*/) { return {}; }
    static TTriangle Create(const TPoint3D& a, const TPoint3D& b, const TPoint3D& c) { return {a, b, c}; }

    // The vertices by index 0..2 and the nine coordinates by index 0..8.
    TPoint3D& Points(int i) { return i == 0 ? A : (i == 1 ? B : C); }
    const TPoint3D& Points(int i) const { return i == 0 ? A : (i == 1 ? B : C); }
    Single Values(int i) const { return Points(i / 3)[i % 3]; }

    // Inside or on an edge, tested in the triangle's plane.
    bool Contains(const TPoint3D& p) const;
    TPlane ToPlane() const;
    TAABB ToAABB() const;
    // 0 (A, B), 1 (B, C), 2 (C, A); any other index a zero segment.
    TLine GetLine(int index, bool inverse = false) const;
    TPoint3D ClosestPoint(const TPoint3D& p) const;
    // Region-based closest point (Eberly).
    TPoint3D ClosestPoint2(const TPoint3D& p) const;
    void Transform(const TPoint3D& pos, const TMat3& rot);
    void Transform(const TMatrix3D& m);
    bool IntersectsWith(const TAABB& box) const;
    bool IntersectsWith(const TOBB& box) const;
    bool IntersectsWith(const TTriangle& other) const;
    bool IntersectsWithRobust(const TTriangle& other) const;
    static TPoint3D SatCrossEdge(const TPoint3D& a, const TPoint3D& b, const TPoint3D& c, const TPoint3D& d);
    // Weights of A, B and C.
    TPoint3D Barycentric(const TPoint3D& p) const;
    TPoint3D Center() const;
    Single Raycast(const TRaycastData& ray) const;
    // The result record, when given, is cleared first and filled only on a hit.
    bool Raycast(const TRaycastData& ray, PRaycastResult result) const;
    // Edge crossings between this triangle and the box or the other triangle.
    bool Raycast(const TOBB& box, std::vector<TRaycastResult>& results) const;
    bool Raycast(const TTriangle& other, std::vector<TRaycastResult>& results) const;
};

static_assert(sizeof(TTriangle) == 9 * sizeof(Single));

using PTriangle = TTriangle*;

// |a - b| <= 1e-8 * max(1, |a|, |b|).
bool NearlyEqual(Single a, Single b);
// Touching boxes overlap.
bool AABBOverlaps(const TAABB& a, const TAABB& b);
TPoint3D ProjectOnto(const TPoint3D& v, const TPoint3D& onto);
TInterval TriangleInterval(const TTriangle& t, const TPoint3D& axis);
TInterval AABBInterval(const TAABB& box, const TPoint3D& axis);
TInterval OBBInterval(const TOBB& box, const TPoint3D& axis);
bool OverlapsOnAxis(const TAABB& box, const TTriangle& t, const TPoint3D& axis);
bool OverlapsOnAxis(const TOBB& box, const TTriangle& t, const TPoint3D& axis);
bool OverlapsOnAxis(const TTriangle& t1, const TTriangle& t2, const TPoint3D& axis);
// The box around the eight transformed corners; an empty box stays empty.
TBoundingBox TransformBoundingBox(const TBoundingBox& box, const TMatrix3D& m);

} // namespace vantrel
