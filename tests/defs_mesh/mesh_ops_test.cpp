#include "mesh_fixtures.h"

#include "lib/utils/bvh.h"

#include "framework/core/sysutils.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <span>

using namespace vantrel;
using namespace meshtest;

namespace {

void ExpectNear(const TPoint3D& a, const TPoint3D& b, Single tolerance, const std::string& what = {})
{
    EXPECT_NEAR(a.X, b.X, tolerance) << what;
    EXPECT_NEAR(a.Y, b.Y, tolerance) << what;
    EXPECT_NEAR(a.Z, b.Z, tolerance) << what;
}

// Clears the normals so that a calculation cannot pass by leaving them alone.
void ClearNormals(TMeshDef& mesh)
{
    for (int32_t i = 0; i < mesh.VertexSource()->GetLength(); ++i) mesh.VertexSource()->SetNormal(i, {});
}

} // namespace

TEST(MeshOps, SmoothNormalsOfEachMethodMatchTheSphere)
{
    for (auto method : {TMeshDefCalculateNormalMethod::cnmDefault, TMeshDefCalculateNormalMethod::cnmFastest,
             TMeshDefCalculateNormalMethod::cnmSlowest}) {
        TMeshDef mesh(nullptr);
        FillUVSphere(mesh, 16, 32, 2.0f);
        ClearNormals(mesh);
        mesh.CalcSmoothNormals(method, 0.001f, true);
        const auto& vb = *mesh.VertexSource();
        Single worst = 1;
        for (int32_t i = 0; i < vb.GetLength(); ++i) {
            const TPoint3D analytic = vb.GetVertex(i).Normalize();
            EXPECT_NEAR(vb.GetNormal(i).Length(), 1.0f, 1e-5f);
            worst = std::min(worst, vb.GetNormal(i).DotProduct(analytic));
        }
        EXPECT_GT(worst, 0.995f) << "method " << static_cast<int>(method);
    }
}

TEST(MeshOps, WeldingOfDuplicatedVertices)
{
    // Two triangles folded along a shared edge whose vertices are duplicated.
    TMeshDef mesh(nullptr);
    std::vector<TVertexData> v(6);
    const TPoint3D p[6] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}};
    for (int i = 0; i < 6; ++i) v[i].Position = p[i];
    mesh.AddVertices(v, 0, 6);
    const Cardinal idx[] = {0, 1, 2, 3, 5, 4};
    mesh.AddIndices(idx, 0, 6, 0);
    mesh.CalcFaceNormals(false, false);
    const TPoint3D f0 = mesh.FaceNormals()[0], f1 = mesh.FaceNormals()[1];
    ExpectNear(f0, {0, 0, -1}, 1e-6f);

    mesh.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmFastest, 0.001f, false);
    ExpectNear(mesh.VertexSource()->GetNormal(1), f0, 1e-6f, "fastest keeps the duplicates apart");
    ExpectNear(mesh.VertexSource()->GetNormal(3), f1, 1e-6f);
    mesh.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmDefault, 0.001f, false);
    ExpectNear(mesh.VertexSource()->GetNormal(1), (f0 + f1).Normalize(), 1e-6f, "default welds them");
    ExpectNear(mesh.VertexSource()->GetNormal(3), (f0 + f1).Normalize(), 1e-6f);
}

TEST(MeshOps, RaysWithAndWithoutTheOctreeAgree)
{
    TMeshDef mesh(nullptr);
    FillUVSphere(mesh, 12, 24, 1.0f);
    // A moved mesh: the ray and the box test must both be in the vertex space.
    const TMatrix3D meshMatrix = TMatrix3D::CreateTranslation({3, -1, 2});
    const TMatrix3D absolute = TMatrix3D::CreateRotationY(0.3f);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> any(-1, 1);
    struct THit {
        bool Hit;
        TPoint3D Point, Normal;
    };
    std::vector<THit> plain, octree;
    std::vector<std::pair<TPoint3D, TPoint3D>> rays;
    for (int k = 0; k < 200; ++k) {
        const TPoint3D from = TPoint3D(any(rng), any(rng), any(rng)).Normalize() * 5 + TPoint3D(3, -1, 2);
        const TPoint3D target = TPoint3D(any(rng), any(rng), any(rng)) * 0.9f + TPoint3D(3, -1, 2);
        rays.emplace_back(from, (target - from).Normalize());
    }
    for (auto* results : {&plain, &octree}) {
        if (results == &octree) mesh.AcquireBVH();
        for (const auto& [from, dir] : rays) {
            THit h{};
            h.Hit = mesh.RayCastIntersect(from, dir, meshMatrix, absolute, h.Point, h.Normal);
            results->push_back(h);
        }
    }
    ASSERT_NE(mesh.BVH(), nullptr);
    int hits = 0;
    for (size_t k = 0; k < rays.size(); ++k) {
        ASSERT_EQ(plain[k].Hit, octree[k].Hit) << "ray " << k;
        if (!plain[k].Hit) continue;
        ++hits;
        ExpectNear(plain[k].Point, octree[k].Point, 1e-4f, "ray " + std::to_string(k));
        ExpectNear(plain[k].Normal, octree[k].Normal, 1e-4f);
        // The normal stays a unit direction although the mesh matrix translates.
        EXPECT_NEAR(plain[k].Normal.Length(), 1.0f, 1e-5f);
    }
    EXPECT_GT(hits, 150);
}

TEST(MeshOps, RayOnMeshWithoutIndicesMisses)
{
    TMeshDef mesh(nullptr);
    FillCube(mesh);
    mesh.SetIndices(nullptr);
    TPoint3D point{9, 9, 9}, normal{9, 9, 9};
    EXPECT_FALSE(
        mesh.RayCastIntersect({0, 0, 5}, {0, 0, -1}, TMatrix3D::Identity(), TMatrix3D::Identity(), point, normal));
    EXPECT_EQ(point, TPoint3D());
    EXPECT_EQ(normal, TPoint3D());
}

TEST(MeshOps, TransformBakeKeepsNormalsUnit)
{
    TMeshDef mesh(nullptr);
    FillUVSphere(mesh, 8, 16, 1.0f);
    auto before = CopyVertexBuffer(*mesh.VertexSource());
    const TBoundingBox boxBefore = mesh.GetBoundingBox();

    // Translation only changes Transform without AModfiyVertices.
    mesh.ApplyTransformationMatrixToVertices(TMatrix3D::CreateTranslation({5, 0, 0}), false);
    EXPECT_EQ(mesh.Transform(), TMatrix3D::CreateTranslation({5, 0, 0}));
    EXPECT_EQ(mesh.VertexSource()->GetVertex(3), before->GetVertex(3));

    // Baked: positions move, directions do not; Transform is the identity again.
    mesh.ApplyTransformationMatrixToVertices(TMatrix3D::CreateTranslation({0, 2, 0}), true);
    EXPECT_EQ(mesh.Transform(), TMatrix3D::Identity());
    const auto& vb = *mesh.VertexSource();
    for (int32_t i = 0; i < vb.GetLength(); ++i) {
        ExpectNear(vb.GetVertex(i), before->GetVertex(i) + TPoint3D(5, 2, 0), 1e-5f);
        ExpectNear(vb.GetNormal(i), before->GetNormal(i), 1e-6f);
        ExpectNear(vb.GetTangent(i), before->GetTangent(i), 1e-6f);
        ExpectNear(vb.GetBiNormal(i), before->GetBiNormal(i).Normalize(), 1e-6f);
    }
    // The cached box waits for BoundingBoxChanged.
    EXPECT_EQ(mesh.GetBoundingBox().Min, boxBefore.Min);
    mesh.BoundingBoxChanged();
    ExpectNear(mesh.GetBoundingBox().Min, boxBefore.Min + TPoint3D(5, 2, 0), 1e-5f);

    // Rotation and scale: the directions turn and stay unit.
    const TMatrix3D m = TMatrix3D::CreateScaling({3, 3, 3}) * TMatrix3D::CreateRotationZ(0.7f);
    auto moved = CopyVertexBuffer(vb);
    mesh.ApplyTransformationMatrixToVertices(m, true);
    for (int32_t i = 0; i < vb.GetLength(); ++i) {
        EXPECT_NEAR(vb.GetNormal(i).Length(), 1.0f, 1e-5f);
        ExpectNear(vb.GetNormal(i), (moved->GetNormal(i) * TMatrix3D::CreateRotationZ(0.7f)), 1e-5f);
    }
}

TEST(MeshOps, BoundingBoxTakesTheTransformedPositions)
{
    // Positions interleaved with normals, under a rotation and a translation.
    auto vertices = std::make_unique<fmx::TVertexBuffer>(
        fmx::TVertexFormats{fmx::TVertexFormat::Vertex, fmx::TVertexFormat::Normal}, 3);
    vertices->SetVertex(0, {1, 0, 0});
    vertices->SetVertex(1, {0, 2, 0});
    vertices->SetVertex(2, {-1, 0, 3});
    TMeshDef mesh(nullptr);
    mesh.AdoptBuffers(std::move(vertices), std::make_unique<fmx::TIndexBuffer>(3, fmx::TIndexFormat::UInt16));
    mesh.SetTransform(TMatrix3D::CreateRotationZ(float(M_PI / 2)) * TMatrix3D::CreateTranslation({10, 0, 0}));
    mesh.BoundingBoxChanged();
    ExpectNear(mesh.GetBoundingBox().Min, {8, -1, 0}, 1e-5f);
    ExpectNear(mesh.GetBoundingBox().Max, {10, 1, 3}, 1e-5f);

    // Vertices without positions all sit at the origin.
    TMeshDef bare(nullptr);
    bare.AdoptBuffers(std::make_unique<fmx::TVertexBuffer>(fmx::TVertexFormats{fmx::TVertexFormat::Normal}, 2),
        std::make_unique<fmx::TIndexBuffer>(3, fmx::TIndexFormat::UInt16));
    bare.SetTransform(TMatrix3D::CreateTranslation({1, 2, 3}));
    bare.BoundingBoxChanged();
    EXPECT_EQ(bare.GetBoundingBox().Min, TPoint3D(1, 2, 3));
    EXPECT_EQ(bare.GetBoundingBox().Max, TPoint3D(1, 2, 3));
}

// Under the identity a point is x*1 + y*0 + z*0 + 0 per axis: a zero comes out +0, and an
// infinite coordinate makes the other axes NaN (inf * 0).
TEST(MeshOps, BoundingBoxUnderTheIdentityKeepsTheTransformsZerosAndNaNs)
{
    const auto boxOf = [](std::initializer_list<TPoint3D> APoints) {
        TMeshDef mesh(nullptr);
        auto vertices = std::make_unique<fmx::TVertexBuffer>(fmx::TVertexFormats{fmx::TVertexFormat::Vertex}, 0);
        vertices->SetLength(int32_t(APoints.size()));
        int32_t i = 0;
        for (const TPoint3D& p : APoints) vertices->SetVertex(i++, p);
        mesh.AdoptBuffers(std::move(vertices), nullptr);
        mesh.BoundingBoxChanged();
        return mesh.GetBoundingBox();
    };
    const TBoundingBox zeros = boxOf({{-0.0f, 1, 2}, {3, -0.0f, -1}, {-0.0f, -0.0f, -0.0f}});
    EXPECT_EQ(zeros.Min, TPoint3D(0, 0, -1));
    EXPECT_EQ(zeros.Max, TPoint3D(3, 1, 2));
    EXPECT_FALSE(std::signbit(zeros.Min.X));
    EXPECT_FALSE(std::signbit(zeros.Min.Y));

    // (inf, 0, 0) comes out (inf, NaN, NaN); a NaN box side stays NaN once first.
    const TBoundingBox infinite = boxOf({{INFINITY, 0, 0}, {1, 1, 1}});
    EXPECT_EQ(infinite.Min.X, 1.0f);
    EXPECT_EQ(infinite.Max.X, INFINITY);
    EXPECT_TRUE(std::isnan(infinite.Min.Y) && std::isnan(infinite.Max.Z));
    // A NaN after the first point is passed over by the comparisons, but spreads across its
    // own point's axes first: (2, NaN, 0) comes out (NaN, NaN, NaN).
    const TBoundingBox nan = boxOf({{1, 1, 1}, {2, NAN, 0}});
    EXPECT_EQ(nan.Min, TPoint3D(1, 1, 1));
    EXPECT_EQ(nan.Max, TPoint3D(1, 1, 1));
}

// The box takes every coordinate of each position at once: against the plain formula (each
// point through operator*, then std::min and std::max axis by axis), bit for bit, for every
// count up to nine, under the identity, an identity with a -0 translation and a general
// matrix, with positions of each kind (zeros of both signs, huge, tiny, infinite, NaN) placed
// first, in the middle and last, in a buffer of positions alone (the last read must stop at
// its end).
TEST(MeshOps, BoundingBoxMatchesThePlainFormulaPointByPoint)
{
    TMatrix3D minusZero = TMatrix3D::Identity();
    minusZero.m41 = -0.0f;
    const TMatrix3D matrices[] = {TMatrix3D::Identity(), minusZero,
        TMatrix3D::CreateRotationZ(0.7f) * TMatrix3D::CreateScaling({3, -0.5f, 1e-3f}) *
            TMatrix3D::CreateTranslation({10, -0.0f, 1e30f})};
    const TPoint3D odd[] = {{-0.0f, 0, -0.0f}, {3e38f, -3e38f, 1e-40f}, {INFINITY, 1, 2}, {1, NAN, -INFINITY}};
    const auto bits = [](const TPoint3D& p) {
        std::array<uint32_t, 3> b;
        std::memcpy(b.data(), &p, sizeof p);
        return b;
    };
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-100, 100);
    for (const TMatrix3D& m : matrices)
        for (int count = 1; count <= 9; ++count)
            for (int oddAt = -1; oddAt < 3 * 4; ++oddAt) {
                std::vector<TPoint3D> points(static_cast<size_t>(count));
                for (TPoint3D& p : points) p = {coordinate(random), coordinate(random), coordinate(random)};
                if (oddAt >= 0) {
                    const int place = oddAt / 4;
                    points[static_cast<size_t>(place == 0 ? 0 : place == 1 ? count / 2 : count - 1)] = odd[oddAt % 4];
                }
                auto vertices =
                    std::make_unique<fmx::TVertexBuffer>(fmx::TVertexFormats{fmx::TVertexFormat::Vertex}, count);
                for (int32_t i = 0; i < count; ++i) vertices->SetVertex(i, points[static_cast<size_t>(i)]);
                TMeshDef mesh(nullptr);
                mesh.AdoptBuffers(std::move(vertices), nullptr);
                mesh.SetTransform(m);
                mesh.BoundingBoxChanged();
                TPoint3D lo = points[0] * m, hi = lo;
                for (const TPoint3D& point : points) {
                    const TPoint3D p = point * m;
                    lo = {std::min(lo.X, p.X), std::min(lo.Y, p.Y), std::min(lo.Z, p.Z)};
                    hi = {std::max(hi.X, p.X), std::max(hi.Y, p.Y), std::max(hi.Z, p.Z)};
                }
                const std::string what = "count " + std::to_string(count) + " odd " + std::to_string(oddAt);
                EXPECT_EQ(bits(mesh.GetBoundingBox().Min), bits(lo)) << what;
                EXPECT_EQ(bits(mesh.GetBoundingBox().Max), bits(hi)) << what;
            }
}

TEST(MeshOps, BakeReachesSubMeshesWithTheirOwnTransform)
{
    TMeshDef parent(nullptr);
    auto child = std::make_unique<TMeshDef>(&parent);
    FillCube(*child);
    child->SetTransform(TMatrix3D::CreateTranslation({1, 0, 0}));
    TMeshDef* c = child.get();
    parent.AddMesh(std::move(child));
    parent.SetTransform(TMatrix3D::CreateTranslation({0, 1, 0}));
    parent.ApplyTransformationMatrixToVertices(TMatrix3D::Identity(), true);
    c->BoundingBoxChanged();
    ExpectNear(c->GetBoundingBox().CenterPoint(), {1, 1, 0}, 1e-6f);
    EXPECT_EQ(c->Transform(), TMatrix3D::Identity());
}

TEST(MeshOps, MoveVerticesToPivotCentresTheCombinedBox)
{
    TMeshDef mesh(nullptr);
    FillCube(mesh);
    mesh.ApplyTransformationMatrixToVertices(TMatrix3D::CreateTranslation({4, 5, 6}), true);
    mesh.BoundingBoxChanged();
    mesh.MoveVerticesToPivot();
    mesh.BoundingBoxChanged();
    ExpectNear(mesh.GetBoundingBox().CenterPoint(), {0, 0, 0}, 1e-6f);
}

TEST(MeshOps, CombinedBoundingBoxKeepsFlatBoxes)
{
    TMeshDef parent(nullptr);
    auto flat = std::make_unique<TMeshDef>(&parent);
    flat->AddPolygon(TPolygon{{0, 0}, {2, 0}, {2, 3}});
    flat->BoundingBoxChanged();
    auto cube = std::make_unique<TMeshDef>(&parent);
    FillCube(*cube);
    cube->SetTransform(TMatrix3D::CreateTranslation({10, 0, 0}));
    cube->BoundingBoxChanged();
    parent.AddMesh(std::move(flat));
    const TBoundingBox one = parent.GetCombinedBoundingBox();
    EXPECT_EQ(one.Min, TPoint3D(0, 0, 0));
    EXPECT_EQ(one.Max, TPoint3D(2, 3, 0));
    parent.AddMesh(std::move(cube));
    const TBoundingBox both = parent.GetCombinedBoundingBox();
    EXPECT_EQ(both.Min, TPoint3D(0, -0.5f, -0.5f));
    EXPECT_EQ(both.Max, TPoint3D(10.5f, 3, 0.5f));
    TMeshDef empty(nullptr);
    EXPECT_EQ(empty.GetCombinedBoundingBox().Max, TPoint3D());
}

TEST(MeshOps, AddPolygonQuad)
{
    TMeshDef mesh(nullptr);
    mesh.AddPolygon(TPolygon{{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    const auto& vb = *mesh.VertexSource();
    ASSERT_EQ(vb.GetLength(), 6);
    ASSERT_EQ(mesh.IndexSource()->GetLength(), 6);
    for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(mesh.IndexSource()->GetIndex(k), static_cast<Cardinal>(k));
    EXPECT_EQ(vb.GetVertex(3), TPoint3D(0, 0, 0));
    EXPECT_EQ(vb.GetVertex(4), TPoint3D(1, 1, 0));
    EXPECT_EQ(vb.GetVertex(5), TPoint3D(0, 1, 0));
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(vb.GetNormal(i), TPoint3D(0, 0, 1));
}

// Off the origin: the computed normal follows the corners' winding; every new vertex gets its
// spherical coordinates (the last one too); a 16-bit index list holds vertices up to 65535 and
// turns 32-bit, indices kept, when a polygon goes past it.
TEST(MeshOps, AddPolygonNormalsCoordinatesAndWideIndices)
{
    TMeshDef mesh(nullptr);
    mesh.CreateIndexSource(fmx::TIndexFormat::UInt16);
    mesh.AddPolygon(T3DPolygon{{1, 1, 1}, {2, 1, 1}, {1, 2, 1}});
    const auto& vb = *mesh.VertexSource();
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(vb.GetNormal(i), TPoint3D(0, 0, 1)) << i;
    // The box is (1, 1, 1)..(2, 2, 1): the last corner lies 0.5 left of the centre and 0.5 above,
    // at half a turn's quarter either way: asin(-sqrt(1/2)) / pi + 0.5 = 0.25, and 0.75.
    EXPECT_NEAR(vb.GetTexCoord(0, 2).X, 0.25f, 1e-6f);
    EXPECT_NEAR(vb.GetTexCoord(0, 2).Y, 0.75f, 1e-6f);

    // 3 + 3 x 21843 = 65532 vertices, then 3 more end at index 65534, then 3 more at 65537.
    T3DPolygon fan{{0, 0, 0}};
    for (int k = 0; k <= 21843; ++k) fan.push_back({std::cos(k * 1e-4f), std::sin(k * 1e-4f), 0});
    mesh.AddPolygon(fan);
    ASSERT_EQ(vb.GetLength(), 65532);
    mesh.AddPolygon(T3DPolygon{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    EXPECT_EQ(mesh.IndexSource()->GetFormat(), fmx::TIndexFormat::UInt16);
    mesh.AddPolygon(T3DPolygon{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    EXPECT_EQ(mesh.IndexSource()->GetFormat(), fmx::TIndexFormat::UInt32);
    EXPECT_EQ(mesh.IndexFormat(), fmx::TIndexFormat::UInt32);
    ASSERT_EQ(mesh.IndexSource()->GetLength(), 65538);
    for (int32_t k = 0; k < 65538; ++k)
        if (mesh.IndexSource()->GetIndex(k) != static_cast<Cardinal>(k)) {
            ADD_FAILURE() << "index " << k << " is " << mesh.IndexSource()->GetIndex(k);
            break;
        }
}

TEST(MeshOps, AddPolygonRejectsBadInputUnchanged)
{
    TMeshDef mesh(nullptr);
    mesh.AddPolygon(T3DPolygon{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    const struct {
        T3DPolygon points;
        TPolygon tex;
        T3DPolygon normals;
        const char* message;
    } cases[] = {
        {{{0, 0, 0}, {1, 0, 0}}, {}, {}, "invalid polygon length - at least 3 vertices needed"},
        {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0}, {1, 1}}, {},
            "invalid polygon texture coordinates length - number of texture coordinates not equal to number of "
            "vertices"},
        {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {{0, 0, 1}},
            "invalid polygon normals length - number of normals not equal to number of vertices"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            test_support::MessageOf<fmx::Exception>([&] { mesh.AddPolygon(c.points, c.tex, c.normals); }), c.message);
        EXPECT_EQ(mesh.VertexSource()->GetLength(), 3);
        EXPECT_EQ(mesh.IndexSource()->GetLength(), 3);
    }
}

TEST(MeshOps, TangentsZeroForDegenerateTexCoordsAndAbsentFormat)
{
    TMeshDef mesh(nullptr);
    mesh.AddPolygon(
        T3DPolygon{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, TPolygon{{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}}, {});
    mesh.VertexSource()->SetTangent(0, {1, 1, 1});
    mesh.CalcTangentBinormals(false);
    EXPECT_EQ(mesh.VertexSource()->GetTangent(0), TPoint3D());
    EXPECT_EQ(mesh.VertexSource()->GetBiNormal(0), TPoint3D());

    // Distinct coordinates: the tangent follows u, the binormal v.
    TMeshDef uv(nullptr);
    uv.AddPolygon(T3DPolygon{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, TPolygon{{0, 0}, {1, 0}, {0, 1}}, {});
    uv.CalcTangentBinormals(false);
    EXPECT_EQ(uv.VertexSource()->GetTangent(1), TPoint3D(2, 0, 0));
    EXPECT_EQ(uv.VertexSource()->GetBiNormal(1), TPoint3D(0, 2, 0));

    TMeshDef noTangent(nullptr);
    noTangent.CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0});
    noTangent.AddPolygon(T3DPolygon{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    EXPECT_NO_THROW(noTangent.CalcTangentBinormals(false));

    // A frame but no positions: nothing to work it out from, so the frame stays as it is.
    using PF = fmx::TVertexFormat;
    fmx::TVertexBuffer framed({PF::Normal, PF::TexCoord0, PF::BiNormal, PF::Tangent}, 3);
    for (int32_t i = 0; i < 3; ++i) {
        framed.SetTexCoord(0, i, TPointF(Single(i), Single(i % 2)));
        framed.SetTangent(i, {1, 2, 3});
    }
    fmx::TIndexBuffer corners(3);
    for (int32_t k = 0; k < 3; ++k) corners.SetIndex(k, Cardinal(k));
    TMeshDef::CalcTangentBinormals(&framed, &corners);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(framed.GetTangent(i), TPoint3D(1, 2, 3)) << i;
}

// A vertex named by several triangles keeps the frame of the last of them, in either order of
// the triangles; a vertex named by none keeps its own.
TEST(MeshOps, SharedVerticesKeepTheLastTrianglesFrame)
{
    using PF = fmx::TVertexFormat;
    const TPoint3D positions[] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}, {5, 5, 5}};
    const TPointF uvs[] = {{0, 0}, {1, 0}, {0, 1}, {1, 2}, {0, 0}};
    // Triangle (0, 1, 2) gives tangent (2, 0, 0) and binormal (0, 2, 0); (1, 3, 2) gives (2, -1, 0), (0, 1, 0).
    const TPoint3D a[2] = {{2, 0, 0}, {0, 2, 0}}, b[2] = {{2, -1, 0}, {0, 1, 0}}, own[2] = {{7, 7, 7}, {8, 8, 8}};
    const struct {
        std::array<uint32_t, 6> indices;
        std::array<const TPoint3D*, 5> frames;
    } cases[] = {
        {{0, 1, 2, 1, 3, 2}, {a, b, b, b, own}},
        {{1, 3, 2, 0, 1, 2}, {a, a, a, b, own}},
    };
    // Once, and four times over: vertices named by many corners are taken another way.
    for (const auto& c : cases)
        for (const int32_t repeats : {1, 4}) {
            fmx::TVertexBuffer vb({PF::Vertex, PF::Normal, PF::TexCoord0, PF::BiNormal, PF::Tangent}, 5);
            for (int32_t i = 0; i < 5; ++i) {
                vb.SetVertex(i, positions[i]);
                vb.SetTexCoord(0, i, uvs[i]);
                vb.SetTangent(i, own[0]);
                vb.SetBiNormal(i, own[1]);
            }
            fmx::TIndexBuffer ib(6 * repeats);
            for (int32_t k = 0; k < 6 * repeats; ++k) ib.SetIndex(k, c.indices[size_t(k % 6)]);
            TMeshDef::CalcTangentBinormals(&vb, &ib);
            for (int32_t i = 0; i < 5; ++i) {
                EXPECT_EQ(vb.GetTangent(i), c.frames[size_t(i)][0]) << i << " x" << repeats;
                EXPECT_EQ(vb.GetBiNormal(i), c.frames[size_t(i)][1]) << i << " x" << repeats;
            }
        }
}

// Two triangles folded along a shared edge: each corner takes its triangle's normal, the later
// triangle's on the shared corners, and the smooth normal there is the mean; in 16- and 32-bit
// index buffers alike.
// The frames are worked out on all axes at once: against the plain formula axis by axis (the
// last triangle naming a vertex gives its frame), bit for bit, over random meshes with long
// mantissas, huge and tiny coordinates, repeated texture coordinates (a zero determinant), an
// infinite position and a NaN one; with few corners per vertex and with many (taken the other
// way), with and without texture coordinates.
TEST(MeshOps, TangentFramesMatchThePlainFormulaAxisByAxis)
{
    using PF = fmx::TVertexFormat;
    const auto bits = [](const TPoint3D& p) {
        std::array<uint32_t, 3> b;
        std::memcpy(b.data(), &p, sizeof p);
        return b;
    };
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(-1, 1);
    for (const bool withTex : {true, false})
        for (const int32_t cornersPerVertex : {2, 12}) {
            const int32_t count = 17;
            fmx::TVertexBuffer vb(withTex
                    ? fmx::TVertexFormats{PF::Vertex, PF::Normal, PF::TexCoord0, PF::BiNormal, PF::Tangent}
                    : fmx::TVertexFormats{PF::Vertex, PF::Normal, PF::BiNormal, PF::Tangent},
                count);
            std::vector<TPoint3D> positions(count);
            std::vector<TPointF> uvs(count);
            for (int32_t i = 0; i < count; ++i) {
                const float scale = i % 5 == 0 ? 3e30f : i % 5 == 1 ? 1e-30f : 1.0f / 3;
                positions[size_t(i)] = {unit(random) * scale, unit(random) * scale, unit(random) * scale};
                uvs[size_t(i)] = i % 4 == 3 ? uvs[size_t(i - 1)] : TPointF(unit(random), unit(random) * 1e3f);
            }
            positions[7].Y = INFINITY;
            positions[11].Z = NAN;
            for (int32_t i = 0; i < count; ++i) {
                vb.SetVertex(i, positions[size_t(i)]);
                if (withTex) vb.SetTexCoord(0, i, uvs[size_t(i)]);
            }
            const int32_t length = 3 * (count * cornersPerVertex / 3);
            fmx::TIndexBuffer ib(length);
            std::uniform_int_distribution<Cardinal> vertex(0, count - 1);
            for (int32_t k = 0; k < length; ++k) ib.SetIndex(k, vertex(random));
            std::vector<TPoint3D> tangents(count, TPoint3D(7, 7, 7)), binormals(count, TPoint3D(8, 8, 8));
            for (int32_t i = 0; i < count; ++i) {
                vb.SetTangent(i, tangents[size_t(i)]);
                vb.SetBiNormal(i, binormals[size_t(i)]);
            }
            for (int32_t j = 0; j < length / 3; ++j) {
                const Cardinal c[3] = {ib.GetIndex(3 * j), ib.GetIndex(3 * j + 1), ib.GetIndex(3 * j + 2)};
                const TPoint3D e1 = positions[c[1]] - positions[c[0]], e2 = positions[c[2]] - positions[c[0]];
                const TPointF t0 = withTex ? uvs[c[0]] : TPointF(), t1 = withTex ? uvs[c[1]] : TPointF(),
                              t2 = withTex ? uvs[c[2]] : TPointF();
                const Single du1 = t1.X - t0.X, dv1 = t1.Y - t0.Y, du2 = t2.X - t0.X, dv2 = t2.Y - t0.Y;
                const Single det = du1 * dv2 - dv1 * du2;
                const Single r = det == 0 ? 0.0f : 1.0f / det;
                for (const Cardinal v : c) {
                    tangents[v] = {
                        (e1.X * dv2 - e2.X * dv1) * r, (e1.Y * dv2 - e2.Y * dv1) * r, (e1.Z * dv2 - e2.Z * dv1) * r};
                    binormals[v] = {
                        (e2.X * du1 - e1.X * du2) * r, (e2.Y * du1 - e1.Y * du2) * r, (e2.Z * du1 - e1.Z * du2) * r};
                }
            }
            TMeshDef::CalcTangentBinormals(&vb, &ib);
            for (int32_t i = 0; i < count; ++i) {
                const std::string what =
                    std::to_string(i) + (withTex ? " tex" : " plain") + " x" + std::to_string(cornersPerVertex);
                EXPECT_EQ(bits(vb.GetTangent(i)), bits(tangents[size_t(i)])) << what;
                EXPECT_EQ(bits(vb.GetBiNormal(i)), bits(binormals[size_t(i)])) << what;
                EXPECT_EQ(bits(vb.GetVertex(i)), bits(positions[size_t(i)])) << what;
            }
        }
}

TEST(MeshOps, FaceNormalsReachTheCornersInEitherIndexWidth)
{
    for (const fmx::TIndexFormat width : {fmx::TIndexFormat::UInt16, fmx::TIndexFormat::UInt32}) {
        TMeshDef mesh(nullptr);
        mesh.CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::Normal});
        mesh.CreateIndexSource(width);
        std::vector<TVertexData> vertices(4, TVertexData::Create());
        vertices[0].Position = {0, 0, 0};
        vertices[1].Position = {1, 0, 0};
        vertices[2].Position = {0, 1, 0};
        vertices[3].Position = {0, 0, 1};
        mesh.AddVertices(vertices, 0, 4);
        const Cardinal indices[] = {0, 1, 2, 0, 2, 3};
        mesh.AddIndices(indices, 0, 6, 0);
        ASSERT_EQ(mesh.IndexSource()->GetFormat(), width);
        mesh.CalcFaceNormals(true, false);
        fmx::TVertexBuffer& vb = *mesh.VertexSource();
        ASSERT_EQ(mesh.FaceNormals().size(), 2u);
        EXPECT_EQ(mesh.FaceNormals()[0], TPoint3D(0, 0, -1));
        EXPECT_EQ(mesh.FaceNormals()[1], TPoint3D(-1, 0, 0));
        EXPECT_EQ(vb.GetNormal(1), TPoint3D(0, 0, -1));
        for (const int shared : {0, 2, 3}) EXPECT_EQ(vb.GetNormal(shared), TPoint3D(-1, 0, 0)) << shared;

        mesh.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmFastest, 0.001f, false);
        const Single h = std::sqrt(0.5f);
        ExpectNear(vb.GetNormal(0), TPoint3D(-h, 0, -h), 1e-6f);
        ExpectNear(vb.GetNormal(2), TPoint3D(-h, 0, -h), 1e-6f);
        EXPECT_EQ(vb.GetNormal(1), TPoint3D(0, 0, -1));
        EXPECT_EQ(vb.GetNormal(3), TPoint3D(-1, 0, 0));
    }
}

// The fastest smooth normals against the plain formula written out here, bit for bit: each face
// normal (p1 - p0) x (p1 - p2) normalised, added to its corners' sums face by face from zero, each
// sum normalised, where a zero length leaves a point as it is. The fixture has what changes the
// bits: degenerate triangles (a corner named twice, three corners on a line or on one point),
// vertices shared by many faces, edges so short that the squares underflow (a length of zero for
// a point that is not zero), so long that they overflow, an infinity and a NaN, a vertex no
// triangle names, and the last vertex (whose normal ends the buffer) used.
// A buffer with normals and triangles but no positions: its vertices sit at the origin, so
// every face and vertex normal is zero, by every method (the corners were read through the
// missing attribute).
TEST(MeshOps, NormalsWithoutPositionsAreZero)
{
    using M = TMeshDefCalculateNormalMethod;
    for (const M method : {M::cnmFastest, M::cnmDefault, M::cnmSlowest}) {
        TMeshDef mesh(nullptr);
        auto vertices = std::make_unique<fmx::TVertexBuffer>(fmx::TVertexFormats{fmx::TVertexFormat::Normal}, 4);
        for (int32_t v = 0; v < 4; ++v) vertices->SetNormal(v, {1, 2, 3});
        auto indices = std::make_unique<fmx::TIndexBuffer>(6, fmx::TIndexFormat::UInt16);
        for (int32_t k = 0; k < 6; ++k) indices->SetIndex(k, Cardinal(k % 4));
        mesh.AdoptBuffers(std::move(vertices), std::move(indices));
        mesh.CalcSmoothNormals(method, 0.001f, true);
        for (int32_t v = 0; v < 4; ++v) EXPECT_EQ(mesh.VertexSource()->GetNormal(v), TPoint3D()) << int(method) << v;
        mesh.CalcFaceNormals(true, true);
        ASSERT_EQ(mesh.FaceNormals().size(), 2u);
        for (const TPoint3D& n : mesh.FaceNormals()) EXPECT_EQ(n, TPoint3D()) << int(method);
    }
}

TEST(MeshOps, FastestSmoothNormalsMatchThePlainFormulaBitForBit)
{
    // A NaN's sign and payload follow which operand the compiler put first, on either side: a
    // NaN compares as NaN alone.
    const auto bits = [](const TPoint3D& p) {
        std::array<uint32_t, 3> b;
        std::memcpy(b.data(), &p, sizeof p);
        for (int k = 0; k < 3; ++k)
            if (std::isnan(p[k])) b[size_t(k)] = 0x7FC00000u;
        return b;
    };
    const auto normalize = [](const TPoint3D& p) {
        const Single len = std::sqrt(p.X * p.X + p.Y * p.Y + p.Z * p.Z);
        if (len == 0) return p;
        const Single inv = 1.0f / len;
        return TPoint3D(p.X * inv, p.Y * inv, p.Z * inv);
    };
    const auto cross = [](const TPoint3D& a, const TPoint3D& b) {
        return TPoint3D(a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X);
    };
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(-1, 1);
    const int32_t count = 23;
    std::vector<TPoint3D> positions(count);
    for (int32_t i = 0; i < count; ++i) {
        const float scale = i % 6 == 0 ? 3e30f : i % 6 == 1 ? 1e-20f : 1.0f / 3;
        positions[size_t(i)] = {unit(random) * scale, unit(random) * scale, unit(random) * scale};
    }
    positions[4] = positions[3] * 2.0f; // 2, 3 and 4 on a line through the origin
    positions[2] = TPoint3D();
    positions[8] = positions[9];
    positions[13].Y = INFINITY;
    positions[17].Z = NAN;
    std::vector<Cardinal> indices = {2, 3, 4, 8, 9, 8, 8, 9, 10, 1, 7, 19, 7, 1, 22, 13, 14, 15, 17, 16, 18, 0, 6, 12};
    // Left out of the random faces: 5 and 21 (named by none), 19 (by the short-edged face alone, a
    // sum whose squares underflow), each among four vertices and among the rest.
    std::vector<Cardinal> named;
    for (Cardinal v = 0; v < Cardinal(count); ++v)
        if (v != 5 && v != 19 && v != 21) named.push_back(v);
    std::uniform_int_distribution<size_t> pick(0, named.size() - 1);
    for (int k = 0; k < 3 * 400; ++k) indices.push_back(named[pick(random)]);
    const size_t faces = indices.size() / 3;
    std::vector<TPoint3D> faceNormals(faces), sums(count);
    for (size_t j = 0; j < faces; ++j) {
        const TPoint3D p0 = positions[indices[3 * j]], p1 = positions[indices[3 * j + 1]],
                       p2 = positions[indices[3 * j + 2]];
        faceNormals[j] = normalize(cross(p1 - p0, p1 - p2));
        for (int k = 0; k < 3; ++k) {
            TPoint3D& s = sums[indices[3 * j + k]];
            s = TPoint3D(s.X + faceNormals[j].X, s.Y + faceNormals[j].Y, s.Z + faceNormals[j].Z);
        }
    }
    for (const fmx::TIndexFormat width : {fmx::TIndexFormat::UInt16, fmx::TIndexFormat::UInt32}) {
        TMeshDef mesh(nullptr);
        mesh.CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::Normal});
        mesh.CreateIndexSource(width);
        std::vector<TVertexData> vertices(count, TVertexData::Create());
        for (int32_t i = 0; i < count; ++i) {
            vertices[size_t(i)].Position = positions[size_t(i)];
            vertices[size_t(i)].Normal = {7, 7, 7};
        }
        mesh.AddVertices(vertices, 0, count);
        mesh.AddIndices(std::span<const Cardinal>(indices), 0, static_cast<Int64>(indices.size()), 0);
        ASSERT_EQ(mesh.IndexSource()->GetFormat(), width);
        mesh.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmFastest, 0.001f, false);
        ASSERT_EQ(mesh.FaceNormals().size(), faces);
        for (size_t j = 0; j < faces; ++j) EXPECT_EQ(bits(mesh.FaceNormals()[j]), bits(faceNormals[j])) << "face " << j;
        for (int32_t i = 0; i < count; ++i)
            EXPECT_EQ(bits(mesh.VertexSource()->GetNormal(i)), bits(normalize(sums[size_t(i)]))) << "vertex " << i;
    }
    // The cases the fixture is there for, as the plain formula takes them.
    EXPECT_EQ(bits(faceNormals[0]), bits(TPoint3D())) << "on a line";
    EXPECT_EQ(bits(faceNormals[1]), bits(TPoint3D())) << "a corner twice";
    EXPECT_NE(bits(faceNormals[3]), bits(TPoint3D())) << "squares underflow";
    EXPECT_EQ(faceNormals[3].X * faceNormals[3].X, 0.0f);
    EXPECT_TRUE(std::isnan(faceNormals[6].X)) << "a NaN corner";
    EXPECT_EQ(bits(normalize(sums[21])), bits(TPoint3D())) << "a vertex no triangle names";
    EXPECT_EQ(bits(normalize(sums[19])), bits(faceNormals[3])) << "a sum too short to normalise";
}

TEST(MeshOps, OperationsRejectIndicesBeyondTheVertices)
{
    TMeshDef mesh(nullptr);
    FillCube(mesh);
    const Cardinal bad[] = {0, 1, 24};
    mesh.AddIndices(bad, 0, 3, 0);
    EXPECT_THROW(mesh.CalcFaceNormals(true, false), fmx::ERangeError);
    EXPECT_THROW(mesh.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmFastest, 0.001f, false), fmx::ERangeError);
    EXPECT_THROW(mesh.CalcTangentBinormals(false), fmx::ERangeError);
    EXPECT_THROW(mesh.AcquireBVH(), fmx::ERangeError);
    EXPECT_THROW(mesh.SetIsStatic(true), fmx::ERangeError);
    fmx::TMeshData data;
    EXPECT_THROW(mesh.ApplyToMeshData(&data), fmx::ERangeError);
    // The ray cast skips such triangles.
    TPoint3D p, n;
    EXPECT_FALSE(mesh.RayCastIntersect({0, 0, 5}, {0, 0, -1}, TMatrix3D::Identity(), TMatrix3D::Identity(), p, n));
}

// The range check takes the largest index in blocks of a register's width with the remainder
// one by one: every length up to past two blocks of either width, the offender at the start,
// the middle and the end, and values at the top bit of each width (where a signed comparison
// would take them for small ones). Each must name its first offender; in-range buffers pass.
TEST(MeshOps, RangeCheckFindsAnOffenderAtEveryLengthAndPlace)
{
    TMeshDef mesh(nullptr);
    FillCube(mesh);
    fmx::TVertexBuffer& vertices = *mesh.VertexSource();
    const Cardinal count = static_cast<Cardinal>(vertices.GetLength());
    struct TWidth {
        fmx::TIndexFormat Format;
        std::vector<Cardinal> Bad;
    };
    const TWidth widths[] = {
        {fmx::TIndexFormat::UInt16, {count, 0x7FFF, 0x8000, 0xFFFF}},
        {fmx::TIndexFormat::UInt32, {count, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu}},
    };
    for (const TWidth& width : widths)
        for (int32_t length = 1; length <= 40; ++length) {
            fmx::TIndexBuffer indices(length, width.Format);
            // Every vertex, the last (the largest allowed) included, in a scrambled order.
            const auto fill = [&] {
                for (int32_t k = 0; k < length; ++k) indices.SetIndex(k, static_cast<Cardinal>(k * 7) % count);
            };
            fill();
            const std::string what =
                std::to_string(static_cast<int>(width.Format)) + " length " + std::to_string(length);
            EXPECT_EQ(test_support::MessageOf([&] { TMeshDef::CalcTangentBinormals(&vertices, &indices); }),
                test_support::kNoException)
                << what;
            for (const int32_t at : {0, length / 2, length - 1})
                for (const Cardinal bad : width.Bad) {
                    fill();
                    indices.SetIndex(at, bad);
                    EXPECT_EQ(test_support::MessageOf<fmx::ERangeError>(
                                  [&] { TMeshDef::CalcTangentBinormals(&vertices, &indices); }),
                        "CalcTangentBinormals: index " + std::to_string(bad) + " at position " + std::to_string(at) +
                            " is out of range (24 vertices)")
                        << what;
                }
        }
}

TEST(MeshOps, TextureCoordinatesAreSpherical)
{
    TMeshDef mesh(nullptr);
    FillCube(mesh);
    mesh.CalcTextureCoordinates();
    const auto& vb = *mesh.VertexSource();
    for (int32_t i = 0; i < vb.GetLength(); ++i) {
        const TPoint3D d = vb.GetVertex(i).Normalize();
        EXPECT_NEAR(vb.GetTexCoord(0, i).X, std::asin(d.X) / 3.141592653589793 + 0.5, 1e-6);
        EXPECT_NEAR(vb.GetTexCoord(0, i).Y, std::asin(d.Y) / 3.141592653589793 + 0.5, 1e-6);
    }
    EXPECT_THROW(mesh.CalcTextureCoordinates(0, 24), fmx::EArgumentOutOfRangeException);
}

// The stored coordinates are the double-precision formula rounded to single, bit for bit, over
// points in every direction: on and near the axes (arcsin near +-1), around the directions
// whose component is +-1/2, at the centre itself, and at random.
TEST(MeshOps, TextureCoordinatesAreTheDoubleFormulaRoundedToSingle)
{
    std::vector<TPoint3D> points = {{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1},
        {1, 1e-7f, 0}, {-1, -1e-7f, 1e-7f}, {1, 1.7320508f, 0}, {-1, 1.7320508f, 0}, {1, -1.7320508f, 0}};
    for (int k = -40; k <= 40; ++k) {
        const float e = std::ldexp(1.0f, -std::abs(k) / 2);
        points.push_back({1, k < 0 ? -e : e, e / 3});
        points.push_back({1.7320508f + e * 1e-3f, k < 0 ? -1.0f : 1.0f, 0});
    }
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> coordinate(-3, 3);
    while (points.size() < 60000) points.push_back({coordinate(rng), coordinate(rng), coordinate(rng)});

    TMeshDef mesh(nullptr);
    mesh.CreateVertexSource(mesh.VertexFormat());
    fmx::TVertexBuffer& vb = *mesh.VertexSource();
    vb.SetLength(static_cast<int32_t>(points.size()));
    for (size_t i = 0; i < points.size(); ++i) vb.SetVertex(static_cast<int32_t>(i), points[i]);
    mesh.BoundingBoxChanged();
    mesh.CalcTextureCoordinates();

    const TBoundingBox box = mesh.GetBoundingBox();
    const double cx = (double(box.Min.X) + box.Max.X) / 2, cy = (double(box.Min.Y) + box.Max.Y) / 2,
                 cz = (double(box.Min.Z) + box.Max.Z) / 2;
    const auto expected = [](double AValue) {
        return static_cast<float>(std::asin(std::clamp(AValue, -1.0, 1.0)) / 3.141592653589793 + 0.5);
    };
    int mismatches = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        double dx = points[i].X - cx, dy = points[i].Y - cy, dz = points[i].Z - cz;
        const double len = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (len > 0) {
            dx /= len;
            dy /= len;
        }
        const TPointF t = vb.GetTexCoord(0, static_cast<int32_t>(i));
        if (std::bit_cast<uint32_t>(t.X) != std::bit_cast<uint32_t>(expected(dx)) ||
            std::bit_cast<uint32_t>(t.Y) != std::bit_cast<uint32_t>(expected(dy)))
            ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(MeshOps, CopiesToMeshDataAndMeshDef)
{
    TMeshDef mesh(nullptr);
    FillCube(mesh);
    for (int32_t i = 0; i < 24; ++i) {
        mesh.VertexSource()->SetNormal(i, {});
        mesh.VertexSource()->SetTangent(i, {});
    }
    fmx::TMeshData data;
    mesh.ApplyToMeshData(&data);
    ASSERT_EQ(data.GetVertexBuffer().GetLength(), 24);
    ASSERT_EQ(data.GetIndexBuffer().GetLength(), 36);
    // Computed in the copy: the cube's faces are wound so that these point inward or outward
    // consistently; the normal of vertex 0 is one of the face axes either way.
    EXPECT_NEAR(data.GetVertexBuffer().GetNormal(0).Length(), 1.0f, 1e-6f);
    EXPECT_NE(data.GetVertexBuffer().GetTangent(0), TPoint3D());
    EXPECT_EQ(mesh.VertexSource()->GetNormal(0), TPoint3D());

    // A mesh without indices of its own leaves those of the mesh data.
    TMeshDef unindexed(nullptr);
    unindexed.SetVertices(mesh.VertexSource());
    unindexed.ApplyToMeshData(&data);
    EXPECT_EQ(data.GetIndexBuffer().GetLength(), 36);

    TMeshDef target(nullptr);
    target.AcquireBVH();
    mesh.ApplyToMeshDef(&target, {TCopyVertexOption::ExchangeYZ});
    EXPECT_EQ(target.BVH(), nullptr);
    for (int32_t i = 0; i < 24; ++i) {
        const TPoint3D p = mesh.VertexSource()->GetVertex(i);
        EXPECT_EQ(target.VertexSource()->GetVertex(i), TPoint3D(p.X, p.Z, p.Y));
    }

    TMeshDef back(nullptr);
    back.ApplyFromMeshData(&data);
    EXPECT_EQ(back.VertexSource()->GetLength(), 24);
    EXPECT_EQ(back.GetBoundingBox().Max, TPoint3D(0.5f, 0.5f, 0.5f));
}

TEST(MeshOps, FindMeshById)
{
    TMeshDef mesh(nullptr);
    auto node = std::make_unique<TTransformDef>(&mesh);
    node->SetId("light");
    mesh.AddChild(std::move(node));
    auto sub = std::make_unique<TMeshDef>(&mesh);
    sub->SetId("Sub");
    mesh.AddMesh(std::move(sub));
    EXPECT_EQ(mesh.FindMeshById("light", false), nullptr);
    EXPECT_NE(mesh.FindMeshById("#sub", true), nullptr);
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { mesh.FindMeshById("light", true); }),
        "transform with id \"light\" found, but not a mesh node");
}
