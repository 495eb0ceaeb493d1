/*
 * Checks the row-vector algebra the rest of the framework builds on: matrices, quaternions,
 * points, boxes and colours. Exact comparison is kept for results that small whole numbers or
 * halves give without rounding, while results with sines, roots or divisions go through a
 * tolerance. Conventions are pinned by mapping known points, and the separate ways of building one
 * transform are then held against each other. Random input comes from generators seeded with a
 * constant inside each test, so no test depends on another having run.
 */
#include "framework/math/colors.h"
#include "framework/math/math3d.h"

#include <gtest/gtest.h>

#include <random>

using namespace fmx;

namespace {

// Compares element by element, so a failure names the cell: the label is row then column counted
// from 1, and "element 12" means a(0, 1).
void ExpectNear(const TMatrix3D& a, const TMatrix3D& b, float tol = 1e-5f)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(a(i, j), b(i, j), tol) << "element " << i + 1 << j + 1;
}

void ExpectNear(const TPoint3D& a, const TPoint3D& b, float tol = 1e-5f)
{
    EXPECT_NEAR(a.X, b.X, tol);
    EXPECT_NEAR(a.Y, b.Y, tol);
    EXPECT_NEAR(a.Z, b.Z, tol);
}

// Each scale factor is 1 plus a value from 0 to 3. The determinant therefore lies between 1 and
// 64, and the matrix can be inverted without a near-zero divisor. Scaling around zero instead
// would now and then give a singular matrix, which has an inverse of its own kind, tested
// separately.
TMatrix3D RandomAffine(std::mt19937& rng)
{
    std::uniform_real_distribution<float> d(-3, 3);
    const TMatrix3D r = TMatrix3D::CreateRotation({d(rng), d(rng), d(rng)}, d(rng));
    return TMatrix3D::CreateScaling({1 + std::fabs(d(rng)), 1 + std::fabs(d(rng)), 1 + std::fabs(d(rng))}) * r *
        TMatrix3D::CreateTranslation({d(rng), d(rng), d(rng)});
}

} // namespace

TEST(Math3D, RowVectorsComposeLeftToRight)
{
    // Scale first, then translate: (1, 0, 0) -> (2, 0, 0) -> (2, 5, 0).
    const TMatrix3D m = TMatrix3D::CreateScaling({2, 2, 2}) * TMatrix3D::CreateTranslation({0, 5, 0});
    // The point is multiplied as if its W were 1, which is why the translation row reaches it.
    EXPECT_EQ(TPoint3D(1, 0, 0) * m, TPoint3D(2, 5, 0));
    // A vector keeps its own W: a direction (W = 0) is not translated.
    const TVector3D v = TVector3D(1, 0, 0, 0) * m;
    EXPECT_EQ(v, TVector3D(2, 0, 0, 0));
    EXPECT_EQ(TVector3D(1, 0, 0, 1) * m, TVector3D(2, 5, 0, 1));
}

TEST(Math3D, SingleAxisRotationsTurnPositively)
{
    const float h = Pi / 2;
    // A positive quarter turn follows the cycle X to Y to Z to X: about X it carries Y to Z, about
    // Y it carries Z to X, about Z it carries X to Y. A sign slip in one builder sends its point
    // to the negative axis.
    ExpectNear(TPoint3D(0, 1, 0) * TMatrix3D::CreateRotationX(h), {0, 0, 1});
    ExpectNear(TPoint3D(0, 0, 1) * TMatrix3D::CreateRotationY(h), {1, 0, 0});
    ExpectNear(TPoint3D(1, 0, 0) * TMatrix3D::CreateRotationZ(h), {0, 1, 0});
    // The axis form agrees with the single-axis builders.
    ExpectNear(TMatrix3D::CreateRotation({2, 0, 0}, 0.7f), TMatrix3D::CreateRotationX(0.7f));
    // The axes of length 2 and 3 show that the builder normalises the axis; otherwise its length
    // would leak into the matrix.
    ExpectNear(TMatrix3D::CreateRotation({0, 3, 0}, 0.7f), TMatrix3D::CreateRotationY(0.7f));
    ExpectNear(TMatrix3D::CreateRotation({0, 0, 1}, 0.7f), TMatrix3D::CreateRotationZ(0.7f));
}

TEST(Math3D, YawPitchRollMatchesItsFactors)
{
    // Ry(roll) * Rx(pitch) * Rz'(yaw), with Rz' the clockwise form (rows (c, -s, 0), (s, c, 0)).
    const float a = 0.3f, b = -1.1f, c = 2.0f;
    // CreateRotationZ has the first row (c, s, 0), so the negated angle gives the clockwise rows.
    const TMatrix3D rzPrime = TMatrix3D::CreateRotationZ(-a);
    // The arguments come in the order yaw, pitch, roll, yet the factors apply in reverse, with the
    // third argument turning about Y first.
    ExpectNear(TMatrix3D::CreateRotationYawPitchRoll(a, b, c),
        TMatrix3D::CreateRotationY(c) * TMatrix3D::CreateRotationX(b) * rzPrime);
}

TEST(Math3D, InverseDeterminantAndTranspose)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 50; ++i) {
        const TMatrix3D m = RandomAffine(rng);
        ExpectNear(m * m.Inverse(), TMatrix3D::Identity(), 1e-4f);
        EXPECT_EQ(m.Transpose().Transpose(), m);
        // The tolerance grows with the determinant, because float error does too: at 64 it allows
        // 0.064, at 1 only 0.001.
        EXPECT_NEAR(m.Transpose().Determinant(), m.Determinant(), 1e-3f * std::fabs(m.Determinant()));
    }
    EXPECT_FLOAT_EQ(TMatrix3D::CreateScaling({2, 3, 4}).Determinant(), 24.0f);
    // A singular matrix inverts to the identity.
    EXPECT_EQ(TMatrix3D::CreateScaling({1, 0, 1}).Inverse(), TMatrix3D::Identity());
    EXPECT_EQ(TMatrix3D().Inverse(), TMatrix3D::Identity());
}

TEST(Math3D, LookAtAndEyePosition)
{
    const TPoint3D eye(3, 4, 5);
    const TMatrix3D rh = TMatrix3D::CreateLookAtRH(eye, {0, 0, 0}, {0, 1, 0});
    ExpectNear(rh.EyePosition(), eye, 1e-4f);
    // The view matrix moves the eye to the origin, and EyePosition has to undo exactly that from
    // the matrix alone.
    ExpectNear(eye * rh, {0, 0, 0}, 1e-5f);
    // Right-handed: the target lies on the negative view Z axis, at the eye's distance.
    ExpectNear(TPoint3D(0, 0, 0) * rh, {0, 0, -eye.Length()}, 1e-4f);
    // This builder takes a direction, not a target. From the eye, -eye points at the origin, and
    // its length of about 7.07 must not matter.
    ExpectNear(TMatrix3D::CreateLookAtDirRH(eye, -eye, {0, 1, 0}), rh);
    const TMatrix3D lh = TMatrix3D::CreateLookAtLH(eye, {0, 0, 0}, {0, 1, 0});
    ExpectNear(TPoint3D(0, 0, 0) * lh, {0, 0, eye.Length()}, 1e-4f);
}

TEST(Math3D, ProjectionsMapNearAndFarPlanes)
{
    // Passing true divides by W, which turns clip coordinates into the normalised ones compared
    // below.
    auto project = [](const TPoint3D& p, const TMatrix3D& m) { return (TVector3D(p, 1) * m).ToPoint3D(true); };
    const TMatrix3D rh = TMatrix3D::CreatePerspectiveFovRH(Pi / 2, 2, 1, 100);
    // Depth runs from 0 at the near plane to 1 at the far plane, not from -1 to 1.
    EXPECT_NEAR(project({0, 0, -1}, rh).Z, 0, 1e-6f);
    EXPECT_NEAR(project({0, 0, -100}, rh).Z, 1, 1e-5f);
    // 90 degrees vertical: y = -z reaches the top edge; the aspect halves x.
    EXPECT_NEAR(project({0, 10, -10}, rh).Y, 1, 1e-5f);
    // With an aspect of 2, x = 10 at depth 10 gives 10 / (10 * 2) = 0.5.
    EXPECT_NEAR(project({10, 0, -10}, rh).X, 0.5f, 1e-5f);
    const TMatrix3D lh = TMatrix3D::CreatePerspectiveFovLH(Pi / 2, 1, 1, 100);
    EXPECT_NEAR(project({0, 0, 1}, lh).Z, 0, 1e-6f);
    EXPECT_NEAR(project({0, 0, 100}, lh).Z, 1, 1e-5f);

    // The bounds come as left, top, right, bottom: 600 is the Y that maps to +1 and 800 the X that
    // does.
    const TMatrix3D o = TMatrix3D::CreateOrthoOffCenterRH(0, 600, 800, 0, 1, 11);
    ExpectNear(TPoint3D(0, 0, -1) * o, {-1, -1, 0});
    ExpectNear(TPoint3D(800, 600, -11) * o, {1, 1, 1});
    // The volume is centred, so a width of 4 and a height of 6 put the edges at 2 and 3.
    ExpectNear(TPoint3D(2, 3, -11) * TMatrix3D::CreateOrthoRH(4, 6, 1, 11), {1, 1, 1});
}

TEST(Math3D, QuaternionMatchesMatrices)
{
    const TQuaternion3D qz = TQuaternion3D::Create({0, 0, 5}, 0.8f);
    // The imaginary part is the unit axis times the sine of half the angle, hence 0.4 for a turn
    // of 0.8.
    EXPECT_NEAR(qz.ImagPart.Z, std::sin(0.4f), 1e-6f);
    ExpectNear(qz.ToMatrix3D(), TMatrix3D::CreateRotationZ(0.8f));
    ExpectNear(TMatrix3D(TQuaternion3D::Create({1, 0, 0}, -2.5f)), TMatrix3D::CreateRotationX(-2.5f));

    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-1, 1);
    for (int i = 0; i < 200; ++i) {
        // Angles stay within 3 radians, just short of a half turn, so the trace 1 + 2 cos(angle)
        // comes out both positive and negative over the run.
        const TQuaternion3D a = TQuaternion3D::Create({d(rng), d(rng), d(rng)}, 3 * d(rng));
        const TQuaternion3D b = TQuaternion3D::Create({d(rng), d(rng), d(rng)}, 3 * d(rng));
        // Composition follows matrix order.
        ExpectNear((a * b).ToMatrix3D(), a.ToMatrix3D() * b.ToMatrix3D(), 1e-5f);
        // Matrix -> quaternion -> matrix, through every branch of the conversion.
        ExpectNear(TQuaternion3D::Create(a.ToMatrix3D()).ToMatrix3D(), a.ToMatrix3D(), 1e-4f);
    }
    // Half turns put the trace at -1 and exercise the diagonal branches.
    for (const TPoint3D axis : {TPoint3D(1, 0, 0), TPoint3D(0, 1, 0), TPoint3D(0, 0, 1)}) {
        // Each axis leaves +1 in its own diagonal cell and -1 in the other two, so each turn has a
        // different largest diagonal element.
        const TMatrix3D m = TMatrix3D::CreateRotation(axis, Pi);
        ExpectNear(TQuaternion3D::Create(m).ToMatrix3D(), m, 1e-5f);
    }
    EXPECT_EQ(TQuaternion3D({0, 0, 0}, 0).Normalize(), TQuaternion3D::Identity());
}

TEST(Math3D, PointBasics)
{
    // A zero vector has no direction and stays zero instead of being divided by its length.
    EXPECT_EQ(TPoint3D().Normalize(), TPoint3D());
    ExpectNear(TPoint3D(3, 0, 4).Normalize(), {0.6f, 0, 0.8f});
    EXPECT_EQ(TPoint3D(1, 0, 0).CrossProduct({0, 1, 0}), TPoint3D(0, 0, 1));
    EXPECT_FLOAT_EQ(TPoint3D(1, 2, 3).DotProduct({4, 5, 6}), 32);
    EXPECT_FLOAT_EQ(TPoint3D(1, 1, 1).Distance({4, 5, 1}), 5);
    EXPECT_EQ(TPoint3D(1, 2, 3) * TPoint3D(2, 2, 2), TPoint3D(2, 4, 6));
    // The length leaves W out: 3 and 4 give 5 whatever the 9 says.
    EXPECT_FLOAT_EQ(TVector3D(3, 4, 0, 9).Length(), 5);
    EXPECT_EQ(TVector3D(1, 2, 3).W, 1);
    EXPECT_FLOAT_EQ(TPointF(3, 4).Length(), 5);
}

TEST(BoundingBox, EmptinessUnionAndTransform)
{
    const TBoundingBox none = TBoundingBox::Create(std::span<const TPoint3D>());
    EXPECT_TRUE(none.IsEmpty());
    // One point is a box of zero size, not an empty one.
    const TBoundingBox dot = TBoundingBox::Create({TPoint3D(1, 2, 3)});
    EXPECT_FALSE(dot.IsEmpty());
    EXPECT_TRUE(dot.Contains(TPoint3D(1, 2, 3)));

    const TBoundingBox b = TBoundingBox::Create({TPoint3D(1, -1, 0), TPoint3D(-1, 2, 4)});
    EXPECT_EQ(b.Min, TPoint3D(-1, -1, 0));
    EXPECT_EQ(b.Max, TPoint3D(1, 2, 4));
    EXPECT_FLOAT_EQ(b.Width(), 2);
    EXPECT_FLOAT_EQ(b.Height(), 3);
    EXPECT_FLOAT_EQ(b.Depth(), 4);
    EXPECT_EQ(b.CenterPoint(), TPoint3D(0, 0.5f, 2));
    // The empty box is the neutral element of Union, on either side, so a union can be accumulated
    // starting from it.
    EXPECT_EQ(none.Union(b), b);
    EXPECT_EQ(b.Union(none), b);
    EXPECT_EQ(b.Union(dot).Max, TPoint3D(1, 2, 4));
    EXPECT_TRUE(none.Transform(TMatrix3D::CreateTranslation({1, 1, 1})).IsEmpty());

    // A quarter turn about Z swaps the X and Y extents.
    const TBoundingBox t = b.Transform(TMatrix3D::CreateRotationZ(Pi / 2));
    EXPECT_NEAR(t.Width(), 3, 1e-5f);
    EXPECT_NEAR(t.Height(), 2, 1e-5f);

    EXPECT_TRUE(b.Intersects(TBoundingBox({1, 2, 4}, {5, 5, 5}))); // touching faces
    EXPECT_FALSE(b.Intersects(TBoundingBox({1.01f, 0, 0}, {5, 5, 5})));
    EXPECT_FALSE(b.Intersects(none));
    EXPECT_TRUE(b.Contains(TBoundingBox({0, 0, 1}, {1, 1, 1})));
    // Containment needs both corners inside: this box reaches Z = 5, past the limit of 4.
    EXPECT_FALSE(b.Contains(TBoundingBox({0, 0, 1}, {1, 1, 5})));
}

TEST(BoundingBox, FitIntoKeepsProportions)
{
    const TBoundingBox b({10, 10, 10}, {14, 12, 11});
    float ratio = 0;
    // The sizes 4, 2, 1 against 2, 2, 2 give the ratios 2, 1 and 0.5. The largest is reported and
    // divides all sides, giving 2 by 1 by 0.5 around the centre of the target box.
    const TBoundingBox f = b.FitInto(TBoundingBox({-1, -1, -1}, {1, 1, 1}), ratio);
    EXPECT_FLOAT_EQ(ratio, 2);
    EXPECT_EQ(f.Min, TPoint3D(-1, -0.5f, -0.25f));
    EXPECT_EQ(f.Max, TPoint3D(1, 0.5f, 0.25f));
}

TEST(Colors, ChannelsAndConversions)
{
    // The bytes run alpha, red, green, blue from the highest down.
    const TAlphaColor c = 0x80FF4000;
    const TAlphaColorRec rec(c);
    EXPECT_EQ(rec.A, 0x80);
    EXPECT_EQ(rec.R, 0xFF);
    EXPECT_EQ(rec.G, 0x40);
    EXPECT_EQ(rec.B, 0x00);
    EXPECT_EQ(rec.Color(), c);
    EXPECT_EQ(MakeColor(0xFF, 0, 0), TAlphaColors::Red);

    const TAlphaColorF f = TAlphaColorF::Create(c);
    EXPECT_FLOAT_EQ(f.R, 1);
    EXPECT_FLOAT_EQ(f.G, 64 / 255.0f);
    EXPECT_FLOAT_EQ(f.A, 128 / 255.0f);
    EXPECT_EQ(f.ToAlphaColor(), c);
    // Clamped, then rounded to the nearest byte.
    EXPECT_EQ(TAlphaColorF(2, -1, 0.5f, 1).ToAlphaColor(), 0xFFFF0080u);
    // The edge between two bytes lies at half a step: 0.499 falls to 0, 0.501 rises to 1. Likewise
    // 0.5 above is 127.5 steps and becomes 0x80.
    EXPECT_EQ(TAlphaColorF(0.499f / 255, 0.501f / 255, 0, 0).ToAlphaColor(), 0x00000100u);
}

#include "framework/core/rtti.h"

TEST(Math3D, RecordsTravelAsTaggedValues)
{
    const TValue v = TValue::From(TPoint3D(1, 2, 3));
    EXPECT_EQ(v.Kind(), tkRecord);
    EXPECT_EQ(v.TypeInfo()->Name, "TPoint3D");
    EXPECT_EQ(v.AsType<TPoint3D>(), TPoint3D(1, 2, 3));
    // The tag is the exact record type, so a different record of similar content does not match.
    EXPECT_FALSE(v.IsType<TVector3D>());
    EXPECT_EQ(TValue::From(TAlphaColorF(1, 0, 0)).TypeInfo()->Name, "TAlphaColorF");
    EXPECT_EQ(TValue::From(TMatrix3D::Identity()).AsType<TMatrix3D>(), TMatrix3D::Identity());
}
