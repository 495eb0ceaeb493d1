// Frame time of the viewport on Mesa's software rasteriser, headless, at 1280x720: 100 meshes
// of 1,000 triangles each (100k in all) under one point light, through one shared default
// material, through the whole frame path: the timer thread's hand-over to the main thread,
// the rendering list, the passes, the main pass, the copy into the viewport's bitmap and the
// form's paint of it; with the legacy renderer and with the forward renderer (G-buffer,
// deferred composite and one FXAA step, the viewer's settings). Compare with
// bench_legacy_renderer and bench_renderers (the renderers driven directly) and bench_render's
// BM_Frame100kTriangles1280x720 (one raw draw).

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "framework/gl/native_context.h"
#include "framework/ui/forms.h"
#include "lib/context/opengl_windows_context.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"
#include "lib/materials/default_material.h"
#include "lib/scene/mesh.h"
#include "lib/scene/scene_classes.h"
#include "lib/viewport/timer.h"
#include "lib/viewport/viewport.h"

namespace {

using namespace vantrel;

constexpr int Width = 1280, Height = 720;

// 25 x 20 cells, two triangles a cell, in (x, y) .. (x + w, y + h) at z = 0, facing +z.
void FillGrid(TMeshDef& ADef, float x, float y, float w, float h)
{
    const int columns = 25, rows = 20;
    std::vector<TVertexData> vertices;
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c <= columns; ++c) {
            TVertexData v;
            v.Position = fmx::TPoint3D(x + w * c / columns, y + h * r / rows, 0);
            v.Normal = fmx::TPoint3D(0, 0, 1);
            vertices.push_back(v);
        }
    std::vector<Cardinal> indices;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const Cardinal a = static_cast<Cardinal>(r * (columns + 1) + c), b = a + 1;
            const Cardinal d = a + columns + 1, e = d + 1;
            indices.insert(indices.end(), {a, d, e, a, e, b});
        }
    ADef.AddVertices(std::span<const TVertexData>(vertices), 0, static_cast<Int64>(vertices.size()));
    ADef.AddIndices(std::span<const Cardinal>(indices), 0, static_cast<Int64>(indices.size()), 0);
}

// A viewport on a headless form with the 100k-triangle scene, a camera and a light.
struct TScene {
    explicit TScene(TRendererType AType)
    {
        setenv(fmx::gl::HeadlessEnvVar, "1", 1);
        static const bool ready = [] {
            InitializeOpenGLContextUnits();
            ContextOpenGLWindowsClass().CreateSharedContext();
            RegisterSceneClasses();
            RegisterViewportClasses();
            return true;
        }();
        (void)ready;
        Form = std::make_unique<fmx::TForm>(nullptr);
        Form->SetClientSize(Width, Height);
        Form->Show();
        Viewport = new TVantrelViewport(Form.get());
        Viewport->SetUseFixedFrameRate(false);
        Viewport->SetRendererType(AType);
        Source.SetUseLighting(true);
        Source.SetShadingModel(TVantrelShadingModel::smLambert);

        auto* target = new fmx::TDummy(Viewport);
        target->SetParent(Viewport);
        auto* camera = new fmx::TCamera(Viewport);
        camera->SetParent(Viewport);
        camera->Position().SetPoint(fmx::TPoint3D(0, 0, 10));
        camera->SetTarget(target);
        Viewport->SetCamera(camera);
        Viewport->SetUsingDesignCamera(false);
        auto* light = new fmx::TLight(Viewport);
        light->LightType = fmx::TLightType::Point;
        light->Position().SetPoint(fmx::TPoint3D(0, 0, 5));
        light->SetParent(Viewport);

        for (int i = 0; i < 100; ++i) {
            auto def = std::make_unique<TMeshDef>(&Model);
            def->SetId("tile" + std::to_string(i));
            FillGrid(*def, -7.0f + 1.4f * static_cast<float>(i % 10), -4.0f + 0.8f * static_cast<float>(i / 10), 1.35f,
                0.75f);
            TMeshDef* raw = def.get();
            Model.AddChild(std::move(def));
            auto* mesh = new TVantrelMesh(Viewport);
            mesh->LoadFromDefinition(raw);
            mesh->SetMaterialSource(&Source);
            mesh->Opaque = true;
            mesh->TwoSide = true;
            mesh->SetParent(Viewport);
        }
    }

    // The share of the image that is not the clear colour.
    double Coverage() const
    {
        const TVantrelTextureBitmap* b = Viewport->Bitmap();
        if (!b) return 0;
        int64_t drawn = 0;
        for (int y = 0; y < b->Height(); y += 4)
            for (int x = 0; x < b->Width(); x += 4) drawn += b->GetPixel(x, y) != 0xFF000000u;
        return static_cast<double>(drawn) / ((Width / 4) * (Height / 4));
    }

    TModelDef Model{nullptr, nullptr};
    TVantrelDefaultMaterialSource Source;
    std::unique_ptr<fmx::TForm> Form;
    TVantrelViewport* Viewport = nullptr; // owned by the form
};

// One paint renders one frame (no timer): frame, copy into the bitmap, paint on the form.
TRendererType RendererOf(benchmark::State& state)
{
    const auto type = static_cast<TRendererType>(state.range(0));
    state.SetLabel(type == TRendererType::ForwardRenderer ? "forward" : "legacy");
    return type;
}

void RendererArgs(benchmark::internal::Benchmark* b)
{
    b->Arg(static_cast<int>(TRendererType::LegacyRenderer))->Arg(static_cast<int>(TRendererType::ForwardRenderer));
}

void BM_ViewportPaintFrame100kTriangles1280x720(benchmark::State& state)
{
    TScene scene(RendererOf(state));
    scene.Form->PaintRects(); // programs compiled outside the measurement
    const double coverage = scene.Coverage();
    if (coverage < 0.5) {
        state.SkipWithError("the meshes did not reach the image");
        return;
    }
    for (auto _ : state) {
        scene.Form->Invalidate();
        scene.Form->PaintRects();
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["coverage"] = coverage;
    state.counters["triangles"] = 100000;
}
BENCHMARK(BM_ViewportPaintFrame100kTriangles1280x720)
    ->Apply(RendererArgs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The viewer's road: the timer thread (1 ms interval, so that it never waits for the frame
// rate) hands each tick to the main thread, the tick renders, the loop's paint shows it.
void BM_ViewportTimerFrame100kTriangles1280x720(benchmark::State& state)
{
    TScene scene(RendererOf(state));
    scene.Form->PaintRects();
    scene.Viewport->SetFixedFrameRate(1000);
    scene.Viewport->SetDiagnosticsActive(true);
    scene.Viewport->SetUseFixedFrameRate(true);
    auto& frames = scene.Viewport->Diagnostics().TotalFrames;
    for (auto _ : state) {
        const int64_t before = frames;
        while (frames == before) fmx::Application().HandleMessage(1);
        fmx::Application().ProcessMessages(); // the paint that shows the new image
    }
    scene.Viewport->SetUseFixedFrameRate(false);
    if (scene.Coverage() < 0.5) state.SkipWithError("the meshes did not reach the image");
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangles"] = 100000;
}
BENCHMARK(BM_ViewportTimerFrame100kTriangles1280x720)
    ->Apply(RendererArgs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
