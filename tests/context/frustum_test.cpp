/*
 * Checks the view frustum built from camera values or from a projection matrix, its containment
 * tests for points, spheres, cubes and boxes, and its conversion to geometry. The containment
 * tests share one simple volume, so the expected planes and corners can be worked out by hand. The
 * last test covers the fog and render context records, which are independent of the frustum.
 */
#include <gtest/gtest.h>

#include "lib/context/context.h"
#include "lib/context/frustum.h"
#include "lib/context/rendering.h"

using namespace vantrel;
using fmx::TPoint3D;

namespace {
// Looking down -Z from the origin, 90 degrees, square, near 1, far 10.
TVantrelFrustum Standard()
{
    // With 90 degrees the half height equals the distance, as tan(45) = 1. The near plane is
    // therefore 2 by 2 and the far plane 20 by 20.
    return TVantrelFrustum::Create(90, 1, 1, 10, {0, 0, 0}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0});
}
} // namespace

TEST(Frustum, CornersAndPlanes)
{
    const TVantrelFrustum f = Standard();
    EXPECT_NEAR(f.FNearH, 2.0f, 1e-5);
    EXPECT_NEAR(f.FFarW, 20.0f, 1e-4);
    const TPoint3D ftl = f.FCorners[TVantrelFrustum::FarTopLeft];
    EXPECT_NEAR(ftl.X, -10, 1e-4);
    EXPECT_NEAR(ftl.Y, 10, 1e-4);
    EXPECT_NEAR(ftl.Z, -10, 1e-4);
    const TPoint3D nbr = f.FCorners[TVantrelFrustum::NearBottomRight];
    EXPECT_NEAR(nbr.X, 1, 1e-5);
    EXPECT_NEAR(nbr.Y, -1, 1e-5);
    EXPECT_NEAR(nbr.Z, -1, 1e-5);
    // Every plane faces inwards: the centre of the volume is in front of all six.
    EXPECT_TRUE(f.IsPointInFrustum({0, 0, -5}));
    EXPECT_FALSE(f.IsPointInFrustum({0, 0, 5}));
    fmx::TVector3D plane;
    // The second form also hands back the plane that rejected the point: at z = -20 the far plane
    // gives -20 + 10 = -10, which is behind it. A point inside leaves a zero plane.
    EXPECT_FALSE(f.IsPointInFrustum({0, 0, -20}, plane));
    EXPECT_NEAR(plane.Z, 1.0f, 1e-5); // the far plane (normal +Z, d = 10)
    EXPECT_NEAR(plane.W, 10.0f, 1e-4);
    EXPECT_TRUE(f.IsPointInFrustum({0, 0, -5}, plane));
    EXPECT_EQ(plane, fmx::TVector3D(0, 0, 0, 0));
}

TEST(Frustum, BoundariesAreOutside)
{
    const TVantrelFrustum f = Standard();
    EXPECT_FALSE(f.IsPointInFrustum({0, 0, -1}));      // on the near plane
    // The centre is at -12 + 10 = -2 from the far plane, equal to minus the radius, and touching
    // counts as outside. At -11.5 the distance is -1.5, so part of the sphere is in.
    EXPECT_FALSE(f.IsSphereInFrustum({0, 0, -12}, 2)); // exactly its radius behind the far plane
    EXPECT_TRUE(f.IsSphereInFrustum({0, 0, -11.5f}, 2));
    EXPECT_TRUE(f.IsCubeInFrustum({0, 0, -5}, 0.5f));
    EXPECT_FALSE(f.IsCubeInFrustum({0, 0, 5}, 0.5f));
}

TEST(Frustum, BoxStraddlingTheTopPlaneCountsEvenBehindTheFarPlane)
{
    const TVantrelFrustum f = Standard();
    // y from 0 to 100 crosses the top plane; z beyond the far plane.
    EXPECT_TRUE(f.IsAABBInFrustum(fmx::TBoundingBox({-1, 0, -60}, {1, 100, -50})));
    // At depths 5 to 6 the top plane lies at y = 5 to 6, so a box starting at y = 50 is wholly
    // above it and is rejected.
    EXPECT_FALSE(f.IsAABBInFrustum(fmx::TBoundingBox({-1, 50, -6}, {1, 60, -5})));
    EXPECT_TRUE(f.IsAABBInFrustum(fmx::TBoundingBox({-1, -1, -6}, {1, 1, -5})));
}

TEST(Frustum, MatrixFormReadsFieldOfViewAndPlanes)
{
    fmx::TMatrix3D p = fmx::TMatrix3D::Identity();
    // m22 = 1 gives 2 * atan(1) = 90 degrees, and m22 / m11 = 1 / 0.5 is the ratio of 2.
    p.m22 = 1;
    p.m11 = 0.5f;
    p.m33 = -1.2f;
    p.m43 = -2.2f;
    TVantrelFrustum f = TVantrelFrustum::Create(p, {0, 0, 0}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0});
    EXPECT_NEAR(f.FFOV, 90.0f, 1e-4);
    EXPECT_NEAR(f.FRatio, 2.0f, 1e-5);
    // Works out to -4.4 / -4.4 = 1 for the near distance, and the far one to -2.2 / -0.2 = 11.
    const double nearD = -2.2 * 2 / (-1.2 * 2 - 2);
    EXPECT_NEAR(f.FNearD, nearD, 1e-5);
    EXPECT_NEAR(f.FFarD, (-1.2 - 1) * nearD / (-1.2 + 1), 1e-4);
}

TEST(Frustum, GeometryRefillsTheGivenBuffers)
{
    const TVantrelFrustum f = Standard();
    std::vector<TPoint3D> v;
    std::vector<uint16_t> i;
    f.ToGeometry(v, i);
    ASSERT_EQ(v.size(), 8u);
    ASSERT_EQ(i.size(), 48u);
    EXPECT_EQ(v[2], f.FCorners[TVantrelFrustum::NearBottomRight]);
    EXPECT_EQ(v[7], f.FCorners[TVantrelFrustum::FarBottomLeft]);
    const uint16_t* data = i.data();
    f.ToGeometry(v, i);
    // The same address after the second call shows that the index storage is reused, not allocated
    // again.
    EXPECT_EQ(i.data(), data);
    const fmx::TBoundingBox box = f.ToBoundingBox();
    EXPECT_NEAR(box.Max.X, 10, 1e-4);
    EXPECT_NEAR(box.Min.Z, -10, 1e-4);
}

TEST(RenderingRecords, FogAndRenderContext)
{
    const TVantrelFogSettings fog = TVantrelFogSettings::Create(true, 2, 0.5f, 1, 9);
    EXPECT_TRUE(fog.Enabled);
    EXPECT_EQ(fog.Mode, 2);
    // No colour was passed, so the fog falls back to opaque black.
    EXPECT_EQ(fog.Color, fmx::TAlphaColorF(0, 0, 0, 1));
    int calls = 0;
    int viewport = 0;
    TRenderContext rc = TRenderContext::Create(
        nullptr, &viewport, [&](PRenderContext) { ++calls; }, nullptr);
    EXPECT_EQ(rc.Viewport, &viewport);
    rc.DefaultRenderingProc(&rc);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(rc.ListRenderingProc);
}
