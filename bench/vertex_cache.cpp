// The readers' hot paths: faces through the vertex cache (one CRC and one bucket walk per
// corner, whatever the vertex count) and the float scanner over a large text array.
#include "lib/defs/vertex_cache.h"

#include <benchmark/benchmark.h>

#include <span>
#include <string>
#include <vector>

using namespace vantrel;

namespace {

// A grid of n x n quads with shared corners, as a typical indexed file gives it.
void BM_AddPolygonGrid(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        TVertexCache cache(65535);
        for (int y = 0; y <= n; ++y)
            for (int x = 0; x <= n; ++x) {
                cache.AddPositionSource(TPoint3D(float(x), float(y), 0));
                cache.AddTextureSource(0, TPointF(float(x) / float(n), float(y) / float(n)), true);
            }
        cache.AddNormalSource(TPoint3D(0, 0, 1));
        TPolygonID quad(4);
        Integer offset = 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const Integer p[4] = {
                    y * (n + 1) + x, y * (n + 1) + x + 1, (y + 1) * (n + 1) + x + 1, (y + 1) * (n + 1) + x};
                for (int k = 0; k < 4; ++k) {
                    quad[size_t(k)].Position = p[k];
                    quad[size_t(k)].Normal = 0;
                    quad[size_t(k)].Textures.Count = 1;
                    quad[size_t(k)].Textures.Indices[0] = p[k];
                }
                offset = cache.AddPolygon(offset, quad, cache.Vertices(), cache.Indices(), TVertexOrder::CW);
            }
        benchmark::DoNotOptimize(cache.Vertices().data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(n) * n * 6); // corners
}
// 708: the 1M-triangle grid of the reader comparisons, where the de-duplication table and the
// vertex list outgrow the caches.
BENCHMARK(BM_AddPolygonGrid)->Arg(64)->Arg(256)->Arg(708)->Unit(benchmark::kMillisecond);

// The grid as the reader comparisons' files give it, two triangles a cell, and per corner as FBX
// and COLLADA give it: every corner its own normal index (the normals repeat by value), so
// corners merge only by their values, through AddPolygons a run of 128 corners at a time as the
// FBX reader passes them.
void BM_AddPolygonsPerCorner(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    TSingleArray positions, normals, uvs;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) {
            positions.insert(positions.end(), {float(x), float(y), 0});
            uvs.insert(uvs.end(), {float(x) / float(n), float(y) / float(n)});
        }
    for (int c = 0; c < 6 * n * n; ++c) normals.insert(normals.end(), {0, 0, 1});
    // The corners of a run written over run after run, as the reader does.
    constexpr size_t RunCells = 21; // 126 corners
    std::vector<TVertexID> corners(6 * RunCells);
    for (TVertexID& id : corners) id.Textures.Count = 1;
    const std::vector<Cardinal> sizes(2 * RunCells, 3);
    for (auto _ : state) {
        TVertexCache cache(65535);
        cache.SetPositionSource(positions);
        cache.SetNormalSource(normals);
        cache.SetTextureSource(0, uvs, true, 2);
        Integer normal = 0;
        size_t used = 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const Integer a = y * (n + 1) + x, b = a + 1, c = a + n + 2, d = a + n + 1;
                for (const Integer p : {a, b, c, a, c, d}) {
                    TVertexID& id = corners[used++];
                    id.Position = p;
                    id.Normal = normal++;
                    id.Textures.Indices[0] = p;
                }
                if (used == corners.size() || (y == n - 1 && x == n - 1)) {
                    cache.AddPolygons(0, std::span<const TVertexID>(corners.data(), used),
                        std::span<const Cardinal>(sizes.data(), used / 3), cache.Vertices(), cache.Indices(),
                        TVertexOrder::CCW);
                    used = 0;
                }
            }
        benchmark::DoNotOptimize(cache.Vertices().data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(n) * n * 6); // corners
}
BENCHMARK(BM_AddPolygonsPerCorner)->Arg(64)->Arg(708)->Unit(benchmark::kMillisecond);

void BM_ParseFloatArray(benchmark::State& state)
{
    std::string text;
    for (int i = 0; i < state.range(0); ++i) text += std::to_string(i % 1000) + ".125 ";
    for (auto _ : state) benchmark::DoNotOptimize(ParseFloatArray(text, 32));
    state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_ParseFloatArray)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

} // namespace
