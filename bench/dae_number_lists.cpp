// The COLLADA number lists alone: ReadFloats and ReadInts over texts shaped like the lists of the
// benchmark's grid (twelve significant digits, "0" for the zeros) and of exporters' small files
// (six digits, signs), and index lists of short integers. Counters give the bytes and the tokens a
// second, so that a change to the readers shows beside the XML scan of the same text.
// SHAPELOOM_BENCH_DAE_FLOATS names a file whose text is read as one more float list (a part of
// a real document's list, say).
#include "lib/formats/dae/dae_reader_util.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

using namespace vantrel;

namespace {

constexpr size_t Tokens = 1 << 20;

// A fixed pseudo-random sequence: the same texts on every run.
struct TSequence {
    uint64_t State = 0x9E3779B97F4A7C15ull;
    uint64_t Next()
    {
        State ^= State << 13, State ^= State >> 7, State ^= State << 17;
        return State;
    }
};

std::string GridFloats()
{
    std::string s;
    TSequence r;
    char b[32];
    for (size_t i = 0; i < Tokens; ++i) {
        const uint64_t v = r.Next();
        if (v % 3 == 0)
            s += "0 ";
        else
            s.append(b, size_t(std::snprintf(b, sizeof b, "%.12g ", double(float(double(v >> 40) / double(1 << 24))))));
    }
    return s;
}

std::string ExporterFloats()
{
    std::string s;
    TSequence r;
    char b[32];
    for (size_t i = 0; i < Tokens; ++i) {
        const uint64_t v = r.Next();
        const double x = (double(v >> 40) / double(1 << 24) - 0.5) * (v & 1 ? 200 : 2);
        s.append(b, size_t(std::snprintf(b, sizeof b, "%.6g ", x)));
    }
    return s;
}

std::string Indices()
{
    std::string s;
    TSequence r;
    for (size_t i = 0; i < Tokens; ++i) s += std::to_string(r.Next() % 5000) + ' ';
    return s;
}

std::string FileFloats()
{
    const char* name = std::getenv("SHAPELOOM_BENCH_DAE_FLOATS");
    std::ifstream in(name ? name : "");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Counters(benchmark::State& AState, const std::string& AText, size_t ATokens)
{
    AState.counters["bytes/s"] =
        benchmark::Counter(double(AText.size()) * double(AState.iterations()), benchmark::Counter::kIsRate);
    AState.counters["tokens/s"] =
        benchmark::Counter(double(ATokens) * double(AState.iterations()), benchmark::Counter::kIsRate);
}

template <std::string (*Make)()> void BM_DAEFloats(benchmark::State& AState)
{
    const std::string text = Make();
    if (text.empty()) {
        AState.SkipWithError("SHAPELOOM_BENCH_DAE_FLOATS names no file");
        return;
    }
    dae::TUnsetSingleArray values;
    for (auto _ : AState) {
        dae::ReadFloats(text, values, Tokens);
        benchmark::DoNotOptimize(values.data());
    }
    Counters(AState, text, values.size());
}

void BM_DAEInts(benchmark::State& AState)
{
    const std::string text = Indices();
    dae::TUnsetIntegerArray values;
    for (auto _ : AState) {
        dae::ReadInts(text, values, false, Tokens);
        benchmark::DoNotOptimize(values.data());
    }
    Counters(AState, text, values.size());
}

} // namespace

BENCHMARK(BM_DAEFloats<GridFloats>)->Name("BM_DAEFloats/grid")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DAEFloats<ExporterFloats>)->Name("BM_DAEFloats/exporter")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DAEFloats<FileFloats>)->Name("BM_DAEFloats/file")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DAEInts)->Unit(benchmark::kMillisecond);
