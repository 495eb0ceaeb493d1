// Throughput of the JSON object model on a mesh-like tree: objects with strings and long
// arrays of floats and integers, as model definitions write them.
#include "framework/json/json.h"

#include <benchmark/benchmark.h>

#include <cstdint>

using namespace fmx;

namespace {

// About 1 M vertices in total: meshes x vertices.
std::unique_ptr<TJSONObject> MakeTree(int meshes, int vertices)
{
    auto root = std::make_unique<TJSONObject>();
    root->AddPair("Type", "Vantrel.DefTypes.TModelDef").AddPair("Id", "bench/model \"1\"");
    auto list = std::make_unique<TJSONArray>();
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    for (int m = 0; m < meshes; ++m) {
        auto mesh = std::make_unique<TJSONObject>();
        mesh->AddPair("Type", "Vantrel.DefTypes.TMeshDef").AddPair("Id", "mesh" + std::to_string(m));
        mesh->AddPair("IsStatic", false).AddPair("VertexCount", vertices);
        auto vertexObject = std::make_unique<TJSONObject>();
        for (const char* name : {"Positions", "Normals", "TexCoord0"}) {
            auto values = std::make_unique<TJSONArray>();
            const int n = vertices * (name[0] == 'T' ? 2 : 3);
            values->Reserve(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) values->Add(next() * 200.0f - 100.0f);
            vertexObject->AddPair(name, std::move(values));
        }
        mesh->AddPair("Vertices", std::move(vertexObject));
        auto indices = std::make_unique<TJSONArray>();
        indices->Reserve(static_cast<size_t>(vertices));
        for (int i = 0; i < vertices; ++i) indices->Add(static_cast<uint32_t>(next() * vertices));
        mesh->AddPair("Indices", std::move(indices)).AddPair("Material", "material/" + std::to_string(m));
        list->Add(std::move(mesh));
    }
    root->AddPair("Children", std::move(list));
    return root;
}

const TJSONObject& Tree()
{
    static const std::unique_ptr<TJSONObject> tree = MakeTree(100, 10000);
    return *tree;
}

const std::string& Text()
{
    static const std::string text = Tree().ToJSON();
    return text;
}

void BM_WriteCompact(benchmark::State& state)
{
    const TJSONObject& tree = Tree();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string out = tree.ToJSON();
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);

void BM_WriteIndented(benchmark::State& state)
{
    const TJSONObject& tree = Tree();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string out = tree.Format(4, "\r\n");
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriteIndented)->Unit(benchmark::kMillisecond);

void BM_Parse(benchmark::State& state)
{
    const std::string& text = Text();
    for (auto _ : state) {
        auto v = TJSONObject::ParseJSONValue(text);
        if (!v)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(v.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

// Building the tree from singles: the float-to-text conversion and one node per number.
void BM_BuildNumbers(benchmark::State& state)
{
    for (auto _ : state) {
        auto tree = MakeTree(10, 10000);
        benchmark::DoNotOptimize(tree.get());
    }
    state.SetItemsProcessed(state.iterations() * 10 * 10000 * 9);
}
BENCHMARK(BM_BuildNumbers)->Unit(benchmark::kMillisecond);

} // namespace
