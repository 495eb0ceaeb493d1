// The loading layer's hand-over of a vertex cache to a mesh definition: whole and split
// meshes, the hooks in their order, the error wrap and the computation of missing data.

#include "lib/assets/loader.h"
#include "lib/defs/material_def.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/vertex_cache.h"

#include "framework/core/large_block.h"
#include "framework/core/sysutils.h"
#include "framework/scene3d/mesh_data.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace vantrel;

// Records every hook call as text with the vertex count the mesh holds at that moment, gives a
// default material and links the reference to it.
class TRecordingCache : public TVertexCache
{
public:
    TRecordingCache() : TVertexCache(16), Material(nullptr, "default") { }

    void DoOnCreateSubMesh(TMeshDef* AMesh, TMeshDef* ASubMesh) override
    {
        Calls.push_back("SubMesh " + AMesh->Id() + " " + ASubMesh->Id() + " " + Count(ASubMesh));
        // The call is already recorded when this throws, so a failing part still shows in the
        // list. The comparison is by text, since Id is compared with a C string.
        if (FailOnSubMesh && ASubMesh->Id() == FailOnSubMesh) throw std::runtime_error("hook failed");
    }
    TMaterialDef* DoOnCreateDefaultMaterial(TMeshDef* AMesh) override
    {
        Calls.push_back("DefaultMaterial " + AMesh->Id() + " " + Count(AMesh));
        // The mesh ends up referring to this member, so the cache has to outlive every mesh loaded
        // from it; the tests declare the cache before the mesh for that reason.
        return &Material;
    }
    TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial) override
    {
        // The count is taken on entry. A null material is written as "-", so a missing one shows
        // up as a text difference instead of a crash.
        Calls.push_back("MaterialRef " + AMesh->Id() + " " + (AMaterial ? AMaterial->Id() : "-") + " " + Count(AMesh));
        AMesh->SetMaterialReference(AMaterial);
        return TVertexCache::DoOnCreateMaterialRef(AMesh, AMaterial);
    }

    static std::string Count(const TMeshDef* AMesh)
    {
        // A mesh without a vertex buffer and one with an empty buffer both give 0.
        return std::to_string(AMesh->VertexSource() ? AMesh->VertexSource()->GetLength() : 0);
    }

    TMaterialDef Material;
    std::vector<std::string> Calls;
    const char* FailOnSubMesh = nullptr;
};

// A strip of ATriangles triangles over 2 + ATriangles positions along X, alternating in Y,
// with normals, tangents and one texture channel supplied and marked available.
void FillStrip(TVertexCache& ACache, int ATriangles)
{
    // Positions zigzag between Y 0 and Y 1, and two more than the triangle count are needed
    // because each triangle after the first adds a single new corner.
    for (int i = 0; i < ATriangles + 2; ++i) {
        ACache.AddPositionSource(TPoint3D(Single(i), Single(i % 2), 0));
        ACache.AddTextureSource(0, TPointF(Single(i) / 8, Single(i % 2)), false);
    }
    // One normal and one tangent serve all corners, which refer to them by index 0. Corners at the
    // same position are then identical and merge: three triangles have nine corners but yield five
    // vertices.
    ACache.AddNormalSource(TPoint3D(0, 0, 1));
    ACache.AddTangentSource(TPoint3D(1, 0, 0));
    auto corner = [](Integer p) {
        TVertexID id;
        id.Position = p;
        id.Normal = 0;
        id.Tangent = 0;
        id.Textures.Count = 1;
        id.Textures.Indices[0] = p;
        return id;
    };
    // Every other triangle starts at its second corner, so that all face the same way.
    for (int t = 0; t < ATriangles; ++t)
        ACache.AddTriangle(0, {corner(t + t % 2), corner(t + 1 - t % 2), corner(t + 2)}, ACache.Vertices(),
            ACache.Indices(), TVertexOrder::CW);
    // With all three marked available, the loader has nothing to compute; a test that wants a
    // computation clears a flag after this call.
    ACache.NormalsAvailable = ACache.TangentsAvailable = ACache.TexCoordsAvailable = true;
}

// Resolves every index to its position, so two meshes compare equal when they draw the same
// corners in the same order, however their vertices are numbered. A mesh without an index buffer
// gives an empty list.
std::vector<TPoint3D> CornerPositions(const TCustomMeshDef& AMesh)
{
    std::vector<TPoint3D> r;
    const auto* ib = AMesh.IndexSource();
    for (int32_t i = 0; ib && i < ib->GetLength(); ++i)
        r.push_back(AMesh.VertexSource()->GetVertex(int32_t(ib->GetIndex(i))));
    return r;
}

// The same view of the cache's triangle list, for use as the expected value. It does not look at
// the point indices.
std::vector<TPoint3D> CornerPositions(const TVertexCache& ACache)
{
    std::vector<TPoint3D> r;
    for (const auto& t : ACache.Indices())
        for (Cardinal i : t) r.push_back(ACache.Vertices()[i].Position);
    return r;
}

// Turns splitting on for one test and restores the process-wide setting afterwards.
class SplitSetting
{
public:
    // The old values are saved in the initialiser list, before the body overwrites the shared
    // settings.
    explicit SplitSetting(Cardinal APartSize)
        : FOn(TVantrelLoader::MeshSplitting), FSize(TVantrelLoader::MeshSplitPartSize)
    {
        TVantrelLoader::MeshSplitting = true;
        TVantrelLoader::MeshSplitPartSize = APartSize;
    }
    // Runs also when an ASSERT leaves the test early or an exception passes through, so later
    // tests in the process do not inherit the splitting.
    ~SplitSetting()
    {
        TVantrelLoader::MeshSplitting = FOn;
        TVantrelLoader::MeshSplitPartSize = FSize;
    }

private:
    bool FOn;
    Cardinal FSize;
};

TEST(LoadDefFromData, WholeMeshTakesAllDataThenAsksForTheMaterial)
{
    // Both buffer modes must give the same mesh and the same hook calls. No split setting is made
    // here, so the test relies on the process's own settings leaving three triangles whole.
    for (bool asArrays : {false, true}) {
        TRecordingCache cache;
        FillStrip(cache, 3);
        cache.UseBuffersAsArray = asArrays;
        TMeshDef mesh(nullptr);
        mesh.SetId("m");
        // Count and corners are read before the load, because this form of the call empties the
        // cache's lists.
        const size_t vertices = cache.Vertices().size();
        const std::vector<TPoint3D> corners = CornerPositions(cache);
        TVantrelLoader::LoadDefFromData(&mesh, &cache);
        ASSERT_NE(mesh.VertexSource(), nullptr);
        EXPECT_EQ(mesh.VertexSource()->GetLength(), int32_t(vertices));
        EXPECT_EQ(CornerPositions(mesh), corners);
        // Both hooks see 5 vertices (3 triangles + 2), which shows that the data is in the mesh
        // before the material is asked for.
        EXPECT_EQ(cache.Calls, (std::vector<std::string>{"DefaultMaterial m 5", "MaterialRef m default 5"}));
        ASSERT_NE(mesh.Material(), nullptr);
        EXPECT_EQ(mesh.Material()->Reference, &cache.Material);
        EXPECT_EQ(mesh.Meshes() ? mesh.Meshes()->size() : 0u, 0u);
    }
}

TEST(LoadDefFromData, NothingWithoutDefinitionCacheOrVertices)
{
    TRecordingCache cache;
    TMeshDef mesh(nullptr);
    TVantrelLoader::LoadDefFromData(&mesh, &cache); // no vertices
    TVantrelLoader::LoadDefFromData(nullptr, &cache);
    TVantrelLoader::LoadDefFromData(&mesh, nullptr);
    // The mesh still has no vertex buffer after the calls above, so the computation has nothing to
    // work on and must simply return.
    TVantrelLoader::AutoCalculateVertexData(&mesh, &cache);
    EXPECT_TRUE(cache.Calls.empty());
    EXPECT_EQ(mesh.VertexSource(), nullptr);
}

TEST(LoadDefFromData, SplitMeshFillsNumberedPartsInHookOrder)
{
    // Five triangles at two per part give parts of 2, 2 and 1.
    const SplitSetting split(2);
    TRecordingCache cache;
    FillStrip(cache, 5);
    // Wrong normals, marked missing: the parts, which hold the geometry, get them computed.
    for (TVertexData& v : cache.Vertices()) v.Normal = TPoint3D(1, 0, 0);
    cache.NormalsAvailable = false;
    TMeshDef mesh(nullptr);
    mesh.SetId("m");
    const std::vector<TPoint3D> expected = CornerPositions(cache);
    TVantrelLoader::LoadDefFromData(&mesh, &cache);

    // The default material is asked for once, while the parent is empty. Each part is then
    // announced while empty (0) and linked to its material once filled, and it is finished before
    // the next one begins.
    EXPECT_EQ(cache.Calls,
        (std::vector<std::string>{"DefaultMaterial m 0", "SubMesh m m_0 0", "MaterialRef m_0 default 4",
            "SubMesh m m_1 0", "MaterialRef m_1 default 4", "SubMesh m m_2 0", "MaterialRef m_2 default 3"}));
    EXPECT_EQ(mesh.VertexSource(), nullptr);
    ASSERT_NE(mesh.Meshes(), nullptr);
    ASSERT_EQ(mesh.Meshes()->size(), 3u);
    std::vector<TPoint3D> corners;
    // Triangles 0 and 1 use strip positions 0 to 3, triangles 2 and 3 use 2 to 5, and triangle 4
    // uses 4 to 6. Positions on a border are therefore held by both neighbours.
    const int32_t expectedVertices[] = {4, 4, 3}; // each part holds only the vertices it uses
    for (size_t p = 0; p < 3; ++p) {
        const auto* part = dynamic_cast<const TMeshDef*>((*mesh.Meshes())[p].get());
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(part->Id(), "m_" + std::to_string(p));
        EXPECT_EQ(part->GetOwner(), &mesh);
        EXPECT_EQ(part->VertexSource()->GetLength(), expectedVertices[p]);
        EXPECT_EQ(part->Material()->Reference, &cache.Material);
        // Indices have to be renumbered for each part: the second draws on positions 2 to 5 but
        // holds four vertices, so its indices must stay below 4.
        part->CheckIndices();
        const auto c = CornerPositions(*part);
        corners.insert(corners.end(), c.begin(), c.end());
        const TPoint3D n = part->VertexSource()->GetNormal(0);
        // The strip lies in the XY plane, so a computed normal points along Z, while the wrong one
        // supplied has Z 0. The sign depends on the winding and is left open.
        EXPECT_NEAR(std::fabs(n.Z), 1.0f, 1e-5f) << p;
    }
    // Joined in part order, the corners equal the original list, so no triangle was lost, repeated
    // or moved.
    EXPECT_EQ(corners, expected);
}

// The cache form hands the lists over, big or small, whole or split: they are empty after, a
// big vertex list's storage freed, the index map kept, and the same cache then fills a second
// mesh as a fresh one would.
TEST(LoadDefFromData, CacheFormReleasesItsListsForTheNextMesh)
{
    struct Case {
        int Triangles;
        Cardinal SplitSize; // 0: whole
    };
    // A small and a big mesh, each whole and split. The last case makes parts of 20000, 20000 and
    // 10000 triangles.
    for (const Case c : {Case{3, 0}, Case{50000, 0}, Case{5, 2}, Case{50000, 20000}}) {
        SCOPED_TRACE(std::to_string(c.Triangles) + " split " + std::to_string(c.SplitSize));
        const SplitSetting split(c.SplitSize); // a part size of 0 splits nothing
        TRecordingCache cache;
        FillStrip(cache, c.Triangles);
        const std::vector<TPoint3D> corners = CornerPositions(cache);
        // Measured before the first load, since the capacity is gone afterwards. It goes by
        // reserved bytes, not by the number of vertices in use.
        const bool big = cache.Vertices().capacity() * sizeof(TVertexData) >= fmx::LargeBlockThreshold;
        const auto meshCorners = [&](const TMeshDef& AMesh) {
            // An unsplit mesh holds the corners itself; a split one holds them only in its parts,
            // which are joined in order.
            if (c.SplitSize == 0) return CornerPositions(AMesh);
            std::vector<TPoint3D> all;
            for (const auto& part : *AMesh.Meshes()) {
                const auto p = CornerPositions(dynamic_cast<const TMeshDef&>(*part));
                all.insert(all.end(), p.begin(), p.end());
            }
            return all;
        };
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            if (round == 1) FillStrip(cache, c.Triangles);
            TMeshDef mesh(nullptr);
            mesh.SetId("m");
            TVantrelLoader::LoadDefFromData(&mesh, &cache);
            EXPECT_EQ(meshCorners(mesh), corners);
            EXPECT_TRUE(cache.Vertices().empty());
            EXPECT_TRUE(cache.Indices().empty());
            if (big) {
                // An emptied vector may keep its storage, so capacity 0 is what shows that the
                // block was released.
                EXPECT_EQ(cache.Vertices().capacity(), 0u);
            }
            EXPECT_FALSE(cache.IndexMap().IsEmpty());
            // The map outlives the hand-over but the vertices it was built with do not, so it has
            // to be cleared before the cache is filled again.
            cache.IndexMap().Clear();
        }
    }
}

TEST(LoadDefFromData, ListFormsLeaveTheListsAsGiven)
{
    TRecordingCache cache;
    FillStrip(cache, 3);
    const std::vector<TPoint3D> corners = CornerPositions(cache);
    TMeshDef mesh(nullptr);
    // These are the cache's own lists, but passed explicitly they must be copied, not taken, as
    // the unchanged corners below show.
    TVantrelLoader::LoadDefFromData(&mesh, &cache, cache.Vertices(), cache.Indices());
    EXPECT_EQ(CornerPositions(mesh), corners);
    EXPECT_EQ(CornerPositions(cache), corners);
}

// A mesh of exactly the part size stays whole; one element more is split.
TEST(LoadDefFromData, AMeshOfThePartSizeStaysWhole)
{
    // With a part size of 2, two triangles give no parts, while three give two parts of 2 and 1.
    for (const auto& [triangles, parts] : {std::pair{2, 0u}, std::pair{3, 2u}}) {
        const SplitSetting split(2);
        TRecordingCache cache;
        FillStrip(cache, triangles);
        cache.NormalsAvailable = cache.TangentsAvailable = cache.TexCoordsAvailable = true;
        TMeshDef mesh(nullptr);
        mesh.SetId("m");
        TVantrelLoader::LoadDefFromData(&mesh, &cache);
        EXPECT_EQ(mesh.Meshes() ? mesh.Meshes()->size() : 0u, parts) << triangles;
        // Geometry sits either in the mesh or in its parts, not in both.
        EXPECT_EQ(mesh.VertexSource() != nullptr, parts == 0) << triangles;
    }
}

TEST(LoadDefFromData, SplitPointCloud)
{
    // The part size counts points here, so five points give parts of 2, 2 and 1.
    const SplitSetting split(2);
    TRecordingCache cache;
    for (int i = 0; i < 5; ++i) {
        cache.AddPositionSource(TPoint3D(Single(i), 0, 0));
        cache.AddNormalSource(TPoint3D(0, 1, 0));
        cache.AddTextureSource(0, TPointF(), false);
        cache.AddColorSource(0, TAlphaColorF(1, 0, 0, 1));
    }
    cache.AddPoints(0, cache.Vertices(), cache.PointIndices());
    cache.IndexKind = TCacheIndexKind::ikPointIndex;
    // Tangents are marked available although none were added, which keeps the loader from
    // computing any for points.
    cache.NormalsAvailable = cache.TangentsAvailable = cache.TexCoordsAvailable = true;
    TMeshDef mesh(nullptr);
    mesh.SetId("pc");
    TVantrelLoader::LoadDefFromData(&mesh, &cache);
    EXPECT_TRUE(cache.Vertices().empty());
    EXPECT_TRUE(cache.PointIndices().empty()); // the list the kind names is the one handed over
    ASSERT_EQ(mesh.Meshes()->size(), 3u);
    const auto* last = dynamic_cast<const TMeshDef*>((*mesh.Meshes())[2].get());
    EXPECT_EQ(last->Id(), "pc_2");
    // The last part holds only the fifth point, at X 4, and reaches it as its own vertex 0.
    ASSERT_EQ(last->IndexSource()->GetLength(), 1);
    EXPECT_EQ(last->VertexSource()->GetVertex(0), TPoint3D(4, 0, 0));
}

TEST(LoadDefFromData, FailuresWhileSplittingAreWrapped)
{
    const SplitSetting split(1);
    {
        TRecordingCache cache;
        FillStrip(cache, 2);
        // With one triangle per part, the failure strikes at the second part, after the first has
        // been filled.
        cache.FailOnSubMesh = "m_1";
        TMeshDef mesh(nullptr);
        mesh.SetId("m");
        // The hook throws a standard exception; the caller receives the framework's type, with the
        // original text kept after the prefix.
        EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { TVantrelLoader::LoadDefFromData(&mesh, &cache); }),
            "failed to split up mesh into multiple meshes - hook failed");
    }
    {
        // A triangle list of the reader's own that names a vertex it does not have.
        TRecordingCache cache;
        FillStrip(cache, 2);
        // The cache has four vertices, so the first triangle is valid and only the second fails.
        std::vector<TTriangleIndex> bad = {{0, 1, 2}, {1, 2, 99}};
        TMeshDef mesh(nullptr);
        const std::string raised = test_support::MessageOf<fmx::Exception>(
            [&] { TVantrelLoader::LoadDefFromData(&mesh, &cache, cache.Vertices(), bad); });
        // A search from the end limited to position 0 matches only at the start, so this tests the
        // prefix; the rest of the message is checked just for the offending index.
        EXPECT_EQ(raised.rfind("failed to split up mesh into multiple meshes - ", 0), 0u) << raised;
        EXPECT_NE(raised.find("99"), std::string::npos) << raised;
    }
}

TEST(AutoCalculateVertexData, ComputesOnlyWhatIsMarkedMissing)
{
    // Everything missing, each kind missing alone, and nothing missing, so that one computation
    // cannot hide behind another.
    struct {
        bool Normals, Tangents, TexCoords;
    } cases[] = {
        {false, false, false},
        {true, true, false},
        {true, false, true},
        {false, true, true},
        {true, true, true},
    };
    for (const auto& c : cases) {
        // One triangle in the XY plane with deliberately wrong supplied data: a computation
        // shows as a changed value.
        TVertexCache cache(4);
        cache.AddPositionSource(TPoint3D(0, 0, 0));
        cache.AddPositionSource(TPoint3D(1, 0, 0));
        cache.AddPositionSource(TPoint3D(0, 1, 0));
        // The supplied normal lies in the triangle's plane and the supplied tangent stands upright
        // on it, so neither can equal a correctly computed value.
        cache.AddNormalSource(TPoint3D(1, 0, 0));
        cache.AddTangentSource(TPoint3D(0, 0, 1));
        cache.AddTextureSource(0, TPointF(0.9f, 0.9f), false);
        TTriangleID tri;
        for (int k = 0; k < 3; ++k) {
            tri[size_t(k)].Position = k;
            tri[size_t(k)].Normal = 0;
            tri[size_t(k)].Tangent = 0;
            tri[size_t(k)].Textures.Count = 1;
            // All three corners share the single texture coordinate, which no real mapping of the
            // triangle would give.
            tri[size_t(k)].Textures.Indices[0] = 0;
        }
        cache.AddTriangle(0, tri, cache.Vertices(), cache.Indices(), TVertexOrder::CW);
        cache.NormalsAvailable = c.Normals;
        cache.TangentsAvailable = c.Tangents;
        cache.TexCoordsAvailable = c.TexCoords;
        TMeshDef mesh(nullptr);
        TVantrelLoader::LoadDefFromData(&mesh, &cache);

        const auto* vb = mesh.VertexSource();
        bool normalChanged = false, tangentChanged = false, texChanged = false;
        for (int32_t i = 0; i < vb->GetLength(); ++i) {
            // One differing vertex is enough to count as changed. The comparison is exact because
            // supplied data must pass through untouched.
            normalChanged |= !(vb->GetNormal(i) == TPoint3D(1, 0, 0));
            tangentChanged |= !(vb->GetTangent(i) == TPoint3D(0, 0, 1));
            texChanged |= !(vb->GetTexCoord(0, i).X == 0.9f && vb->GetTexCoord(0, i).Y == 0.9f);
        }
        // Names the case by its flags: "110" is the one with only texture coordinates missing.
        const std::string name = std::to_string(c.Normals) + std::to_string(c.Tangents) + std::to_string(c.TexCoords);
        // Checked in both directions: data marked missing must change, and data marked available
        // must not.
        EXPECT_EQ(normalChanged, !c.Normals) << name;
        EXPECT_EQ(tangentChanged, !c.Tangents) << name;
        EXPECT_EQ(texChanged, !c.TexCoords) << name;
        if (!c.Normals) {
            EXPECT_NEAR(std::fabs(vb->GetNormal(0).Z), 1.0f, 1e-5f) << name;
        }
    }
}

} // namespace
