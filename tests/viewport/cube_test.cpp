#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "framework/scene3d/mesh_data.h"
#include "lib/viewport/cube.h"

using fmx::TPoint3D;
using fmx::TPointF;
using fmx::TVertexFormat;
using vantrel::BuildCubeGeometry;

namespace {

// Mesh data with the attributes the engine's meshes carry.
std::unique_ptr<fmx::TMeshData> MeshData()
{
    auto data = std::make_unique<fmx::TMeshData>();
    data->AssignFromBuffers(std::make_unique<fmx::TVertexBuffer>(
                                fmx::TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::Color0,
                                    TVertexFormat::TexCoord0, TVertexFormat::BiNormal, TVertexFormat::Tangent},
                                0),
        std::make_unique<fmx::TIndexBuffer>(0));
    return data;
}

void ExpectPoint(const TPoint3D& actual, const TPoint3D& expected, const char* what)
{
    EXPECT_NEAR(actual.X, expected.X, 1e-5f) << what;
    EXPECT_NEAR(actual.Y, expected.Y, 1e-5f) << what;
    EXPECT_NEAR(actual.Z, expected.Z, 1e-5f) << what;
}

TPoint3D Cross(const TPoint3D& a, const TPoint3D& b)
{
    return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}

float Dot(const TPoint3D& a, const TPoint3D& b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }

} // namespace

TEST(CubeGeometry, AnUndividedCubeHasSixQuadsInFaceOrder)
{
    auto data = MeshData();
    BuildCubeGeometry(*data, 1, 1, 1);
    fmx::TVertexBuffer& vb = data->GetVertexBuffer();
    ASSERT_EQ(vb.GetLength(), 24);
    ASSERT_EQ(data->GetIndexBuffer().GetLength(), 36);
    ExpectPoint(vb.GetVertex(0), {-0.5f, -0.5f, -0.5f}, "first vertex");
    ExpectPoint(vb.GetNormal(0), {0, -1, 0}, "first normal");
    EXPECT_EQ(vb.GetColor(0, 0), 0xFFFF0000u);
    EXPECT_EQ(vb.GetTexCoord(0, 0), TPointF(0, 1));

    // Faces -Y, +Y, +Z, -Z, +X, -X with their normals and colours.
    const struct {
        TPoint3D Normal;
        uint32_t Color;
    } faces[] = {{{0, -1, 0}, 0xFFFF0000}, {{0, 1, 0}, 0xFF00FF00}, {{0, 0, 1}, 0xFF0000FF}, {{0, 0, -1}, 0xFF00FFFF},
        {{1, 0, 0}, 0xFFFF00FF}, {{-1, 0, 0}, 0xFFFFFF00}};
    for (int f = 0; f < 6; ++f)
        for (int v = 0; v < 4; ++v) {
            ExpectPoint(vb.GetNormal(f * 4 + v), faces[f].Normal, "normal");
            EXPECT_EQ(vb.GetColor(0, f * 4 + v), faces[f].Color) << "face " << f;
            // Every vertex lies on its face's plane.
            EXPECT_NEAR(Dot(vb.GetVertex(f * 4 + v), faces[f].Normal), 0.5f, 1e-6f) << "face " << f;
        }
}

TEST(CubeGeometry, EveryTriangleWindsIntoTheBoxAndEveryFaceMapsTheWholeTexture)
{
    auto data = MeshData();
    BuildCubeGeometry(*data, 2, 3, 4);
    fmx::TVertexBuffer& vb = data->GetVertexBuffer();
    fmx::TIndexBuffer& ib = data->GetIndexBuffer();
    ASSERT_EQ(vb.GetLength(), 208);
    ASSERT_EQ(ib.GetLength(), 312);
    for (int t = 0; t < ib.GetLength() / 3; ++t) {
        const auto a = static_cast<int32_t>(ib.GetIndex(t * 3)), b = static_cast<int32_t>(ib.GetIndex(t * 3 + 1)),
                   c = static_cast<int32_t>(ib.GetIndex(t * 3 + 2));
        const TPoint3D n = Cross(vb.GetVertex(b) - vb.GetVertex(a), vb.GetVertex(c) - vb.GetVertex(a));
        EXPECT_LT(Dot(n, vb.GetNormal(a)), 0.0f) << "triangle " << t;
    }
    for (int v = 0; v < vb.GetLength(); ++v) {
        const TPointF uv = vb.GetTexCoord(0, v);
        EXPECT_GE(uv.X, -1e-6f);
        EXPECT_LE(uv.X, 1 + 1e-6f);
        EXPECT_GE(uv.Y, -1e-6f);
        EXPECT_LE(uv.Y, 1 + 1e-6f);
    }
    // The quads' tangents follow s and the binormals t (the -Y face: s along x, t against z).
    ExpectPoint(vb.GetTangent(0), {1, 0, 0}, "tangent");
    ExpectPoint(vb.GetBiNormal(0), {0, 0, -1}, "binormal");
}

TEST(CubeGeometry, QuadsComeRowByRow)
{
    auto data = MeshData();
    BuildCubeGeometry(*data, 2, 3, 4);
    fmx::TVertexBuffer& vb = data->GetVertexBuffer();
    // Quads 0-1: -Y in the row z = -0.5; 2-3: +Y in that row; 4-5: -Y in the row z = -0.25.
    ExpectPoint(vb.GetVertex(0), {-0.5f, -0.5f, -0.5f}, "quad 0");
    ExpectPoint(vb.GetVertex(4), {0.0f, -0.5f, -0.5f}, "quad 1");
    ExpectPoint(vb.GetNormal(8), {0, 1, 0}, "quad 2");
    ExpectPoint(vb.GetVertex(8), {0.0f, 0.5f, -0.25f}, "quad 2 starts at its far corner");
    ExpectPoint(vb.GetNormal(16), {0, -1, 0}, "quad 4");
    ExpectPoint(vb.GetVertex(16), {-0.5f, -0.5f, -0.25f}, "quad 4");
    // 16 quads on the Y faces, then 12 on the Z faces, then 24 on the X faces.
    ExpectPoint(vb.GetNormal(16 * 4), {0, 0, 1}, "first +Z quad");
    ExpectPoint(vb.GetNormal(28 * 4), {1, 0, 0}, "first +X quad");
    ExpectPoint(vb.GetNormal(51 * 4), {-1, 0, 0}, "last quad");
}

TEST(CubeGeometry, CountsBelowOneCountAsOneAndRebuildingReplacesTheData)
{
    auto data = MeshData();
    BuildCubeGeometry(*data, 4, 4, 4);
    BuildCubeGeometry(*data, 0, -3, 1);
    EXPECT_EQ(data->GetVertexBuffer().GetLength(), 24);
    EXPECT_EQ(data->GetIndexBuffer().GetLength(), 36);
    EXPECT_EQ(data->GetIndexBuffer().GetIndex(35), 22u);
}

// Thousands of subdivisions still give exactly that many quads per row: the loop bound keeps the
// single-precision accumulation from adding or losing one.
TEST(CubeGeometry, LongAxesLoopExactlyOncePerSubdivision)
{
    for (int n : {3, 7, 10, 1000, 3001, 4999}) {
        auto data = MeshData();
        BuildCubeGeometry(*data, n, 1, 1);
        const int quads = 2 * n + 2 + 2 * n;
        ASSERT_EQ(data->GetVertexBuffer().GetLength(), quads * 4) << n;
        // The last -Y quad of the only row ends at the box's edge.
        const TPoint3D farCorner = data->GetVertexBuffer().GetVertex((n - 1) * 4 + 1);
        EXPECT_NEAR(farCorner.X, 0.5f, 1e-3f) << n;
    }
}

TEST(CubeGeometry, OnlyTheAttributesOfTheFormatAreWritten)
{
    fmx::TMeshData data; // position, normal and texture coordinate only
    BuildCubeGeometry(data, 1, 1, 1);
    EXPECT_EQ(data.GetVertexBuffer().GetLength(), 24);
    EXPECT_EQ(data.GetVertexBuffer().GetTexCoord(0, 0), TPointF(0, 1));
}
