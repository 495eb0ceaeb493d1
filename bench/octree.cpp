// Ray casts per second through the mesh octree against testing every triangle, on a mesh of
// about 100k triangles (a finely divided sphere with a wavy surface).

#include "lib/utils/bvh.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace vantrel;

namespace {

// The mesh and the rays shared by the benchmarks below, so that octree and brute force answer the
// same questions.
struct Scene {
    TBVHGeometry geometry;
    std::vector<TRaycastData> rays;
};

Scene& SharedScene()
{
    static Scene scene = [] {
        const int rings = 224, segments = 224; // 2 * 224 * 224 = 100352 triangles
        std::vector<TPoint3D> v;
        // Rings include both poles, 225 rows of 224 vertices. The segments stop before the full
        // turn, as the indices close the ring instead.
        for (int r = 0; r <= rings; ++r) {
            const float phi = fmx::Pi * r / rings;
            for (int s = 0; s < segments; ++s) {
                const float theta = 2 * fmx::Pi * s / segments;
                // The waves keep the radius between 2.8 and 3.2. At the first pole sin(phi) is 0,
                // so its 224 vertices coincide at (0, 3, 0), and one triangle of each cell there
                // has no area.
                const float radius = 3 + 0.2f * std::sin(7 * theta) * std::sin(5 * phi);
                v.push_back({radius * std::sin(phi) * std::cos(theta), radius * std::cos(phi),
                    radius * std::sin(phi) * std::sin(theta)});
            }
        }
        std::vector<uint32_t> idx;
        for (int r = 0; r < rings; ++r)
            for (int s = 0; s < segments; ++s) {
                // The remainder closes the ring: for r = 1 and s = 223, a is 447 and b is 224, the
                // ring's first vertex, not 448 on the next ring.
                const uint32_t a = r * segments + s, b = r * segments + (s + 1) % segments;
                idx.insert(idx.end(), {a, a + segments, b, b, a + segments, b + segments});
            }
        Scene sc{TBVHGeometry::Create(v, idx, TMatrix3D::Identity()), {}};
        BuildBVHAccelerator(&sc.geometry);
        // A fixed seed, so that repeated runs of one build cast the same rays.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(-1, 1);
        for (int i = 0; i < 1024; ++i) {
            // From a shell outside the mesh toward a point near the centre: most rays hit.
            const TPoint3D start = TPoint3D(u(rng), u(rng), u(rng)).Normalize() * 10;
            // At most the square root of 3, about 1.73, from the centre, so the target lies inside
            // the smallest radius of 2.8 while the start, at distance 10, lies outside.
            const TPoint3D target(u(rng), u(rng), u(rng));
            sc.rays.emplace_back(start, (target - start).Normalize(), 1000);
        }
        return sc;
    }();
    return scene;
}

void BM_OctreeRaycast(benchmark::State& state)
{
    Scene& sc = SharedScene();
    size_t i = 0, hits = 0;
    for (auto _ : state) {
        TRaycastResult r;
        // Raycast's result counts as 0 or 1, which makes hits / iterations the share of rays that
        // hit. The index wraps after 1024 rays.
        hits += sc.geometry.Raycast(sc.rays[i++ % sc.rays.size()], r);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["hit_ratio"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
    state.counters["triangles"] = sc.geometry.NumTriangles;
}
BENCHMARK(BM_OctreeRaycast);

void BM_BruteForceRaycast(benchmark::State& state)
{
    Scene& sc = SharedScene();
    size_t i = 0;
    for (auto _ : state) {
        const TRaycastData& ray = sc.rays[i++ % sc.rays.size()];
        TRaycastResult best;
        // Infinity lets the first hit win whatever its distance.
        float bestDistance = std::numeric_limits<float>::infinity();
        for (const TTriangle& t : sc.geometry.Triangles) {
            TRaycastResult r;
            // The triangles are in no order of distance, so the scan cannot stop at the first hit:
            // it tests them all and keeps the nearest. On equal distances the earlier triangle
            // stays.
            if (t.Raycast(ray, &r)) {
                const float d = r.Point.Distance(ray.Start);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = r;
                }
            }
        }
        benchmark::DoNotOptimize(best);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_BruteForceRaycast)->Unit(benchmark::kMillisecond);

void BM_OctreeBuild(benchmark::State& state)
{
    Scene& sc = SharedScene();
    for (auto _ : state) {
        TBVHGeometry g;
        // The build gets a fresh copy of the triangles in each pass and leaves the shared scene
        // alone. The copy, and freeing it with the finished tree, are part of the measured time.
        g.Triangles = sc.geometry.Triangles;
        // The count is a field beside the list, so copying the triangles does not set it.
        g.NumTriangles = sc.geometry.NumTriangles;
        BuildBVHAccelerator(&g);
        benchmark::DoNotOptimize(g.Accelerator.get());
    }
}
BENCHMARK(BM_OctreeBuild)->Unit(benchmark::kMillisecond);

} // namespace
