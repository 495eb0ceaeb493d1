// Meshes given per corner (every corner its own source indices, as large COLLADA meshes are)
// leave the corner memo after its first few hundred corners and are read straight from the
// sources the reader lends. Checked here on a mesh big enough to take that path: texture
// coordinates lent with the V flip and the winding of each order.
#include "lib/defs/vertex_cache.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// Triangle t's corner k: position (t, k, 0.5 t), texture (0.001 t + 0.1 k, 0.002 t + 0.2 k + 0.05).
constexpr size_t RunTriangles = 600; // 1800 corners, far past the memo's trial of 384
float RunU(size_t t, size_t k) { return 0.001f * float(t) + 0.1f * float(k); }
float RunV(size_t t, size_t k) { return 0.002f * float(t) + 0.2f * float(k) + 0.05f; }

} // namespace

TEST(VertexCacheRunPath, LentTextureCoordinatesAreFlippedAndTheWindingKept)
{
    for (const Integer stride : {2, 3})
        for (const TVertexOrder order : {TVertexOrder::CCW, TVertexOrder::CW}) {
            const std::string where =
                "stride " + std::to_string(stride) + (order == TVertexOrder::CCW ? ", CCW" : ", CW");
            TSingleArray positions, uvs;
            std::vector<TTriangleID> triangles;
            for (size_t t = 0; t < RunTriangles; ++t) {
                TTriangleID tri;
                for (size_t k = 0; k < 3; ++k) {
                    const Integer corner = Integer(3 * t + k);
                    positions.insert(positions.end(), {float(t), float(k), 0.5f * float(t)});
                    uvs.insert(uvs.end(), {RunU(t, k), RunV(t, k)});
                    if (stride == 3) uvs.push_back(9);
                    tri[k].Position = corner;
                    tri[k].Textures.Count = 1;
                    tri[k].Textures.Indices[0] = corner;
                }
                triangles.push_back(tri);
            }
            TVertexCache cache(16);
            cache.UsePositionSource(positions);
            cache.UseTextureSource(0, uvs, true, stride);
            const Integer end = cache.AddTriangles(
                0, std::span<const TTriangleID>(triangles), cache.Vertices(), cache.Indices(), order);
            EXPECT_EQ(end, Integer(3 * RunTriangles)) << where;
            ASSERT_EQ(cache.Indices().size(), RunTriangles) << where;
            ASSERT_EQ(cache.Vertices().size(), 3 * RunTriangles) << where;
            // CCW reverses each triangle (a, c, b); CW keeps its turn starting at b (b, c, a).
            const size_t turn[2][3] = {{0, 2, 1}, {1, 2, 0}};
            const size_t* corners = turn[order == TVertexOrder::CCW ? 0 : 1];
            int wrong = 0;
            for (size_t t = 0; t < RunTriangles && wrong < 5; ++t)
                for (size_t k = 0; k < 3; ++k) {
                    const TVertexData& v = cache.Vertices()[cache.Indices()[t][k]];
                    const size_t c = corners[k];
                    const bool ok = v.Position == TPoint3D(float(t), float(c), 0.5f * float(t)) &&
                        v.TexCoords.size() == 1 && v.TexCoords[0].X == RunU(t, c) &&
                        v.TexCoords[0].Y == 1.0f - RunV(t, c);
                    if (!ok) {
                        ++wrong;
                        ADD_FAILURE() << where << ": triangle " << t << " corner " << k << " has position ("
                                      << v.Position.X << ", " << v.Position.Y << ") texture ("
                                      << (v.TexCoords.empty() ? -1.f : v.TexCoords[0].X) << ", "
                                      << (v.TexCoords.empty() ? -1.f : v.TexCoords[0].Y) << "), expected corner " << c
                                      << " with (" << RunU(t, c) << ", " << 1.0f - RunV(t, c) << ")";
                    }
                }
        }
}

// Polygons of every size in one AddPolygons call, past the memo's trial (150 triangles of
// corners of their own first): the fans it walks in place give what the same fans (c0, ck,
// ck+1) added one triangle at a time give. Sizes 0, 1 and 2 make no triangle and must not shift
// the corners of the polygons after them.
TEST(VertexCacheRunPath, PolygonFansWalkedInPlaceMatchTheirTrianglesOneByOne)
{
    const Cardinal cycle[] = {5, 0, 3, 7, 1, 4, 2, 6, 3, 0};
    std::vector<Cardinal> sizes(150, 3);
    for (size_t p = 0; p < 300; ++p) sizes.push_back(cycle[p % std::size(cycle)]);
    std::vector<TVertexID> corners;
    TSingleArray positions;
    for (size_t p = 0; p < sizes.size(); ++p)
        for (Cardinal k = 0; k < sizes[p]; ++k) {
            TVertexID id;
            id.Position = Integer(corners.size());
            corners.push_back(id);
            // Every third corner of a polygon at the place of its first: some corners merge.
            positions.insert(positions.end(), {float(p), float(k % 3 == 2 ? 0 : k), 0.25f});
        }
    for (const TVertexOrder order : {TVertexOrder::CCW, TVertexOrder::CW}) {
        TVertexCache walked(16), single(16);
        walked.SetPositionSource(positions);
        single.SetPositionSource(positions);
        const Integer end = walked.AddPolygons(0, corners, sizes, walked.Vertices(), walked.Indices(), order);
        Integer offset = 0;
        size_t first = 0;
        for (const Cardinal size : sizes) {
            for (size_t k = 1; k + 1 < size; ++k)
                offset = single.AddTriangle(offset, {corners[first], corners[first + k], corners[first + k + 1]},
                    single.Vertices(), single.Indices(), order);
            first += size;
        }
        EXPECT_EQ(end, offset);
        EXPECT_EQ(walked.Indices(), single.Indices());
        ASSERT_EQ(walked.Vertices().size(), single.Vertices().size());
        EXPECT_LT(walked.Vertices().size(), corners.size()); // some merged
        for (size_t i = 0; i < walked.Vertices().size(); ++i)
            EXPECT_EQ(walked.Vertices()[i].Position, single.Vertices()[i].Position) << i;
        EXPECT_EQ(walked.IndexMap().Count(), single.IndexMap().Count());
    }
}
