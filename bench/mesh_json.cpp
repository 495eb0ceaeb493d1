// JSON write and read of a model holding one mesh of 1 M vertices (a 1000 x 1000 grid in the
// default vertex format, two triangles per cell), in bytes of JSON text per second.
#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"

#include "framework/json/json.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace vantrel;

namespace {

// Vertices per side, not cells: 1000 x 1000 vertices make 999 x 999 cells, hence the GridSize - 1
// below.
constexpr int GridSize = 1000;

std::unique_ptr<TModelDef> MakeModel()
{
    auto model = std::make_unique<TModelDef>(nullptr, nullptr);
    auto mesh = std::make_unique<TMeshDef>(model.get());
    mesh->SetId("grid");
    // Sized rather than reserved, because the loop assigns by index. The cast comes before the
    // multiplication so that the product is computed in size_t.
    std::vector<TVertexData> vertices(static_cast<size_t>(GridSize) * GridSize);
    for (int y = 0; y < GridSize; ++y)
        for (int x = 0; x < GridSize; ++x) {
            TVertexData& v = vertices[static_cast<size_t>(y) * GridSize + x];
            // Both run from 0 to 1 inclusive: x = 999 gives 999 / 999 = 1, which puts the last
            // column at position 5.
            const float u = float(x) / (GridSize - 1), w = float(y) / (GridSize - 1);
            v.Position = {u * 10 - 5, std::sin(u * 7) * std::cos(w * 5), w * 10 - 5};
            // The y part is 1 before normalising, so the length cannot be zero. At u = w = 0 the
            // vector (-1, 1, 0) becomes about (-0.707, 0.707, 0). Varied components give the
            // number writer digits to write, unlike the constant tangents.
            v.Normal = TPoint3D(-std::cos(u * 7), 1, std::sin(w * 5)).Normalize();
            v.Tangent = {1, 0, 0};
            v.Binormal = {0, 0, 1};
            v.TexCoords = {TPointF(u, w)};
            v.Colors = {TAlphaColorF::Create(u, w, 0.5f, 1)};
        }
    std::vector<TTriangleIndex> triangles;
    triangles.reserve(static_cast<size_t>(GridSize - 1) * (GridSize - 1) * 2);
    // Stops one short on both axes because each cell also uses the next row and column. The last
    // cell has a = 998998 and d = 999999, the last vertex.
    for (int y = 0; y + 1 < GridSize; ++y)
        for (int x = 0; x + 1 < GridSize; ++x) {
            const Cardinal a = static_cast<Cardinal>(y * GridSize + x), b = a + 1, c = a + GridSize, d = c + 1;
            // The two triangles share the diagonal b-c. For x = 0, y = 1 they are 1000, 2000, 1001
            // and 1001, 2000, 2001.
            triangles.push_back({a, c, b});
            triangles.push_back({b, c, d});
        }
    mesh->AddVertices(vertices, 0, static_cast<Int64>(vertices.size()));
    // The count passed here is in triangles, 1,996,002 of them, as the span holds whole triangles
    // and not single indices.
    mesh->AddIndices(triangles, 0, static_cast<Int64>(triangles.size()), 0);
    model->AddMesh(std::move(mesh));
    return model;
}

const TModelDef& Model()
{
    static const std::unique_ptr<TModelDef> model = MakeModel();
    return *model;
}

// The text is made once and serves two ends: input for the two reading benchmarks, and the byte
// count by which the tree benchmarks state their rates. All the rates are thus in the same unit
// and can be compared.
const std::string& Text()
{
    static const std::string text = Model().ToJSON()->ToJSON();
    return text;
}

void BM_MeshJSONWrite(benchmark::State& state)
{
    const TModelDef& model = Model();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string out;
        // The temporary tree is freed at the end of this statement, so this figure includes
        // tearing it down, which BM_MeshJSONToTree leaves out.
        model.ToJSON()->WriteTo(out);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The shares of the write: building the JSON tree, and writing a tree built once.
void BM_MeshJSONToTree(benchmark::State& state)
{
    const TModelDef& model = Model();
    for (auto _ : state) {
        auto tree = model.ToJSON();
        benchmark::DoNotOptimize(tree.get());
        // Freeing a tree of this size takes time of its own; the pause keeps it out of the
        // building figure.
        state.PauseTiming();
        tree.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Text().size()));
}

void BM_MeshJSONWriteTree(benchmark::State& state)
{
    const auto tree = Model().ToJSON();
    for (auto _ : state) {
        // Starts empty in each pass, so growing the string is part of the measured write.
        std::string out;
        tree->WriteTo(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Text().size()));
}

void BM_MeshJSONRead(benchmark::State& state)
{
    const std::string& text = Text();
    for (auto _ : state) {
        auto value = fmx::TJSONObject::ParseJSONValue(text, false, true);
        auto model = std::make_unique<TModelDef>(nullptr, nullptr);
        // The cast gives null when the root is not an object; the text here comes from a model's
        // own tree. The parsed value has to live until FromJSON returns.
        model->FromJSON(dynamic_cast<const fmx::TJSONObject*>(value.get()));
        benchmark::DoNotOptimize(model.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The definition's share alone: the JSON tree is parsed once.
void BM_MeshJSONFromTree(benchmark::State& state)
{
    // One tree serves all passes, since FromJSON is given it as const. The gap between this figure
    // and BM_MeshJSONRead is roughly the cost of parsing and of freeing the tree.
    auto value = fmx::TJSONObject::ParseJSONValue(Text(), false, true);
    for (auto _ : state) {
        auto model = std::make_unique<TModelDef>(nullptr, nullptr);
        model->FromJSON(dynamic_cast<const fmx::TJSONObject*>(value.get()));
        benchmark::DoNotOptimize(model.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Text().size()));
}

} // namespace

BENCHMARK(BM_MeshJSONWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshJSONToTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshJSONWriteTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshJSONRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshJSONFromTree)->Unit(benchmark::kMillisecond);
