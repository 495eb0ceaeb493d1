#include "framework/scene3d/mesh_data.h"
#include "lib/utils/bvh.h"

#include "framework/core/sysutils.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

using namespace vantrel;

namespace {

struct Mesh {
    std::vector<TPoint3D> vertices;
    std::vector<uint32_t> indices;
};

// A lat-long sphere plus a soup of small, randomly turned triangles inside and around it.
Mesh GeneratedMesh(int rings, int segments, int soup, unsigned seed)
{
    Mesh m;
    for (int r = 0; r <= rings; ++r) {
        const float phi = fmx::Pi * r / rings;
        for (int s = 0; s < segments; ++s) {
            const float theta = 2 * fmx::Pi * s / segments;
            m.vertices.push_back(
                {3 * std::sin(phi) * std::cos(theta), 3 * std::cos(phi), 3 * std::sin(phi) * std::sin(theta)});
        }
    }
    for (int r = 0; r < rings; ++r) {
        for (int s = 0; s < segments; ++s) {
            const uint32_t a = r * segments + s, b = r * segments + (s + 1) % segments;
            const uint32_t c = a + segments, d = b + segments;
            m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
        }
    }
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-4, 4), off(-0.4f, 0.4f);
    for (int i = 0; i < soup; ++i) {
        const TPoint3D c(pos(rng), pos(rng), pos(rng));
        const uint32_t base = static_cast<uint32_t>(m.vertices.size());
        for (int k = 0; k < 3; ++k) m.vertices.push_back(c + TPoint3D(off(rng), off(rng), off(rng)));
        m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
    }
    return m;
}

TBVHGeometry Geometry(const Mesh& m, const TMatrix3D& local = TMatrix3D::Identity())
{
    return TBVHGeometry::Create(m.vertices, m.indices, local);
}

bool BruteForce(const TBVHGeometry& g, const TRaycastData& ray, TRaycastResult& best)
{
    best = {};
    float bestDistance = std::numeric_limits<float>::infinity();
    for (const TTriangle& t : g.Triangles) {
        TRaycastResult r;
        if (t.Raycast(ray, &r)) {
            const float d = r.Point.Distance(ray.Start);
            if (d < bestDistance) {
                bestDistance = d;
                best = r;
            }
        }
    }
    return best.Hit;
}

int Depth(const TBVHNode& n)
{
    int d = 0;
    for (const TBVHNode& c : n.Children) d = std::max(d, 1 + Depth(c));
    return d;
}

void ForEachNode(const TBVHNode& n, int depth, const std::function<void(const TBVHNode&, int)>& f)
{
    f(n, depth);
    for (const TBVHNode& c : n.Children) ForEachNode(c, depth + 1, f);
}

// Two unit squares facing +Z (hit from above), at z = 0 and z = 2.
Mesh TwoLayers()
{
    Mesh m;
    for (float z : {0.0f, 2.0f}) {
        const uint32_t b = static_cast<uint32_t>(m.vertices.size());
        m.vertices.insert(m.vertices.end(), {{0, 0, z}, {1, 0, z}, {1, 1, z}, {0, 1, z}});
        // Stored clockwise: the geometry reverses the corners, which makes them face +Z.
        m.indices.insert(m.indices.end(), {b + 2, b + 1, b, b + 3, b + 2, b});
    }
    return m;
}

} // namespace

TEST(BVHGeometry, TrianglesFromBuffers)
{
    const std::vector<TPoint3D> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const std::vector<uint32_t> seven = {0, 1, 2, 1, 2, 3, 0};
    TBVHGeometry g = TBVHGeometry::Create(v, seven, TMatrix3D::Identity());
    EXPECT_EQ(g.NumTriangles, 2);
    ASSERT_EQ(g.Triangles.size(), 2u);
    // Corners in reverse: A = P2, B = P1, C = P0.
    EXPECT_EQ(g.Triangles[0].A, v[2]);
    EXPECT_EQ(g.Triangles[0].B, v[1]);
    EXPECT_EQ(g.Triangles[0].C, v[0]);
    EXPECT_EQ(g.Point(3), v[3]);
    EXPECT_EQ(g.Accelerator, nullptr);

    const std::vector<uint32_t> two = {0, 1};
    EXPECT_EQ(TBVHGeometry::Create(v, two, TMatrix3D::Identity()).NumTriangles, 0);
    EXPECT_EQ(TBVHGeometry::Create({}, seven, TMatrix3D::Identity()).NumTriangles, 0);

    const TBVHGeometry moved = TBVHGeometry::Create(v, seven, TMatrix3D::CreateTranslation({5, 0, 0}));
    EXPECT_EQ(moved.Triangles[0].A, TPoint3D(5, 1, 0));

    const std::vector<uint16_t> small = {0, 1, 2};
    EXPECT_EQ(TBVHGeometry::Create(v, small, TMatrix3D::Identity()).Triangles[0].A, v[2]);

    // As a mesh: the corners of each triangle in order, indexed 0 .. 5.
    std::unique_ptr<fmx::TMeshData> mesh = g.ToMeshData();
    ASSERT_EQ(mesh->GetVertexBuffer().GetLength(), 6);
    ASSERT_EQ(mesh->GetIndexBuffer().GetLength(), 6);
    for (int32_t k = 0; k < 6; ++k) {
        EXPECT_EQ(mesh->GetVertexBuffer().GetVertex(k), g.Point(k));
        EXPECT_EQ(mesh->GetIndexBuffer().GetIndex(k), static_cast<uint32_t>(k));
    }
    EXPECT_EQ(TBVHGeometry::Create(0).ToMeshData()->GetVertexBuffer().GetLength(), 0);
}

TEST(BVHGeometry, IndexBeyondTheVerticesRaises)
{
    const std::vector<TPoint3D> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const std::vector<uint32_t> bad = {0, 1, 2, 2, 1, 3};
    const std::string message = test_support::MessageOf<fmx::EArgumentOutOfRangeException>(
        [&] { TBVHGeometry::Create(v, bad, TMatrix3D::Identity()); });
    EXPECT_NE(message.find("index 3 at position 5"), std::string::npos) << message;
    const std::vector<uint32_t> huge = {0, 1, 0xFFFFFFFFu};
    EXPECT_THROW(TBVHGeometry::Create(v, huge, TMatrix3D::Identity()), fmx::EArgumentOutOfRangeException);
    // A trailing partial triangle is never read, so its index is not checked.
    const std::vector<uint32_t> tail = {0, 1, 2, 99};
    EXPECT_EQ(TBVHGeometry::Create(v, tail, TMatrix3D::Identity()).NumTriangles, 1);
}

TEST(BVHTree, ShapeAfterBuilding)
{
    const Mesh m = GeneratedMesh(12, 16, 40, 1);
    TBVHGeometry g = Geometry(m);
    BuildBVHAccelerator(&g);
    ASSERT_NE(g.Accelerator, nullptr);
    const TBVHNode& root = *g.Accelerator;
    EXPECT_EQ(root.Children.size(), 8u);
    EXPECT_TRUE(root.Triangles.empty());
    EXPECT_EQ(root.NumTriangles, 0);
    EXPECT_EQ(Depth(root), 3);
    int emptyLeaves = 0;
    ForEachNode(root, 0, [&](const TBVHNode& n, int depth) {
        EXPECT_EQ(n.Geometry, &g);
        EXPECT_TRUE(n.Children.empty() || n.Children.size() == 8u);
        EXPECT_EQ(n.NumTriangles, static_cast<int>(n.Triangles.size()));
        if (!n.Children.empty()) {
            EXPECT_TRUE(n.Triangles.empty()); // only leaves hold triangles
            // Centre plus half size may land an ulp beyond the parent's face.
            for (const TBVHNode& c : n.Children) EXPECT_TRUE(n.Bounds.Inflate(1e-5f).Contains(c.Bounds));
        } else if (!n.Triangles.empty()) {
            EXPECT_EQ(depth, 3);
        } else {
            ++emptyLeaves;
        }
    });
    // The sphere leaves its inner octants without triangles: they are not split further.
    EXPECT_GT(emptyLeaves, 0);

    // Child order: octant 0 is (-x, +y, -z) of the centre, octant 7 (+x, -y, +z).
    const TPoint3D c = root.Bounds.GetPosition();
    EXPECT_EQ(root.Children[0].Bounds.Max.X, c.X);
    EXPECT_EQ(root.Children[0].Bounds.Min.Y, c.Y);
    EXPECT_EQ(root.Children[0].Bounds.Max.Z, c.Z);
    EXPECT_EQ(root.Children[7].Bounds.Min.X, c.X);
    EXPECT_EQ(root.Children[7].Bounds.Max.Y, c.Y);
    EXPECT_EQ(root.Children[7].Bounds.Min.Z, c.Z);

    // A second build leaves the tree alone; disposing clears it.
    const TBVHNode* before = g.Accelerator.get();
    BuildBVHAccelerator(&g);
    EXPECT_EQ(g.Accelerator.get(), before);
    DisposeBVHAccelerator(g.Accelerator);
    EXPECT_EQ(g.Accelerator, nullptr);
    DisposeBVHAccelerator(g.Accelerator); // nothing to release
    BuildBVHAccelerator(nullptr);
}

TEST(BVHTree, StraddlingTriangleIsListedOnBothSides)
{
    // Two corner triangles span the box; the long one crosses the centre plane x = 0.
    Mesh m;
    m.vertices = {{-4, -4, -4}, {-3.9f, -4, -4}, {-4, -3.9f, -4}, {4, 4, 4}, {3.9f, 4, 4}, {4, 3.9f, 4},
        {-3, 0.5f, 0.5f}, {3, 0.5f, 0.5f}, {3, 0.6f, 0.6f}};
    m.indices = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    TBVHGeometry g = Geometry(m);
    BuildBVHAccelerator(&g);
    int negative = 0, positive = 0;
    ForEachNode(*g.Accelerator, 0, [&](const TBVHNode& n, int) {
        for (Integer idx : n.Triangles)
            if (idx == 2) (n.Bounds.Max.X <= 0 ? negative : positive)++;
    });
    EXPECT_GT(negative, 0);
    EXPECT_GT(positive, 0);
}

TEST(BVHTree, RaycastsAndBoxQueries)
{
    const Mesh m = TwoLayers();
    TBVHGeometry g = Geometry(m);
    TRaycastResult r;
    const TRaycastData down(TPoint3D(0.3f, 0.6f, 5), TPoint3D(0, 0, -1), 1000);
    // Without a tree: no hit and a cleared result, although triangles lie on the ray.
    r.T = 42;
    EXPECT_FALSE(g.Raycast(down, r));
    EXPECT_FLOAT_EQ(r.T, 0);
    // Box queries test every triangle instead.
    const TBVHNode sentinel;
    const TBVHNode* node = &sentinel;
    EXPECT_TRUE(g.IntersectsWith(TAABB::FromMinMax({0.4f, 0.4f, -0.1f}, {0.5f, 0.5f, 0.1f}), node));
    EXPECT_EQ(node, nullptr);

    BuildBVHAccelerator(&g);
    ASSERT_TRUE(g.Raycast(down, r));
    EXPECT_TRUE(r.Hit);
    EXPECT_FLOAT_EQ(r.T, 3); // the nearer layer
    EXPECT_EQ(r.Point, TPoint3D(0.3f, 0.6f, 2));
    EXPECT_EQ(r.Normal, TPoint3D(0, 0, 1));
    // From between the layers only the lower one is in front.
    EXPECT_TRUE(g.Raycast(TRaycastData(TPoint3D(0.3f, 0.6f, 1), TPoint3D(0, 0, -1), 1000), r));
    EXPECT_FLOAT_EQ(r.T, 1);
    // From below the layers face away.
    EXPECT_FALSE(g.Raycast(TRaycastData(TPoint3D(0.3f, 0.6f, -1), TPoint3D(0, 0, 1), 1000), r));
    // Through the root box between the layers, parallel to both: a miss with Hit false.
    EXPECT_FALSE(g.Raycast(TRaycastData(TPoint3D(-1, 0.5f, 1), TPoint3D(1, 0, 0), 1000), r));
    EXPECT_FALSE(r.Hit);
    // Missing the root box altogether.
    EXPECT_FALSE(g.Raycast(TRaycastData(TPoint3D(5, 5, 5), TPoint3D(1, 0, 0), 1000), r));

    EXPECT_TRUE(g.IntersectsWith(TAABB::FromMinMax({0.4f, 0.4f, 1.9f}, {0.5f, 0.5f, 2.1f}), node));
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(node->Triangles.empty());
    EXPECT_FALSE(g.IntersectsWith(TAABB::FromMinMax({0.4f, 0.4f, 0.9f}, {0.5f, 0.5f, 1.1f}), node));
    EXPECT_EQ(node, nullptr);
    EXPECT_FALSE(g.IntersectsWith(TAABB::FromMinMax({7, 7, 7}, {8, 8, 8})));

    // The node form descends along the first overlapping children.
    const TAABB query = TAABB::FromMinMax({0.1f, 0.1f, 0.1f}, {0.2f, 0.2f, 0.2f});
    EXPECT_TRUE(g.Accelerator->IntersectsWith(query, node));
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->Children.empty());
    EXPECT_TRUE(AABBOverlaps(node->Bounds, query));
    EXPECT_FALSE(g.Accelerator->IntersectsWith(TAABB::FromMinMax({3, 3, 3}, {4, 4, 4}), node));
    EXPECT_EQ(node, nullptr);

    // Moving the geometry carries the tree's back references along.
    TBVHGeometry other = std::move(g);
    EXPECT_EQ(other.Accelerator->Geometry, &other);
    EXPECT_TRUE(other.Raycast(down, r));
    EXPECT_FLOAT_EQ(r.T, 3);
}

TEST(BVHTree, NearestHitEqualsBruteForce)
{
    const Mesh m = GeneratedMesh(48, 64, 2000, 99);
    TBVHGeometry g = Geometry(m, TMatrix3D::CreateRotation({1, 1, 0}, 0.3f));
    ASSERT_GT(g.NumTriangles, 8000);
    BuildBVHAccelerator(&g);

    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> pos(-6, 6), dir(-1, 1);
    int hits = 0;
    for (int i = 0; i < 3000; ++i) {
        const TPoint3D start(pos(rng), pos(rng), pos(rng));
        TPoint3D d(dir(rng), dir(rng), dir(rng));
        // Every other ray aims at a triangle, so that hits, misses and back faces all occur.
        if (i % 2 == 0) d = g.Triangles[rng() % g.Triangles.size()].Center() - start;
        if (d.Length() < 0.1f) continue;
        const TRaycastData ray(start, d.Normalize(), 1000);
        TRaycastResult want, got;
        const bool wantHit = BruteForce(g, ray, want);
        const bool gotHit = g.Raycast(ray, got);
        ASSERT_EQ(gotHit, wantHit) << "ray " << i;
        ASSERT_EQ(got.Hit, want.Hit) << "ray " << i;
        if (!wantHit) continue;
        ++hits;
        EXPECT_NEAR(got.T, want.T, 1e-5f * std::max(1.0f, want.T)) << "ray " << i;
        EXPECT_NEAR(got.Point.Distance(want.Point), 0, 1e-4f) << "ray " << i;
        EXPECT_EQ(got.Normal, want.Normal) << "ray " << i;
    }
    EXPECT_GT(hits, 1000);
}

TEST(BVHTree, NonFiniteCoordinatesDoNotBreakTheTree)
{
    // Positions read from a broken file: the tree still builds, queries answer, nothing hangs.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    Mesh m = TwoLayers();
    m.vertices.insert(m.vertices.end(), {{nan, 0, 0}, {0, inf, 0}, {-inf, 0, 1}});
    m.indices.insert(m.indices.end(), {8, 9, 10});
    TBVHGeometry g = Geometry(m);
    BuildBVHAccelerator(&g);
    ASSERT_NE(g.Accelerator, nullptr);
    TRaycastResult r;
    g.Raycast(TRaycastData(TPoint3D(0.3f, 0.6f, 5), TPoint3D(0, 0, -1), 1000), r);
    g.IntersectsWith(TAABB::FromMinMax({0, 0, 0}, {1, 1, 1}));
    DisposeBVHAccelerator(g.Accelerator);
}

TEST(BVHTree, BoxQueriesEqualBruteForce)
{
    const Mesh m = GeneratedMesh(24, 32, 300, 17);
    TBVHGeometry g = Geometry(m);
    BuildBVHAccelerator(&g);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> pos(-5, 5), size(0.01f, 1.5f);
    int found = 0;
    for (int i = 0; i < 500; ++i) {
        const TPoint3D lo(pos(rng), pos(rng), pos(rng));
        const TAABB box = TAABB::FromMinMax(lo, lo + TPoint3D(size(rng), size(rng), size(rng)));
        bool want = false;
        for (const TTriangle& t : g.Triangles) want = want || t.IntersectsWith(box);
        const TBVHNode* node = nullptr;
        ASSERT_EQ(g.IntersectsWith(box, node), want) << "box " << i;
        if (!want) continue;
        ++found;
        // The reported node holds a triangle that touches the box.
        ASSERT_NE(node, nullptr);
        bool holds = false;
        for (Integer idx : node->Triangles) holds = holds || g.Triangles[idx].IntersectsWith(box);
        EXPECT_TRUE(holds) << "box " << i;
    }
    EXPECT_GT(found, 50);
}
