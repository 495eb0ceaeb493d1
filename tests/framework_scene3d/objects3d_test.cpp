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
    ExpectNear(child.AbsoluteToLocal3D({20, 5, 1}), {0, 0, 1});
    child.SetParent(nullptr);
    ExpectNear(child.GetAbsolutePosition(), {0, 5, 0});
    EXPECT_EQ(root.ChildrenCount(), 0);
    child.SetParent(&root);
    EXPECT_THROW(root.SetParent(&child), EInvalidOperation);
}

TEST(Control3D, OpacityVisibilityAndRepaints)
{
    TFakeViewport viewport;
    TDummy parent, child;
    parent.SetParent(&viewport);
    child.SetParent(&parent);
    EXPECT_EQ(child.GetViewport(), &viewport);
    parent.SetOpacity(0.5f);
    child.SetOpacity(0.5f);
    EXPECT_FLOAT_EQ(child.GetAbsoluteOpacity(), 0.25f);
    child.SetOpacity(7);
    EXPECT_FLOAT_EQ(child.GetOpacity(), 1.0f);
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
    c.SetSize(2, 2, 2);
    TVector3D hit;
    ASSERT_TRUE(c.RayCastIntersect({0, 0, 5, 1}, {0, 0, -1, 0}, hit));
    EXPECT_NEAR(hit.Z, 1.0f, 1e-6);
    EXPECT_FALSE(c.RayCastIntersect({3, 0, 5, 1}, {0, 0, -1, 0}, hit));
    EXPECT_FALSE(c.RayCastIntersect({0, 0, 5, 1}, {0, 0, 1, 0}, hit)); // pointing away
    ASSERT_TRUE(c.RayCastIntersect({0, 0, 0, 1}, {1, 0, 0, 0}, hit));  // from inside
    EXPECT_NEAR(hit.X, 0.0f, 1e-6);
}

TEST(Camera, MatrixAndTarget)
{
    TCamera cam;
    cam.Position().SetPoint({0, 0, 10});
    ExpectNear(cam.GetCameraMatrix(), cam.GetAbsoluteMatrix().Inverse());
    ExpectNear(cam.GetCameraMatrix().EyePosition(), {0, 0, 10});
    EXPECT_FLOAT_EQ(cam.GetAngleOfView(), 45.0f);
    {
        TDummy target;
        target.Position().SetPoint({0, 0, 0});
        cam.SetTarget(&target);
        ExpectNear(cam.GetCameraMatrix().EyePosition(), {0, 0, 10});
        // The world's Y axis points down the screen: seen from -Z, +X lies right of the centre
        // and +Y below it (GL's clip space has +Y up), and the target sits in the centre.
        cam.Position().SetPoint({0, 0, -10});
        const TMatrix3D viewProjection =
            cam.GetCameraMatrix() * TMatrix3D::CreatePerspectiveFovRH(DegToRad(45), 1, 1, 100);
        auto clip = [&](TPoint3D p) { return (TVector3D(p, 1) * viewProjection).ToPoint3D(true); };
        ExpectNear(clip({0, 0, 0}) * TPoint3D(1, 1, 0), {0, 0, 0});
        EXPECT_GT(clip({1, 0, 0}).X, 0.05f);
        EXPECT_NEAR(clip({1, 0, 0}).Y, 0, 1e-5f);
        EXPECT_LT(clip({0, 1, 0}).Y, -0.05f);
        EXPECT_NEAR(clip({0, 1, 0}).X, 0, 1e-5f);
    }
    EXPECT_EQ(cam.GetTarget(), nullptr); // the freed target is forgotten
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
    ExpectNear(d.Position, {1, 1, 1});
    ExpectNear(d.Direction, TPoint3D(0, 0, 1) * TMatrix3D::CreateRotationY(DegToRad(90)));
    EXPECT_EQ(d.LightType, TLightType::Spot);
    EXPECT_FLOAT_EQ(d.SpotCutOff, 30);
}
