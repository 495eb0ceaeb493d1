// Frame rate of the legacy renderer on Mesa's software rasteriser, headless, at 1280x720:
// 1,000 meshes of 100 triangles each (100k in all), lit by one point light through one shared
// default material, each mesh with its own GPU buffer and its own draw call. Compare with
// bench_render's BM_Frame100kTriangles1280x720 (the same triangles in one raw draw).

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "framework/gl/native_context.h"
#include "lib/context/opengl_windows_context.h"
#include "lib/materials/default_material.h"
#include "lib/passes/renderer.h"
#include "bench/tile_mesh.h"
#include "tests/support/viewport_stand_in.h"

namespace {

using namespace vantrel;

void BM_LegacyRenderer1000DefaultMaterialMeshes1280x720(benchmark::State& state)
{
    setenv(fmx::gl::HeadlessEnvVar, "1", 1);
    InitializeOpenGLContextUnits();
    ContextOpenGLWindowsClass().CreateSharedContext();
    test_support::TViewportStandIn viewport(1280, 720);
    TVantrelDefaultMaterialSource source;
    source.SetUseLighting(true);
    source.SetShadingModel(TVantrelShadingModel::smLambert);

    fmx::TLightDescription light;
    light.LightType = fmx::TLightType::Point;
    light.Position = {0, 0, -2};
    viewport.Lights.push_back(TVantrelShaderLight::Create(light));
    viewport.CameraMatrix = fmx::TMatrix3D::CreateTranslation({0, 0, 2});

    const int side = 40; // 40 x 25 tiles
    std::vector<std::unique_ptr<TMeshBufferObject>> meshes;
    int32_t vertexCount = 0;
    for (int i = 0; i < 1000; ++i)
        meshes.push_back(
            bench_support::Tile(-1 + 2.0f * (i % side) / side, -1 + 2.0f * (i / side) / 25, 1.8f / side, vertexCount));
    viewport.Opaque.push_back([&](fmx::TContext3D& c) {
        auto& vc = static_cast<TVantrelContext&>(c);
        fmx::TMatrix3D projection = fmx::TMatrix3D::Identity();
        projection.m33 = 0.25f;
        vc.SetProjectionMatrix(projection);
        vc.SetMatrix(fmx::TMatrix3D::Identity());
        vc.SetContextState(fmx::TContextState::csAllFace);
        for (auto& m : meshes) {
            vc.SetCurrentCache(m.get());
            vc.DrawPrimitives(fmx::TPrimitivesKind::Triangles, nullptr, nullptr, bench_support::TileDeclaration,
                sizeof(bench_support::TTileVertex), vertexCount, 4, 0, source.GetMaterial(), 1.0f);
        }
    });
    viewport.Frame(); // programs compiled outside the measurement
    int drawn = 0;
    for (uint32_t p : viewport.Image) drawn += p != 0xFF000000u;
    if (drawn < 1280 * 720 / 2) {
        state.SkipWithError("the meshes did not reach the image");
        return;
    }
    state.counters["covered_pixels"] = drawn;
    for (auto _ : state) {
        viewport.Frame();
        glFinish();
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangles"] = 100000;
}
BENCHMARK(BM_LegacyRenderer1000DefaultMaterialMeshes1280x720)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
