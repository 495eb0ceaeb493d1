/*
 * Checks scalar, vector, matrix, Euler angle and quaternion helpers against values worked out by
 * hand and against products of the platform's single-axis rotations. Most results carry rounding
 * error, so they go through the ExpectMathNear overloads with a tolerance; exact comparison is
 * kept for results that must come out to the bit. Angle orders 0 to 5 are tested by one
 * permutation table that serves both composing and decomposing. Random cases use fixed seeds, and
 * the tests share only constants and helpers, so they can run in any sequence.
 */
#include "lib/utils/math.h"
#include "lib/utils/matrices.h"
#include "lib/utils/quaternions.h"
#include "lib/utils/vectors.h"

#include "framework/core/sysutils.h"
#include "framework/scene3d/objects3d.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace vantrel;
using fmx::Pi;

namespace {

constexpr float kDeg = Pi / 180;

// Labels a failure by row and column counted from 1: index 5 prints as "element 23", the entry
// m23.
void ExpectMathNear(const TMatrix& a, const TMatrix& b, float tol = 1e-5f)
{
    // Walking from m11 relies on TMatrix holding its nine floats side by side, row after row. A
    // change to that layout breaks the comparison and its labels.
    const float* pa = &a.m11;
    const float* pb = &b.m11;
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(pa[i], pb[i], tol) << "element " << i / 3 + 1 << i % 3 + 1;
}

void ExpectMathNear(const TPoint3D& a, const TPoint3D& b, float tol = 1e-5f)
{
    EXPECT_NEAR(a.X, b.X, tol);
    EXPECT_NEAR(a.Y, b.Y, tol);
    EXPECT_NEAR(a.Z, b.Z, tol);
}

// W is compared too. The quaternion tests depend on that, because W holds the real part there.
void ExpectMathNear(const TVector3D& a, const TVector3D& b, float tol = 1e-5f)
{
    EXPECT_NEAR(a.X, b.X, tol);
    EXPECT_NEAR(a.Y, b.Y, tol);
    EXPECT_NEAR(a.Z, b.Z, tol);
    EXPECT_NEAR(a.W, b.W, tol);
}

// Drops the fourth row and column, so translation never takes part in a comparison made through
// it.
TMatrix Block(const TMatrix3D& m) { return Matrix3DToMatrix(m); }

// Which angle feeds (yaw, pitch, roll) for each order, and which decomposed angle lands in
// X, Y, Z on the way back: the same permutation in both directions.
constexpr int kSlots[6][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}};

} // namespace

TEST(MathScalars, ZeroTestsAndClamps)
{
    EXPECT_FALSE(IsZero(1e-7f)); // strict
    EXPECT_TRUE(IsZero(9e-8f));
    // A tolerance of zero must still accept an exact zero, which a purely strict comparison would
    // refuse.
    EXPECT_TRUE(IsZero(0.0f, 0.0f));
    EXPECT_FALSE(IsZero(1e-9f, 0.0f));
    EXPECT_TRUE(IsZero(-0.4f, 0.5f));
    // The flag decides whether W counts: the same vector with W = 5 is zero without it and not
    // zero with it.
    EXPECT_TRUE(Vector3DIsZero({0, 0, 0, 5}, false));
    EXPECT_FALSE(Vector3DIsZero({0, 0, 0, 5}, true));
    EXPECT_TRUE(Point3DIsZero({1e-8f, -1e-8f, 0}, 1e-7f));
    EXPECT_FALSE(Point3DIsZero({0, 0, 2e-7f}, 1e-7f));

    // With the bounds reversed the two functions differ: Clamp answers its lower argument, 10, and
    // ClampRange its upper one, 0. Callers that may pass reversed bounds can't swap one for the
    // other.
    EXPECT_EQ(Clamp(5, 10, 0), 10);
    EXPECT_EQ(ClampRange(5, 10, 0), 0);
    EXPECT_EQ(Clamp(-3, 0, 4), 0);
    EXPECT_EQ(Clamp(7, 0, 4), 4);
    EXPECT_FLOAT_EQ(Clamp(0.5f, 0.0f, 1.0f), 0.5f);
    EXPECT_FLOAT_EQ(ClampRange(2.0f, 0.0f, 1.0f), 1.0f);

    TMatrix3D m;
    EXPECT_TRUE(Matrix3DIsZero(m));
    // The matrix tolerance is far wider than the scalar one and includes its limit: 1e-4 still
    // passes as zero, 2e-4 does not.
    m.m34 = 1e-4f;
    EXPECT_TRUE(Matrix3DIsZero(m));
    m.m34 = 2e-4f;
    EXPECT_FALSE(Matrix3DIsZero(m));
    // W stays out of the length: 1 + 4 + 9 = 14, although W is 100.
    EXPECT_FLOAT_EQ(Vector3DLengthSquared({1, 2, 3, 100}), 14);
}

TEST(MathScalars, WrappingAndPowers)
{
    // Both ends of the range are kept with their sign: 540 - 360 gives 180, while -540 + 360 gives
    // -180 and is not turned into 180.
    EXPECT_FLOAT_EQ(WrapAngleDegrees(540), 180);
    EXPECT_FLOAT_EQ(WrapAngleDegrees(-190), 170);
    EXPECT_FLOAT_EQ(WrapAngleDegrees(-540), -180);
    EXPECT_FLOAT_EQ(WrapAngleDegrees(725), 5);
    EXPECT_FLOAT_EQ(WrapValue(-30, 0, 360), 330);
    // The upper bound is excluded, so 360 becomes 0. With a range that starts above zero, 7 in 2
    // to 4 lies 5 above the start, 5 modulo 2 is 1, and the answer is 3.
    EXPECT_FLOAT_EQ(WrapValue(360, 0, 360), 0);
    EXPECT_FLOAT_EQ(WrapValue(7, 2, 4), 3);

    struct Case {
        int value, base, want;
    };
    // The answer is the smallest power not below the value: 125 stays 125 in base 5, but 126 goes
    // to 625. 1 << 30 is the largest power of two a 32-bit int holds, so the search must stop
    // there without multiplying once more.
    const Case cases[] = {{1, 2, 1}, {2, 2, 2}, {8, 2, 8}, {9, 2, 16}, {1025, 2, 2048}, {125, 5, 125}, {126, 5, 625},
        {1000, 10, 1000}, {1 << 30, 2, 1 << 30}};
    for (const Case& c : cases) EXPECT_EQ(NextPowerOf(c.value, c.base), c.want) << c.value << " base " << c.base;

    const TSize3D s = TSize3D::Create(7);
    EXPECT_EQ(s, TSize3D(7, 7, 7));
    TSize3D t(1, 2, 3);
    // Data hands out a reference into the record, so writing index 2 changes what Z returns.
    t.Data(2) = 9;
    EXPECT_EQ(t.Z(), 9);
    EXPECT_EQ(t.ToVector3D(), TVector3D(1, 2, 9, 0));
}

TEST(EulerAngles, MatricesInAllSixOrders)
{
    // The yaw-pitch-roll builder is Ry(c) * Rx(b) * Rz'(a), Rz' turning the other way.
    const TPoint3D angleCases[] = {{90, 0, 0}, {0, 90, 0}, {0, 0, 90}, {30, -45, 60}, {-120, 200, 10}, {359, 1, 181}};
    for (int order = 0; order < 6; ++order) {
        for (const TPoint3D& deg : angleCases) {
            const float r[3] = {deg.X * kDeg, deg.Y * kDeg, deg.Z * kDeg};
            // For order 3 the slots are 2, 1, 0, so Z feeds a, Y feeds b and X feeds c.
            const float a = r[kSlots[order][0]], b = r[kSlots[order][1]], c = r[kSlots[order][2]];
            const TMatrix3D want =
                TMatrix3D::CreateRotationY(c) * TMatrix3D::CreateRotationX(b) * TMatrix3D::CreateRotationZ(-a);
            SCOPED_TRACE(
                testing::Message() << "order " << order << " angles " << deg.X << "," << deg.Y << "," << deg.Z);
            ExpectMathNear(EulerToMatrix(deg, order), Block(want), 2e-5f);
        }
    }
    // The documented cases.
    const TMatrix rz = EulerToMatrix({90, 0, 0}, 0);
    // These literal matrices pin the direction of turn independently of the loop above, whose
    // expected values come from the same rotation builders in every case.
    ExpectMathNear(rz, Block(TMatrix3D::Create({0, -1, 0}, {1, 0, 0}, {0, 0, 1})));
    ExpectMathNear(EulerToMatrix({90, 0, 0}, 2), Block(TMatrix3D::Create({1, 0, 0}, {0, 0, 1}, {0, -1, 0})));
    ExpectMathNear(EulerToMatrix({-90, 0, 0}, 0), EulerToMatrix({270, 0, 0}, 0));
}

TEST(EulerAngles, DecompositionInAllSixOrders)
{
    // MatrixToEuler reads M = Rx(psi) * Ry(theta) * Rz(phi) as v = (theta, psi, phi), then
    // permutes v by order.
    const TPoint3D cases[] = {{30, 0, 0}, {0, 30, 0}, {0, 0, 30}, {20, -35, 50}, {-60, 10, -80}, {5, 70, 15}};
    for (const TPoint3D& v : cases) {
        const TMatrix m = Block(TMatrix3D::CreateRotationX(v.Y * kDeg) * TMatrix3D::CreateRotationY(v.X * kDeg) *
            TMatrix3D::CreateRotationZ(v.Z * kDeg));
        for (int order = 0; order < 6; ++order) {
            const float vv[3] = {v.X, v.Y, v.Z};
            // For order 4 the slots are 1, 2, 0, so v = (20, -35, 50) must come back as (-35, 50,
            // 20).
            const TPoint3D want(vv[kSlots[order][0]], vv[kSlots[order][1]], vv[kSlots[order][2]]);
            SCOPED_TRACE(testing::Message() << "order " << order);
            ExpectMathNear(MatrixToEuler(m, order), want, 2e-3f);
        }
    }
    // Gimbal lock with m13 = -1 exactly.
    TMatrix g;
    // Filled in by hand, because a product of float rotations can't be relied on to give exactly
    // -1. The matrix is no true rotation; the 45 fits the equal entries m21 and m31, as atan2(1,
    // 1).
    g.m13 = -1;
    g.m21 = 1;
    g.m31 = 1;
    ExpectMathNear(MatrixToEuler(g, 0), {0, 90, 45});
    TMatrix h;
    h.m13 = 1;
    h.m21 = 1;
    ExpectMathNear(MatrixToEuler(h, 0), {0, -90, -90});
    // Of the two candidates the smaller wins: a half turn about Y is (180, 0, 0), not (0, 180, 180).
    const TPoint3D half = MatrixToEuler(Block(TMatrix3D::CreateRotationY(Pi)), 0);
    // Only the size is checked, since 180 and -180 are the same half turn and rounding may decide
    // the sign.
    EXPECT_NEAR(std::fabs(half.X), 180, 1e-3f);
    EXPECT_NEAR(half.Y, 0, 1e-3f);
    EXPECT_NEAR(half.Z, 0, 1e-3f);
}

TEST(EulerAngles, UnknownOrderRaises)
{
    // Covers the values just outside 0 to 5 on both sides. All four converters must raise instead
    // of falling back to some default order.
    for (int order : {-1, 6, 100}) {
        EXPECT_THROW(EulerToMatrix({1, 2, 3}, order), fmx::Exception);
        EXPECT_THROW(MatrixToEuler(TMatrix::Identity(), order), fmx::Exception);
        EXPECT_THROW(EulerToQuaternion({1, 2, 3}, order), fmx::Exception);
        EXPECT_THROW(QuaternionToEuler(TQuaternion3D::Identity(), order), fmx::Exception);
    }
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([] { EulerToMatrix({}, 6); }),
        "unknown or spheric rotation is not supported");
}

TEST(Quaternions, RoundTripsThroughMatrices)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> deg(-360, 360);
    for (int i = 0; i < 300; ++i) {
        const TPoint3D a(deg(rng), deg(rng), deg(rng));
        // Cycling through the orders gives each of the six 50 of the 300 random triples.
        const int order = i % 6;
        const TMatrix m = EulerToMatrix(a, order);
        const TQuaternion3D q = EulerToQuaternion(a, order);
        EXPECT_NEAR(q.Length(), 1, 1e-5f);
        ExpectMathNear(QuaternionToMatrix(q), m, 1e-4f);
        // The comparison is made on matrices, not quaternions, because q and -q describe the same
        // rotation and either may come back.
        ExpectMathNear(QuaternionToMatrix(MatrixToQuaternion(m)), m, 1e-4f);
        // The way back goes through the platform matrix, then the independent decomposition.
        ExpectMathNear(QuaternionToEuler(q, order), MatrixToEuler(m, order), 2e-2f);
    }
}

// The scene objects' angles turn about X, then Y, then Z (fixed axes): with row vectors the
// matrix Rx * Ry * Rz of the three single-axis rotations.
TMatrix RotationOfAngles(const TPoint3D& AAngles)
{
    return Matrix3DToMatrix(TMatrix3D::CreateRotationX(AAngles.X * kDeg) *
        TMatrix3D::CreateRotationY(AAngles.Y * kDeg) * TMatrix3D::CreateRotationZ(AAngles.Z * kDeg));
}

TEST(RotationAngles, AreTheExactInverseOfTheirComposition)
{
    // Angles inside the range the decomposition answers in come back as they went in.
    const TPoint3D cases[] = {{90, 0, 0}, {0, 90, 0}, {0, 0, 90}, {-45, 0, 0}, {0, -30, 0}, {0, 0, 135}, {170, 0, -170},
        {30, -50, 70}, {-120, 20, 10}, {10, 89, 0}, {0, -90, 0}, {45, 90, 0}, {0, 0, 0}};
    for (const TPoint3D& a : cases) {
        SCOPED_TRACE(testing::Message() << a.X << " " << a.Y << " " << a.Z);
        ExpectMathNear(QuaternionToMatrix(RotationAnglesToQuaternion(a)), RotationOfAngles(a), 1e-5f);
        // At Y = 90 or -90 the X and Z turns share one axis, so only their combination is known.
        // The cases there have Z = 0, which requires the decomposition to put the whole turn into
        // X: (45, 90, 0) must not come back split between the two.
        ExpectMathNear(MatrixToRotationAngles(RotationOfAngles(a)), a, 2e-3f);
        ExpectMathNear(QuaternionToRotationAngles(RotationAnglesToQuaternion(a)), a, 2e-3f);
    }
    // What a control's RotationAngle composes is the same turn.
    fmx::TControl3D control;
    control.RotationAngle().SetPoint(TPoint3D(30, -50, 70));
    ExpectMathNear(QuaternionToMatrix(control.Quaternion()), RotationOfAngles({30, -50, 70}), 1e-5f);

    // Any turn: the answered angles compose it again, with Y in [-90, 90].
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> deg(-360, 360);
    for (int i = 0; i < 300; ++i) {
        const TPoint3D a(deg(rng), deg(rng), deg(rng));
        const TPoint3D back = MatrixToRotationAngles(RotationOfAngles(a));
        EXPECT_LE(std::fabs(back.Y), 90.0f);
        // The angles themselves can't be compared here: (0, 120, 0) lies outside the answered
        // range and returns as a triple such as (180, 60, 180), which composes to the same matrix.
        ExpectMathNear(RotationOfAngles(back), RotationOfAngles(a), 1e-4f);
    }
}

TEST(Quaternions, OwnMatrixConversionReadsTheConjugate)
{
    EXPECT_EQ(QuaternionFromMatrix(TMatrix3D::Identity()), QuaternionIdentity());
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-1, 1);
    for (int i = 0; i < 200; ++i) {
        TQuaternion3D q = TQuaternion3D::Create({d(rng), d(rng), d(rng)}, 3 * d(rng));
        if (q.RealPart < 0) q = TQuaternion3D(-q.ImagPart, -q.RealPart);
        const TQuaternion got = QuaternionFromMatrix(q.ToMatrix3D());
        const TQuaternion conj(-q.ImagPart, q.RealPart);
        // The diagonal branches (trace <= 0) fix the sign by the largest axis instead of w:
        // the same rotation either way.
        ExpectMathNear(got, q.RealPart > 0.5f || got.DotProduct(conj) + got.W * conj.W > 0 ? conj : -conj, 1e-4f);
        // The trace of a rotation matrix is 4w² - 1, so a real part above 0.5 means a positive
        // trace. On that branch the sign is fixed and the result must have W above zero.
        if (q.RealPart > 0.5f) {
            EXPECT_GT(got.W, 0);
        }
    }
    // Half turns take the diagonal branches.
    ExpectMathNear(QuaternionFromMatrix(TMatrix3D::CreateRotationX(Pi)), {1, 0, 0, 0}, 1e-4f);
    // A half turn has trace -1 and real part 0, so the largest diagonal entry has to pick the
    // axis, and that axis comes out positive.
    ExpectMathNear(QuaternionFromMatrix(TMatrix3D::CreateRotationY(Pi)), {0, 1, 0, 0}, 1e-4f);
    ExpectMathNear(QuaternionFromMatrix(TMatrix3D::CreateRotationZ(Pi)), {0, 0, 1, 0}, 1e-4f);
    // A quaternion of length zero has no direction, so the identity is returned in place of a
    // division by zero.
    EXPECT_EQ(QuaternionNormalize({0, 0, 0, 0}), QuaternionIdentity());
    ExpectMathNear(QuaternionNormalize({0, 3, 0, 4}), {0, 0.6f, 0, 0.8f});
    EXPECT_EQ(QuaternionToQuaternion3D({1, 2, 3, 4}), TQuaternion3D({1, 2, 3}, 4));
    EXPECT_EQ(QuaternionFromQuaternion3D(TQuaternion3D({1, 2, 3}, 4)), TQuaternion(1, 2, 3, 4));
}

TEST(Quaternions, Slerp)
{
    const TQuaternion q1 = QuaternionIdentity();
    const TQuaternion q2 = QuaternionFromQuaternion3D(TQuaternion3D::Create({0, 0, 1}, Pi / 2));
    ExpectMathNear(QuaternionSlerp(0, q1, q2), q1);
    ExpectMathNear(QuaternionSlerp(1, q1, q2), q2);
    // Halfway to a quarter turn is an eighth of a turn, Pi / 4 about the same axis.
    ExpectMathNear(QuaternionSlerp(0.5f, q1, q2), QuaternionFromQuaternion3D(TQuaternion3D::Create({0, 0, 1}, Pi / 4)));
    // The real parts count in the dot product: -q2 is the same rotation, and the shorter arc
    // is taken by flipping q1.
    ExpectMathNear(QuaternionSlerp(0, q1, -q2), -q1);
    // The second input keeps its sign at the far end; only the first is flipped, so a caller sees
    // -q1 at 0 and -q2 at 1.
    ExpectMathNear(QuaternionSlerp(1, q1, -q2), -q2);
    ExpectMathNear(QuaternionSlerp(0.5f, q1, -q2), -QuaternionSlerp(0.5f, q1, q2));
    // q and -q: a multiple of q, never zero.
    const TQuaternion q = QuaternionNormalize({1, 2, 3, 4});
    const TQuaternion mid = QuaternionSlerp(0.5f, q, -q);
    // Blending q and -q with equal weights would cancel to zero, and a later normalization would
    // then lose the rotation. The length check rules that out.
    EXPECT_GT(QuaternionLength(mid), 0.5f);
    ExpectMathNear(mid, q * (mid.W / q.W));
    // Nearly equal inputs take the linear weights.
    const TQuaternion near = QuaternionNormalize({1e-4f, 0, 0, 1});
    // For nearly equal inputs the sine of the angle between them approaches zero, and dividing by
    // it would be unstable. At 0.25 the weights are simply 0.75 and 0.25.
    ExpectMathNear(QuaternionSlerp(0.25f, q1, near), q1 * 0.75f + near * 0.25f);
}

TEST(MatrixDecomposition, TranslationScaleRotation)
{
    const TMatrix3D r = TMatrix3D::CreateRotation({1, 2, -1}, 0.9f);
    // Scaling comes first, so each row of the 3x3 part is a rotation row times its factor and the
    // row lengths are 2, 3 and 0.5. With rotation before scaling the rows would no longer carry
    // the factors.
    const TMatrix3D m = TMatrix3D::CreateScaling({2, 3, 0.5f}) * r * TMatrix3D::CreateTranslation({4, -5, 6});
    ExpectMathNear(GetMatrixTranslation(m), {4, -5, 6});
    ExpectMathNear(GetMatrixScale(m), {2, 3, 0.5f}, 1e-5f);
    ExpectMathNear(Block(GetMatrixRotation(m).ToMatrix3D()), Block(r), 1e-5f);
    ExpectMathNear(Block(MatrixToMatrix3D(Block(r))), Block(r), 0);
    EXPECT_EQ(MatrixToMatrix3D(TMatrix()).m44, 1);
}

TEST(CameraVectors, BasisAndViewMatrix)
{
    TPoint3D side, up;
    // Direction parallel to the hint: the side falls back to direction x X.
    MakeOrthonormalBasis({0, 1, 0}, {0, 5, 0}, side, up);
    // A hint parallel to the direction gives a cross product of zero length. The fallback here is
    // (0, 1, 0) x (1, 0, 0) = (0, 0, -1).
    ExpectMathNear(side, TPoint3D(0, 1, 0).CrossProduct({1, 0, 0}));
    EXPECT_NEAR(side.DotProduct(up), 0, 1e-6f);

    const TPoint3D eye(2, 3, 10);
    const TMatrix3D view = TMatrix3D::CreateLookAtRH(eye, {0, 0, 0}, {0, 1, 0});
    TPoint3D e, dir, right;
    ExtractCameraVectors(view, e, dir, up, right);
    ExpectMathNear(e, eye, 1e-4f);
    // The camera looks at the origin, so its direction is the negated eye position, normalized.
    ExpectMathNear(dir, (-eye).Normalize());
    EXPECT_NEAR(right.Length(), 1, 1e-5f);
    EXPECT_NEAR(up.Length(), 1, 1e-5f);
    EXPECT_NEAR(right.DotProduct(dir), 0, 1e-5f);
    EXPECT_NEAR(up.DotProduct(dir), 0, 1e-5f);
    // Built with the hint (0, -1, 0): side = dir x hint.
    ExpectMathNear(right, dir.CrossProduct({0, -1, 0}).Normalize());
    ExpectMathNear(GetViewDirection(view), dir, 1e-5f);
}

TEST(Mat3, RotationProductsAndInverse)
{
    TMat3 rz;
    rz.Set({0, 0, 1}, 0.6f);
    ExpectMathNear(rz.ToMatrix(), Block(TMatrix3D::CreateRotationZ(0.6f)));
    TMat3 rx;
    rx.Set({1, 0, 0}, -1.2f);
    ExpectMathNear(rx.ToMatrix(), Block(TMatrix3D::CreateRotationX(-1.2f)));

    const TMat3 a = TMat3::Create(2, 1, 0, 0, 3, 1, 1, 0, 4);
    const TMat3 b = TMat3::Create(1, 0, 2, 0, 1, 0, -1, 1, 1);
    const TPoint3D v(1, -2, 3);
    // A * B applies B first: v * (A * B) = (v * B) * A.
    ExpectMathNear(v * (a * b), (v * b) * a);
    // The operand order makes no difference between a matrix and a point: both forms give
    // identical results, neither one using the transpose.
    ExpectMathNear(a * v, v * a, 0);
    ExpectMathNear((a * a.Inverse()).ToMatrix(), TMatrix::Identity());
    // Columns and rows count from zero: Column1 is the second column, and a[2] below is the third
    // row.
    EXPECT_EQ(a.Column1(), TPoint3D(1, 3, 0));
    EXPECT_EQ(a[2], TPoint3D(1, 0, 4));
    EXPECT_EQ(TMat3(a.ToMatrix()), a);
    // Small whole numbers are exact in float, so adding and subtracting b leaves no rounding and
    // equality can be strict.
    EXPECT_EQ((a + b - b), a);
    EXPECT_EQ((a * 2.0f).ey, TPoint3D(0, 6, 2));
    EXPECT_EQ(TMat3::Create(0), TMat3());
    // Inverting a singular matrix raises nothing and yields non-finite entries, so callers must
    // rule out a zero determinant themselves.
    EXPECT_FALSE(std::isfinite(TMat3().Inverse().ex.X));
    EXPECT_EQ(a.ToMatrix3D().m44, 1);
    EXPECT_EQ(a.ToMatrix3D().m32, 0);
}

TEST(Vectors, Helpers)
{
    // Points from the first argument to the second: the difference (0, 3, 4) has length 5, giving
    // (0, 0.6, 0.8).
    EXPECT_EQ(Vec3Direction({1, 1, 1}, {1, 4, 5}), TPoint3D(0, 0.6f, 0.8f));
    EXPECT_EQ(Vec3Normalize({}), TPoint3D());
    EXPECT_EQ(Vec3Abs({-1, 2, -3}), TPoint3D(1, 2, 3));
    EXPECT_EQ(Vec3Min({1, 5, 3}, {2, 4, 3}), TPoint3D(1, 4, 3));
    EXPECT_EQ(Vec3Max({1, 5, 3}, {2, 4, 3}), TPoint3D(2, 5, 3));
    EXPECT_FLOAT_EQ(Vec3Length({2, 3, 6}), 7);
    EXPECT_EQ(Vec3Cross({0, 1, 0}, {0, 0, 1}), TPoint3D(1, 0, 0));
}

#include "framework/core/rtti.h"

// Boxing in a TValue must keep both the type name, without its namespace, and the contents, so the
// record comes back equal.
TEST(MathScalars, Size3DIsATaggedRecord)
{
    const fmx::TValue v = fmx::TValue::From(TSize3D(1, 2, 3));
    EXPECT_EQ(v.TypeInfo()->Name, "TSize3D");
    EXPECT_EQ(v.AsType<TSize3D>(), TSize3D(1, 2, 3));
}
