// Frame time of the forward renderer with every pass it can run switched on (G-buffer,
// weighted blended translucency, deferred composite with saturation, FXAA, plus a reflection
// and a dynamic environment pass rendering the scene again) beside the legacy renderer, on
// Mesa's software rasteriser, headless, at 1280x720: the same 1,000 default-material meshes.

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "framework/gl/native_context.h"
#include "lib/context/opengl_windows_context.h"
#include "lib/materials/default_material.h"
#include "lib/passes/composite_renderer.h"
#include "lib/passes/environment_pass.h"
#include "lib/passes/reflection_passes.h"
#include "tests/passes_render/render_support.h"
#include "bench/tile_mesh.h"
#include "tests/support/viewport_stand_in.h"

namespace {

using namespace vantrel;

// Times whole frames of one scene through two rendering paths. TScene builds the meshes and
// registers a single opaque callback that draws them, so both benchmarks submit the same geometry.
// StartGL comes first in each, so that the shared context exists before the scene is built. One
// frame then runs ahead of the loop to take the first-use cost. The legacy benchmark calls the
// viewport's own Frame, while the forward one hands its render context a procedure that walks the
// same Opaque list.
struct TScene {
    test_support::TViewportStandIn Viewport{1280, 720};
    TVantrelDefaultMaterialSource Source;
    std::vector<std::unique_ptr<TMeshBufferObject>> Meshes;
    int32_t VertexCount = 0;

    TScene()
    {
        Source.SetUseLighting(true);
        Source.SetShadingModel(TVantrelShadingModel::smLambert);
        fmx::TLightDescription light;
        light.LightType = fmx::TLightType::Point;
        light.Position = {0, 0, -2};
        Viewport.Lights.push_back(TVantrelShaderLight::Create(light));
        Viewport.CameraMatrix = fmx::TMatrix3D::CreateTranslation({0, 0, 2});
        const int side = 40; // 40 x 25 tiles
        // Column is i % 40 and row is i / 40: i = 41 gives column 1, row 1, so x = -0.95 and y =
        // -0.92. The size 0.045 stays below the column step of 0.05. One VertexCount serves every
        // draw, so all tiles need the same number of vertices.
        for (int i = 0; i < 1000; ++i)
            Meshes.push_back(bench_support::Tile(
                -1 + 2.0f * (i % side) / side, -1 + 2.0f * (i / side) / 25, 1.8f / side, VertexCount));
        // The callback captures this, so the scene must stay at its address for as long as the
        // viewport can draw.
        Viewport.Opaque.push_back([this](fmx::TContext3D& c) {
            auto& vc = static_cast<TVantrelContext&>(c);
            vc.SetMatrix(fmx::TMatrix3D::Identity());
            vc.SetContextState(fmx::TContextState::csAllFace);
            for (auto& m : Meshes) {
                vc.SetCurrentCache(m.get());
                vc.DrawPrimitives(fmx::TPrimitivesKind::Triangles, nullptr, nullptr, bench_support::TileDeclaration,
                    sizeof(bench_support::TTileVertex), VertexCount, 4, 0, Source.GetMaterial(), 1.0f);
            }
        });
    }
};

void StartGL()
{
    // The last argument replaces any value already in the environment; it is set before the
    // context units are initialised.
    setenv(fmx::gl::HeadlessEnvVar, "1", 1);
    InitializeOpenGLContextUnits();
    ContextOpenGLWindowsClass().CreateSharedContext();
}

void BM_LegacyRendererFrame1280x720(benchmark::State& state)
{
    StartGL();
    TScene scene;
    scene.Viewport.Frame(); // programs compiled outside the measurement
    for (auto _ : state) {
        scene.Viewport.Frame();
        // Waits for the queued GL work to complete; without it an iteration could time little more
        // than the submission.
        glFinish();
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Wall time also covers rasteriser work done on other threads, which the CPU time of this thread
// would miss.
BENCHMARK(BM_LegacyRendererFrame1280x720)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ForwardRendererAllPassesFrame1280x720(benchmark::State& state)
{
    StartGL();
    TScene scene;
    auto& viewport = scene.Viewport;
    auto* reflection = new TVantrelRenderPassReflection(&viewport);
    reflection->Initialize();
    reflection->SetViewport(&viewport);
    reflection->SetId("mirror");
    reflection->SetMirrorNormal({0, 0, -1});
    reflection->SetMirrorPosition({0, 0, 0.5f});
    auto* environment = new TVantrelRenderPassEnvironment(&viewport);
    environment->Initialize();
    environment->SetViewport(&viewport);
    environment->SetId("environment");
    environment->SetMapSize(128);
    {
        TForwardRenderer renderer(
            "Forward", &viewport, {TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum}, nullptr);
        renderer.SetSaturation({1.2f, 1.0f, 1.0f});
        renderer.SetFXAA(1);
        auto frame = [&] {
            viewport.UpdateRenderPasses();
            auto* ctx = viewport.Context();
            TRenderContext rc = TRenderContext::Create(
                ctx, &viewport, [&](PRenderContext) {}, [](PRenderContext) {});
            // Assigned after Create because the lambda passes the address of rc itself to
            // Composite.
            rc.DefaultRenderingProc = [&](PRenderContext) {
                // The renderer is asked for on each call instead of being captured, so the
                // procedure follows whichever one is current; the cast below skips compositing for
                // one that is not a TCompositeRenderer.
                TRenderer* r = viewport.GetCurrentRenderer();
                fmx::TContext3D* c = r->GetSharedContext();
                if (r->BeginOpaqueRendering())
                    for (auto& d : viewport.Opaque) d(*c);
                r->EndOpaqueRendering();
                // Nothing is drawn between these two calls, so the translucent stage runs without
                // geometry.
                r->BeginTranslucentRendering();
                r->EndTranslucentRendering();
                if (auto* composite = dynamic_cast<TCompositeRenderer*>(r)) composite->Composite(&rc);
            };
            ctx->PreProcessing(&rc);
            passrender::RenderFrame(viewport, renderer);
        };
        frame();
        for (auto _ : state) {
            frame();
            glFinish();
        }
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ForwardRendererAllPassesFrame1280x720)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
