/*
 * Answers geometric queries on rays, segments, planes, triangles and two kinds of box:
 * containment, closest points, overlap and ray hits. Overlap tests for triangles project both
 * shapes onto candidate axes and compare the intervals, so one axis with a gap settles a miss. Ray
 * tests compute a parameter along the direction; segment tests reuse them with a normalised
 * direction, which turns the parameter into a distance that can be checked against the segment's
 * length. A triangle hit goes through its plane first and then through barycentric weights. No
 * state is kept between calls, so results depend on the arguments and the shape alone.
 */
#include "lib/utils/geometry.h"

#include "framework/scene3d/mesh_data.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

namespace {

TPoint3D Min3(const TPoint3D& a, const TPoint3D& b)
{
    return {std::min(a.X, b.X), std::min(a.Y, b.Y), std::min(a.Z, b.Z)};
}
TPoint3D Max3(const TPoint3D& a, const TPoint3D& b)
{
    return {std::max(a.X, b.X), std::max(a.Y, b.Y), std::max(a.Z, b.Z)};
}

// Closed intervals: [0, 1] and [1, 2] overlap, so shapes that merely touch count as intersecting
// in every test built on this.
bool Overlap(const TInterval& a, const TInterval& b) { return a.Max >= b.Min && b.Max >= a.Min; }

// Needs at least one point, since points[0] seeds both ends. The axis need not be unit length: a
// longer axis scales both shapes' intervals alike, so they stay comparable as long as both use the
// same axis.
TInterval PointsInterval(const TPoint3D* points, int count, const TPoint3D& axis)
{
    TInterval r{axis.DotProduct(points[0]), axis.DotProduct(points[0])};
    for (int i = 1; i < count; ++i) {
        const Single v = axis.DotProduct(points[i]);
        r.Min = std::min(r.Min, v);
        r.Max = std::max(r.Max, v);
    }
    return r;
}

// Within [0, 1]; NaN fails, so a degenerate triangle is never hit.
bool InUnit(Single v) { return v >= 0 && v <= 1; }

// The result form of a shape's distance-only ray cast; the normal is asked for only on a hit.
template <class TShape, class TNormal>
bool RaycastResult(const TShape& shape, const TRaycastData& ray, PRaycastResult result, TNormal normal)
{
    // Cleared before the cast, so a miss leaves a default record and not the values of an earlier
    // hit.
    if (result) *result = {};
    // Picks the shape's one-argument overload, which only computes the parameter; the two-argument
    // overloads call this template, so the split also prevents recursion.
    const Single t = shape.Raycast(ray);
    if (t < 0) return false;
    if (result) {
        result->T = t;
        result->Hit = true;
        result->Point = ray.Start + ray.Dir * t;
        result->Normal = normal();
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------- shared tests

bool NearlyEqual(Single a, Single b)
{
    // The tolerance is absolute, 1e-8, while both values are within 1 of zero, and grows with the
    // larger magnitude beyond that. Most callers here compare against 0, where the absolute part
    // decides.
    return std::fabs(a - b) <= 1e-8f * std::max({1.0f, std::fabs(a), std::fabs(b)});
}

bool AABBOverlaps(const TAABB& a, const TAABB& b)
{
    // A gap on a single axis is enough to separate the boxes. The strict comparisons let boxes
    // that share a face pass.
    if (b.Min.X > a.Max.X || a.Min.X > b.Max.X) return false;
    if (b.Min.Y > a.Max.Y || a.Min.Y > b.Max.Y) return false;
    if (b.Min.Z > a.Max.Z || a.Min.Z > b.Max.Z) return false;
    return true;
}

TPoint3D ProjectOnto(const TPoint3D& v, const TPoint3D& onto)
{
    // The component of v along onto, whose length cancels out: v = (3, 4, 0) and onto = (2, 0, 0)
    // give a factor of 6 / 4 = 1.5 and the result (3, 0, 0). A zero onto would divide by zero.
    return onto * (v.DotProduct(onto) / onto.DotProduct(onto));
}

TInterval TriangleInterval(const TTriangle& t, const TPoint3D& axis)
{
    const TPoint3D pts[3] = {t.A, t.B, t.C};
    return PointsInterval(pts, 3, axis);
}

TInterval AABBInterval(const TAABB& box, const TPoint3D& axis)
{
    TCornerArray c;
    box.GetCorners(c);
    return PointsInterval(c.data(), 8, axis);
}

TInterval OBBInterval(const TOBB& box, const TPoint3D& axis)
{
    TCornerArray c;
    box.GetCorners(c);
    return PointsInterval(c.data(), 8, axis);
}

bool OverlapsOnAxis(const TAABB& box, const TTriangle& t, const TPoint3D& axis)
{
    return Overlap(AABBInterval(box, axis), TriangleInterval(t, axis));
}

bool OverlapsOnAxis(const TOBB& box, const TTriangle& t, const TPoint3D& axis)
{
    return Overlap(OBBInterval(box, axis), TriangleInterval(t, axis));
}

bool OverlapsOnAxis(const TTriangle& t1, const TTriangle& t2, const TPoint3D& axis)
{
    return Overlap(TriangleInterval(t1, axis), TriangleInterval(t2, axis));
}

// Hands over to the box's own Transform.
TBoundingBox TransformBoundingBox(const TBoundingBox& box, const TMatrix3D& m) { return box.Transform(m); }

// ---------------------------------------------------------------- TRaycastData

void TRaycastData::Set(const TPoint3D& startPoint, const TPoint3D& direction, Single endPointTime)
{
    Start = startPoint;
    Dir = direction;
    T = endPointTime;
}

// ---------------------------------------------------------------- TAABB

TAABB TAABB::Create(Single x, Single y, Single z)
{
    const TPoint3D half = TPoint3D(x, y, z) / 2;
    return FromMinMax(-half, half);
}

TAABB TAABB::CreateFromOrigin(const TPoint3D& origin, const TPoint3D& size, const TPoint3D& offset)
{
    // Here origin is the low corner, not the centre: origin 1, size 2 and offset 3 on an axis give
    // the range 4 to 6.
    return FromMinMax(origin + offset, origin + size + offset);
}

TAABB TAABB::FromMinMax(const TPoint3D& aMin, const TPoint3D& aMax)
{
    TAABB r;
    r.Min = aMin;
    r.Max = aMax;
    return r;
}

TAABB TAABB::FromBoundingBox(const TBoundingBox& box)
{
    // Top becomes Min.Y and Bottom becomes Max.Y, so the source box must have Y growing from Top
    // to Bottom for the result to be ordered.
    return FromMinMax({box.Left(), box.Top(), box.Near()}, {box.Right(), box.Bottom(), box.Far()});
}

TAABB TAABB::Combine(const TAABB& b) const { return FromMinMax(Min3(Min, b.Min), Max3(Max, b.Max)); }

TPoint3D TAABB::GetSize() const
{
    const TPoint3D d = Max - Min;
    // Absolute values keep the size non-negative even when Min and Max are swapped on an axis,
    // which FromMinMax and the matrix Transform allow.
    return {std::fabs(d.X), std::fabs(d.Y), std::fabs(d.Z)};
}

TPoint3D TAABB::GetExtent() const { return GetSize() / 2; }

// Gives the centre only while Min is the lower corner on each axis, because the half size added to
// it is never negative.
TPoint3D TAABB::GetPosition() const { return Min + GetExtent(); }

void TAABB::GetCorners(TCornerArray& points) const
{
    for (int i = 0; i < 8; ++i) points[i] = {(i & 1) ? Max.X : Min.X, (i & 2) ? Max.Y : Min.Y, (i & 4) ? Max.Z : Min.Z};
}

void TAABB::GetPlanes(std::array<TVector3D, 6>& planes) const
{
    // Three corner indices for each face, in GetCorners order: low Z, high Z, low Y, high Y, high
    // X, low X. Both faces of a pair are wound alike, so their normals point the same way; code
    // that reads the planes must not assume that they all face outward.
    static constexpr int kFaces[6][3] = {{3, 1, 0}, {7, 5, 4}, {1, 0, 4}, {3, 2, 6}, {3, 1, 5}, {2, 0, 4}};
    TCornerArray c;
    GetCorners(c);
    for (int i = 0; i < 6; ++i)
        planes[i] = TPlane::Create(c[kFaces[i][0]], c[kFaces[i][1]], c[kFaces[i][2]]).ToVector3D();
}

void TAABB::Transform(const TPoint3D& pos, const TMat3& /*rot*/)
{
    Min += pos;
    Max += pos;
}

void TAABB::Transform(const TMatrix3D& m)
{
    Min = Min * m;
    Max = Max * m;
}

// The factor is a distance added on each side, not a scale: a box 2 wide inflated by 0.5 becomes 3
// wide. A negative value shrinks the box, and one larger than half the size swaps Min and Max.
TAABB TAABB::Inflate(Single factor) const
{
    const TPoint3D f(factor, factor, factor);
    return FromMinMax(Min - f, Max + f);
}

// Chooses among nine candidates, the centre and the eight corners; points on faces and edges are
// not considered. For a box from -1 to 1 and pos (3, 0, 0) the centre is 3 away and the corners at
// X = 1 about 2.45, so pt becomes (1, -1, -1), the first of these corners. The strict comparison
// keeps the earlier candidate on a tie.
void TAABB::GetClosestPointAndDistance(const TPoint3D& pos, TPoint3D& pt, Single& distance) const
{
    pt = GetPosition();
    distance = pt.Distance(pos);
    TCornerArray c;
    GetCorners(c);
    for (const TPoint3D& p : c) {
        const Single d = p.Distance(pos);
        if (d < distance) {
            distance = d;
            pt = p;
        }
    }
}

void TAABB::GetFarestPointAndDistance(const TPoint3D& pos, TPoint3D& pt, Single& distance) const
{
    // The centre is just the seed: the farthest point of a box is a corner, and the loop replaces
    // the seed as soon as a corner is farther away.
    pt = GetPosition();
    distance = pt.Distance(pos);
    TCornerArray c;
    GetCorners(c);
    for (const TPoint3D& p : c) {
        const Single d = p.Distance(pos);
        if (d > distance) {
            distance = d;
            pt = p;
        }
    }
}

bool TAABB::Contains(const TPoint3D& p) const
{
    return p.X >= Min.X && p.X <= Max.X && p.Y >= Min.Y && p.Y <= Max.Y && p.Z >= Min.Z && p.Z <= Max.Z;
}

bool TAABB::Contains(const TAABB& other) const
{
    // Inclusive on each side, so a box contains itself.
    return other.Min.X >= Min.X && other.Min.Y >= Min.Y && other.Min.Z >= Min.Z && Max.X >= other.Max.X &&
        Max.Y >= other.Max.Y && Max.Z >= other.Max.Z;
}

Single TAABB::SurfaceArea() const
{
    const TPoint3D d = Max - Min;
    return 2 * (d.X * d.Y + d.X * d.Z + d.Y * d.Z);
}

// Intersects the parameter ranges in which the ray is between each pair of faces. For a box from
// -1 to 1, a start at (-5, 0, 0) and direction (1, 0, 0), the X slab gives 4 to 6 and the other
// two about -1e7 to 1e7, so the answer is 4. A start at the centre gives -1 to 1, and the exit, 1,
// is returned.
Single TAABB::Raycast(const TRaycastData& ray) const
{
    Single tmin = -fmx::MaxSingle, tmax = fmx::MaxSingle;
    for (int i = 0; i < 3; ++i) {
        Single d = ray.Dir[i];
        // Nudge an axis-parallel direction instead of dividing by zero.
        if (std::fabs(d) < 1e-7f) d += 1e-7f;
        const Single t1 = (Min[i] - ray.Start[i]) / d;
        const Single t2 = (Max[i] - ray.Start[i]) / d;
        // min and max order each slab's pair, since a negative direction meets the Max face first.
        // The entry is then the latest of the slab entries and the exit the earliest of the exits.
        tmin = std::max(tmin, std::min(t1, t2));
        tmax = std::min(tmax, std::max(t1, t2));
    }
    // The whole box lies behind the start.
    if (tmax < 0) return -1;
    if (tmin > tmax) return -1;
    if (tmin < 0) return tmax;
    return tmin;
}

bool TAABB::Raycast(const TRaycastData& ray, TRaycastResult& res) const
{
    const Single t = Raycast(ray);
    // Stored before the hit check, so after a miss T is -1 here, not the 0 of a cleared record.
    res.T = t;
    if (t < 0) {
        res.Normal = {};
        res.Hit = false;
        res.Point = {};
        return false;
    }
    res.Normal = ray.Normal;
    res.Hit = true;
    res.Point = ray.Start + ray.Dir * t;
    return true;
}

// The corner farthest along the normal: (1, -1, 0) picks Max.X, Min.Y and, because zero counts as
// positive, Max.Z. GetVertexN picks the opposite corner for the same normal.
TPoint3D TAABB::GetVertexP(const TPoint3D& normal) const
{
    return {normal.X >= 0 ? Max.X : Min.X, normal.Y >= 0 ? Max.Y : Min.Y, normal.Z >= 0 ? Max.Z : Min.Z};
}

TPoint3D TAABB::GetVertexN(const TPoint3D& normal) const
{
    return {normal.X >= 0 ? Min.X : Max.X, normal.Y >= 0 ? Min.Y : Max.Y, normal.Z >= 0 ? Min.Z : Max.Z};
}

// ---------------------------------------------------------------- TOBB

TOBB TOBB::Create(Single width, Single height, Single depth)
{
    return Create(TPoint3D(width, height, depth) / 2, {}, TMat3::Create(1, 0, 0, 0, 1, 0, 0, 0, 1));
}

TOBB TOBB::Create(const TPoint3D& size, const TPoint3D& position)
{
    return Create(size, position, TMat3::Create(1, 0, 0, 0, 1, 0, 0, 0, 1));
}

TOBB TOBB::Create(const TPoint3D& size, const TPoint3D& position, const TMat3& orientation)
{
    TOBB r;
    r.Position = position;
    r.Size = size;
    r.Orientation = orientation;
    return r;
}

TPoint3D TOBB::GetAxis(int index) const { return Orientation[index]; }

// Measures the offset from the centre along each box axis and compares it with the half extent.
// The axes must be unit length, or the projections would not be in the same units as Size.
bool TOBB::Contains(const TPoint3D& p) const
{
    const TPoint3D dir = p - Position;
    for (int i = 0; i < 3; ++i) {
        const Single d = dir.DotProduct(Orientation[i]);
        if (d > Size[i] || d < -Size[i]) return false;
    }
    return true;
}

void TOBB::GetCorners(TCornerArray& v) const
{
    const TPoint3D& c = Position;
    // Size already holds half extents, so the centre plus or minus these three vectors reaches the
    // corners without a further division. The corner order differs from the one in TAABB, and the
    // edge table in GetEdges depends on it.
    const TPoint3D u0 = Orientation.ex * Size.X, u1 = Orientation.ey * Size.Y, u2 = Orientation.ez * Size.Z;
    v[0] = c + u0 + u1 + u2;
    v[1] = c - u0 + u1 + u2;
    v[2] = c + u0 - u1 + u2;
    v[3] = c + u0 + u1 - u2;
    v[4] = c - u0 - u1 - u2;
    v[5] = c + u0 - u1 - u2;
    v[6] = c - u0 + u1 - u2;
    v[7] = c - u0 - u1 + u2;
}

std::array<TEdge, 12> TOBB::GetEdges() const
{
    // Each pair of corners differs in the sign of one axis only. The first four edges bound the
    // face on the negative ez side, the next four the positive one, and the last four join the
    // two. Reordering GetCorners would turn some of these into diagonals.
    static constexpr int kEdges[12][2] = {
        {4, 5}, {5, 3}, {3, 6}, {6, 4}, {7, 2}, {2, 0}, {0, 1}, {1, 7}, {2, 5}, {7, 4}, {0, 3}, {1, 6}};
    TCornerArray c;
    GetCorners(c);
    std::array<TEdge, 12> r;
    for (int i = 0; i < 12; ++i) r[i] = {c[kEdges[i][0]], c[kEdges[i][1]]};
    return r;
}

std::unique_ptr<fmx::TMeshData> TOBB::ToMeshData() const
{
    TCornerArray corners;
    GetCorners(corners);
    auto vertices = std::make_unique<fmx::TVertexBuffer>(fmx::TVertexFormats{fmx::TVertexFormat::Vertex}, 8);
    auto indices = std::make_unique<fmx::TIndexBuffer>(8);
    for (int32_t i = 0; i < 8; ++i) {
        vertices->SetVertex(i, corners[static_cast<size_t>(i)]);
        indices->SetIndex(i, static_cast<uint32_t>(i));
    }
    auto mesh = std::make_unique<fmx::TMeshData>();
    // Both buffers are moved away here and must not be used afterwards; the caller owns the
    // returned mesh.
    mesh->AssignFromBuffers(std::move(vertices), std::move(indices));
    return mesh;
}

TAABB TOBB::GetAABB() const
{
    TCornerArray c;
    GetCorners(c);
    // Starts inverted, with Min at the largest value and Max at the smallest, so that the first
    // corner replaces both.
    TAABB r = TAABB::FromMinMax(
        {fmx::MaxSingle, fmx::MaxSingle, fmx::MaxSingle}, {-fmx::MaxSingle, -fmx::MaxSingle, -fmx::MaxSingle});
    for (const TPoint3D& p : c) {
        r.Min = Min3(r.Min, p);
        r.Max = Max3(r.Max, p);
    }
    return r;
}

TPoint3D TOBB::ClosestPoint(const TPoint3D& p) const
{
    const TPoint3D dir = p - Position;
    TPoint3D r = Position;
    for (int i = 0; i < 3; ++i) {
        // Clamping each local coordinate to the half extents yields the nearest point of the box;
        // a point inside is not clamped and comes back as itself, up to rounding. This relies on
        // unit, mutually perpendicular axes and on a Size that is not negative.
        const Single d = std::clamp(dir.DotProduct(Orientation[i]), -Size[i], Size[i]);
        r += Orientation[i] * d;
    }
    return r;
}

Single TOBB::Raycast(const TRaycastData& ray) const { return Raycast(ray, nullptr); }

Single TOBB::Raycast(const TRaycastData& ray, PRaycastResult result) const
{
    if (result) *result = {};
    // Everything below is relative to the ray start: e is the distance to the centre along an axis
    // and f the speed along it, so the faces are met at (e + Size) / f and (e - Size) / f.
    const TPoint3D p = Position - ray.Start;
    Single t[6];
    for (int i = 0; i < 3; ++i) {
        const TPoint3D& axis = Orientation[i];
        Single f = axis.DotProduct(ray.Dir);
        const Single e = axis.DotProduct(p);
        if (NearlyEqual(f, 0)) {
            // Parallel to this slab: a miss unless the start lies between its faces.
            if (-e - Size[i] > 0 || -e + Size[i] < 0) return -1;
            // Avoids a division by zero. As the start is between the faces, one parameter is zero
            // or above and the other zero or below; with e = 0 and a half extent of 1 they are 1e5
            // and -1e5, which leaves the decision to the other slabs.
            f = 1e-5f;
        }
        t[2 * i] = (e + Size[i]) / f;
        t[2 * i + 1] = (e - Size[i]) / f;
    }
    const Single tmin = std::max({std::min(t[0], t[1]), std::min(t[2], t[3]), std::min(t[4], t[5])});
    const Single tmax = std::min({std::max(t[0], t[1]), std::max(t[2], t[3]), std::max(t[4], t[5])});
    if (tmax < 0 || tmin > tmax) return -1;
    // A negative entry means that the ray starts inside, so the exit is the hit.
    const Single hit = tmin < 0 ? tmax : tmin;
    if (result) {
        result->T = hit;
        result->Hit = true;
        result->Point = ray.Start + ray.Dir * hit;
        result->Normal = (Position - result->Point).Normalize();
    }
    return hit;
}

// ---------------------------------------------------------------- TLine

Single TLine::Length() const { return (Start - Stop).Length(); }
Single TLine::LengthSq() const { return (Start - Stop).LengthSquared(); }

TPoint3D TLine::GetDirection(bool inverse) const
{
    return inverse ? (Start - Stop).Normalize() : (Stop - Start).Normalize();
}

TPoint3D TLine::ClosestPoint(const TPoint3D& p) const
{
    const TPoint3D d = Stop - Start;
    const Single dd = d.DotProduct(d);
    // A zero segment is its start point rather than 0/0.
    if (dd == 0) return Start;
    // Clamping keeps the point on the segment: from (0, 0, 0) to (4, 0, 0) with p = (6, 3, 0) the
    // raw value is 24 / 16 = 1.5, which becomes 1 and gives Stop.
    const Single t = std::clamp((p - Start).DotProduct(d) / dd, 0.0f, 1.0f);
    return Start + d * t;
}

// The limit applies to a squared distance, so the point may be up to 1e-4 away from the segment.
bool TLine::Contains(const TPoint3D& p) const { return (ClosestPoint(p) - p).LengthSquared() < 1e-8f; }

bool TLine::SphereLinetest(const TPoint3D& pos, Single radius) const
{
    return radius * radius >= (pos - ClosestPoint(pos)).LengthSquared();
}

// Looks for a face crossed between Start and Stop. The direction is normalised, so t is a
// distance, and comparing squares saves the square root: a segment of length 5 with a hit at 3
// passes as 25 >= 9.
bool TLine::AABBLinetest(const TAABB& box) const
{
    const Single t = box.Raycast(TRaycastData(Start, GetDirection(false), 0));
    return t >= 0 && LengthSq() >= t * t;
}

bool TLine::OBBLinetest(const TOBB& box) const { return OBBLinetest(box, nullptr); }

bool TLine::OBBLinetest(const TOBB& box, PRaycastResult result) const
{
    // The record describes the ray, which has no end, and is filled before the length check. Go by
    // the return value, not by Hit, to learn whether the segment itself reaches the box.
    const Single t = box.Raycast(TRaycastData(Start, GetDirection(false), 0), result);
    return t >= 0 && LengthSq() >= t * t;
}

// Direction matters: a triangle is hit only against its normal, so swapping Start and Stop can
// change the answer.
bool TLine::TriangleLinetest(const TTriangle& triangle) const
{
    const Single t = triangle.Raycast(TRaycastData(Start, GetDirection(false), 0));
    return t >= 0 && LengthSq() >= t * t;
}

// ---------------------------------------------------------------- TPlane

TPlane TPlane::Create(const TPoint3D& normal, Single distance)
{
    TPlane r;
    r.Normal = normal;
    r.Distance = distance;
    return r;
}

TPlane TPlane::Create(const TPoint3D& normal, const TPoint3D& point)
{
    const TPoint3D n = normal.Normalize();
    return Create(n, -point.DotProduct(n));
}

TPlane TPlane::Create(const TPoint3D& p1, const TPoint3D& p2, const TPoint3D& p3)
{
    const TPoint3D n = (p2 - p1).CrossProduct(p3 - p1).Normalize();
    return Create(n, -p1.DotProduct(n));
}

TPlane TPlane::Create(const TVector3D& v) { return Create(TPoint3D(v.X, v.Y, v.Z), v.W); }

bool TPlane::Contains(const TPoint3D& p) const { return p.DotProduct(Normal) - Distance < 1e-8f; }

// Moves p along the normal by its distance from the plane, which needs a unit normal. With Normal
// (0, 0, 1) and Distance 2, the point (1, 1, 5) is moved by 3 to (1, 1, 2).
TPoint3D TPlane::ClosestPoint(const TPoint3D& p) const { return p - Normal * (Normal.DotProduct(p) - Distance); }

bool TPlane::IntersectsWith(const TOBB& box) const
{
    Single r = 0;
    // r is the box's reach along the normal, the sum of its half extents weighted by how far each
    // axis leans that way. The plane cuts the box when the centre is no farther away than r: a
    // unit cube of half extent 1 at X = 2 just touches the plane X = 3.
    for (int i = 0; i < 3; ++i) r += box.Size[i] * std::fabs(Normal.DotProduct(box.Orientation[i]));
    return std::fabs(Normal.DotProduct(box.Position) - Distance) <= r;
}

bool TPlane::IntersectsWith(const TAABB& box) const
{
    const TPoint3D s = box.GetSize();
    const Single r = s.X * std::fabs(Normal.X) + s.Y * std::fabs(Normal.Y) + s.Z * std::fabs(Normal.Z);
    return std::fabs(Normal.DotProduct(box.GetPosition()) - Distance) <= r;
}

bool TPlane::IntersectsWith(const TPlane& plane) const
{
    // For unit normals the squared length is the squared sine of the angle between them, so planes
    // within about 1e-4 radians of each other count as parallel.
    return Normal.CrossProduct(plane.Normal).LengthSquared() >= 1e-8f;
}

Single TPlane::SignedDistance(const TPoint3D& p) const { return Normal.DotProduct(p) + Distance; }

Single TPlane::Raycast(const TRaycastData& ray) const
{
    const Single nd = ray.Dir.DotProduct(Normal);
    // Rejects rays that run along the plane or leave through its back, which also keeps the
    // division below away from zero.
    if (nd >= 0) return -1;
    // With Normal (0, 0, 1), Distance 0, a start at height 5 and direction (0, 0, -1), this is (0
    // - 5) / -1 = 5. A start below the plane gives a negative value and so a miss.
    const Single t = (Distance - ray.Start.DotProduct(Normal)) / nd;
    return t >= 0 ? t : -1;
}

bool TPlane::Raycast(const TRaycastData& ray, PRaycastResult result) const
{
    return RaycastResult(*this, ray, result, [this] { return Normal.Normalize(); });
}

// ---------------------------------------------------------------- TTriangle

bool TTriangle::Contains(const TPoint3D& p) const
{
    const TPoint3D a = A - p, b = B - p, c = C - p;
    // Normals of the three triangles that p forms with the edges. When p is inside they all point
    // the same way, so a negative dot product puts p outside. The test assumes that p is already
    // in the plane, so project it first, as ClosestPoint does.
    const TPoint3D u = b.CrossProduct(c), v = c.CrossProduct(a), w = a.CrossProduct(b);
    if (u.DotProduct(v) < 0) return false;
    if (u.DotProduct(w) < 0) return false;
    // u vanishes for any point on the line through B and C, inside the triangle or not; the
    // third pair keeps such a point outside unless it lies on the edge itself.
    if (v.DotProduct(w) < 0) return false;
    return true;
}

TPlane TTriangle::ToPlane() const
{
    const TPoint3D n = (B - A).CrossProduct(C - A).Normalize();
    // Distance is n.A, not its negative. The three-point TPlane::Create would give the opposite
    // sign, which the plane's Raycast and ClosestPoint do not expect.
    return TPlane::Create(n, n.DotProduct(A));
}

TAABB TTriangle::ToAABB() const { return TAABB::FromMinMax(Min3(Min3(A, B), C), Max3(Max3(A, B), C)); }

TLine TTriangle::GetLine(int index, bool inverse) const
{
    TLine r;
    switch (index) {
    case 0: r = {A, B}; break;
    case 1: r = {B, C}; break;
    case 2: r = {C, A}; break;
    default: return {};
    }
    if (inverse) std::swap(r.Start, r.Stop);
    return r;
}

TPoint3D TTriangle::ClosestPoint(const TPoint3D& p) const
{
    // If the projection onto the plane falls inside the triangle it is the answer; otherwise the
    // nearest point is on the boundary, and the three edges compete.
    const TPoint3D q = ToPlane().ClosestPoint(p);
    if (Contains(q)) return q;
    const TPoint3D ab = TLine(A, B).ClosestPoint(p);
    const TPoint3D bc = TLine(B, C).ClosestPoint(p);
    const TPoint3D ca = TLine(C, A).ClosestPoint(p);
    const Single dAB = (p - ab).LengthSquared(), dBC = (p - bc).LengthSquared(), dCA = (p - ca).LengthSquared();
    // Ties go to the earlier edge: when the nearest point is a shared vertex two edges tie, and
    // strict comparisons on both would fall through to the third, farther edge.
    if (dAB <= dBC && dAB <= dCA) return ab;
    if (dBC <= dCA) return bc;
    return ca;
}

// Writes a point of the triangle as A + s * e0 + t * e1 with s, t >= 0 and s + t <= 1, and
// minimises the squared distance to p. The signs of the unscaled s and t, and their sum against
// det, tell which region the unconstrained minimum is in; outside the triangle, the minimum is
// then taken along an edge. The triangle must have a non-zero area, as det is zero otherwise.
TPoint3D TTriangle::ClosestPoint2(const TPoint3D& p) const
{
    const TPoint3D e0 = B - A, e1 = C - A, d = A - p;
    const Single a = e0.DotProduct(e0), b = e0.DotProduct(e1), c = e1.DotProduct(e1);
    const Single d0 = e0.DotProduct(d), e = e1.DotProduct(d);
    const Single det = a * c - b * b;
    // Both are still multiplied by det, which puts off the division until region 0 needs it.
    Single s = b * e - c * d0;
    Single t = b * d0 - a * e;
    // Position along the edge from C to B, where s + t = 1, capped at its end B. The denominator a
    // - 2b + c is the squared length of that edge.
    auto edgeParam = [](Single numer, Single denom) { return numer >= denom ? 1.0f : numer / denom; };

    if (s + t <= det) {
        if (s < 0) {
            if (t < 0) { // region 4
                if (d0 < 0) {
                    t = 0;
                    s = -d0 >= a ? 1 : -d0 / a;
                } else {
                    s = 0;
                    t = e >= 0 ? 0 : (-e >= c ? 1 : -e / c);
                }
            } else { // region 3
                s = 0;
                t = e >= 0 ? 0 : (-e >= c ? 1 : -e / c);
            }
        } else if (t < 0) { // region 5
            t = 0;
            s = d0 >= 0 ? 0 : (-d0 >= a ? 1 : -d0 / a);
        } else { // region 0: inside
            s /= det;
            t /= det;
        }
    } else if (s < 0) { // region 2
        // Compares the slopes at C to choose between the edge towards B and the edge towards A.
        const Single tmp0 = b + d0, tmp1 = c + e;
        if (tmp1 > tmp0) {
            s = edgeParam(tmp1 - tmp0, a - 2 * b + c);
            t = 1 - s;
        } else {
            s = 0;
            t = tmp1 <= 0 ? 1 : (e >= 0 ? 0 : -e / c);
        }
    } else if (t < 0) { // region 6
        const Single tmp0 = b + e, tmp1 = a + d0;
        if (tmp1 > tmp0) {
            t = edgeParam(tmp1 - tmp0, a - 2 * b + c);
            s = 1 - t;
        } else {
            t = 0;
            s = tmp1 <= 0 ? 1 : (d0 >= 0 ? 0 : -d0 / a);
        }
    } else { // region 1
        // For A (0, 0, 0), B (1, 0, 0), C (0, 1, 0) and p (1, 1, 0), numer is 1 and the
        // denominator 2, so s = t = 0.5 and the result is the middle of the edge from B to C.
        const Single numer = c + e - b - d0;
        s = numer <= 0 ? 0 : edgeParam(numer, a - 2 * b + c);
        t = 1 - s;
    }
    return A + e0 * s + e1 * t;
}

void TTriangle::Transform(const TPoint3D& pos, const TMat3& rot)
{
    // Points are row vectors, so the left factor acts first: the triangle turns about the origin,
    // not about its centre, and is then moved.
    Transform(rot.ToMatrix3D() * TMatrix3D::CreateTranslation(pos));
}

void TTriangle::Transform(const TMatrix3D& m)
{
    A = A * m;
    B = B * m;
    C = C * m;
}

namespace {
// Separating-axis test of a triangle against a box with face normals u: the box axes, the
// triangle normal and the nine edge cross products.
template <class Box> bool TriangleOverlapsBox(const TTriangle& t, const Box& box, const TPoint3D (&u)[3])
{
    const TPoint3D f[3] = {t.B - t.A, t.C - t.B, t.A - t.C};
    for (const TPoint3D& axis : u)
        if (!OverlapsOnAxis(box, t, axis)) return false;
    if (!OverlapsOnAxis(box, t, f[0].CrossProduct(f[1]))) return false;
    for (const TPoint3D& ui : u)
        for (const TPoint3D& fj : f)
            if (!OverlapsOnAxis(box, t, ui.CrossProduct(fj))) return false;
    return true;
}
} // namespace

bool TTriangle::IntersectsWith(const TAABB& box) const
{
    const TPoint3D u[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    return TriangleOverlapsBox(*this, box, u);
}

bool TTriangle::IntersectsWith(const TOBB& box) const
{
    const TPoint3D u[3] = {box.Orientation.ex, box.Orientation.ey, box.Orientation.ez};
    return TriangleOverlapsBox(*this, box, u);
}

bool TTriangle::IntersectsWith(const TTriangle& other) const
{
    const TPoint3D f1[3] = {B - A, C - B, A - C};
    const TPoint3D f2[3] = {other.B - other.A, other.C - other.B, other.A - other.C};
    if (!OverlapsOnAxis(*this, other, f1[0].CrossProduct(f1[1]))) return false;
    if (!OverlapsOnAxis(*this, other, f2[0].CrossProduct(f2[1]))) return false;
    for (const TPoint3D& o : f2)
        for (const TPoint3D& t : f1)
            if (!OverlapsOnAxis(*this, other, o.CrossProduct(t))) return false;
    return true;
}

TPoint3D TTriangle::SatCrossEdge(const TPoint3D& a, const TPoint3D& b, const TPoint3D& c, const TPoint3D& d)
{
    const TPoint3D ab = a - b;
    TPoint3D r = ab.CrossProduct(c - d);
    // Example: the edges (0, 0, 0) to (1, 0, 0) and (0, 1, 0) to (1, 1, 0) are parallel. n becomes
    // (0, 0, -1) and the axis (0, -1, 0), which points across the gap between them. Edges on one
    // line have no such axis and yield zero.
    if (NearlyEqual(r.LengthSquared(), 0)) {
        // Parallel edges: take the axis in their common plane, across the first edge.
        const TPoint3D n = ab.CrossProduct(c - a);
        r = ab.CrossProduct(n);
        if (NearlyEqual(r.LengthSquared(), 0)) return {};
    }
    return r;
}

bool TTriangle::IntersectsWithRobust(const TTriangle& other) const
{
    // Two face normals, each built from two edges of its own triangle, and nine edge pairs.
    TPoint3D axes[11];
    axes[0] = SatCrossEdge(A, B, B, C);
    axes[1] = SatCrossEdge(other.A, other.B, other.B, other.C);
    int k = 2;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            axes[k++] = SatCrossEdge(other.Points(i), other.Points((i + 1) % 3), Points(j), Points((j + 1) % 3));
    for (const TPoint3D& axis : axes)
        if (!OverlapsOnAxis(*this, other, axis) && !NearlyEqual(axis.LengthSquared(), 0)) return false;
    return true;
}

TPoint3D TTriangle::Barycentric(const TPoint3D& p) const
{
    const TPoint3D ap = p - A, bp = p - B, cp = p - C;
    const TPoint3D ab = B - A, ac = C - A, bc = C - B, cb = B - C, ca = A - C;
    // Removing the part of AB along BC leaves v perpendicular to BC, so the weight falls evenly
    // from 1 at A to 0 on BC. The other two weights follow the same pattern. For A (0, 0, 0), B
    // (1, 0, 0), C (0, 1, 0) and p (0.25, 0.25, 0), v is (0.5, 0.5, 0) and u0 = 1 - 0.25 / 0.5 =
    // 0.5.
    TPoint3D v = ab - ProjectOnto(ab, cb);
    const Single u0 = 1 - v.DotProduct(ap) / v.DotProduct(ab);
    v = bc - ProjectOnto(bc, ac);
    const Single u1 = 1 - v.DotProduct(bp) / v.DotProduct(bc);
    v = ca - ProjectOnto(ca, ab);
    const Single u2 = 1 - v.DotProduct(cp) / v.DotProduct(ca);
    return {u0, u1, u2};
}

TPoint3D TTriangle::Center() const { return (A + B + C) / 3; }

Single TTriangle::Raycast(const TRaycastData& ray) const
{
    const Single t = ToPlane().Raycast(ray);
    if (t < 0) return t;
    const TPoint3D b = Barycentric(ray.Start + ray.Dir * t);
    // The weights are fractions of the way from an edge to the opposite vertex, so the plane hit
    // is in the triangle when all three are within [0, 1].
    if (InUnit(b.X) && InUnit(b.Y) && InUnit(b.Z)) return t;
    return -1;
}

bool TTriangle::Raycast(const TRaycastData& ray, PRaycastResult result) const
{
    return RaycastResult(*this, ray, result, [this] { return ToPlane().Normal; });
}

bool TTriangle::Raycast(const TOBB& box, std::vector<TRaycastResult>& results) const
{
    results.clear();
    // Room for one hit from each of the 3 triangle edges and 12 box edges.
    results.reserve(15);
    for (int i = 0; i < 3; ++i) {
        const TLine line = GetLine(i);
        const Single len = line.Length();
        TRaycastResult r;
        Single t = box.Raycast(TRaycastData(line.Start, line.GetDirection(false), len), &r);
        if (t > 0 && r.Hit && len >= r.T) {
            results.push_back(r);
            continue;
        }
        // Tried only when the forward cast has no hit within the edge, so an edge adds at most one
        // record. T is then measured from Stop.
        t = box.Raycast(TRaycastData(line.Stop, line.GetDirection(true), len), &r);
        if (t > 0 && r.Hit && len >= r.T) results.push_back(r);
    }
    const TPlane plane = ToPlane();
    for (const TEdge& edge : box.GetEdges()) {
        const TLine line = TLine::Create(edge);
        const Single len = line.Length();
        TRaycastResult r;
        plane.Raycast(TRaycastData(line.Start, line.GetDirection(false), len), &r);
        if (r.Hit && len > r.T) {
            results.push_back(r);
            continue;
        }
        // A plane is hit only against its normal, so an edge that crosses it the other way is
        // found by casting from its far end.
        plane.Raycast(TRaycastData(line.Stop, line.GetDirection(true), len), &r);
        if (r.Hit && len > r.T) results.push_back(r);
    }
    return !results.empty();
}

// Casts the edges of other against this triangle, not the reverse; a caller who also needs this
// triangle's edges has to make a second call with the roles swapped. The results of an earlier
// call are discarded.
bool TTriangle::Raycast(const TTriangle& other, std::vector<TRaycastResult>& results) const
{
    results.clear();
    results.reserve(15);
    for (int i = 0; i < 3; ++i) {
        const TLine line = other.GetLine(i);
        const Single len = line.Length();
        TRaycastResult r;
        Raycast(TRaycastData(line.Start, line.GetDirection(false), len), &r);
        if (r.Hit && len >= r.T) {
            results.push_back(r);
            continue;
        }
        // The triangle is one-sided, so an edge that passes through from behind is found only in
        // this direction.
        Raycast(TRaycastData(line.Stop, line.GetDirection(true), len), &r);
        if (r.Hit && len >= r.T) results.push_back(r);
    }
    return !results.empty();
}

} // namespace vantrel
