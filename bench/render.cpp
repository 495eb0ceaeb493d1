// Frame rate of the OpenGL context on Mesa's software rasteriser, headless: a 100k-triangle
// mesh drawn into a 1280x720 frame buffer, and draw calls per second for many small meshes.

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "framework/gl/native_context.h"
#include "framework/scene3d/shaders.h"
#include "lib/context/opengl_windows_context.h"
#include "lib/context/texturing.h"

namespace {

using namespace vantrel;

// Draws coloured triangles off screen and reports how many frames or draw calls finish per second.
// Grid fills vertex and index arrays, Upload turns them into a mesh buffer, and DrawMesh draws
// that buffer with the context and shaders that Scene shares between the benchmarks. Meshes are
// built before the timed loops, which therefore cover only clearing, drawing and waiting for the
// result. The vertex shader applies no matrix, so grid coordinates are clip space, with -1 to 1
// spanning the frame.
constexpr const char* VertexSource = R"(#version 430 compatibility
in vec3 a_Position;
in vec4 a_Color;
out vec4 v_Color;
void main() { v_Color = a_Color; gl_Position = vec4(a_Position, 1.0); }
)";
constexpr const char* PixelSource = R"(#version 430 compatibility
in vec4 v_Color;
out vec4 o_Color;
void main() { o_Color = v_Color; }
)";

#pragma pack(push, 1)
// Packed to 16 bytes. The offsets in Declaration (0 for the position, 12 for the colour) and the
// stride passed in DrawMesh depend on this layout.
struct TVertex {
    float X, Y, Z;
    uint32_t Color;
};
#pragma pack(pop)

const fmx::TVertexDeclaration Declaration = {{fmx::TVertexFormat::Vertex, 0}, {fmx::TVertexFormat::Color0, 12}};

// The length excludes the terminator, so a zero byte is added to keep the shader text
// null-terminated.
std::vector<uint8_t> Bytes(const char* text)
{
    std::vector<uint8_t> v(text, text + std::char_traits<char>::length(text));
    v.push_back(0);
    return v;
}

// One frame-buffer context and its shaders for the whole program.
struct TScene {
    // Members are destroyed in reverse order, so the shaders go first, then Context, and Target
    // last. Keep Target declared before the context that draws into it.
    std::unique_ptr<TVantrelTexture> Target;
    std::unique_ptr<fmx::TContext3D> Context;
    std::unique_ptr<fmx::TContextShader> VS, PS;

    TScene()
    {
        // Set before the context units are initialised and the context is created, so the headless
        // setting is already in place for both.
        setenv(fmx::gl::HeadlessEnvVar, "1", 1);
        InitializeOpenGLContextUnits();
        Target = TVantrelTexture::Create();
        // Size and render-target style are set before the context is created from the texture.
        Target->SetSize(1280, 720);
        Target->SetStyle({fmx::TTextureStyle::RenderTarget});
        Context = fmx::TContextManager::CreateFromTexture(Target.get(), fmx::TMultisample::None, true);
        std::vector<fmx::TContextShaderSource> vs, ps;
        vs.emplace_back(fmx::TContextShaderArch::GLSL, Bytes(VertexSource), fmx::TContextShaderVariables{});
        ps.emplace_back(fmx::TContextShaderArch::GLSL, Bytes(PixelSource), fmx::TContextShaderVariables{});
        VS = std::make_unique<fmx::TContextShader>("vs", fmx::TContextShaderKind::VertexShader, "", std::move(vs));
        PS = std::make_unique<fmx::TContextShader>("ps", fmx::TContextShaderKind::PixelShader, "", std::move(ps));
    }
    // The cast is unchecked and relies on the context manager having created a TVantrelContext.
    TVantrelContext& Ctx() { return static_cast<TVantrelContext&>(*Context); }
};

TScene& Scene()
{
    // Built on the first call and kept until the program exits, so setup happens once, and not at
    // all if no benchmark asks for it.
    static TScene scene;
    return scene;
}

// A grid of columns x rows cells over the rectangle, two triangles a cell.
void Grid(float x0, float y0, float x1, float y1, int columns, int rows, std::vector<TVertex>& vertices,
    std::vector<uint32_t>& indices)
{
    // Indices start after the vertices already present, so several grids can be appended to the
    // same arrays.
    const uint32_t base = static_cast<uint32_t>(vertices.size());
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c <= columns; ++c) {
            // The column sets the low byte and the row the next one, each wrapping at 256. Column
            // 1, row 1 gives 0xFF805B25.
            const uint32_t color = 0xFF000000u | static_cast<uint32_t>((c * 37) & 0xFF) |
                (static_cast<uint32_t>((r * 91) & 0xFF) << 8) | (0x80u << 16);
            // The multiplication comes first and is done in float, so dividing by the int count
            // does not truncate. Both columns and rows must be above zero.
            vertices.push_back({x0 + (x1 - x0) * c / columns, y0 + (y1 - y0) * r / rows, 0.0f, color});
        }
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            // With 250 columns the first cell has a = 0, b = 1, d = 251, e = 252, giving triangles
            // (0, 1, 252) and (0, 252, 251), which share the diagonal a-e.
            const uint32_t a = base + static_cast<uint32_t>(r * (columns + 1) + c);
            const uint32_t b = a + 1, d = a + static_cast<uint32_t>(columns + 1), e = d + 1;
            indices.insert(indices.end(), {a, b, e, a, e, d});
        }
}

// The caller owns the returned mesh and must keep it alive while drawing, since DrawMesh takes a
// plain pointer. Both sizes are in bytes, at 16 per vertex and 4 per index.
std::unique_ptr<TMeshBufferObject> Upload(const std::vector<TVertex>& vertices, const std::vector<uint32_t>& indices)
{
    auto mesh = std::make_unique<TMeshBufferObject>();
    mesh->SetStaticBuffer(mesh.get());
    mesh->PushData(TMeshBufferComponent::All, vertices.data(), static_cast<int64_t>(vertices.size() * sizeof(TVertex)));
    mesh->PushData(TMeshBufferComponent::Indices, indices.data(), static_cast<int64_t>(indices.size() * 4));
    return mesh;
}

// Call between BeginScene and EndScene. The shaders and the mesh are set first because the draw
// call gets null data pointers and takes its geometry from the current cache. vertexCount counts
// vertices, not indices.
void DrawMesh(TScene& s, TMeshBufferObject* mesh, int32_t vertexCount)
{
    s.Ctx().SetShaders(s.VS.get(), s.PS.get());
    s.Ctx().SetCurrentCache(mesh);
    s.Ctx().DrawPrimitives(fmx::TPrimitivesKind::Triangles, nullptr, nullptr, Declaration, sizeof(TVertex), vertexCount,
        4, 0, nullptr, 1.0f);
}

// 100,000 triangles (250 x 200 cells) covering the frame.
void BM_Frame100kTriangles1280x720(benchmark::State& state)
{
    TScene& s = Scene();
    std::vector<TVertex> vertices;
    std::vector<uint32_t> indices;
    // Gives 251 * 201 = 50,451 vertices and 300,000 indices.
    Grid(-1, -1, 1, 1, 250, 200, vertices, indices);
    auto mesh = Upload(vertices, indices);
    for (auto _ : state) {
        s.Ctx().BeginScene();
        s.Ctx().Clear({fmx::TClearTarget::Color, fmx::TClearTarget::Depth}, 0xFF202020, 1.0f, 0);
        DrawMesh(s, mesh.get(), static_cast<int32_t>(vertices.size()));
        s.Ctx().EndScene();
        // Waits until the frame is really drawn; without it the loop could time little more than
        // queuing the commands.
        glFinish();
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangles"] = static_cast<double>(indices.size() / 3);
}
// Wall time is used for the rates, because the software rasteriser can work on threads whose CPU
// time the benchmark thread does not show.
BENCHMARK(BM_Frame100kTriangles1280x720)->Unit(benchmark::kMillisecond)->UseRealTime();

// Many meshes of two triangles each, one draw call per mesh, each in its own cell of the frame.
void BM_DrawCallsSmallMeshes(benchmark::State& state)
{
    TScene& s = Scene();
    const int count = static_cast<int>(state.range(0));
    const int side = 40;
    std::vector<std::unique_ptr<TMeshBufferObject>> meshes;
    for (int i = 0; i < count; ++i) {
        std::vector<TVertex> vertices;
        std::vector<uint32_t> indices;
        // Mesh 41 lands in column 1, row 1, at x = y = -0.95. Rows wrap after 1,600 meshes, beyond
        // which they would overlap; 1,000 fill 25 rows.
        const float x = -1 + 2.0f * (i % side) / side, y = -1 + 2.0f * ((i / side) % side) / side;
        // Cells are 2 / side wide and the mesh 1.5 / side, which leaves a gap between neighbours.
        // One cell yields the 4 vertices passed to DrawMesh below.
        Grid(x, y, x + 1.5f / side, y + 1.5f / side, 1, 1, vertices, indices);
        meshes.push_back(Upload(vertices, indices));
    }
    for (auto _ : state) {
        s.Ctx().BeginScene();
        s.Ctx().Clear({fmx::TClearTarget::Color, fmx::TClearTarget::Depth}, 0xFF202020, 1.0f, 0);
        // DrawMesh sets shaders and cache again for each mesh, so the rate includes that cost as
        // well as the draw itself.
        for (auto& m : meshes) DrawMesh(s, m.get(), 4);
        s.Ctx().EndScene();
        glFinish();
    }
    state.counters["draw_calls_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * count, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DrawCallsSmallMeshes)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
