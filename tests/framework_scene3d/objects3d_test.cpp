/*
 * Checks how 3D controls turn position, rotation, scale and parentage into matrices, and what
 * cameras, lights and ray casts make of those. Expected values come from composing the same
 * transforms by hand or from small cases with a known answer. No context exists here, so nothing
 * is drawn; a fake viewport merely counts requests for a repaint. Parent links and camera targets
 * are plain pointers to objects on the stack, so the order of declaration matters in several
 * tests.
 */
#include <gtest/gtest.h>

#include "framework/scene3d/objects3d.h"

using namespace fmx;

namespace {
void ExpectNear(const TMatrix3D& a, const TMatrix3D& b)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(a(r, c), b(r, c), 1e-5f) << r << "," << c;
}
void ExpectNear(const TPoint3D& a, const TPoint3D& b)
{
    EXPECT_NEAR(a.X, b.X, 1e-5f);
    EXPECT_NEAR(a.Y, b.Y, 1e-5f);
    EXPECT_NEAR(a.Z, b.Z, 1e-5f);
}

// Serves as the root of a control tree. It offers neither context nor camera, so tests using it
// must stay clear of drawing.
struct TFakeViewport : TFmxObject, IViewport3D {
    TContext3D* GetContext() override { return nullptr; }
    TCamera* GetCurrentCamera() override { return nullptr; }
    void NeedRender() override { ++Renders; }
    int Renders = 0;
};
} // namespace

TEST(Control3D, LocalMatrixFromScaleRotationPosition)
{
    TControl3D c;
    int changes = 0;
    // The handler already in place is kept and called after counting. Replacing it outright would
    // cut the control off from its own position changes.
    c.Position().OnChange = [&, prev = c.Position().OnChange](TPosition3D* p) {
        ++changes;
        prev(p);
    };
    c.Scale().SetPoint({2, 2, 2});
    c.RotationAngle().SetPoint({0, 90, 0});
    c.Position().SetPoint({1, 2, 3});
    c.Position().SetPoint({1, 2, 3}); // unchanged: no event
    EXPECT_EQ(changes, 1);
    const TMatrix3D expected = TMatrix3D::CreateScaling({2, 2, 2}) * TMatrix3D::CreateRotationY(DegToRad(90)) *
        TMatrix3D::CreateTranslation({1, 2, 3});
    ExpectNear(c.GetLocalMatrix(), expected);
    // Traced through: (1, 0, 0) is scaled to (2, 0, 0), turned about Y to (0, 0, -2) and moved to
    // (1, 2, 1).
    ExpectNear(c.LocalToAbsolute3D({1, 0, 0}), TPoint3D(1, 0, 0) * expected);
}

TEST(Control3D, AbsoluteMatrixFollowsTheParentChain)
{
    TDummy root, child;
    child.SetParent(&root);
    root.Position().SetPoint({10, 0, 0});
    child.Position().SetPoint({0, 5, 0});
    ExpectNear(child.GetAbsolutePosition(), {10, 5, 0});
    root.Position().SetPoint({20, 0, 0}); // marks the child again
    ExpectNear(child.GetAbsolutePosition(), {20, 5, 0});
    // The way back subtracts the whole chain: (20, 5, 1) less (20, 5, 0) leaves (0, 0, 1).
    ExpectNear(child.AbsoluteToLocal3D({20, 5, 1}), {0, 0, 1});
    child.SetParent(nullptr);
    // Leaving the parent keeps the local position, so the control jumps in the world instead of
    // staying put.
    ExpectNear(child.GetAbsolutePosition(), {0, 5, 0});
    EXPECT_EQ(root.ChildrenCount(), 0);
    child.SetParent(&root);
    // The child already hangs below root, so this link would close a cycle and make walks up the
    // chain endless.
    EXPECT_THROW(root.SetParent(&child), EInvalidOperation);
}

TEST(Control3D, OpacityVisibilityAndRepaints)
{
    // Declared first so that it is destroyed last, after the controls attached to it.
    TFakeViewport viewport;
    TDummy parent, child;
    parent.SetParent(&viewport);
    child.SetParent(&parent);
    EXPECT_EQ(child.GetViewport(), &viewport);
    parent.SetOpacity(0.5f);
    child.SetOpacity(0.5f);
    // Opacities multiply down the chain: 0.5 * 0.5 = 0.25.
    EXPECT_FLOAT_EQ(child.GetAbsoluteOpacity(), 0.25f);
    child.SetOpacity(7);
    EXPECT_FLOAT_EQ(child.GetOpacity(), 1.0f);
    // The setters above may have asked for repaints too, so only the increase counts.
    const int before = viewport.Renders;
    child.SetVisible(false);
    EXPECT_FALSE(child.GetVisible());
    EXPECT_GT(viewport.Renders, before);
    EXPECT_EQ(child.GetProjection(), TProjection::Camera);
    EXPECT_TRUE(child.ZWrite);
}

TEST(Control3D, RayCastAgainstTheLocalBox)
{
    TControl3D c;
    // The box is centred on the origin, so each side reaches from -1 to 1.
    c.SetSize(2, 2, 2);
    TVector3D hit;
    // The start has W = 1 and the direction W = 0, so a move of the control shifts only the start.
    ASSERT_TRUE(c.RayCastIntersect({0, 0, 5, 1}, {0, 0, -1, 0}, hit));
    EXPECT_NEAR(hit.Z, 1.0f, 1e-6);
    EXPECT_FALSE(c.RayCastIntersect({3, 0, 5, 1}, {0, 0, -1, 0}, hit));
    EXPECT_FALSE(c.RayCastIntersect({0, 0, 5, 1}, {0, 0, 1, 0}, hit)); // pointing away
    ASSERT_TRUE(c.RayCastIntersect({0, 0, 0, 1}, {1, 0, 0, 0}, hit));  // from inside
    // A ray starting inside reports its own start, not the point at X = 1 where it leaves the box.
    EXPECT_NEAR(hit.X, 0.0f, 1e-6);
}

// Where a world point lands on the screen through a camera: GL's clip space, +Y up, divided by w;
// Z is the view-space depth (negative in front of the camera).
TPoint3D OnScreen(TCamera& ACamera, const TPoint3D& APoint)
{
    const TMatrix3D view = ACamera.GetCameraMatrix();
    const TVector3D clip = TVector3D(APoint, 1) * view * TMatrix3D::CreatePerspectiveFovRH(DegToRad(45), 1, 1, 100);
    return TPoint3D(clip.X / clip.W, clip.Y / clip.W, (TVector3D(APoint, 1) * view).Z);
}

// One convention with and without a target: the world's Y axis points down the screen, and a
// camera looks along its +Z axis with its -Y axis up. Seen from -Z, +X lies right of the centre
// and +Y below it; turned, the camera shows its own axes so; a target on its line of sight gives
// the same view as none.
TEST(Camera, OneConventionWithAndWithoutTarget)
{
    struct TCase {
        TPoint3D Position, Rotation;
    };
    for (const TCase& c : {TCase{{0, 0, -10}, {0, 0, 0}}, TCase{{3, -2, 7}, {0, 90, 0}},
             TCase{{1, 2, -6}, {30, -45, 10}}, TCase{{0, 0, 4}, {0, 180, 0}}}) {
        SCOPED_TRACE(testing::Message() << "rotation " << c.Rotation.X << ", " << c.Rotation.Y << ", " << c.Rotation.Z);
        TCamera cam;
        cam.Position().SetPoint(c.Position);
        cam.RotationAngle().SetPoint(c.Rotation);
        const TMatrix3D& abs = cam.GetAbsoluteMatrix();
        // With row vectors, the first three rows of the absolute matrix are the camera's own axes
        // in world coordinates.
        const TPoint3D right(abs.m11, abs.m12, abs.m13), down(abs.m21, abs.m22, abs.m23),
            ahead(abs.m31, abs.m32, abs.m33);
        const TPoint3D centre = c.Position + ahead * 5.0f;

        const TPoint3D seen = OnScreen(cam, centre);
        // Multiplying by (1, 1, 0) drops the depth, which is checked separately below.
        ExpectNear(seen * TPoint3D(1, 1, 0), {0, 0, 0});
        EXPECT_NEAR(seen.Z, -5, 1e-4f) << "in front of the camera";
        const TPoint3D r = OnScreen(cam, centre + right), d = OnScreen(cam, centre + down);
        // One unit sideways at depth 5 lands near 0.48, so the bound tests the side and not the
        // exact place.
        EXPECT_GT(r.X, 0.05f);
        EXPECT_NEAR(r.Y, 0, 1e-5f);
        EXPECT_LT(d.Y, -0.05f);
        EXPECT_NEAR(d.X, 0, 1e-5f);
        ExpectNear(cam.GetCameraMatrix().EyePosition(), c.Position);

        // Taken as a copy, since setting the target makes the camera build its matrix another way.
        const TMatrix3D without = cam.GetCameraMatrix();
        TDummy target;
        target.Position().SetPoint(centre);
        cam.SetTarget(&target);
        ExpectNear(cam.GetCameraMatrix(), without);
    }
}

TEST(Camera, AFreedTargetIsForgotten)
{
    TCamera cam;
    {
        // The inner scope ends the target's life before the camera's, which would leave a dangling
        // pointer if the camera were not told.
        TDummy target;
        cam.SetTarget(&target);
        EXPECT_EQ(cam.GetTarget(), &target);
    }
    EXPECT_EQ(cam.GetTarget(), nullptr);
}

TEST(Light, DescriptionInAbsoluteCoordinates)
{
    TDummy parent;
    TLight light;
    light.SetParent(&parent);
    parent.Position().SetPoint({1, 1, 1});
    light.RotationAngle().SetPoint({0, 90, 0});
    light.LightType = TLightType::Spot;
    light.SpotCutOff = 30;
    const TLightDescription d = light.GetLightDescription();
    // The light was given no position of its own, so the parent's offset is all there is.
    ExpectNear(d.Position, {1, 1, 1});
    // A light shines along its local +Z axis; the quarter turn about Y carries that to +X.
    ExpectNear(d.Direction, TPoint3D(0, 0, 1) * TMatrix3D::CreateRotationY(DegToRad(90)));
    EXPECT_EQ(d.LightType, TLightType::Spot);
    EXPECT_FLOAT_EQ(d.SpotCutOff, 30);
}
