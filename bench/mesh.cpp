// Meshes: building a scene mesh from a 1M-triangle definition, and the frame time of that mesh
// drawn through the default material (instance matrices, shader data, program) on Mesa's
// software rasteriser, headless, into a 512x512 frame buffer.

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "framework/core/threads.h"
#include "framework/gl/native_context.h"
#include "lib/context/opengl_windows_context.h"
#include "lib/context/texturing.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"
#include "lib/materials/default_material.h"
#include "lib/scene/mesh.h"
#include "lib/scene/scene_classes.h"

namespace {

using namespace vantrel;

// A grid of 500 x 1000 cells over the clip square: 1,000,000 triangles, 501,501 vertices.
TModelDef& Model()
{
    // Built once, on the first call, and kept for the rest of the run. Both benchmarks reach it
    // through Grid() before their timed loops, so making the grid is in neither figure.
    static std::unique_ptr<TModelDef> model = [] {
        auto m = std::make_unique<TModelDef>(nullptr, nullptr);
        auto def = std::make_unique<TMeshDef>(m.get());
        def->SetId("grid");
        const int columns = 500, rows = 1000;
        std::vector<TVertexData> vertices;
        vertices.reserve(static_cast<size_t>((columns + 1) * (rows + 1)));
        // Both loops include their upper bound, since 500 cells in a row need 501 vertices. The
        // 2.0f makes the division a float one: column 250 lands at x = 0 and column 500 at exactly
        // 1.
        for (int r = 0; r <= rows; ++r)
            for (int c = 0; c <= columns; ++c) {
                TVertexData v;
                v.Position = fmx::TPoint3D(-1 + 2.0f * c / columns, -1 + 2.0f * r / rows, 0);
                v.Normal = fmx::TPoint3D(0, 0, 1);
                vertices.push_back(v);
            }
        std::vector<Cardinal> indices;
        indices.reserve(static_cast<size_t>(columns * rows * 6));
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                // Corners of one cell: a and b on row r, d and e on the row above. With 501
                // vertices a row, r = 1 and c = 2 give a = 503, b = 504, d = 1004, e = 1005. The
                // two triangles share the diagonal a-e and both run clockwise with y up.
                const Cardinal a = static_cast<Cardinal>(r * (columns + 1) + c), b = a + 1,
                               d = a + static_cast<Cardinal>(columns + 1), e = d + 1;
                for (Cardinal i : {a, d, e, a, e, b}) indices.push_back(i);
            }
        def->AddVertices(std::span<const TVertexData>(vertices), 0, static_cast<Int64>(vertices.size()));
        def->AddIndices(std::span<const Cardinal>(indices), 0, static_cast<Int64>(indices.size()), 0);
        m->AddChild(std::move(def));
        RegisterSceneClasses();
        return m;
    }();
    return *model;
}

// The cast is unchecked: it relies on the grid being the first child added to the model. The
// pointer stays valid because the model is static.
TMeshDef* Grid() { return static_cast<TMeshDef*>(Model().Children()->front().get()); }

void BM_MeshBuildFrom1MTriangleDefinition(benchmark::State& state)
{
    TMeshDef* def = Grid();
    // The mesh is new in each pass, so its construction and destruction are timed along with the
    // load.
    for (auto _ : state) {
        TVantrelMesh mesh;
        mesh.LoadFromDefinition(def);
        benchmark::DoNotOptimize(mesh.GetMeshData().GetIndexBuffer().GetLength());
    }
    state.counters["triangles"] = static_cast<double>(def->IndexSource()->GetLength() / 3);
}
BENCHMARK(BM_MeshBuildFrom1MTriangleDefinition)->Unit(benchmark::kMillisecond);

void BM_MeshFrameThroughDefaultMaterial(benchmark::State& state)
{
    setenv(fmx::gl::HeadlessEnvVar, "1", 1);
    InitializeOpenGLContextUnits();
    auto target = TVantrelTexture::Create();
    target->SetSize(512, 512);
    target->SetStyle({fmx::TTextureStyle::RenderTarget});
    std::unique_ptr<fmx::TContext3D> context =
        fmx::TContextManager::CreateFromTexture(target.get(), fmx::TMultisample::None, true);
    auto mesh = std::make_unique<TVantrelMesh>();
    mesh->LoadFromDefinition(Grid());
    // The static form is the one a frame should take: no upload per frame.
    mesh->SetIsStatic(state.range(0) != 0);
    // Drains the calls already queued for this thread, so that the first timed frame does not pay
    // for them.
    while (fmx::CheckSynchronize(0)) { }
    auto* source = new TVantrelDefaultMaterialSource(mesh.get());
    source->SetDiffuse(0xFFFF0000);
    source->SetAmbient(0xFFFF0000);
    mesh->ApplyMaterialSource(source);
    for (auto _ : state) {
        context->BeginScene();
        context->Clear({fmx::TClearTarget::Color, fmx::TClearTarget::Depth}, 0xFF000000, 1.0f, 0);
        // With both matrices at identity the grid's -1 to 1 coordinates reach the clip square
        // unchanged, so the mesh covers the whole target.
        context->SetCameraMatrix(fmx::TMatrix3D::Identity());
        static_cast<TVantrelContext&>(*context).SetProjectionMatrix(fmx::TMatrix3D::Identity());
        mesh->Render(*context);
        context->EndScene();
        // GL may return before it has drawn; without this wait the loop would time little more
        // than the submission.
        glFinish();
    }
    // The mesh goes first, while the context it drew with still exists. The target was declared
    // before the context and so outlives it.
    mesh.reset();
    context.reset();
}
BENCHMARK(BM_MeshFrameThroughDefaultMaterial)->Arg(0)->Arg(1)->ArgName("static")->Unit(benchmark::kMillisecond);

} // namespace
