// Number text throughput: the definitions write every vertex component through
// FormatFloat("0.0000000") and read them back through StrToFloat.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/core/checked_reader.h"
#include "framework/core/cpu_features.h"
#include "framework/core/numbers.h"
#include "framework/core/short_decimal.h"

namespace {

// Repeatable values without a random generator. 7919 and 10007 have no common factor, so the 4096
// remainders all differ; they map to about -50 to 53.2. For i = 1: 7919 / 97 - 50 = 31.639. The
// cast to float gives each double the precision of a vertex component.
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
        // The mask wraps the index without a division: 4096 & 4095 is 0 again. It works only while
        // Samples() returns exactly 4096 values, a power of two.
        std::string s = fmx::FormatFloat("0.0000000", values[i++ & 4095]);
        // Summed per call because the lengths differ: -50 gives "-50.0000000", 11 characters,
        // while 31.639 gives 10.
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
    // The texts are written before the loop, so only the reading is timed.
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

// A vertex list as exporters write it: six digits after the point, signs mixed, one blank apart.
std::string VertexText()
{
    std::string s;
    char b[32];
    for (double v : Samples()) {
        // The longest text is of the form "-50.000000 ", 11 characters and the terminator, well
        // inside the 32 bytes.
        std::snprintf(b, sizeof b, "%.6f ", v);
        s += b;
    }
    return s;
}

// Walks the whole list once per iteration. AParse gets the current position and the end, stores
// the number in v and returns the position just after it, or null when it cannot read one.
template <class F> void ParseList(benchmark::State& state, F&& AParse)
{
    const std::string text = VertexText();
    size_t numbers = 0;
    for (auto _ : state) {
        const char* p = text.data();
        const char* const e = p + text.size();
        float sum = 0;
        while (p < e) {
            float v = 0;
            p = AParse(p, e, v);
            if (!p) break;
            sum += v;
            // The last number has a blank after it too, so p ends exactly at e and the loop stops
            // without reading past the text.
            ++p; // the blank
            ++numbers;
        }
        benchmark::DoNotOptimize(sum);
    }
    // An iteration here is a whole list of 4096 numbers, so the numbers are counted themselves to
    // give a rate per number like the other benchmarks.
    state.SetItemsProcessed(int64_t(numbers));
}

void BM_ParseShortFloat(benchmark::State& state)
{
    ParseList(state, [](const char* p, const char* e, float& v) { return fmx::ParseShortFloat(p, e, v); });
}
BENCHMARK(BM_ParseShortFloat);

#ifdef FMX_SHORT_DECIMAL_VECTOR
// Only this function is compiled for AVX2; the rest of the file keeps the build's own target.
// Being noinline, it costs one call per number.
[[gnu::target("avx2"), gnu::noinline]] const char* WindowFloat(const char* p, const char* e, float& v)
{
    return fmx::ParseShortFloatVector(p, e, v);
}

void BM_ParseShortFloatVector(benchmark::State& state)
{
    // Has to come before the first call of WindowFloat, whose instructions would stop the process
    // on a processor without AVX2.
    if (!fmx::CpuHasAvx2()) {
        state.SkipWithError("no AVX2");
        return;
    }
    ParseList(state, WindowFloat);
}
BENCHMARK(BM_ParseShortFloatVector);
#endif

// The word parsers, one word at a time as the readers of PLY and STL call them.
template <class T, class F> void ParseWords(benchmark::State& state, F&& AParse)
{
    std::vector<std::string> words;
    std::string_view rest;
    const std::string text = VertexText();
    // The views refer to text, which must outlive the splitting loop; the words are then copied
    // into strings of their own.
    rest = text;
    std::string_view w;
    while (fmx::NextWord(rest, w)) words.emplace_back(w);
    size_t i = 0;
    for (auto _ : state) {
        T v{};
        AParse(words[i++ & 4095], v);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ParseFloatWord(benchmark::State& state)
{
    // T appears in no parameter of ParseWords and cannot be deduced, so it is named here; the type
    // of the lambda is deduced.
    ParseWords<float>(state, [](std::string_view w, float& v) { return fmx::ParseFloatWord(w, v); });
}
BENCHMARK(BM_ParseFloatWord);

void BM_ParseDoubleWord(benchmark::State& state)
{
    ParseWords<double>(state, [](std::string_view w, double& v) { return fmx::ParseDoubleWord(w, v); });
}
BENCHMARK(BM_ParseDoubleWord);

} // namespace
