// The readers' hot paths: faces through the vertex cache (one CRC and one bucket walk per
// corner, whatever the vertex count) and the float scanner over a large text array.
#include "lib/defs/vertex_cache.h"

#include <benchmark/benchmark.h>

#include <string>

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

void BM_ParseFloatArray(benchmark::State& state)
{
    std::string text;
    for (int i = 0; i < state.range(0); ++i) text += std::to_string(i % 1000) + ".125 ";
    for (auto _ : state) benchmark::DoNotOptimize(ParseFloatArray(text, 32));
    state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_ParseFloatArray)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

} // namespace
