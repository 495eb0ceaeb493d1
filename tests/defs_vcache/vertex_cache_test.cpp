// The vertex cache: faces through the cache against a brute-force reference, the corner
// orders, the de-duplication rules, sources, point clouds and what hostile indices do.

#include "tests/support/test_support.h"
#include "lib/defs/vertex_cache.h"

#include "framework/core/sysutils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

using test_support::MessageOf;

namespace {

using namespace vantrel;

TVertexID Corner(Integer APos, Integer ANormal = -1, Integer ATex = -1)
{
    TVertexID id;
    id.Position = APos;
    id.Normal = ANormal;
    if (ATex >= 0) {
        id.Textures.Count = 1;
        id.Textures.Indices[0] = ATex;
    }
    return id;
}

// ---------------------------------------------------------------- reference

// A side x side grid of positions (4 x 4 unless asked); two normals per position (one of them -0 in Z for every third
// position, so that exact-bit and tolerance equality disagree there) and three texture
// coordinates, chosen per corner by a fixed generator: many corners share vertices, some
// positions get several vertices.
struct TGridFixture {
    std::vector<TPoint3D> Positions;
    std::vector<TPoint3D> Normals;
    std::vector<TPointF> UVs;
    std::vector<std::vector<TVertexID>> Faces; // quads, corners counter-clockwise seen from +Z

    explicit TGridFixture(int ASide = 4)
    {
        for (int y = 0; y < ASide; ++y)
            for (int x = 0; x < ASide; ++x) Positions.emplace_back(Single(x), Single(y), 0.0f);
        Normals = {TPoint3D(0, 0, 1), TPoint3D(0, 0, -0.0f), TPoint3D(0, 0, 0), TPoint3D(0, 1, 0)};
        UVs = {TPointF(0, 0), TPointF(0.5f, 0.5f), TPointF(1, 1)};
        uint32_t seed = 12345;
        auto next = [&](uint32_t n) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 16) % n;
        };
        for (int y = 0; y + 1 < ASide; ++y)
            for (int x = 0; x + 1 < ASide; ++x) {
                std::vector<TVertexID> face;
                for (auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}}) {
                    const Integer p = (y + dy) * ASide + (x + dx);
                    // -1 and 4 (past the source) are "no normal", to be computed.
                    const Integer n = Integer(next(6)) - 1;
                    face.push_back(Corner(p, n, Integer(next(2))));
                }
                Faces.push_back(face);
            }
    }

    void Fill(TVertexCache& ACache) const
    {
        for (const auto& p : Positions) ACache.AddPositionSource(p);
        for (const auto& n : Normals) ACache.AddNormalSource(n);
        for (const auto& t : UVs) ACache.AddTextureSource(0, t, false);
    }

    TVertexData Expected(const TVertexID& AId) const
    {
        TVertexData v;
        v.Position = Positions[size_t(AId.Position)];
        if (AId.Normal >= 0 && size_t(AId.Normal) < Normals.size())
            v.Normal = Normals[size_t(AId.Normal)];
        else
            v.Flags.Include(TVertexDataFlag::CalcNormals);
        v.Flags.Include(TVertexDataFlag::CalcTangents);
        v.TexCoords = {UVs[size_t(AId.Textures.Indices[0])]};
        return v;
    }
};

// AFix with every corner given sources of its own, as a grid exported per corner: the same
// values and so the same vertices, but no corner repeats another's indices.
TGridFixture PerCorner(const TGridFixture& AFix)
{
    TGridFixture out(1); // no faces
    out.Positions.clear();
    out.Normals.clear();
    out.UVs.clear();
    for (const auto& face : AFix.Faces) {
        std::vector<TVertexID> corners;
        for (const TVertexID& c : face) {
            const auto k = Integer(out.Positions.size());
            const bool normal = c.Normal >= 0 && size_t(c.Normal) < AFix.Normals.size();
            out.Positions.push_back(AFix.Positions[size_t(c.Position)]);
            out.Normals.push_back(normal ? AFix.Normals[size_t(c.Normal)] : TPoint3D());
            out.UVs.push_back(AFix.UVs[size_t(c.Textures.Indices[0])]);
            corners.push_back(Corner(k, normal ? k : -1, k));
        }
        out.Faces.push_back(corners);
    }
    return out;
}

// The triangles AddPolygon makes of the fixture's faces: the fans (c0, ck, ck+1).
std::vector<TTriangleID> FanTriangles(const TGridFixture& AFix)
{
    std::vector<TTriangleID> triangles;
    for (const auto& f : AFix.Faces)
        for (size_t k = 1; k + 1 < f.size(); ++k) triangles.push_back({f[0], f[k], f[k + 1]});
    return triangles;
}

// ATriangles through AddTriangles in runs of ALength, 1 and 2 x ALength + 1 in turn.
Integer AddInRuns(TVertexCache& ACache, const std::vector<TTriangleID>& ATriangles, size_t ALength, TVertexOrder AOrder,
    Integer AOffset = 0)
{
    const size_t lengths[] = {ALength, 1, 2 * ALength + 1};
    for (size_t at = 0, k = 0; at < ATriangles.size(); ++k) {
        const size_t n = std::min(lengths[k % 3], ATriangles.size() - at);
        AOffset = ACache.AddTriangles(AOffset, std::span<const TTriangleID>(ATriangles).subspan(at, n),
            ACache.Vertices(), ACache.Indices(), AOrder);
        at += n;
    }
    return AOffset;
}

struct TReference {
    TVertexDataArray Vertices;
    std::vector<uint64_t> Hashes; // GetHash of each vertex
    TTriangleIndexArray Indices;
    std::vector<std::pair<Cardinal, std::vector<Cardinal>>> Map; // in insertion order

    // Linear de-dup over every earlier vertex: same hashed bytes and Equals.
    Cardinal Add(const TVertexData& AVertex)
    {
        const uint64_t hash = GetHash(AVertex);
        for (size_t i = 0; i < Vertices.size(); ++i)
            if (Hashes[i] == hash && Equals(Vertices[i], AVertex)) return Cardinal(i);
        Vertices.push_back(AVertex);
        Hashes.push_back(hash);
        return Cardinal(Vertices.size() - 1);
    }
    void MapIndex(Cardinal AKey, Cardinal AIndex)
    {
        for (auto& [key, values] : Map)
            if (key == AKey) {
                if (std::find(values.begin(), values.end(), AIndex) == values.end()) values.push_back(AIndex);
                return;
            }
        Map.push_back({AKey, {AIndex}});
    }
    // One emitted triangle with its corners in emission order.
    void Emit(const TGridFixture& AFix, const std::array<TVertexID, 3>& ACorners)
    {
        TTriangleIndex t{};
        for (int k = 0; k < 3; ++k) t[size_t(k)] = Add(AFix.Expected(ACorners[size_t(k)]));
        Indices.push_back(t);
        for (int k = 0; k < 3; ++k) MapIndex(Cardinal(ACorners[size_t(k)].Position), t[size_t(k)]);
    }
};

struct TFaceCase {
    const char* Name;
    bool Polygons;
    TVertexOrder Order;
    bool RecordMap = true;
    // A grid large enough for the de-duplication table to grow on the way.
    int Side = 4;
    // The vertex list reserved up front, as readers that know their vertex count do: the
    // table is sized from that room instead.
    size_t Reserve = 0;
    // Every corner its own sources (see PerCorner).
    bool PerCorner = false;
    // The triangles through AddTriangles in runs of about this length (0: one call a face).
    size_t Run = 0;
    // The faces through AddPolygons in runs of this many polygons, a corner-less polygon and a
    // two-corner one (no triangles) among them.
    size_t PolygonRun = 0;
};

// AFix's faces through AddPolygons, APolygons at a time.
Integer AddPolygonsInRuns(TVertexCache& ACache, const TGridFixture& AFix, size_t APolygons, TVertexOrder AOrder)
{
    Integer offset = 0;
    for (size_t at = 0; at < AFix.Faces.size(); at += APolygons) {
        std::vector<TVertexID> corners;
        std::vector<Cardinal> sizes{0};
        for (size_t f = at; f < std::min(at + APolygons, AFix.Faces.size()); ++f) {
            corners.insert(corners.end(), AFix.Faces[f].begin(), AFix.Faces[f].end());
            sizes.push_back(Cardinal(AFix.Faces[f].size()));
        }
        corners.push_back(AFix.Faces[at][0]);
        corners.push_back(AFix.Faces[at][1]);
        sizes.push_back(2);
        offset = ACache.AddPolygons(offset, corners, sizes, ACache.Vertices(), ACache.Indices(), AOrder);
    }
    return offset;
}

class VertexCacheReference : public ::testing::TestWithParam<TFaceCase>
{ };

TEST_P(VertexCacheReference, MatchesBruteForceDedup)
{
    const TFaceCase c = GetParam();
    const TGridFixture fix = c.PerCorner ? PerCorner(TGridFixture(c.Side)) : TGridFixture(c.Side);
    TVertexCache cache(16);
    cache.RecordIndexMap = c.RecordMap;
    fix.Fill(cache);
    cache.Vertices().reserve(c.Reserve);
    TReference ref;
    Integer offset = 0;
    for (const auto& f : fix.Faces) {
        // Fans (c0, ck, ck+1): CW emits ck, ck+1, c0; CCW emits c0, ck+1, ck.
        for (size_t k = 1; k + 1 < f.size(); ++k) {
            if (c.Order == TVertexOrder::CW)
                ref.Emit(fix, {f[k], f[k + 1], f[0]});
            else
                ref.Emit(fix, {f[0], f[k + 1], f[k]});
        }
        if (c.Run > 0 || c.PolygonRun > 0) {
            continue;
        } else if (c.Polygons) {
            offset = cache.AddPolygon(offset, f, cache.Vertices(), cache.Indices(), c.Order);
        } else {
            offset = cache.AddTriangle(offset, {f[0], f[1], f[2]}, cache.Vertices(), cache.Indices(), c.Order);
            offset = cache.AddTriangle(offset, {f[0], f[2], f[3]}, cache.Vertices(), cache.Indices(), c.Order);
        }
    }
    if (c.Run > 0) offset = AddInRuns(cache, FanTriangles(fix), c.Run, c.Order);
    if (c.PolygonRun > 0) offset = AddPolygonsInRuns(cache, fix, c.PolygonRun, c.Order);
    EXPECT_EQ(offset, Integer(3 * ref.Indices.size()));
    ASSERT_EQ(cache.Vertices().size(), ref.Vertices.size());
    for (size_t i = 0; i < ref.Vertices.size(); ++i) {
        const TVertexData& a = cache.Vertices()[i];
        const TVertexData& b = ref.Vertices[i];
        EXPECT_EQ(std::memcmp(&a.Position, &b.Position, sizeof(TPoint3D)), 0) << i;
        EXPECT_EQ(std::memcmp(&a.Normal, &b.Normal, sizeof(TPoint3D)), 0) << i;
        EXPECT_TRUE(a.Flags == b.Flags) << i;
        EXPECT_TRUE(Equals(a, b)) << i;
    }
    EXPECT_EQ(cache.Indices(), ref.Indices);
    // The fixture must exercise de-duplication and positions with several vertices.
    EXPECT_LT(ref.Vertices.size(), 3 * ref.Indices.size());
    const TVertexIndexMap& map = cache.IndexMap();
    if (!c.RecordMap) {
        // The same vertices and triangles, with no map.
        EXPECT_TRUE(map.IsEmpty());
        return;
    }
    ASSERT_EQ(map.Count(), int(ref.Map.size()));
    size_t i = 0;
    bool someSplit = false;
    for (const auto& p : map) {
        EXPECT_EQ(p.Key, ref.Map[i].first);
        EXPECT_EQ(std::vector<Cardinal>(p.Value.begin(), p.Value.end()), ref.Map[i].second) << "key " << p.Key;
        someSplit = someSplit || p.Value.size() > 1;
        ++i;
    }
    // A position of its own for every corner gives one vertex each.
    EXPECT_EQ(someSplit, !c.PerCorner);
}

INSTANTIATE_TEST_SUITE_P(Faces, VertexCacheReference,
    ::testing::Values(TFaceCase{"TrianglesCW", false, TVertexOrder::CW},
        TFaceCase{"TrianglesCCW", false, TVertexOrder::CCW}, TFaceCase{"PolygonsCW", true, TVertexOrder::CW},
        TFaceCase{"PolygonsCCW", true, TVertexOrder::CCW},
        TFaceCase{"PolygonsCCWWithoutIndexMap", true, TVertexOrder::CCW, false},
        TFaceCase{"LargeGridTriangles", false, TVertexOrder::CCW, true, 40},
        TFaceCase{"LargeGridPolygonsIntoAReservedList", true, TVertexOrder::CW, true, 40, 100},
        TFaceCase{"RunsCCW", false, TVertexOrder::CCW, true, 12, 0, false, 16},
        TFaceCase{"CornersOfTheirOwnTriangles", false, TVertexOrder::CCW, true, 40, 0, true},
        TFaceCase{"CornersOfTheirOwnInRunsCW", false, TVertexOrder::CW, true, 40, 0, true, 64},
        TFaceCase{"CornersOfTheirOwnInRunsCCW", false, TVertexOrder::CCW, true, 40, 0, true, 5},
        TFaceCase{"CornersOfTheirOwnInRunsWithoutIndexMap", false, TVertexOrder::CCW, false, 40, 0, true, 64},
        TFaceCase{"PolygonRunsCW", true, TVertexOrder::CW, true, 12, 0, false, 0, 7},
        TFaceCase{"CornersOfTheirOwnPolygonRunsCCW", true, TVertexOrder::CCW, true, 40, 0, true, 0, 100}),
    [](const auto& info) { return std::string(info.param.Name); });

// Readers that make one mesh per group of a shared source clear the maps and lists between
// the groups: each mesh is de-duplicated on its own, as from a fresh cache.
TEST(VertexCacheReferenceGroups, MeshesOverOneSourceAfterClearMaps)
{
    const TGridFixture fix(24);
    TVertexCache cache(16);
    fix.Fill(cache);
    const size_t half = fix.Faces.size() / 2;
    for (const auto& [first, last] : {std::pair{size_t{0}, half}, std::pair{half, fix.Faces.size()}}) {
        cache.Vertices().clear();
        cache.Indices().clear();
        cache.ClearMaps();
        TReference ref;
        for (size_t f = first; f < last; ++f) {
            const auto& face = fix.Faces[f];
            ref.Emit(fix, {face[0], face[2], face[1]});
            cache.AddTriangle(0, {face[0], face[1], face[2]}, cache.Vertices(), cache.Indices(), TVertexOrder::CCW);
        }
        ASSERT_EQ(cache.Vertices().size(), ref.Vertices.size()) << first;
        for (size_t i = 0; i < ref.Vertices.size(); ++i)
            EXPECT_EQ(GetHash(cache.Vertices()[i]), ref.Hashes[i]) << first << " vertex " << i;
        EXPECT_EQ(cache.Indices(), ref.Indices) << first;
        EXPECT_EQ(cache.IndexMap().Count(), int(ref.Map.size())) << first;
    }
}

// A bad corner in a run (at its start, in its middle, at each place of its triangle) leaves
// what adding one triangle at a time leaves: the triangles before it, the corners of its own
// triangle added before it, and the same error.
TEST(VertexCacheRuns, BadCornerLeavesWhatOneAtATimeLeaves)
{
    const TGridFixture fix = PerCorner(TGridFixture(16)); // past the memo's first corners
    const size_t length = 50;
    for (const size_t bad : {size_t{200}, size_t{230}, size_t{449}})
        for (const size_t place : {size_t{0}, size_t{1}, size_t{2}}) {
            std::vector<TTriangleID> triangles = FanTriangles(fix);
            ASSERT_LT(bad, triangles.size());
            triangles[bad][place].Position = Integer(fix.Positions.size()) + 3;
            TVertexCache one(16), runs(16);
            fix.Fill(one);
            fix.Fill(runs);
            const std::string expected = MessageOf([&] {
                for (const TTriangleID& t : triangles)
                    one.AddTriangle(0, t, one.Vertices(), one.Indices(), TVertexOrder::CCW);
            });
            EXPECT_EQ(expected,
                "invalid index for vertex position coordinate: " + std::to_string(fix.Positions.size() + 3) + " < " +
                    std::to_string(fix.Positions.size()));
            EXPECT_EQ(MessageOf([&] {
                for (size_t at = 0; at < triangles.size(); at += length)
                    runs.AddTriangles(0,
                        std::span<const TTriangleID>(triangles).subspan(at, std::min(length, triangles.size() - at)),
                        runs.Vertices(), runs.Indices(), TVertexOrder::CCW);
            }),
                expected);
            ASSERT_EQ(runs.Vertices().size(), one.Vertices().size()) << bad << " " << place;
            for (size_t i = 0; i < one.Vertices().size(); ++i)
                EXPECT_EQ(GetHash(runs.Vertices()[i]), GetHash(one.Vertices()[i])) << i;
            EXPECT_EQ(runs.Indices(), one.Indices());
            EXPECT_EQ(runs.IndexMap().Keys(), one.IndexMap().Keys());
            // Both go on alike after it.
            triangles[bad][place].Position = 0;
            for (TVertexCache* cache : {&one, &runs})
                AddInRuns(*cache, std::vector<TTriangleID>(triangles.begin() + Integer(bad), triangles.end()), 7,
                    TVertexOrder::CCW);
            EXPECT_EQ(runs.Vertices().size(), one.Vertices().size());
            EXPECT_EQ(runs.Indices(), one.Indices());
        }
}

// Polygon sizes that add up past the corners given raise before any polygon is added.
TEST(VertexCacheRuns, PolygonSizesPastTheCornersRaiseFirst)
{
    const TGridFixture fix(4);
    TVertexCache cache(16);
    fix.Fill(cache);
    const std::vector<TVertexID> corners(fix.Faces[0].begin(), fix.Faces[0].end());
    const std::vector<Cardinal> sizes{3, 2};
    EXPECT_EQ(
        MessageOf([&] { cache.AddPolygons(0, corners, sizes, cache.Vertices(), cache.Indices(), TVertexOrder::CCW); }),
        "polygon corners: 5 past the 4 given");
    EXPECT_TRUE(cache.Vertices().empty());
    EXPECT_TRUE(cache.Indices().empty());
}

// ---------------------------------------------------------------- corner orders

TEST(VertexCacheFaces, SharedEdgeGivesFourVerticesAndKeepsWindingWithCW)
{
    TVertexCache cache(8);
    for (int i = 0; i < 4; ++i) cache.AddPositionSource(TPoint3D(Single(i), Single(i * i), 0));
    const TVertexID a = Corner(0), b = Corner(1), c = Corner(2), d = Corner(3);
    cache.AddTriangle(0, {a, b, c}, cache.Vertices(), cache.Indices(), TVertexOrder::CW);
    cache.AddTriangle(3, {a, c, d}, cache.Vertices(), cache.Indices(), TVertexOrder::CW);
    ASSERT_EQ(cache.Vertices().size(), 4u);
    EXPECT_EQ(cache.Vertices()[0].Position, TPoint3D(1, 1, 0)); // b first
    EXPECT_EQ(cache.Indices(), (TTriangleIndexArray{{0, 1, 2}, {1, 3, 2}}));
}

TEST(VertexCacheFaces, QuadFanOrders)
{
    // With distinct positions the vertex index of corner ci is the order of first emission.
    struct {
        TVertexOrder Order;
        std::vector<std::array<Integer, 3>> CornerTriples; // positions in emission order
    } cases[] = {
        {TVertexOrder::CW, {{1, 2, 0}, {2, 3, 0}}},
        {TVertexOrder::CCW, {{0, 2, 1}, {0, 3, 2}}},
    };
    for (const auto& c : cases) {
        TVertexCache cache(8);
        for (int i = 0; i < 4; ++i) cache.AddPositionSource(TPoint3D(Single(i), 0, 0));
        const Integer r = cache.AddPolygon(
            10, {Corner(0), Corner(1), Corner(2), Corner(3)}, cache.Vertices(), cache.Indices(), c.Order);
        EXPECT_EQ(r, 16);
        ASSERT_EQ(cache.Indices().size(), 2u);
        for (size_t t = 0; t < 2; ++t)
            for (size_t k = 0; k < 3; ++k)
                EXPECT_EQ(cache.Vertices()[cache.Indices()[t][k]].Position.X, Single(c.CornerTriples[t][k]))
                    << int(c.Order) << " triangle " << t << " corner " << k;
    }
}

TEST(VertexCacheFaces, PolygonOfTwoCornersAddsNothing)
{
    TVertexCache cache(4);
    cache.AddPositionSource(TPoint3D(0, 0, 0));
    cache.AddPositionSource(TPoint3D(1, 0, 0));
    EXPECT_EQ(cache.AddPolygon(7, {Corner(0), Corner(1)}, cache.Vertices(), cache.Indices(), TVertexOrder::CW), 7);
    EXPECT_TRUE(cache.Vertices().empty());
    EXPECT_TRUE(cache.Indices().empty());
    EXPECT_EQ(cache.IndexMap().Count(), 0);
}

// ---------------------------------------------------------------- de-duplication rules

TEST(VertexCacheDedup, NegativeZeroNormalIsNotMerged)
{
    TVertexCache cache(4);
    cache.AddPositionSource(TPoint3D(0, 0, 0));
    cache.AddPositionSource(TPoint3D(1, 0, 0));
    cache.AddPositionSource(TPoint3D(0, 1, 0));
    cache.AddNormalSource(TPoint3D(0, 0, 0));
    cache.AddNormalSource(TPoint3D(0, 0, -0.0f));
    cache.AddTriangle(
        0, {Corner(0, 0), Corner(1, 0), Corner(2, 0)}, cache.Vertices(), cache.Indices(), TVertexOrder::CW);
    cache.AddTriangle(
        0, {Corner(0, 1), Corner(1, 0), Corner(2, 0)}, cache.Vertices(), cache.Indices(), TVertexOrder::CW);
    EXPECT_EQ(cache.Vertices().size(), 4u);
    EXPECT_TRUE(Equals(cache.Vertices()[2], cache.Vertices()[3])); // equal, yet kept apart
}

TEST(VertexCacheDedup, ThirdTextureChannelMergesWithinTolerance)
{
    struct {
        Single U;
        size_t Vertices;
    } cases[] = {{0.5000001f, 3}, {0.51f, 4}};
    for (const auto& c : cases) {
        TVertexCache cache(4);
        for (int i = 0; i < 3; ++i) cache.AddPositionSource(TPoint3D(Single(i), Single(i % 2), 0));
        for (int ch = 0; ch < 3; ++ch) cache.AddTextureSource(ch, TPointF(0.25f, 0.75f), false);
        cache.AddTextureSource(2, TPointF(0.5f, 0.75f), false);
        cache.AddTextureSource(2, TPointF(c.U, 0.75f), false);
        auto corner = [](Integer p, Integer third) {
            TVertexID id = Corner(p);
            id.Textures.Count = 3;
            id.Textures.Indices[0] = id.Textures.Indices[1] = 0;
            id.Textures.Indices[2] = third;
            return id;
        };
        cache.AddTriangle(
            0, {corner(0, 1), corner(1, 1), corner(2, 1)}, cache.Vertices(), cache.Indices(), TVertexOrder::CW);
        cache.AddTriangle(
            0, {corner(0, 2), corner(1, 1), corner(2, 1)}, cache.Vertices(), cache.Indices(), TVertexOrder::CW);
        EXPECT_EQ(cache.Vertices().size(), c.Vertices) << c.U;
    }
}

TEST(VertexCacheDedup, EqualsToleranceAndHashCoverage)
{
    TVertexData a;
    a.Position = TPoint3D(1, 2, 3);
    a.TexCoords = {TPointF(0.5f, 0.25f)};
    a.SmoothGroup = 7;
    a.Flags.Include(TVertexDataFlag::CalcNormals);
    // Fixed bytes: position, 36 zero bytes, (u, v), group 7, flag byte 1, zeros to 104.
    EXPECT_EQ(GetHash(a), 2474563923u);
    EXPECT_EQ(GetHash(TVertexData::Create()), 3609133615u);

    TVertexData base = a;
    base.Colors = {TAlphaColorF(0.5f, 0, 0, 1)};
    base.TexCoords[0].Y = 0;

    struct {
        const char* Name;
        void (*Change)(TVertexData&);
        bool Equal;
    } cases[] = {
        {"position within 1e-4", [](TVertexData& v) { v.Position.X += 0.5e-4f; }, true},
        {"position beyond 1e-4", [](TVertexData& v) { v.Position.X += 3e-4f; }, false},
        {"colour within 1.5e-5", [](TVertexData& v) { v.Colors[0].R += 1e-5f; }, true},
        {"colour beyond", [](TVertexData& v) { v.Colors[0].R += 1e-4f; }, false},
        {"colour count", [](TVertexData& v) { v.Colors.clear(); }, false},
        {"smooth group", [](TVertexData& v) { v.SmoothGroup = 8; }, false},
        {"flags", [](TVertexData& v) { v.Flags.Include(TVertexDataFlag::CalcTexCoords); }, false},
        {"texture count", [](TVertexData& v) { v.TexCoords.push_back(TPointF()); }, false},
        {"relative uv", [](TVertexData& v) { v.TexCoords[0].X = 0.5f * (1 + 1e-6f); }, true},
        {"uv beyond relative", [](TVertexData& v) { v.TexCoords[0].X = 0.5f * (1 + 1e-5f); }, false},
        {"zero against tiny", [](TVertexData& v) { v.TexCoords[0].Y = 1e-38f; }, false},
    };
    for (const auto& c : cases) {
        TVertexData b = base;
        c.Change(b);
        EXPECT_EQ(Equals(base, b), c.Equal) << c.Name;
    }
}

// The cache's own de-duplicating add, for the paths that hash a vertex made elsewhere.
class TDedupCache : public TVertexCache
{
public:
    using TVertexCache::AddSharedIndexVertices;
    using TVertexCache::AddUniqueVertex;
    using TVertexCache::TVertexCache;
};

// The same bytes in every field.
bool SameVertex(const TVertexData& A, const TVertexData& B)
{
    const auto bytes = [](const auto& X, const auto& Y) { return std::memcmp(&X, &Y, sizeof X) == 0; };
    if (!bytes(A.Position, B.Position) || !bytes(A.Normal, B.Normal) || !bytes(A.Binormal, B.Binormal) ||
        !bytes(A.Tangent, B.Tangent) || A.SmoothGroup != B.SmoothGroup || A.Flags != B.Flags ||
        A.TexCoords.size() != B.TexCoords.size() || A.Colors.size() != B.Colors.size())
        return false;
    for (size_t k = 0; k < A.TexCoords.size(); ++k)
        if (!bytes(A.TexCoords[k], B.TexCoords[k])) return false;
    for (size_t k = 0; k < A.Colors.size(); ++k)
        if (!bytes(A.Colors[k], B.Colors[k])) return false;
    return true;
}

// A batch of corners that take every attribute at their own index, against the same corners
// one at a time: the same vertices (merges included), in the same order, and the same vertex
// per index. Lengths around the look-ahead depth, short normal, texture and tangent lists, the
// hashed path (a colour channel, a tangent source) beside the run path, lent sources.
TEST(VertexCacheDedup, SharedIndexBatchMatchesOneCornerAtATime)
{
    const struct {
        const char* Name;
        size_t Count;
        bool Tangents, Color, Lent;
    } cases[] = {
        {"one", 1, false, false, false},
        {"below the depth", 7, false, false, true},
        {"the depth", 8, false, false, false},
        {"past the depth", 9, true, false, false},
        {"long, lent", 45, false, false, true},
        {"long, tangents", 45, true, false, false},
        {"long, colour", 46, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Every third position repeats the one before it (with its normal and uv): they merge.
        TSingleArray positions, normals, uvs;
        for (size_t k = 0; k < c.Count; ++k) {
            const float x = k % 3 == 2 ? float(k - 1) : float(k);
            positions.insert(positions.end(), {x, 0.5f * x, -0.0f});
            normals.insert(normals.end(), {0, 0, x});
            uvs.insert(uvs.end(), {0.125f * x, 1.0f / (x + 3)});
        }
        normals.resize(normals.size() - 3 * (c.Count / 4)); // the last quarter without normals
        uvs.resize(uvs.size() - 2 * (c.Count / 5));
        TSingleArray tangents(3 * (c.Count / 2), 0.25f);
        const size_t tangentCount = c.Tangents ? tangents.size() / 3 : 0;
        // Indices in a shuffled order, each once.
        std::vector<Cardinal> order(c.Count);
        for (size_t k = 0; k < c.Count; ++k) order[k] = Cardinal((k * 7 + 3) % c.Count);
        if (c.Count % 7 == 0)
            for (size_t k = 0; k < c.Count; ++k) order[k] = Cardinal(c.Count - 1 - k);
        TVertexID shape = Corner(0, 0, 0);
        if (c.Color) {
            shape.Colors.Count = 1;
            shape.Colors.Indices[0] = 0;
        }
        const auto fill = [&](TDedupCache& ACache) {
            if (c.Lent) {
                ACache.UsePositionSource(positions);
                ACache.UseNormalSource(normals);
                ACache.UseTextureSource(0, uvs, true, 2);
            } else {
                ACache.SetPositionSource(positions);
                ACache.SetNormalSource(normals);
                ACache.SetTextureSource(0, uvs, true, 2);
            }
            if (c.Tangents) ACache.SetTangentSource(tangents);
            if (c.Color) ACache.SetColorSource(0, {0.5f, 0.25f, 1, 1});
        };
        TDedupCache single(16), batch(16);
        fill(single);
        fill(batch);
        std::vector<Cardinal> expected(c.Count), got(c.Count, 0xFFFFFFFFu);
        for (const Cardinal v : order) {
            TVertexID id = shape;
            id.Position = id.Normal = id.Textures.Indices[0] = Integer(v);
            id.Tangent = v < tangentCount ? Integer(v) : -1;
            expected[v] = single.AddUniqueVertex(single.GetVertex(id), single.Vertices());
        }
        size_t done = 0;
        batch.AddSharedIndexVertices(order, tangentCount, shape, got.data(), done, batch.Vertices());
        EXPECT_EQ(done, c.Count);
        EXPECT_EQ(got, expected);
        ASSERT_EQ(batch.Vertices().size(), single.Vertices().size());
        EXPECT_LT(batch.Vertices().size(), c.Count + (c.Count < 3 ? 1 : 0));
        for (size_t k = 0; k < single.Vertices().size(); ++k)
            EXPECT_TRUE(SameVertex(batch.Vertices()[k], single.Vertices()[k])) << k;
    }
}

// An index past the positions in a batch raises the one-corner error; the corners before it
// have their vertices, those after it none, and the batch's table serves the corners after.
TEST(VertexCacheDedup, SharedIndexBatchRaisesAtTheBadCornerAfterAddingThoseBefore)
{
    TDedupCache cache(16);
    TSingleArray positions;
    for (int k = 0; k < 12; ++k) positions.insert(positions.end(), {float(k % 6), 1, 2});
    cache.SetPositionSource(positions);
    const std::vector<Cardinal> order = {0, 1, 2, 3, 6, 7, 20, 4, 5};
    std::vector<Cardinal> got(21, 0xFFFFFFFFu);
    size_t done = 0;
    EXPECT_EQ(MessageOf([&] { cache.AddSharedIndexVertices(order, 0, Corner(0), got.data(), done, cache.Vertices()); }),
        "invalid index for vertex position coordinate: 20 < 12");
    EXPECT_EQ(done, 6u);
    EXPECT_EQ(cache.Vertices().size(), 4u);
    EXPECT_EQ(got[6], 0u); // merged with position 0
    EXPECT_EQ(got[7], 1u);
    EXPECT_EQ(got[4], 0xFFFFFFFFu);
    EXPECT_EQ(cache.AddUniqueVertex(cache.GetVertex(Corner(9)), cache.Vertices()), 3u);
}

// Each way into the table hashes the vertex as it makes it (one at a time, a run read straight
// from the sources, a vertex handed in whole): a vertex made by one must be found by the others,
// for every shape of corner they tell apart. Sources copied and lent alike.
TEST(VertexCacheDedup, EveryPathFindsTheVertexAnotherPathMade)
{
    struct TShape {
        Integer Normal;
        int8_t Textures, Colors;
    };
    const TShape shapes[] = {{-1, 0, 0}, {0, 0, 0}, {1, 1, 0}, {-1, 2, 0}, {0, 2, 0}, {1, 1, 1}};
    constexpr size_t Fillers = 130; // triangles of their own corners: the memo is left after them
    for (const bool lent : {false, true}) {
        SCOPED_TRACE(lent ? "lent sources" : "copied sources");
        TSingleArray positions, normals = {0, 0, 1, 0, -0.0f, 1}, uv0, uv1;
        std::vector<TVertexID> ids;
        for (size_t k = 0; k < std::size(shapes); ++k) {
            positions.insert(positions.end(), {float(k), 0.5f, 0});
            uv0.insert(uv0.end(), {0.125f * float(k), 0.25f});
            uv1.insert(uv1.end(), {0.75f, 0.0625f * float(k)});
            TVertexID id = Corner(Integer(k), shapes[k].Normal);
            id.Textures.Count = shapes[k].Textures;
            id.Textures.Indices[0] = id.Textures.Indices[1] = Integer(k);
            id.Colors.Count = shapes[k].Colors;
            id.Colors.Indices[0] = 0;
            ids.push_back(id);
        }
        std::vector<TTriangleID> run;
        for (size_t t = 0; t < Fillers; ++t) {
            TTriangleID tri;
            for (size_t c = 0; c < 3; ++c) {
                tri[c] = Corner(Integer(positions.size() / 3));
                positions.insert(positions.end(), {float(t), float(c), 1});
            }
            run.push_back(tri);
        }
        TDedupCache cache(16);
        if (lent) {
            cache.UsePositionSource(positions);
            cache.UseNormalSource(normals);
            cache.UseTextureSource(0, uv0, true, 2);
        } else {
            cache.SetPositionSource(positions);
            cache.SetNormalSource(normals);
            cache.SetTextureSource(0, uv0, true, 2);
        }
        cache.SetTextureSource(1, uv1, false, 2);
        cache.SetColorSource(0, {0.5f, 0.25f, 1, 1});
        const std::vector<TTriangleID> shaped = {{ids[0], ids[1], ids[2]}, {ids[3], ids[4], ids[5]}};
        // One at a time, the corner memo in use.
        for (const TTriangleID& tri : shaped)
            cache.AddTriangle(0, tri, cache.Vertices(), cache.Indices(), TVertexOrder::CCW);
        ASSERT_EQ(cache.Vertices().size(), std::size(shapes));
        const TTriangleIndexArray first = cache.Indices();
        // Handed in whole. CCW emits corners a, c, b.
        constexpr size_t Emitted[3] = {0, 2, 1};
        for (size_t k = 0; k < ids.size(); ++k)
            EXPECT_EQ(cache.AddUniqueVertex(cache.GetVertex(ids[k]), cache.Vertices()), first[k / 3][Emitted[k % 3]])
                << k;
        EXPECT_EQ(cache.Vertices().size(), std::size(shapes));
        // In a run past the memo's trial.
        run.insert(run.end(), shaped.begin(), shaped.end());
        cache.AddTriangles(0, run, cache.Vertices(), cache.Indices(), TVertexOrder::CCW);
        ASSERT_EQ(cache.Vertices().size(), std::size(shapes) + 3 * Fillers);
        const TTriangleIndexArray& indices = cache.Indices();
        EXPECT_EQ(indices[indices.size() - 2], first[0]);
        EXPECT_EQ(indices[indices.size() - 1], first[1]);
        // One at a time again, now without the memo.
        for (const TTriangleID& tri : shaped)
            cache.AddTriangle(0, tri, cache.Vertices(), cache.Indices(), TVertexOrder::CCW);
        EXPECT_EQ(cache.Vertices().size(), std::size(shapes) + 3 * Fillers);
        EXPECT_EQ(indices[indices.size() - 2], first[0]);
        EXPECT_EQ(indices[indices.size() - 1], first[1]);
    }
}

// Binormal and tangent enter the hash by their bits: a zero frame, one whose only set bit is a
// sign (equal within the tolerance, yet other bytes) and a plain one are three vertices, found
// again by a vertex handed in whole.
TEST(VertexCacheDedup, FramesDifferingInASignBitAreKeptApartOnEveryPath)
{
    TDedupCache cache(16);
    cache.SetPositionSource({0, 0, 0, 1, 0, 0, 0, 1, 0});
    cache.SetBiNormalSource({0, 0, 0, 0, -0.0f, 0, 0, 1, 0});
    cache.SetTangentSource({0, 0, 0, -0.0f, 0, 0, 1, 0, -0.0f});
    std::vector<TVertexID> ids;
    for (Integer frame = 0; frame < 3; ++frame)
        for (Integer p = 0; p < 3; ++p) {
            TVertexID id = Corner(p);
            id.Binormal = id.Tangent = frame;
            ids.push_back(id);
        }
    for (size_t t = 0; t < 3; ++t)
        cache.AddTriangle(
            0, {ids[3 * t], ids[3 * t + 1], ids[3 * t + 2]}, cache.Vertices(), cache.Indices(), TVertexOrder::CW);
    ASSERT_EQ(cache.Vertices().size(), 9u);
    EXPECT_TRUE(Equals(cache.Vertices()[0], cache.Vertices()[3])); // equal, yet kept apart
    for (size_t t = 0; t < 3; ++t)
        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ(cache.AddUniqueVertex(cache.GetVertex(ids[3 * t + k]), cache.Vertices()),
                cache.Indices()[t][(k + 2) % 3])
                << t << " " << k;
    EXPECT_EQ(cache.Vertices().size(), 9u);
}

// Equal bytes are equal vertices even where a difference is NaN (inf - inf, NaN - NaN).
TEST(VertexCacheDedup, NonFiniteComponentsMergeOnEqualBytes)
{
    constexpr Single Inf = std::numeric_limits<Single>::infinity();
    const Single NaN = std::numeric_limits<Single>::quiet_NaN();
    struct {
        const char* Name;
        TPoint3D Position;
        TAlphaColorF Color;
        Single U;
    } same[] = {
        {"infinite position", TPoint3D(Inf, 1, -Inf), TAlphaColorF(1, 0, 0, 1), 0.5f},
        {"NaN position", TPoint3D(NaN, 0, 0), TAlphaColorF(1, 0, 0, 1), 0.5f},
        {"infinite colour", TPoint3D(0, 0, 0), TAlphaColorF(Inf, 0, 0, 1), 0.5f},
        {"infinite uv", TPoint3D(0, 0, 0), TAlphaColorF(1, 0, 0, 1), Inf},
    };
    for (const auto& c : same) {
        TVertexData a;
        a.Position = c.Position;
        a.Colors = {c.Color};
        a.TexCoords = {TPointF(c.U, 0)};
        TVertexData b = a;
        EXPECT_TRUE(Equals(a, b)) << c.Name;
        b.Position.Y += 1.0f;
        EXPECT_FALSE(Equals(a, b)) << c.Name;
    }
    TVertexData plus, minus;
    plus.Position = TPoint3D(Inf, 0, 0);
    minus.Position = TPoint3D(-Inf, 0, 0);
    EXPECT_FALSE(Equals(plus, minus));

    // Two triangles on the same three corners, one at infinity: three vertices, not six.
    TVertexCache cache(4);
    cache.AddPositionSource(TPoint3D(Inf, 0, 0));
    cache.AddPositionSource(TPoint3D(1, -Inf, 0));
    cache.AddPositionSource(TPoint3D(0, 1, 0));
    for (int k = 0; k < 2; ++k)
        cache.AddTriangle(0, {Corner(0), Corner(1), Corner(2)}, cache.Vertices(), cache.Indices(), TVertexOrder::CW);
    EXPECT_EQ(cache.Vertices().size(), 3u);
}

// ---------------------------------------------------------------- vertices from sources

TEST(VertexCacheGetVertex, MissingAttributesSetFlagsAndDefaults)
{
    TVertexCache cache(4);
    cache.AddPositionSource(TPoint3D(1, 2, 3));
    cache.AddNormalSource(TPoint3D(0, 1, 0));
    cache.AddTangentSource(TPoint3D(1, 0, 0));
    cache.AddBinormalSource(TPoint3D(0, 0, 1));
    cache.AddColorSource(0, TAlphaColorF(0.1f, 0.2f, 0.3f, 0.4f));

    TVertexID bare = Corner(0);
    bare.Colors.Count = 2;
    bare.Colors.Indices[0] = 0;
    bare.Colors.Indices[1] = 5; // past the channel: the default colour
    const TVertexData v = cache.GetVertex(bare);
    EXPECT_TRUE(v.Flags.Contains(TVertexDataFlag::CalcNormals));
    EXPECT_TRUE(v.Flags.Contains(TVertexDataFlag::CalcTangents));
    EXPECT_TRUE(v.Flags.Contains(TVertexDataFlag::CalcTexCoords));
    EXPECT_EQ(v.Normal, TPoint3D(0, 0, 0));
    EXPECT_TRUE(v.TexCoords.empty());
    ASSERT_EQ(v.Colors.size(), 2u);
    EXPECT_EQ(v.Colors[0].B, 0.3f);
    EXPECT_EQ(v.Colors[1].A, 1.0f);
    EXPECT_EQ(v.Colors[1].R, 0.0f);

    TVertexID full = Corner(0, 0);
    full.Tangent = 0;
    full.Binormal = 0;
    full.SmoothGroup = 3;
    full.Textures.Count = 2;
    full.Textures.Indices[0] = 9; // channel 0 is empty: (0, 0), no flag since the count is not 0
    const TVertexData w = cache.GetVertex(full);
    EXPECT_TRUE(w.Flags.IsEmpty());
    EXPECT_EQ(w.Normal, TPoint3D(0, 1, 0));
    EXPECT_EQ(w.Tangent, TPoint3D(1, 0, 0));
    EXPECT_EQ(w.Binormal, TPoint3D(0, 0, 1));
    EXPECT_EQ(w.SmoothGroup, 3);
    EXPECT_EQ(w.TexCoords.size(), 2u);
}

TEST(VertexCacheGetVertex, HostileIndicesRaise)
{
    TVertexCache cache(4);
    cache.AddPositionSource(TPoint3D(0, 0, 0));
    cache.AddPositionSource(TPoint3D(1, 0, 0));
    cache.AddTangentSource(TPoint3D(1, 0, 0));
    cache.AddBinormalSource(TPoint3D(0, 1, 0));

    EXPECT_EQ(MessageOf([&] { cache.GetVertex(Corner(2)); }), "invalid index for vertex position coordinate: 2 < 2");
    EXPECT_EQ(MessageOf([&] { cache.GetVertex(Corner(-1)); }), "invalid index for vertex position coordinate: -1 < 2");

    TVertexID tangent = Corner(0);
    tangent.Tangent = 1;
    EXPECT_THROW(cache.GetVertex(tangent), fmx::EArgumentOutOfRangeException);
    TVertexID binormal = Corner(0);
    binormal.Binormal = 7;
    EXPECT_THROW(cache.GetVertex(binormal), fmx::EArgumentOutOfRangeException);

    for (int8_t count : {int8_t(33), int8_t(-1)}) {
        TVertexID id = Corner(0);
        id.Textures.Count = count;
        EXPECT_THROW(cache.GetVertex(id), fmx::EArgumentOutOfRangeException) << int(count);
        EXPECT_THROW(id.GetHash(), fmx::EArgumentOutOfRangeException) << int(count);
    }
    TVertexID colors = Corner(0);
    colors.Colors.Count = 5;
    EXPECT_THROW(cache.GetVertex(colors), fmx::EArgumentOutOfRangeException);

    // A bad third corner: the two corners added before it stay, no triple is added.
    cache.AddTriangle(0, {Corner(1), Corner(0), Corner(1)}, cache.Vertices(), cache.Indices(), TVertexOrder::CW);
    EXPECT_THROW(
        cache.AddTriangle(0, {Corner(9), Corner(0), Corner(1)}, cache.Vertices(), cache.Indices(), TVertexOrder::CW),
        fmx::Exception);
    EXPECT_EQ(cache.Indices().size(), 1u);
}

TEST(VertexCacheVertexID, HashOfTheIndexText)
{
    TVertexID id = Corner(5, 2, 7);
    EXPECT_EQ(id.GetHash(), 4409621573548334965ull); // of "5;2;-1;-1;0;7;"
    TVertexID other = id;
    other.Textures.Indices[1] = 3; // unused channel: not part of the text
    EXPECT_EQ(other.GetHash(), id.GetHash());
    other.Colors.Count = 1;
    other.Colors.Indices[0] = 0;
    EXPECT_NE(other.GetHash(), id.GetHash());
}

// The documented hash, straight from its text form.
static uint64_t HashOfText(const std::string& AText)
{
    uint64_t h = 0;
    for (const char ch : AText) {
        uint64_t c = static_cast<unsigned char>(ch);
        if (c >= 'A' && c <= 'Z') c |= 32;
        h ^= c;
        h = (h >> 27) | (h << 5);
    }
    return h;
}

TEST(VertexCacheVertexID, HashMatchesTheTextForExtremeIndicesAndAllChannels)
{
    struct TCase {
        Integer Position, Normal, Binormal, Tangent, Group;
        int Textures, Colors;
        std::string Text;
    };
    std::string allTextures;
    for (int i = 0; i < MaxVertexTextureChannels; ++i) allTextures += std::to_string(1000 * i - 7) + ";";
    const TCase cases[] = {
        {0, -1, -1, -1, 0, 0, 0, "0;-1;-1;-1;0;"},
        {2147483647, -2147483647 - 1, 12, -40, -3, 0, 0, "2147483647;-2147483648;12;-40;-3;"},
        {7, 8, 9, 10, 11, MaxVertexTextureChannels, MaxVertexColorChannels,
            "7;8;9;10;11;" + allTextures + "-5;0;5;10;"},
    };
    for (const TCase& c : cases) {
        TVertexID id;
        id.Position = c.Position;
        id.Normal = c.Normal;
        id.Binormal = c.Binormal;
        id.Tangent = c.Tangent;
        id.SmoothGroup = c.Group;
        id.Textures.Count = static_cast<int8_t>(c.Textures);
        for (int i = 0; i < c.Textures; ++i) id.Textures.Indices[size_t(i)] = 1000 * i - 7;
        id.Colors.Count = static_cast<int8_t>(c.Colors);
        for (int i = 0; i < c.Colors; ++i) id.Colors.Indices[size_t(i)] = 5 * i - 5;
        EXPECT_EQ(id.GetHash(), HashOfText(c.Text)) << c.Text;
    }
    for (const auto& [textures, colors] : {std::pair{33, 0}, std::pair{-1, 0}, std::pair{0, 5}, std::pair{0, -1}}) {
        TVertexID id;
        id.Textures.Count = static_cast<int8_t>(textures);
        id.Colors.Count = static_cast<int8_t>(colors);
        EXPECT_THROW(id.GetHash(), fmx::EArgumentOutOfRangeException) << textures << " " << colors;
    }
}

// ---------------------------------------------------------------- sources

TEST(VertexCacheSources, SetSourcesFromFloatArrays)
{
    TVertexCache cache(4);
    cache.SetPositionSource({1, 2, 3, 4, 5, 6, 7});
    ASSERT_EQ(cache.PositionSource().size(), 2u);
    EXPECT_EQ(cache.PositionSource()[1], TPoint3D(4, 5, 6));

    const TSingleArray uv = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    cache.SetTextureSource(1, uv, false, 3);
    ASSERT_EQ(cache.GetTextureSourceArray(1)->size(), 2u);
    EXPECT_EQ((*cache.GetTextureSourceArray(1))[1].X, 0.4f);
    EXPECT_EQ((*cache.GetTextureSourceArray(1))[1].Y, 0.5f);
    cache.SetTextureSource(1, uv, true, 3);
    EXPECT_FLOAT_EQ((*cache.GetTextureSourceArray(1))[0].Y, 0.8f);
    EXPECT_FLOAT_EQ((*cache.GetTextureSourceArray(1))[1].Y, 0.5f);

    cache.SetColorSource(3, {1, 0, 0, 1, 0, 1, 0, 0.5f, 9});
    ASSERT_EQ(cache.GetColorSourceArray(3)->size(), 2u);
    EXPECT_EQ((*cache.GetColorSourceArray(3))[1].A, 0.5f);

    // Normals move as points (translation included), then become unit length.
    TMatrix3D m = TMatrix3D::Identity();
    m.m41 = 3;
    cache.SetNormalSource({1, 0, 0, -3, 0, 0}, m);
    EXPECT_EQ(cache.NormalSource()[0], TPoint3D(1, 0, 0));
    EXPECT_EQ(cache.NormalSource()[1], TPoint3D(0, 0, 0));

    EXPECT_EQ(cache.AddTangentSource(TVector3DArray{}), -1);
    EXPECT_EQ(cache.AddTangentSource(TVector3DArray{TVector3D(1, 2, 3, 4), TVector3D(5, 6, 7, 8)}), 1);
    EXPECT_EQ(cache.TangentSource()[1], TPoint3D(5, 6, 7));
    EXPECT_EQ(cache.AddTextureSource(0, TSingleArray{0.25f, 0.25f}, true), 0);
    EXPECT_EQ((*cache.GetTextureSourceArray(0))[0].Y, 0.75f);
}

// Sources read in place against the same sources copied: the same vertices, triples and map
// for every kind of index (valid, past the end, negative, a channel without a source), the
// same failure for a bad position, and the lists taking the values over when asked for.
TEST(VertexCacheSources, SourcesReadInPlaceGiveWhatTheSetFormsGive)
{
    TSingleArray positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0.5f, 7}; // four points and a remainder
    const TSingleArray normals = {0, 0, 1, 0, 0, -0.0f, 0.6f, 0.8f, 0};
    const TSingleArray uvs3 = {0.1f, 0.2f, 9, 0.3f, 0.4f, 9, 0.5f, 0.75f, 9};
    const TSingleArray uvs2 = {0.25f, 0.5f, 1, 0};
    TVertexCache copied(8), viewed(8);
    copied.SetPositionSource(positions);
    copied.SetNormalSource(normals);
    copied.SetTextureSource(0, uvs3, true, 3);
    copied.SetTextureSource(2, uvs2, false, 2);
    viewed.UsePositionSource(positions);
    viewed.UseNormalSource(normals);
    viewed.UseTextureSource(0, uvs3, true, 3);
    viewed.UseTextureSource(2, uvs2, false, 2);

    const auto corner = [](Integer APos, Integer ANormal, Integer ATex0, Integer ATex2) {
        TVertexID id = Corner(APos, ANormal);
        id.Textures.Count = 3; // channel 1 has no source in either cache
        id.Textures.Indices = {};
        id.Textures.Indices[0] = ATex0;
        id.Textures.Indices[1] = 0;
        id.Textures.Indices[2] = ATex2;
        return id;
    };
    const std::vector<TTriangleID> faces = {
        {corner(0, 0, 0, 0), corner(1, 1, 1, 1), corner(2, 2, 2, 0)},
        {corner(1, 1, 1, 1), corner(3, 3, 3, 2), corner(2, -1, -1, 5)}, // past the ends, none
        {corner(0, 0, 0, 0), corner(3, 2, 2, 1), corner(1, 1, 1, 1)},
    };
    for (const TTriangleID& f : faces) {
        copied.AddTriangle(0, f, copied.Vertices(), copied.Indices(), TVertexOrder::CCW);
        viewed.AddTriangle(0, f, viewed.Vertices(), viewed.Indices(), TVertexOrder::CCW);
    }
    ASSERT_EQ(viewed.Vertices().size(), copied.Vertices().size());
    for (size_t i = 0; i < copied.Vertices().size(); ++i) {
        const TVertexData &a = copied.Vertices()[i], &b = viewed.Vertices()[i];
        EXPECT_EQ(std::memcmp(&a.Position, &b.Position, 4 * sizeof(TPoint3D)), 0) << i;
        ASSERT_EQ(a.TexCoords.size(), b.TexCoords.size());
        EXPECT_EQ(std::memcmp(a.TexCoords.data(), b.TexCoords.data(), a.TexCoords.size() * sizeof(TPointF)), 0) << i;
        EXPECT_EQ(a.Flags, b.Flags) << i;
    }
    EXPECT_EQ(viewed.Indices(), copied.Indices());
    EXPECT_EQ(viewed.IndexMap().Keys(), copied.IndexMap().Keys());
    const std::string bad = MessageOf([&] { copied.GetVertex(Corner(4)); });
    EXPECT_EQ(bad, "invalid index for vertex position coordinate: 4 < 4");
    EXPECT_EQ(MessageOf([&] { viewed.GetVertex(Corner(4)); }), bad);

    // Asked for, the lists hold the values (copied: the array may change after), and adding
    // goes on behind them.
    EXPECT_EQ(viewed.AddTextureSource(2, TPointF(7, 7), false), 2);
    positions[3] = 42;
    ASSERT_EQ(viewed.PositionSource().size(), 4u);
    EXPECT_EQ(viewed.PositionSource(), copied.PositionSource());
    EXPECT_EQ(viewed.NormalSource().size(), 3u);
    EXPECT_EQ((*viewed.GetTextureSourceArray(0))[2].Y, copied.GetTextureSourceArray(0)->at(2).Y);
    EXPECT_EQ(viewed.GetTextureSourceArray(2)->size(), 3u);
    // Emptied sources leave nothing read in place behind.
    TVertexCache cleared(8);
    cleared.UsePositionSource(positions);
    cleared.ClearBuffers();
    EXPECT_EQ(MessageOf([&] { cleared.GetVertex(Corner(0)); }), "invalid index for vertex position coordinate: 0 < 0");
    cleared.UsePositionSource(positions);
    cleared.SetPositionSource({5, 6, 7});
    EXPECT_EQ(cleared.GetVertex(Corner(0)).Position, TPoint3D(5, 6, 7));
}

// A corner that repeats earlier source indices gives the vertex they gave, until a source, the
// table or the list changes: then it is made again from what the sources hold now.
TEST(VertexCacheSources, RepeatedCornersFollowChangedSources)
{
    TVertexCache cache(16);
    cache.SetPositionSource({0, 0, 0, 1, 0, 0, 0, 1, 0});
    const TTriangleID face = {Corner(0, -1, 0), Corner(1, -1, 0), Corner(2, -1, 0)};
    const auto add = [&] { cache.AddTriangle(0, face, cache.Vertices(), cache.Indices(), TVertexOrder::CW); };
    add();
    add();
    ASSERT_EQ(cache.Vertices().size(), 3u);
    EXPECT_EQ(cache.Indices()[1], cache.Indices()[0]);
    EXPECT_EQ(cache.Vertices()[0].TexCoords[0], TPointF(0, 0)); // channel 0 empty: the stand-in

    // The channel gains the index the corners name: the same corners now make new vertices.
    cache.AddTextureSource(0, TPointF(0.5f, 0.25f), false);
    add();
    ASSERT_EQ(cache.Vertices().size(), 6u);
    EXPECT_EQ(cache.Vertices()[3].TexCoords[0], TPointF(0.5f, 0.25f));

    // A list emptied behind the cache's back: the corners are not taken for the gone vertices.
    cache.Vertices().clear();
    add();
    ASSERT_EQ(cache.Vertices().size(), 3u);
    EXPECT_EQ(cache.Vertices()[0].TexCoords[0], TPointF(0.5f, 0.25f));
    // A source list changed in place through its accessor.
    (*cache.GetTextureSourceArray(0))[0] = TPointF(0.75f, 0.75f);
    add();
    EXPECT_EQ(cache.Vertices().back().TexCoords[0], TPointF(0.75f, 0.75f));
    EXPECT_EQ(cache.Vertices().size(), 6u);
}

TEST(VertexCacheSources, BadChannelsStridesAndShortArraysRaise)
{
    TVertexCache cache(4);
    EXPECT_EQ(cache.GetTextureSourceArray(32), nullptr);
    EXPECT_EQ(cache.GetColorSourceArray(-1), nullptr);
    EXPECT_NE(cache.GetTextureSourceArray(31), nullptr);
    using E = fmx::EArgumentOutOfRangeException;
    EXPECT_THROW(cache.AddTextureSource(32, TPointF(), false), E);
    EXPECT_THROW(cache.AddTextureSource(-1, TSingleArray{1, 2}, false), E);
    EXPECT_THROW(cache.SetTextureSource(40, {1, 2}, false, 2), E);
    EXPECT_THROW(cache.AddColorSource(4, TAlphaColorF()), E);
    EXPECT_THROW(cache.SetColorSource(-2, {1, 2, 3, 4}), E);
    EXPECT_THROW(cache.SetTextureSource(0, {1, 2, 3}, false, 1), E);
    EXPECT_THROW(cache.SetTextureSource(0, {1, 2, 3}, false, 0), E);
    EXPECT_THROW(cache.AddPositionSource(TSingleArray{1, 2}), E);
    EXPECT_THROW(cache.AddTextureSource(0, TSingleArray{1}, false), E);
    EXPECT_THROW(cache.AddColorSource(0, TSingleArray{1, 2, 3}), E);
    EXPECT_EQ(
        MessageOf([&] { cache.AddTextureSource(32, TPointF(), false); }), "invalid texture channel: 32 (0 to 31)");
}

TEST(VertexCacheSources, ClearingKeepsWhatEachLevelPromises)
{
    TVertexCache cache(4);
    auto fill = [&] {
        cache.AddPositionSource(TPoint3D(0, 0, 0));
        cache.AddPositionSource(TPoint3D(1, 0, 0));
        cache.AddPositionSource(TPoint3D(0, 1, 0));
        cache.AddTextureSource(5, TPointF(), false);
        cache.NormalsAvailable = cache.TexCoordsST = true;
        cache.AddTriangle(0, {Corner(0), Corner(1), Corner(2)}, cache.Vertices(), cache.Indices(), TVertexOrder::CW);
        cache.PointIndices().push_back(1);
    };
    fill();
    cache.ClearVirtualData();
    EXPECT_TRUE(cache.Vertices().empty() && cache.Indices().empty() && cache.IndexMap().Count() == 0);
    EXPECT_FALSE(cache.NormalsAvailable || cache.TexCoordsST);
    EXPECT_EQ(cache.PositionSource().size(), 3u);
    // The buckets went too: the same triangle makes fresh vertices at 0, 1, 2.
    cache.AddTriangle(0, {Corner(0), Corner(1), Corner(2)}, cache.Vertices(), cache.Indices(), TVertexOrder::CW);
    EXPECT_EQ(cache.Indices().back(), (TTriangleIndex{0, 1, 2}));

    cache.ClearAll();
    EXPECT_TRUE(cache.PositionSource().empty() && cache.GetTextureSourceArray(5)->empty());
    EXPECT_TRUE(cache.Vertices().empty() && cache.Indices().empty());
    EXPECT_EQ(cache.PointIndices().size(), 1u);
}

// ---------------------------------------------------------------- points and the index map

TEST(VertexCachePoints, OneVertexPerPositionFromTheOffset)
{
    TVertexCache cache(4);
    for (int i = 0; i < 3; ++i) {
        cache.AddPositionSource(TPoint3D(Single(i), 0, 0));
        cache.AddNormalSource(TPoint3D(0, 0, 1));
        cache.AddTextureSource(0, TPointF(Single(i) / 4, 0), false);
        cache.AddColorSource(0, TAlphaColorF(1, 1, 1, 1));
    }
    EXPECT_EQ(cache.AddPoints(0, cache.Vertices(), cache.PointIndices()), 2);
    EXPECT_EQ(cache.PointIndices(), (TCardinalList{0, 1, 2}));
    EXPECT_EQ(cache.Vertices()[2].TexCoords[0].X, 0.5f);
    EXPECT_TRUE(cache.Vertices()[2].Flags.IsEmpty());
    // From offset 2 on, appended behind the first three and not merged with them.
    EXPECT_EQ(cache.AddPoints(2, cache.Vertices(), cache.PointIndices()), 3);
    EXPECT_EQ(cache.AddPoints(3, cache.Vertices(), cache.PointIndices()), 0);
    EXPECT_EQ(cache.Vertices().size(), 4u);

    // A source shorter than the positions is a range error, not a read past its end.
    cache.AddPositionSource(TPoint3D(9, 9, 9));
    EXPECT_THROW(cache.AddPoints(0, cache.Vertices(), cache.PointIndices()), fmx::EArgumentOutOfRangeException);
    EXPECT_THROW(cache.AddPoints(-1, cache.Vertices(), cache.PointIndices()), fmx::EArgumentOutOfRangeException);
}

TEST(VertexIndexMap, ReserveKeepsEntriesOrderAndLookUps)
{
    TVertexIndexMap map;
    for (Cardinal k = 0; k < 100; ++k) map.AddIndex(1000 - 7 * k, k);
    map.AddIndex(1000, 5);
    map.Reserve(5000); // a rehash under entries already there
    for (Cardinal k = 100; k < 3000; ++k) map.AddIndex(1000 + 13 * k, k);
    ASSERT_EQ(map.Count(), 3000);
    EXPECT_EQ(map.Items(1000), (std::vector<Cardinal>{0, 5}));
    const std::vector<Cardinal> keys = map.Keys();
    for (Cardinal k = 1; k < 3000; ++k) {
        const Cardinal key = k < 100 ? 1000 - 7 * k : 1000 + 13 * k;
        EXPECT_EQ(keys[k], key);
        EXPECT_EQ(map.Items(key), (std::vector<Cardinal>{k}));
    }
    EXPECT_FALSE(map.ContainsKey(1001));
    map.Reserve(10); // never shrinks
    EXPECT_EQ(map.Items(1000 + 13 * 2999), (std::vector<Cardinal>{2999}));
}

// The vertex's texture and colour arrays against std::vector, step by step: within the inline
// entries, across the move to the heap (with a value taken from the array itself), and back.
TEST(VertexInlineArray, BehavesAsAVectorAndStaysInsideUpToItsInlineCount)
{
    using TArray = decltype(TVertexData::TexCoords);
    TArray a;
    std::vector<TPointF> v;
    const auto same = [&](const char* AStep) {
        ASSERT_EQ(a.size(), v.size()) << AStep;
        EXPECT_EQ(a.empty(), v.empty()) << AStep;
        for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(a[i], v[i]) << AStep << " " << i;
    };
    const auto inside = [](const TArray& AArray) {
        const auto* p = reinterpret_cast<const char*>(AArray.data());
        return p >= reinterpret_cast<const char*>(&AArray) && p < reinterpret_cast<const char*>(&AArray + 1);
    };
    a.push_back(TPointF(1, 2));
    v.push_back(TPointF(1, 2));
    a.push_back(a[0]);
    v.push_back(v[0]);
    same("two");
    EXPECT_TRUE(inside(a));
    a.push_back(a[1]); // to the heap, with a value of the inline storage
    v.push_back(v[1]);
    a.emplace_back(5.0f, 6.0f);
    v.emplace_back(5.0f, 6.0f);
    same("four");
    EXPECT_FALSE(inside(a));
    const TArray copy = a;
    TArray moved = std::move(a);
    EXPECT_TRUE(a.empty());
    a = moved;
    same("copied back");
    EXPECT_TRUE(copy == moved);
    a.resize(7, a[3]);
    v.resize(7, v[3]);
    same("resized up");
    a.resize(1);
    v.resize(1);
    same("resized down");
    a.assign(3, TPointF(9, 9));
    v.assign(3, TPointF(9, 9));
    same("assigned");
    a = {TPointF(0.5f, 0.25f)};
    v = {TPointF(0.5f, 0.25f)};
    same("list");

    TVertexData d;
    d.TexCoords = {TPointF(0.5f, 0.25f), TPointF(1, 0)};
    d.Colors = {TAlphaColorF(1, 0, 0, 1)};
    TVertexDataArray list(3, d);
    for (const TVertexData& e : list) {
        EXPECT_TRUE(inside(e.TexCoords));
        EXPECT_EQ(e.TexCoords[1], TPointF(1, 0));
        EXPECT_EQ(e.Colors.size(), 1u);
    }
    TVertexData small;
    small.TexCoords.resize(2);
    EXPECT_EQ(small.TexCoords.capacity(), 2u);
    TArray fromMoved = std::move(moved); // a heap array moves its block
    EXPECT_EQ(fromMoved.size(), 4u);
    EXPECT_EQ(fromMoved[3], TPointF(5, 6));

    // Copies between inline and heap arrays, each way.
    TArray inl{TPointF(7, 8)};
    TArray heap(5, TPointF(3, 4));
    const TArray fromInline(inl);
    EXPECT_TRUE(inside(fromInline));
    EXPECT_TRUE(fromInline == inl);
    heap = inl; // keeps its block, holds the one value
    ASSERT_EQ(heap.size(), 1u);
    EXPECT_EQ(heap[0], TPointF(7, 8));
    inl = fromMoved;
    EXPECT_FALSE(inside(inl));
    EXPECT_TRUE(inl == fromMoved);
    TArray second{TPointF(1, 1), TPointF(2, 2)};
    second = TArray{TPointF(6, 6)}; // inline over inline: the count follows
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0], TPointF(6, 6));

    // A vertex's lists count in 16 bits: the entry past them raises and leaves the list as it was.
    TArray many;
    for (int i = 0; i < 65535; ++i) many.push_back(TPointF(static_cast<float>(i), 0));
    EXPECT_EQ(many[65534], TPointF(65534, 0));
    EXPECT_THROW(many.push_back(TPointF()), std::length_error);
    EXPECT_THROW(many.resize(65536), std::length_error);
    EXPECT_EQ(many.size(), 65535u);
    EXPECT_EQ(many[0], TPointF(0, 0));
}

// Vertex records copied as their bytes (lists inline) or member by member (a list on the heap),
// by construction and by assignment over records of every kind, itself included, and into a
// list from one of its own entries: every field as the source had it (NaN bits too), the
// source untouched and each copy its own.
TEST(VertexData, CopiesBetweenInlineAndHeapLists)
{
    const Single nan = std::bit_cast<Single>(0x7FC01234u);
    const auto make = [&](int ATexCount, int AColorCount, Single ABase) {
        TVertexData v;
        v.Position = TPoint3D(ABase, nan, -0.0f);
        v.Normal = TPoint3D(0, 0, ABase + 1);
        v.Binormal = TPoint3D(ABase + 2, 0, 0);
        v.Tangent = TPoint3D(0, ABase + 3, std::numeric_limits<Single>::infinity());
        for (int i = 0; i < ATexCount; ++i) v.TexCoords.push_back(TPointF(ABase + i, 0.125f * i));
        for (int i = 0; i < AColorCount; ++i) v.Colors.push_back(TAlphaColorF(ABase, 0, 0.5f * i, 1));
        v.SmoothGroup = static_cast<Integer>(ABase) + 7;
        v.Flags.Include(TVertexDataFlag::CalcTangents);
        return v;
    };
    const auto bits = [](Single A) { return std::bit_cast<uint32_t>(A); };
    const auto expectSame = [&](const TVertexData& A, const TVertexData& B) {
        for (const auto& [a, b] : {std::pair{&A.Position, &B.Position}, std::pair{&A.Normal, &B.Normal},
                 std::pair{&A.Binormal, &B.Binormal}, std::pair{&A.Tangent, &B.Tangent}}) {
            EXPECT_EQ(bits(a->X), bits(b->X));
            EXPECT_EQ(bits(a->Y), bits(b->Y));
            EXPECT_EQ(bits(a->Z), bits(b->Z));
        }
        EXPECT_TRUE(A.TexCoords == B.TexCoords);
        EXPECT_TRUE(A.Colors == B.Colors);
        EXPECT_EQ(A.SmoothGroup, B.SmoothGroup);
        EXPECT_TRUE(A.Flags == B.Flags);
    };
    // Lists inline, texture coordinates past their two inline entries, colours past their one.
    const std::pair<int, int> kinds[] = {{0, 0}, {2, 1}, {3, 1}, {1, 2}, {5, 4}};
    for (const auto& [texCount, colorCount] : kinds) {
        SCOPED_TRACE(testing::Message() << "source " << texCount << "/" << colorCount);
        const TVertexData source = make(texCount, colorCount, 1);
        const TVertexData original = make(texCount, colorCount, 1);
        TVertexData built(source);
        expectSame(built, original);
        EXPECT_EQ(built.TexCoords.IsInline(), texCount <= 2);
        built.TexCoords.push_back(TPointF(9, 9));
        built.Colors.clear();
        if (texCount > 0) built.TexCoords[0] = TPointF(-1, -1);
        expectSame(source, original);
        for (const auto& [destTex, destColors] : kinds) {
            SCOPED_TRACE(testing::Message() << "destination " << destTex << "/" << destColors);
            TVertexData dest = make(destTex, destColors, 20);
            dest = source;
            expectSame(dest, original);
            TVertexData& self = dest;
            dest = self;
            expectSame(dest, original);
            dest.Colors.push_back(TAlphaColorF(0, 0, 0, 0));
            expectSame(source, original);
        }
        TVertexDataArray list;
        list.reserve(3);
        for (int i = 0; i < 40; ++i) list.push_back(source); // copied, then moved on growth
        list.shrink_to_fit();
        list.push_back(list[5]); // an entry of a full list
        list.push_back(list[6]); // and of one with room
        for (const TVertexData& v : list) expectSame(v, original);
    }
}

// Keys below the reserved key count and keys past it behave as one map: insertion order, each
// index once per key, duplicates refused, copies and clearing alike.
TEST(VertexIndexMap, DenseKeysAndOthersAreOneMap)
{
    TVertexIndexMap map;
    map.ReserveKeys(8);
    map.AddIndex(3, 30);
    map.AddIndex(100, 1);
    map.AddIndex(3, 30);
    map.AddIndex(0, 7);
    map.AddIndex(3, 31);
    map.AddIndex(7, 70);
    map.AddIndex(8, 80);
    map.Add(9, {90, 91});
    EXPECT_EQ(map.Keys(), (std::vector<Cardinal>{3, 100, 0, 7, 8, 9}));
    EXPECT_EQ(map.Items(3), (std::vector<Cardinal>{30, 31}));
    EXPECT_EQ(map.Items(0), (std::vector<Cardinal>{7}));
    EXPECT_EQ(map.Items(9), (std::vector<Cardinal>{90, 91}));
    EXPECT_FALSE(map.ContainsKey(1));
    EXPECT_FALSE(map.ContainsKey(1000));
    EXPECT_THROW(map.Add(7, {1}), fmx::EListError);
    EXPECT_THROW(map.Add(100, {1}), fmx::EListError);
    map.ReserveKeys(100); // ignored once entries are held
    EXPECT_EQ(map.Items(100), (std::vector<Cardinal>{1}));

    TVertexIndexMap copy;
    copy.Assign(&map);
    copy.AddIndex(3, 32);
    copy.AddIndex(5, 50);
    EXPECT_EQ(copy.Items(3), (std::vector<Cardinal>{30, 31, 32}));
    EXPECT_EQ(map.Items(3), (std::vector<Cardinal>{30, 31}));
    EXPECT_EQ(copy.Keys(), (std::vector<Cardinal>{3, 100, 0, 7, 8, 9, 5}));

    map.Clear();
    EXPECT_FALSE(map.ContainsKey(3));
    map.AddIndex(3, 1);
    map.AddIndex(200, 2);
    EXPECT_EQ(map.Keys(), (std::vector<Cardinal>{3, 200}));
    EXPECT_EQ(map.Items(3), (std::vector<Cardinal>{1}));
}

// AMap holds what AHashed (a map that only hashes) holds: the same keys in order, and for each
// key below AKeys the same look-up and entries.
void ExpectSameMap(const TVertexIndexMap& AMap, const TVertexIndexMap& AHashed, Cardinal AKeys)
{
    ASSERT_EQ(AMap.Keys(), AHashed.Keys());
    for (Cardinal k = 0; k < AKeys; ++k) {
        ASSERT_EQ(AMap.ContainsKey(k), AHashed.ContainsKey(k)) << k;
        if (AHashed.ContainsKey(k)) {
            EXPECT_EQ(AMap.Items(k), AHashed.Items(k)) << k;
        }
    }
}

// Dense keys met in order (0, 1, 2, ...) and then out of it, before and after a key outside
// the dense range, against a map that only hashes: the same entries, values and look-ups,
// also for a copy taken in order and a map moved from.
TEST(VertexIndexMap, DenseKeysInOrderThenOutOfOrder)
{
    const std::vector<std::pair<Cardinal, Cardinal>> orders[] = {
        {{0, 5}, {1, 6}, {1, 7}, {2, 8}, {0, 5}, {6, 9}, {3, 1}, {4, 2}},
        {{0, 5}, {1, 6}, {20, 1}, {2, 8}, {3, 3}},
        {{0, 5}, {1, 6}, {2, 7}, {3, 8}}, // in order to the end
        {{1, 5}, {0, 6}},
    };
    for (const auto& order : orders) {
        TVertexIndexMap dense, hashed;
        dense.ReserveKeys(8);
        for (const auto& [key, value] : order) {
            dense.AddIndex(key, value);
            hashed.AddIndex(key, value);
        }
        TVertexIndexMap copy;
        copy.Assign(&dense);
        for (const TVertexIndexMap* map : {&dense, &copy}) ASSERT_NO_FATAL_FAILURE(ExpectSameMap(*map, hashed, 24));
        copy.AddIndex(7, 70);
        EXPECT_EQ(copy.Items(7), (std::vector<Cardinal>{70}));
        EXPECT_FALSE(dense.ContainsKey(7));
        TVertexIndexMap moved(std::move(dense));
        EXPECT_TRUE(dense.IsEmpty());
        EXPECT_FALSE(dense.ContainsKey(0));
        dense.AddIndex(0, 1);
        EXPECT_EQ(dense.Items(0), (std::vector<Cardinal>{1}));
        EXPECT_EQ(moved.Keys(), hashed.Keys());
    }
}

// Dense keys that come out of order but each new and near its entry number (a reader's corners
// each with a position of their own, taken in a triangle's reversed order), then a key met again,
// a far key, a hashed key or a list added whole: against a map that only hashes.
TEST(VertexIndexMap, NearKeysThenOthers)
{
    std::vector<std::pair<Cardinal, Cardinal>> longRun;
    for (Cardinal t = 0; t < 300; ++t)
        for (const Cardinal k : {3 * t, 3 * t + 2, 3 * t + 1}) longRun.push_back({k, k + 7});
    const std::vector<std::pair<Cardinal, Cardinal>> orders[] = {
        {{0, 5}, {2, 6}, {1, 7}, {3, 8}, {5, 9}, {4, 1}, {6, 2}, {8, 3}, {7, 4}}, // new and near to the end
        {{1, 5}, {2, 6}, {0, 7}, {4, 8}, {5, 9}, {3, 1}},                         // the other winding
        {{0, 5}, {2, 6}, {1, 7}, {1, 8}, {3, 9}, {2, 6}, {4, 1}},                 // met again
        {{0, 5}, {2, 6}, {1, 7}, {30, 8}, {3, 9}, {30, 1}},                       // far from its number
        {{0, 5}, {2, 6}, {100, 1}, {1, 7}, {3, 8}, {100, 2}},                     // a hashed key between
        {{9, 5}, {0, 6}},                                                         // near from the first
        longRun,
    };
    for (const auto& order : orders) {
        TVertexIndexMap dense, hashed;
        dense.ReserveKeys(1000);
        for (const auto& [key, value] : order) {
            dense.AddIndex(key, value);
            hashed.AddIndex(key, value);
        }
        TVertexIndexMap copy, moved;
        copy.Assign(&dense);
        moved = TVertexIndexMap(dense);
        for (const TVertexIndexMap* map : {&dense, &copy, &moved})
            ASSERT_NO_FATAL_FAILURE(ExpectSameMap(*map, hashed, 1010));
        // Going on after each: a list added whole, a key refused twice, new keys near and far.
        for (TVertexIndexMap* map : {&dense, &hashed}) {
            map->Add(Cardinal(order.size() + 1), {40, 41});
            EXPECT_THROW(map->Add(order.front().first, {1}), fmx::EListError);
            map->AddIndex(Cardinal(order.size()), 50);
            map->AddIndex(999, 51);
            map->AddIndex(order.front().first, 52);
        }
        ASSERT_NO_FATAL_FAILURE(ExpectSameMap(dense, hashed, 1010));
    }
}

// New keys added whole with one index each, as a reader records its corners' positions in the
// order they are first met: in order, near their entry numbers, far from them, past the dense
// range. Against a map that only hashes; every key added again is refused, the map unchanged.
TEST(VertexIndexMap, NewKeysAddedWholeMatchAHashedMap)
{
    const std::vector<Cardinal> orders[] = {
        {0, 1, 2, 4, 3, 5},               // in order, then near
        {0, 2, 1, 3, 5, 4, 40, 6, 41, 7}, // near, then far: the rest by number
        {5, 0, 30, 2, 1, 200, 3},         // far from the start, and one past the dense range
        {0, 1, 200, 2, 3, 4},             // in order around one past the dense range
    };
    for (const auto& order : orders) {
        TVertexIndexMap dense, hashed;
        dense.ReserveKeys(64);
        for (size_t k = 0; k < order.size(); ++k) {
            dense.Add(order[k], {Cardinal(100 + k)});
            hashed.Add(order[k], {Cardinal(100 + k)});
        }
        ASSERT_NO_FATAL_FAILURE(ExpectSameMap(dense, hashed, 256));
        for (const Cardinal key : order) {
            EXPECT_EQ(test_support::MessageOf<fmx::EListError>([&] { dense.Add(key, {1}); }), "Duplicates not allowed")
                << key;
        }
        ASSERT_NO_FATAL_FAILURE(ExpectSameMap(dense, hashed, 256));
    }
}

// Keys added in one call against the same keys added one by one, into a map with dense keys
// and into one that only hashes: the same entries in order (through the iteration), the same
// look-up of every key, and at a present key the same error with the keys before it kept.
TEST(VertexIndexMap, NewKeysInOneCallMatchOneByOne)
{
    std::vector<Cardinal> reversed(40), scattered, nearRun;
    for (Cardinal k = 0; k < 40; ++k) reversed[k] = 39 - k;
    for (Cardinal k = 0; k < 40; ++k) scattered.push_back((k * 17 + 5) % 40);
    for (Cardinal t = 0; t < 30; ++t) nearRun.insert(nearRun.end(), {3 * t, 3 * t + 2, 3 * t + 1});
    struct TCase {
        const char* Name;
        std::vector<Cardinal> Keys;
        bool Refused; // a key is present (before or within the call)
    };
    const TCase cases[] = {
        {"in order", {0, 1, 2, 3, 4, 5, 6, 7}, false},
        {"reversed", reversed, false},
        {"scattered", scattered, false},
        {"near then far", {0, 2, 1, 3, 30, 5, 4, 6}, false},
        {"near, over many words of marks", nearRun, false},
        {"past the dense range", {7, 0, 300, 12, 3, 301, 39}, false},
        {"past the dense range first", {300, 5, 2, 9}, false},
        {"twice in the call", {3, 20, 9, 20, 11}, true},
        {"twice, in order", {0, 1, 2, 1, 3}, true},
        {"twice, near", {1, 0, 2, 0, 3}, true},
        {"hashed twice", {8, 300, 1, 300, 2}, true},
        {"empty", {}, false},
    };
    const std::vector<Cardinal> before[] = {{}, {17}, {0, 1}, {25, 3, 200}};
    std::vector<Cardinal> indexOf(400);
    for (size_t k = 0; k < indexOf.size(); ++k) indexOf[k] = Cardinal(1000 + 3 * k);
    for (const TCase& c : cases) {
        for (const std::vector<Cardinal>& first : before) {
            for (const size_t dense : {size_t{0}, size_t{40}, size_t{100}}) {
                SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(first.size()) + " keys before, dense " +
                    std::to_string(dense));
                TVertexIndexMap bulk, single;
                for (TVertexIndexMap* map : {&bulk, &single}) {
                    map->ReserveKeys(dense);
                    for (const Cardinal key : first) map->Add(key, {indexOf[key]});
                }
                const bool present = c.Refused || std::ranges::any_of(first, [&](Cardinal AKey) {
                    return std::ranges::find(c.Keys, AKey) != c.Keys.end();
                });
                std::string bulkError, singleError;
                try {
                    bulk.AddNewKeys(c.Keys, indexOf.data());
                } catch (const fmx::EListError& e) {
                    bulkError = e.what();
                }
                try {
                    for (const Cardinal key : c.Keys) single.Add(key, {indexOf[key]});
                } catch (const fmx::EListError& e) {
                    singleError = e.what();
                }
                EXPECT_EQ(bulkError, present ? "Duplicates not allowed" : "");
                EXPECT_EQ(bulkError, singleError);
                std::vector<std::pair<Cardinal, std::vector<Cardinal>>> bulkItems, singleItems;
                for (const auto& item : bulk) bulkItems.push_back({item.Key, {item.Value.begin(), item.Value.end()}});
                for (const auto& item : single)
                    singleItems.push_back({item.Key, {item.Value.begin(), item.Value.end()}});
                ASSERT_EQ(bulkItems, singleItems);
                for (Cardinal key = 0; key < 400; ++key) {
                    const auto found = bulk.Find(key);
                    ASSERT_EQ(found.has_value(), single.Find(key).has_value()) << key;
                    if (found) {
                        EXPECT_EQ(std::vector<Cardinal>(found->begin(), found->end()), single.Items(key)) << key;
                    }
                }
                // And the map goes on as the other: a key met again, a new dense key, a new hashed one.
                for (TVertexIndexMap* map : {&bulk, &single}) {
                    map->AddIndex(first.empty() ? 3 : first.front(), 7);
                    map->AddIndex(38, 8);
                    map->AddIndex(390, 9);
                }
                EXPECT_EQ(bulk.Keys(), single.Keys());
                for (Cardinal key = 0; key < 400; ++key) {
                    ASSERT_EQ(bulk.ContainsKey(key), single.ContainsKey(key)) << key;
                    if (bulk.ContainsKey(key)) {
                        EXPECT_EQ(bulk.Items(key), single.Items(key)) << key;
                    }
                }
            }
        }
    }
}

TEST(VertexIndexMap, AddIndexKeepsEachIndexOnceInOrder)
{
    TVertexIndexMap map;
    map.AddIndex(5, 9);
    map.AddIndex(5, 9);
    EXPECT_EQ(map.Items(5), (std::vector<Cardinal>{9}));
    map.AddIndex(5, 11);
    map.AddIndex(2, 1);
    EXPECT_EQ(map.Items(5), (std::vector<Cardinal>{9, 11}));
    TVertexIndexMap copy;
    copy.AddIndex(7, 7);
    copy.Assign(&map);
    EXPECT_EQ(copy.Keys(), (std::vector<Cardinal>{5, 2}));
    copy.Assign(nullptr);
    EXPECT_EQ(copy.Count(), 0);
}

} // namespace
