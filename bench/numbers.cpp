// Number text throughput: the definitions write every vertex component through
// FormatFloat("0.0000000") and read them back through StrToFloat.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "framework/core/numbers.h"

namespace {

std::vector<double> Samples()
{
    std::vector<double> v;
    v.reserve(4096);
    for (int i = 0; i < 4096; ++i) v.push_back(static_cast<float>((i * 7919 % 10007) / 97.0 - 50.0));
    return v;
}

void BM_FormatFloat7(benchmark::State& state)
{
    auto values = Samples();
    size_t i = 0, bytes = 0;
    for (auto _ : state) {
        std::string s = fmx::FormatFloat("0.0000000", values[i++ & 4095]);
        bytes += s.size();
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_FormatFloat7);

void BM_FloatToStr(benchmark::State& state)
{
    auto values = Samples();
    size_t i = 0;
    for (auto _ : state) {
        std::string s = fmx::FloatToStr(values[i++ & 4095]);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FloatToStr);

void BM_StrToFloat(benchmark::State& state)
{
    std::vector<std::string> texts;
    for (double v : Samples()) texts.push_back(fmx::FormatFloat("0.0000000", v));
    size_t i = 0;
    for (auto _ : state) {
        double d = 0;
        fmx::TryStrToFloat(texts[i++ & 4095], d);
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StrToFloat);

} // namespace
