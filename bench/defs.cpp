// Throughput of a large definition tree through its JSON form: ToJSON plus the compact text,
// and the text parsed and read into a fresh model. Bytes are the size of the JSON text.
#include "lib/defs/model_def.h"

#include "framework/json/json.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

using namespace vantrel;
using fmx::TValue;

namespace {

// groups x nodes transform nodes two levels deep, each with a matrix and a mixed bag of
// properties, plus segments referring back into the tree.
std::unique_ptr<TModelDef> MakeModel(int groups, int nodes)
{
    auto model = std::make_unique<TModelDef>(nullptr, nullptr);
    model->SetId("bench");
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    for (int g = 0; g < groups; ++g) {
        auto group = std::make_unique<TMeshDef>(model.get());
        group->SetId("group" + std::to_string(g));
        for (int n = 0; n < nodes; ++n) {
            std::unique_ptr<TTransformDef> node;
            if (n % 8 == 7) {
                auto seg = std::make_unique<TSegmentDef>(group.get());
                seg->SetReferenceId("node" + std::to_string(g) + "_" + std::to_string(n - 1));
                node = std::move(seg);
            } else {
                node = std::make_unique<TTransformDef>(group.get());
            }
            node->SetId("node" + std::to_string(g) + "_" + std::to_string(n));
            node->SetTransform(TMatrix3D::CreateRotationY(next() * 6) *
                TMatrix3D::CreateTranslation({next() * 100, next() * 100, next() * 100}));
            TProperties& p = *node->Properties();
            p.Add("index", TValue(n));
            p.Add("weight", TValue(next()));
            p.Add("visible", TValue(n % 2 == 0));
            p.Add("label", TValue("node label " + std::to_string(n)));
            p.Add("pivot", TValue::From(TPoint3D(next(), next(), next())));
            p.Add("tint", AlphaColorValue(0xFF000000u | (seed & 0xFFFFFF)));
            group->AddChild(std::move(node));
        }
        model->AddChild(std::move(group));
    }
    return model;
}

std::unique_ptr<fmx::TJSONObject> Parse(const std::string& text)
{
    auto v = fmx::TJSONObject::ParseJSONValue(text, false, true);
    return std::unique_ptr<fmx::TJSONObject>(static_cast<fmx::TJSONObject*>(v.release()));
}

void BM_DefsWriteJSON(benchmark::State& state)
{
    auto model = MakeModel(static_cast<int>(state.range(0)), 1000);
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text;
        model->ToJSON()->WriteTo(text);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_DefsWriteJSON)->Arg(20)->Unit(benchmark::kMillisecond);

// The definition side alone: the JSON objects are built but not written as text.
void BM_DefsToJSONObjects(benchmark::State& state)
{
    auto model = MakeModel(static_cast<int>(state.range(0)), 1000);
    std::string text;
    model->ToJSON()->WriteTo(text);
    for (auto _ : state) benchmark::DoNotOptimize(model->ToJSON());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DefsToJSONObjects)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_DefsReadJSON(benchmark::State& state)
{
    std::string text;
    MakeModel(static_cast<int>(state.range(0)), 1000)->ToJSON()->WriteTo(text);
    for (auto _ : state) {
        auto json = Parse(text);
        TModelDef model(nullptr, nullptr);
        model.FromJSON(json.get());
        benchmark::DoNotOptimize(model.Children());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DefsReadJSON)->Arg(20)->Unit(benchmark::kMillisecond);

// The definition side alone: the JSON objects are parsed once.
void BM_DefsFromJSONObjects(benchmark::State& state)
{
    std::string text;
    MakeModel(static_cast<int>(state.range(0)), 1000)->ToJSON()->WriteTo(text);
    auto json = Parse(text);
    for (auto _ : state) {
        TModelDef model(nullptr, nullptr);
        model.FromJSON(json.get());
        benchmark::DoNotOptimize(model.Children());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DefsFromJSONObjects)->Arg(20)->Unit(benchmark::kMillisecond);

} // namespace
