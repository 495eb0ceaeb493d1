// X3D transforms where the order of their parts shows (a non-uniform scale with a rotation,
// nested transforms), and face sets that carry one normal per point.

#include "tests/formats_x3d/x3d_test_support.h"

#include "lib/formats/x3d/x3d_document.h"
#include "lib/formats/x3d/x3d_shape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace vantrel;
using namespace x3d_test;

namespace {

void ExpectPoint(const TPoint3D& AActual, const TPoint3D& AExpected, const std::string& AWhat)
{
    EXPECT_NEAR(AActual.X, AExpected.X, 1e-5) << AWhat;
    EXPECT_NEAR(AActual.Y, AExpected.Y, 1e-5) << AWhat;
    EXPECT_NEAR(AActual.Z, AExpected.Z, 1e-5) << AWhat;
}

// The expectations follow the format's order for one transform, scale about the centre first,
// then the rotation about it, then the translation; the nearest transform applies first.
// Rotations are right-handed: +90 degrees about Z takes X to Y, about X takes Y to Z.
TEST(X3DTransform, NonUniformScaleAndRotationApplyInTheFormatsOrder)
{
    const struct {
        const char* Body;
        TPoint3D In, Out;
    } cases[] = {
        // Scaled along X to (2, 0, 0), then turned onto Y; turned first it would stay at (0, 1, 0).
        {"<Transform scale='2 1 1' rotation='0 0 1 1.5707963'><Shape/></Transform>", {1, 0, 0}, {0, 2, 0}},
        // Y is not scaled, then turned onto -X; turned first it would be scaled to (-2, 0, 0).
        {"<Transform scale='2 1 1' rotation='0 0 1 1.5707963'><Shape/></Transform>", {0, 1, 0}, {-1, 0, 0}},
        // (0, 3, 0) after the scale, (0, 0, 3) after the turn about X, then moved by 5 along Z.
        {"<Transform scale='1 3 1' rotation='1 0 0 1.5707963' translation='0 0 5'><Shape/></Transform>", {0, 1, 0},
            {0, 0, 8}},
        // Relative to the centre (1, 0, 0): (1, 0, 0) scaled to (2, 0, 0), turned to (0, 2, 0), back by the centre.
        {"<Transform scale='2 1 1' rotation='0 0 1 1.5707963' center='1 0 0'><Shape/></Transform>", {2, 0, 0},
            {1, 2, 0}},
        // The inner scale first: (3, 0, 0), then the outer turn: (0, 3, 0).
        {"<Transform rotation='0 0 1 1.5707963'><Transform scale='3 1 1'><Shape/></Transform></Transform>", {1, 0, 0},
            {0, 3, 0}},
        // The inner turn first: (0, 1, 0), which the outer scale along X leaves alone.
        {"<Transform scale='3 1 1'><Transform rotation='0 0 1 1.5707963'><Shape/></Transform></Transform>", {1, 0, 0},
            {0, 1, 0}},
        // Inner: scaled (0, 2, 0), turned about X to (0, 0, 2); outer: turned about Z (Z stays), moved by X.
        {"<Transform rotation='0 0 1 1.5707963' translation='4 0 0'><Group>"
         "<Transform scale='1 2 1' rotation='1 0 0 1.5707963'><Shape/></Transform></Group></Transform>",
            {0, 1, 0}, {4, 0, 2}},
    };
    for (const auto& c : cases) {
        auto model = Load(Scene(c.Body));
        const auto meshes = Meshes(*model);
        ASSERT_EQ(meshes.size(), 1u) << c.Body;
        ExpectPoint(c.In * meshes[0]->Transform(), c.Out, c.Body);
    }
}

TEST(X3DFaceSet, OneNormalPerPointKeepsTheFilesNormals)
{
    // A flat quad whose normals are not the plane's: each point's own normal reaches the vertices
    // of that point (the quad's two triangles share points 0 and 2).
    const TPoint3D normals[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, -0.6f, 0.8f}};
    std::string vector;
    for (const TPoint3D& n : normals)
        vector += std::to_string(n.X) + " " + std::to_string(n.Y) + " " + std::to_string(n.Z) + " ";
    auto model = Load(Scene("<Shape DEF='q'><IndexedFaceSet coordIndex='0 1 2 3 -1'>"
                            "<Coordinate point='0 0 0 1 0 0 1 1 0 0 1 0'/><Normal vector='" +
        vector +
        "'/>"
        "</IndexedFaceSet></Shape>"));
    const auto meshes = Meshes(*model);
    ASSERT_EQ(meshes.size(), 1u);
    const fmx::TVertexBuffer* vb = meshes[0]->VertexSource();
    ASSERT_NE(vb, nullptr);
    ASSERT_EQ(vb->GetLength(), 4);
    const TPoint3D points[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    int matched = 0;
    for (int i = 0; i < vb->GetLength(); ++i)
        for (int k = 0; k < 4; ++k)
            if (vb->GetVertex(i) == points[k]) {
                ExpectPoint(vb->GetNormal(i), normals[k], "point " + std::to_string(k));
                ++matched;
            }
    EXPECT_EQ(matched, 4);

    // Fewer normals than points: they cannot be one per point, and the plane's own normal is
    // computed for every vertex instead.
    auto fewer = Load(Scene("<Shape><IndexedFaceSet coordIndex='0 1 2 3 -1'>"
                            "<Coordinate point='0 0 0 1 0 0 1 1 0 0 1 0'/><Normal vector='1 0 0 0 1 0'/>"
                            "</IndexedFaceSet></Shape>"));
    const fmx::TVertexBuffer* computed = Meshes(*fewer).at(0)->VertexSource();
    ASSERT_NE(computed, nullptr);
    for (int i = 0; i < computed->GetLength(); ++i) {
        const TPoint3D n = computed->GetNormal(i);
        EXPECT_NEAR(std::abs(n.Z), 1, 1e-5) << i;
        EXPECT_NEAR(n.X, 0, 1e-5) << i;
        EXPECT_NEAR(n.Y, 0, 1e-5) << i;
    }
}

// A transform that only shifts takes a shortcut to its matrix: bit for bit the plain product
// -C x S x R x C x T, written out here, for shifts of every kind (signed zeros, tiny, huge, not
// finite), and for fields a hair away from a pure shift, which take the product itself.
TEST(X3DTransform, AShiftAloneGivesTheMatrixOfThePlainProduct)
{
    constexpr float kInf = std::numeric_limits<float>::infinity(), kNaN = std::numeric_limits<float>::quiet_NaN();
    const TPoint3D kShifts[] = {{0, 0, 0}, {-0.0f, 0, -0.0f}, {1.5f, -2.25f, 1e-3f}, {1e-45f, -1e-40f, 3e38f},
        {-3.4e38f, 7, 0}, {kInf, 0, 0}, {0, -kInf, 0}, {0, 0, kNaN}};
    struct TFields {
        TPoint3D Scale;
        TVector3D Rotation;
        TPoint3D Center;
    };
    const TFields kFields[] = {
        {{1, 1, 1}, {0, 0, 1, 0}, {0, 0, 0}},          // a shift alone
        {{1, 1, 1}, {0, 0, 0, 2}, {-0.0f, 0, -0.0f}},  // no axis, a centre of -0
        {{1, 1, 1.0000001f}, {0, 0, 1, 0}, {0, 0, 0}}, // a scale a hair off 1
        {{1, 1, 1}, {0, 1, 0, 1e-30f}, {0, 0, 0}},     // the least of turns
        {{1, 1, 1}, {0, 0, 1, 0}, {0, 1e-38f, 0}},     // an off centre
        {{-1, 1, 1}, {0, 0, 1, 0}, {0, 0, 0}},         // a mirror
    };
    TVantrelX3DDocument doc;
    for (const TFields& f : kFields)
        for (const TPoint3D& t : kShifts) {
            SCOPED_TRACE(testing::Message() << "shift " << t.X << " " << t.Y << " " << t.Z << ", scale " << f.Scale.Z
                                            << ", turn " << f.Rotation.W << ", centre " << f.Center.Y);
            TVantrelX3DTransform node(&doc, nullptr, "", "Transform");
            node.SetScale(f.Scale);
            node.SetRotation(f.Rotation);
            node.SetCenter(f.Center);
            node.SetTranslation(t);
            const TVector3D& r = f.Rotation;
            const bool turns = r.W != 0 && (r.X != 0 || r.Y != 0 || r.Z != 0);
            const TPoint3D& c = f.Center;
            const TMatrix3D want = TMatrix3D::CreateTranslation(TPoint3D(-c.X, -c.Y, -c.Z)) *
                TMatrix3D::CreateScaling(f.Scale) *
                (turns ? TMatrix3D::CreateRotation(TPoint3D(r.X, r.Y, r.Z), r.W) : TMatrix3D::Identity()) *
                TMatrix3D::CreateTranslation(c) * TMatrix3D::CreateTranslation(t);
            const TMatrix3D& got = node.GetTransformation();
            EXPECT_EQ(std::memcmp(&got, &want, sizeof(TMatrix3D)), 0)
                << "m41 " << got.m41 << " / " << want.m41 << ", m11 " << got.m11 << " / " << want.m11;
        }
}

} // namespace
