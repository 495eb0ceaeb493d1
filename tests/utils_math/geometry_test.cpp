/*
 * Checks the boxes, planes, segments and triangles of the geometry library against answers worked
 * out by hand, and against slower reference methods for random input. The small helpers build rays
 * and oriented boxes and compare points within a tolerance. The closest-point test measures the
 * library against dense sampling of the triangle, and the box-overlap test against polygon
 * clipping. Both use generators with fixed seeds, so a reported case number can be reproduced.
 * Result variables are often reused from a hit to a miss on purpose, which proves that the miss
 * clears them.
 */
#include "framework/scene3d/mesh_data.h"
#include "lib/utils/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace vantrel;

namespace {

// The tolerance is absolute and applies to each component, so it suits the small coordinates used
// here. Rotated points need it because sine and cosine round; results free of such rounding are
// compared exactly.
void ExpectNear(const TPoint3D& a, const TPoint3D& b, float tol = 1e-5f)
{
    EXPECT_NEAR(a.X, b.X, tol);
    EXPECT_NEAR(a.Y, b.Y, tol);
    EXPECT_NEAR(a.Z, b.Z, tol);
}

// Callers pass directions of unit length, which is why the expected T values below can be read as
// distances.
TRaycastData Ray(const TPoint3D& start, const TPoint3D& dir) { return TRaycastData(start, dir, 1000); }

// Reference for triangle/box overlap: clip the triangle polygon by the six slabs of the box.
bool ClipTriangleByBox(const TTriangle& t, const TAABB& box)
{
    // The polygon starts as the triangle and loses what lies outside one half-space per pass. It
    // stays convex, so whatever survives all six passes is the common part of triangle and box.
    std::vector<TPoint3D> poly{t.A, t.B, t.C};
    for (int axis = 0; axis < 3; ++axis) {
        for (int side = 0; side < 2; ++side) {
            const float limit = side == 0 ? box.Min[axis] : box.Max[axis];
            // Both comparisons include the limit, so a triangle that only touches a face counts as
            // overlapping.
            auto inside = [&](const TPoint3D& p) { return side == 0 ? p[axis] >= limit : p[axis] <= limit; };
            std::vector<TPoint3D> out;
            for (size_t i = 0; i < poly.size(); ++i) {
                const TPoint3D& p = poly[i];
                const TPoint3D& q = poly[(i + 1) % poly.size()];
                if (inside(p)) out.push_back(p);
                if (inside(p) != inside(q)) {
                    // Exactly one end is inside here, so p and q differ on this axis and the
                    // divisor cannot be zero. With limit 0.5, p at 0 and q at 2, s is 0.25 and the
                    // new corner lands on the slab.
                    const float s = (limit - p[axis]) / (q[axis] - p[axis]);
                    out.push_back(p + (q - p) * s);
                }
            }
            poly = std::move(out);
            if (poly.empty()) return false;
        }
    }
    return true;
}

// The box need not be of unit size: halfSize holds half extents. The axes are the images of the X,
// Y and Z unit vectors, multiplied as rows from the left, so rotation should carry no scaling or
// translation.
TOBB UnitOBB(const TPoint3D& halfSize, const TPoint3D& position, const TMatrix3D& rotation)
{
    return TOBB::Create(halfSize, position,
        TMat3::Create(TPoint3D(1, 0, 0) * rotation, TPoint3D(0, 1, 0) * rotation, TPoint3D(0, 0, 1) * rotation));
}

} // namespace

TEST(AABB, SlabRaycast)
{
    const TAABB box = TAABB::FromMinMax({0, 0, 0}, {1, 1, 1});
    EXPECT_FLOAT_EQ(box.Raycast(Ray({-1, 0.5f, 0.5f}, {1, 0, 0})), 1);
    // The ray runs parallel to the Y slab at y = 2, outside 0 .. 1, so no parameter along it can
    // be valid.
    EXPECT_FLOAT_EQ(box.Raycast(Ray({-1, 2, 0.5f}, {1, 0, 0})), -1);
    EXPECT_FLOAT_EQ(box.Raycast(Ray({2, 0.5f, 0.5f}, {1, 0, 0})), -1); // behind the start
    // From inside: the exit parameter.
    EXPECT_FLOAT_EQ(box.Raycast(Ray({0.25f, 0.5f, 0.5f}, {1, 0, 0})), 0.75f);
    // Diagonal entry through the corner region.
    const TPoint3D d = TPoint3D(1, 1, 1).Normalize();
    // The ray meets the box at its corner (0, 0, 0), which is the length of (1, 1, 1) away from
    // the start.
    EXPECT_NEAR(box.Raycast(Ray({-1, -1, -1}, d)), std::sqrt(3.0f), 1e-5f);

    TRaycastData ray = Ray({-1, 0.5f, 0.5f}, {1, 0, 0});
    // An arbitrary normal that no box face has, so the check below cannot pass by way of a
    // computed face normal.
    ray.Normal = {7, 8, 9};
    TRaycastResult res;
    EXPECT_TRUE(box.Raycast(ray, res));
    EXPECT_EQ(res.Normal, TPoint3D(7, 8, 9)); // copied from the ray
    EXPECT_EQ(res.Point, TPoint3D(0, 0.5f, 0.5f));
    EXPECT_FLOAT_EQ(res.T, 1);
    // Same ray and result again, now missing: the old hit's normal must go, and T becomes -1 in
    // this overload, whereas the triangle's result is cleared to 0.
    ray.Start = {-1, 2, 0.5f};
    EXPECT_FALSE(box.Raycast(ray, res));
    EXPECT_FALSE(res.Hit);
    EXPECT_EQ(res.Normal, TPoint3D());
    EXPECT_FLOAT_EQ(res.T, -1);
}

TEST(AABB, ConstructionCornersAndPlanes)
{
    // The arguments are full sizes about the origin, so the half extents are 1, 2 and 3. The
    // surface is 2 * (2*4 + 4*6 + 2*6) = 88.
    const TAABB b = TAABB::Create(2, 4, 6);
    EXPECT_EQ(b.Min, TPoint3D(-1, -2, -3));
    EXPECT_EQ(b.Max, TPoint3D(1, 2, 3));
    EXPECT_FLOAT_EQ(b.SurfaceArea(), 88);
    EXPECT_EQ(b.GetExtent(), TPoint3D(1, 2, 3));
    // Corners passed in the wrong order must still give a box of positive size.
    EXPECT_EQ(TAABB::FromMinMax({2, 2, 2}, {0, 0, 0}).GetSize(), TPoint3D(2, 2, 2));

    TCornerArray c;
    b.GetCorners(c);
    // Callers may rely on this order: 0 is Min and 7 is Max, while 1 differs from Min, and 6 from
    // Max, in X alone.
    EXPECT_EQ(c[0], b.Min);
    EXPECT_EQ(c[1], TPoint3D(1, -2, -3));
    EXPECT_EQ(c[6], TPoint3D(-1, 2, 3));
    EXPECT_EQ(c[7], b.Max);

    std::array<TVector3D, 6> planes;
    // Filled with NaN first, so that a plane GetPlanes left unwritten fails the length and
    // finiteness checks below.
    planes.fill(TVector3D(NAN, NAN, NAN, NAN));
    b.GetPlanes(planes);
    for (const TVector3D& p : planes) {
        EXPECT_NEAR(TPoint3D(p.X, p.Y, p.Z).Length(), 1, 1e-6f);
        EXPECT_TRUE(std::isfinite(p.W));
        // Every face plane passes through the box surface: all corners on one side or on it.
        const TPlane plane = TPlane::Create(p);
        // One extreme of the corner distances must be zero. Which one depends on whether the
        // normal points out of the box or into it, and either is accepted: for the X faces the
        // range is 0 .. 2 or -2 .. 0.
        float lo = 1e9f, hi = -1e9f;
        for (const TPoint3D& q : c) {
            lo = std::min(lo, plane.SignedDistance(q));
            hi = std::max(hi, plane.SignedDistance(q));
        }
        EXPECT_TRUE(std::fabs(lo) < 1e-5f || std::fabs(hi) < 1e-5f);
    }

    TPoint3D pt;
    float dist;
    b.GetClosestPointAndDistance({10, 10, 10}, pt, dist);
    EXPECT_EQ(pt, b.Max);
    b.GetFarestPointAndDistance({10, 10, 10}, pt, dist);
    EXPECT_EQ(pt, b.Min);
    b.GetClosestPointAndDistance({0, 0, 0}, pt, dist);
    EXPECT_EQ(pt, TPoint3D(0, 0, 0)); // the centre when no corner is nearer

    // The faces belong to the box, so a corner is contained and a box contains itself.
    EXPECT_TRUE(b.Contains(TPoint3D(1, 2, 3)));
    EXPECT_FALSE(b.Contains(TPoint3D(1.01f, 0, 0)));
    EXPECT_TRUE(b.Contains(b));
    EXPECT_FALSE(b.Contains(b.Inflate(0.1f)));
    // P takes Max on the axes where the direction is positive and Min where it is negative; N does
    // the opposite. A zero component counts as positive, hence Z is 3 for P and -3 for N.
    EXPECT_EQ(b.GetVertexP({1, -1, 0}), TPoint3D(1, -2, 3));
    EXPECT_EQ(b.GetVertexN({1, -1, 0}), TPoint3D(-1, 2, -3));
    EXPECT_TRUE(AABBOverlaps(b, TAABB::FromMinMax({1, 2, 3}, {4, 4, 4}))); // touching
    EXPECT_FALSE(AABBOverlaps(b, TAABB::FromMinMax({1, 2, 3.01f}, {4, 4, 4})));
}

TEST(OBB, ContainsCornersAndRaycast)
{
    const TOBB unit = UnitOBB({1, 1, 1}, {}, TMatrix3D::Identity());
    EXPECT_TRUE(unit.Contains({1, 1, 1}));
    EXPECT_FALSE(unit.Contains({1.01f, 0, 0}));

    // A quarter turn about Z: the long X half extent lies along Y.
    const TOBB turned = UnitOBB({3, 1, 1}, {10, 0, 0}, TMatrix3D::CreateRotationZ(fmx::Pi / 2));
    // After the turn the box spans 9 .. 11 in X and -3 .. 3 in Y. The point at x = 12 would be
    // inside if the rotation were ignored, as the unturned box reaches 13.
    EXPECT_TRUE(turned.Contains({10, 2.9f, 0}));
    EXPECT_FALSE(turned.Contains({12, 0, 0}));
    const TAABB around = turned.GetAABB();
    ExpectNear(around.Min, {9, -3, -1});
    ExpectNear(around.Max, {11, 3, 1});
    // The offset from the centre is (10, 20, 0); clamped to the half extents along the box's axes
    // it becomes (1, 3, 0).
    ExpectNear(turned.ClosestPoint({20, 20, 0}), {11, 3, 0});

    std::unique_ptr<fmx::TMeshData> mesh = turned.ToMeshData();
    TCornerArray corners;
    turned.GetCorners(corners);
    ASSERT_EQ(mesh->GetVertexBuffer().GetLength(), 8);
    // There is one index per corner, counting up, so the mesh lists the corners and does not
    // describe the faces as triangles.
    ASSERT_EQ(mesh->GetIndexBuffer().GetLength(), 8);
    for (int32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(mesh->GetVertexBuffer().GetVertex(i), corners[static_cast<size_t>(i)]);
        EXPECT_EQ(mesh->GetIndexBuffer().GetIndex(i), static_cast<uint32_t>(i));
    }

    // 45 degrees about Z: the corner at x = -sqrt(2) is met first.
    const TOBB diamond = UnitOBB({1, 1, 1}, {}, TMatrix3D::CreateRotationZ(fmx::Pi / 4));
    TRaycastResult r;
    EXPECT_NEAR(diamond.Raycast(Ray({-5, 0, 0}, {1, 0, 0}), &r), 5 - std::sqrt(2.0f), 1e-5f);
    EXPECT_TRUE(r.Hit);
    ExpectNear(r.Normal, {1, 0, 0}); // towards the centre
    // The turned box reaches only to y = sqrt(2), about 1.41, so a ray at y = 3 passes it.
    EXPECT_FLOAT_EQ(diamond.Raycast(Ray({-5, 3, 0}, {1, 0, 0})), -1);
    // Parallel to a slab and outside it.
    EXPECT_FLOAT_EQ(unit.Raycast(Ray({-5, 2, 0}, {1, 0, 0}), &r), -1);
    EXPECT_FALSE(r.Hit);
    EXPECT_NEAR(unit.Raycast(Ray({0, 0, 0}, {0, 1, 0})), 1, 1e-5f); // from inside: the exit

    TCornerArray c;
    unit.GetCorners(c);
    // Each edge is twice the half extent of 1. A pair of corners that are not neighbours would
    // give a face diagonal of about 2.83 instead.
    for (const TEdge& e : unit.GetEdges()) EXPECT_NEAR((e.Stop - e.Start).Length(), 2, 1e-6f);
    // The order differs from that of TAABB: corner 0 is the positive one here, and corner 4 lies
    // opposite to it.
    EXPECT_EQ(c[0], TPoint3D(1, 1, 1));
    EXPECT_EQ(c[4], TPoint3D(-1, -1, -1));
    // The size-only constructor is an unrotated box, not a degenerate one.
    EXPECT_TRUE(TOBB::Create(2, 4, 6).Contains({0.9f, 1.9f, 2.9f}));
    EXPECT_FALSE(TOBB::Create(2, 4, 6).Contains({1.1f, 0, 0}));
}

TEST(Plane, ConventionsAndRaycast)
{
    // The normal is brought to unit length, and Distance is minus its dot product with the point:
    // -(0, 1, 0) * (0, 5, 0) = -5.
    const TPlane p = TPlane::Create(TPoint3D(0, 2, 0), TPoint3D(0, 5, 0));
    EXPECT_EQ(p.Normal, TPoint3D(0, 1, 0));
    EXPECT_FLOAT_EQ(p.Distance, -5);
    EXPECT_FLOAT_EQ(p.SignedDistance({3, 5, 1}), 0);
    // The scalar is the offset along the normal, so 5 puts the plane at y = 5. Mind the sign: p is
    // the same plane, and its Distance field holds -5.
    const TPlane q = TPlane::Create(TPoint3D(0, 1, 0), 5.0f);
    EXPECT_FLOAT_EQ(q.Raycast(Ray({0, 10, 0}, {0, -1, 0})), 5);
    EXPECT_FLOAT_EQ(q.Raycast(Ray({0, 10, 0}, {0, 1, 0})), -1);
    EXPECT_FLOAT_EQ(q.Raycast(Ray({0, 1, 0}, {0, -1, 0})), -1); // plane behind the ray
    TRaycastResult r;
    EXPECT_TRUE(q.Raycast(Ray({2, 10, 0}, {0, -1, 0}), &r));
    EXPECT_EQ(r.Point, TPoint3D(2, 5, 0));
    EXPECT_TRUE(q.Contains({0, 5, 0}));
    // Contains accepts the whole half-space behind the normal, not just points on the plane.
    EXPECT_TRUE(q.Contains({0, -3, 0}));
    EXPECT_FALSE(q.Contains({0, 6, 0}));
    EXPECT_EQ(q.ClosestPoint({1, 9, 2}), TPoint3D(1, 5, 2));
    const TPlane tri = TPlane::Create(TPoint3D(0, 0, 0), TPoint3D(1, 0, 0), TPoint3D(0, 1, 0));
    EXPECT_EQ(tri.Normal, TPoint3D(0, 0, 1));
    EXPECT_EQ(TPlane::Create(tri.ToVector3D()).Normal, tri.Normal);
    EXPECT_TRUE(q.IntersectsWith(TAABB::FromMinMax({0, 4, 0}, {1, 6, 1})));
    EXPECT_FALSE(q.IntersectsWith(TAABB::FromMinMax({0, 7.1f, 0}, {1, 8, 1})));
    // The box spans y from 4.9 to 6.9 and so crosses y = 5; the next one starts at 5.1 and stays
    // clear.
    EXPECT_TRUE(q.IntersectsWith(UnitOBB({1, 1, 1}, {0, 5.9f, 0}, TMatrix3D::Identity())));
    EXPECT_FALSE(q.IntersectsWith(UnitOBB({1, 1, 1}, {0, 6.1f, 0}, TMatrix3D::Identity())));
    // Planes that are not parallel always meet somewhere; the parallel pair at y = 5 and y = 1
    // never does.
    EXPECT_TRUE(q.IntersectsWith(TPlane::Create(TPoint3D(1, 0, 0), 0.0f)));
    EXPECT_FALSE(q.IntersectsWith(TPlane::Create(TPoint3D(0, 1, 0), 1.0f)));
}

TEST(Line, ClosestPointAndTests)
{
    const TLine l(TPoint3D(0, 0, 0), TPoint3D(2, 0, 0));
    // A TLine ends at Start and Stop, so the parameter along it is clamped: x = 5 gives 2.5, cut
    // to 1, and x = -5 gives -2.5, raised to 0.
    EXPECT_EQ(l.ClosestPoint({5, 1, 0}), TPoint3D(2, 0, 0));
    EXPECT_EQ(l.ClosestPoint({-5, 1, 0}), TPoint3D(0, 0, 0));
    EXPECT_EQ(l.ClosestPoint({1, 3, 0}), TPoint3D(1, 0, 0));
    EXPECT_TRUE(l.Contains({1.5f, 0, 0}));
    EXPECT_FALSE(l.Contains({1.5f, 0.01f, 0}));
    // With zero length there is no direction to project onto, and the answer must be the single
    // point rather than NaN.
    EXPECT_EQ(TLine(TPoint3D(1, 1, 1), TPoint3D(1, 1, 1)).ClosestPoint({5, 5, 5}), TPoint3D(1, 1, 1));
    EXPECT_TRUE(l.SphereLinetest({1, 1, 0}, 1));
    EXPECT_FALSE(l.SphereLinetest({1, 1.1f, 0}, 1));
    EXPECT_TRUE(l.AABBLinetest(TAABB::FromMinMax({1.5f, -1, -1}, {3, 1, 1})));
    EXPECT_FALSE(l.AABBLinetest(TAABB::FromMinMax({2.5f, -1, -1}, {3, 1, 1}))); // beyond Stop
    EXPECT_TRUE(l.OBBLinetest(UnitOBB({0.2f, 1, 1}, {1.9f, 0, 0}, TMatrix3D::Identity())));
    EXPECT_FALSE(l.OBBLinetest(UnitOBB({0.2f, 1, 1}, {2.5f, 0, 0}, TMatrix3D::Identity())));
    // The triangle faces -X (normal from its winding), so the line from 0 toward +X hits it.
    const TTriangle facing({1, -1, -1}, {1, -1, 1}, {1, 1, 0});
    // Guards the setup: the line test counts front hits, so a triangle wound the other way would
    // make the next check fail for the wrong reason.
    EXPECT_LT(facing.ToPlane().Normal.X, 0);
    EXPECT_TRUE(l.TriangleLinetest(facing));
    EXPECT_FALSE(TLine(TPoint3D(0, 0, 0), TPoint3D(0.5f, 0, 0)).TriangleLinetest(facing));
    // With true the direction runs from Stop back to Start, and it has unit length.
    EXPECT_EQ(l.GetDirection(true), TPoint3D(-1, 0, 0));
    EXPECT_FLOAT_EQ(l.LengthSq(), 4);
}

TEST(Triangle, BasicsAndRaycast)
{
    const TTriangle t({0, 0, 0}, {3, 0, 0}, {0, 3, 0});
    EXPECT_EQ(t.Center(), TPoint3D(1, 1, 0));
    EXPECT_TRUE(t.Contains({1.5f, 0, 0}));    // on an edge
    EXPECT_TRUE(t.Contains({1.5f, 1.5f, 0})); // on the hypotenuse
    EXPECT_FALSE(t.Contains({2, 2, 0}));
    // On the lines through an edge but beyond the triangle.
    EXPECT_FALSE(t.Contains({4, -1, 0}));
    EXPECT_FALSE(t.Contains({5, 0, 0}));
    EXPECT_TRUE(t.Contains(t.C));
    // The weights come in the order A, B, C, and each corner has weight 1 for itself.
    ExpectNear(t.Barycentric(t.A), {1, 0, 0});
    ExpectNear(t.Barycentric(t.B), {0, 1, 0});
    ExpectNear(t.Barycentric({1, 1, 0}), {1.0f / 3, 1.0f / 3, 1.0f / 3});
    EXPECT_EQ(t.ToPlane().Normal, TPoint3D(0, 0, 1));
    // Values counts through the coordinates of A, B and C in turn, so 3 is B.X and 4 is B.Y.
    EXPECT_FLOAT_EQ(t.Values(4), 0);
    EXPECT_FLOAT_EQ(t.Values(3), 3);
    // Edge 1 runs from B to C and edge 2 from C to A, so the reversed edge 2 stops at C. An index
    // past 2 gives a line with both ends at the origin.
    EXPECT_EQ(t.GetLine(1).Start, t.B);
    EXPECT_EQ(t.GetLine(2, true).Stop, t.C);
    EXPECT_EQ(t.GetLine(3).Start, TPoint3D());
    EXPECT_EQ(t.GetLine(3).Stop, TPoint3D());

    // Hit from the front (against the normal) only.
    EXPECT_FLOAT_EQ(t.Raycast(Ray({1, 1, 5}, {0, 0, -1})), 5);
    EXPECT_FLOAT_EQ(t.Raycast(Ray({1, 1, -5}, {0, 0, 1})), -1);
    EXPECT_FLOAT_EQ(t.Raycast(Ray({2, 2, 5}, {0, 0, -1})), -1);
    EXPECT_FLOAT_EQ(t.Raycast(Ray({0, 0, 5}, {0, 0, -1})), 5); // a vertex counts
    TRaycastResult r;
    r.T = 99;
    EXPECT_TRUE(t.Raycast(Ray({1, 1, 5}, {0, 0, -1}), &r));
    EXPECT_EQ(r.Point, TPoint3D(1, 1, 0));
    EXPECT_EQ(r.Normal, TPoint3D(0, 0, 1));
    // At (2, 2) the sum x + y is 4, beyond the hypotenuse at 3. The result still holds the hit
    // above and must be reset.
    EXPECT_FALSE(t.Raycast(Ray({2, 2, 5}, {0, 0, -1}), &r));
    EXPECT_FALSE(r.Hit);
    EXPECT_FLOAT_EQ(r.T, 0); // cleared
    // A degenerate triangle is never hit.
    const TTriangle flat({0, 0, 0}, {1, 1, 1}, {2, 2, 2});
    EXPECT_FLOAT_EQ(flat.Raycast(Ray({1, 1, 5}, {0, 0, -1})), -1);

    // Nearest to the vertex B that edges AB and BC share: the tie must not hand the answer to CA.
    const TTriangle small({0, 0, 0}, {2, 0, 0}, {0, 2, 0});
    // B is sqrt(2) away, while the nearest point of CA is the origin, sqrt(10) away.
    EXPECT_EQ(small.ClosestPoint({3, -1, 0}), small.B);
    EXPECT_EQ(small.ClosestPoint2({3, -1, 0}), small.B);
    EXPECT_EQ(small.ClosestPoint({0.5f, 0.5f, 4}), TPoint3D(0.5f, 0.5f, 0));

    // Work on copies, since t itself is measured again at the end.
    TTriangle moved = t;
    TMat3 rot;
    rot.Set({0, 0, 1}, fmx::Pi / 2);
    moved.Transform({0, 0, 1}, rot); // rotation first, then translation
    ExpectNear(moved.B, {0, 3, 1});
    TTriangle scaled = t;
    scaled.Transform(TMatrix3D::CreateScaling({2, 2, 2}));
    EXPECT_EQ(scaled.C, TPoint3D(0, 6, 0));
    EXPECT_EQ(t.ToAABB().Max, TPoint3D(3, 3, 0));
}

TEST(Triangle, ClosestPointsAgreeWithSampling)
{
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> d(-2, 2);
    for (int n = 0; n < 100; ++n) {
        const TTriangle t({d(rng), d(rng), d(rng)}, {d(rng), d(rng), d(rng)}, {d(rng), d(rng), d(rng)});
        const TPoint3D p(2 * d(rng), 2 * d(rng), 2 * d(rng));
        float best = 1e30f;
        const int steps = 400;
        // Keeping i + j within steps keeps s + u at or below 1, so each sample lies on the
        // triangle.
        for (int i = 0; i <= steps; ++i)
            for (int j = 0; i + j <= steps; ++j) {
                const float s = float(i) / steps, u = float(j) / steps;
                best = std::min(best, (t.A + (t.B - t.A) * s + (t.C - t.A) * u - p).Length());
            }
        // No edge is longer than sqrt(48), about 6.93, so neighbouring samples are at most about
        // 0.018 apart and the nearest one cannot be off by more.
        const float tol = 0.03f;
        const TPoint3D q2 = t.ClosestPoint2(p);
        EXPECT_NEAR((q2 - p).Length(), best, tol) << "case " << n;
        const TPoint3D q1 = t.ClosestPoint(p);
        EXPECT_NEAR((q1 - p).Length(), best, tol) << "case " << n;
        // The samples are points of the triangle, so none can be nearer than the true closest
        // point. This side therefore allows for rounding alone.
        EXPECT_LE((q2 - p).Length(), best + 1e-4f);
    }
}

TEST(Triangle, BoxOverlapMatchesClipping)
{
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> d(-1.6f, 1.6f);
    const TAABB box = TAABB::FromMinMax({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f});
    int hits = 0, misses = 0;
    for (int n = 0; n < 4000; ++n) {
        const TTriangle t({d(rng), d(rng), d(rng)}, {d(rng), d(rng), d(rng)}, {d(rng), d(rng), d(rng)});
        // Skip near-touching cases, where rounding may decide either way.
        const bool inner = ClipTriangleByBox(t, box.Inflate(-1e-3f));
        const bool outer = ClipTriangleByBox(t, box.Inflate(1e-3f));
        // Different answers for the box shrunk and grown by 0.001 mean that the contact is too
        // close to call. Past this line, inner is the verdict for the box itself.
        if (inner != outer) continue;
        EXPECT_EQ(t.IntersectsWith(box), inner) << "case " << n;
        // The same box as an unrotated OBB, and turned into the box's own frame.
        EXPECT_EQ(t.IntersectsWith(UnitOBB({0.5f, 0.5f, 0.5f}, {}, TMatrix3D::Identity())), inner) << "case " << n;
        // Turning triangle and box by the same rotation cannot change whether they overlap, so the
        // clipping result remains the reference.
        const TMatrix3D rot = TMatrix3D::CreateRotation({1, 2, 3}, 0.8f);
        TTriangle turned = t;
        turned.Transform(rot);
        EXPECT_EQ(turned.IntersectsWith(UnitOBB({0.5f, 0.5f, 0.5f}, {}, rot)), inner) << "case " << n;
        (inner ? hits : misses)++;
    }
    // Both outcomes must be well represented, including misses that only an edge axis finds.
    EXPECT_GT(hits, 500);
    // Without these floors the loop could pass while nearly every case was skipped or fell on one
    // side.
    EXPECT_GT(misses, 500);
}

TEST(Triangle, TriangleOverlap)
{
    const TTriangle base({0, 0, 0}, {4, 0, 0}, {0, 4, 0});
    struct Case {
        TTriangle other;
        bool want;
        const char* what;
    };
    const Case cases[] = {
        {{{1, 1, -1}, {1, 1, 1}, {2, 1, 0}}, true, "pierces the face"},
        {{{1, 1, 0.5f}, {3, 0.5f, 0.5f}, {1, 2, 0.5f}}, false, "parallel above"},
        {{{5, 5, -1}, {5, 5, 1}, {6, 5, 0}}, false, "beside the hypotenuse"},
        {{{3, 3, -1}, {3, 3, 1}, {4, 3, 0}}, false, "separated only by an edge axis"},
        {{{4, 0, 0}, {5, 0, 1}, {5, 0, -1}}, true, "touching at a vertex"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base.IntersectsWith(c.other), c.want) << c.what;
        EXPECT_EQ(base.IntersectsWithRobust(c.other), c.want) << c.what;
        // Overlap must not depend on which triangle asks, since the two play different parts in
        // the separating-axis test.
        EXPECT_EQ(c.other.IntersectsWith(base), c.want) << c.what;
    }
    // Coplanar triangles with parallel edges: the robust test turns the vanishing cross product
    // into an in-plane axis and finds the separation.
    const TTriangle farAway({10, 10, 0}, {12, 10, 0}, {10, 12, 0});
    EXPECT_FALSE(base.IntersectsWithRobust(farAway));
    EXPECT_TRUE(base.IntersectsWithRobust(TTriangle({1, 1, 0}, {2, 1, 0}, {1, 2, 0})));
    // All four points lie on one line, so neither the cross product nor an in-plane axis has a
    // direction, and the result is zero.
    EXPECT_EQ(TTriangle::SatCrossEdge({0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {2, 0, 0}), TPoint3D());
}

TEST(Triangle, EdgeCrossings)
{
    // A triangle through the middle of a box: its edges leave the box, box edges cross its plane.
    const TTriangle t({-3, -3, 0}, {3, -3, 0}, {0, 3, 0});
    const TOBB box = UnitOBB({1, 1, 1}, {}, TMatrix3D::Identity());
    std::vector<TRaycastResult> hits;
    EXPECT_TRUE(t.Raycast(box, hits));
    EXPECT_FALSE(hits.empty());
    // This leaves room for one hit from each of the triangle's 3 edges and the box's 12.
    EXPECT_LE(hits.size(), 15u);
    for (const TRaycastResult& h : hits) EXPECT_TRUE(h.Hit);
    EXPECT_FALSE(t.Raycast(UnitOBB({1, 1, 1}, {0, 0, 10}, TMatrix3D::Identity()), hits));
    // The list still held the hits of the first call, so a miss has to empty it.
    EXPECT_TRUE(hits.empty());

    // A triangle standing through the other's face: one of its edges crosses it.
    const TTriangle upright({0, -1, -1}, {0, -1, 1}, {0, 1, 0});
    const TTriangle face({-2, -2, 0}, {2, -2, 0}, {0, 2, 0});
    EXPECT_TRUE(face.Raycast(upright, hits));
    ASSERT_FALSE(hits.empty());
    // Z is checked alone because the upright triangle meets the face at more than one point, all
    // at z = 0, and the order of the hits is left open.
    EXPECT_NEAR(hits[0].Point.Z, 0, 1e-5f);
    EXPECT_FALSE(face.Raycast(TTriangle({0, -1, 1}, {0, -1, 3}, {0, 1, 2}), hits));
}

TEST(BoundingBoxes, Transform)
{
    const TBoundingBox box({-1, -2, -3}, {1, 2, 3});
    const TBoundingBox t =
        TransformBoundingBox(box, TMatrix3D::CreateRotationY(fmx::Pi / 2) * TMatrix3D::CreateTranslation({10, 0, 0}));
    // The quarter turn swaps the half extents of X and Z, and the shift then gives 10 - 3 = 7 and
    // 10 + 3 = 13. Shifting first would swing the centre away from the X axis.
    ExpectNear(t.Min, {7, -2, -1});
    ExpectNear(t.Max, {13, 2, 1});
    const TAABB a = TAABB::FromBoundingBox(box);
    EXPECT_EQ(a.Min, box.Min);
    EXPECT_EQ(a.Max, box.Max);
    // Unlike TransformBoundingBox, the member moves Min and Max as plain points, so a mirroring or
    // rotating matrix can leave Min above Max.
    TAABB m = a;
    m.Transform(TMatrix3D::CreateScaling({-1, 1, 1}));
    EXPECT_EQ(m.Min.X, 1); // the two points only, not reordered
    m = a;
    // A default TMat3 acts as the identity: only the shift by 1 shows. A zero matrix would have
    // sent Min to (1, 1, 1).
    m.Transform({1, 1, 1}, TMat3());
    EXPECT_EQ(m.Min, TPoint3D(0, -1, -2));
    EXPECT_EQ(a.Combine(TAABB::FromMinMax({0, 0, 0}, {5, 0, 0})).Max, TPoint3D(5, 2, 3));
    // Floats near 1e9 are 64 apart, so the added 1 is lost in rounding and both arguments are the
    // same number.
    EXPECT_TRUE(NearlyEqual(1e9f, 1e9f + 1));
    EXPECT_FALSE(NearlyEqual(0, 1e-7f));
}
