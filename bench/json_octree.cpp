/*
 * Times fmx::Format on mixed arguments, keeping each unused result from being optimised away.
 */
#include "framework/core/sysutils.h"

#include <benchmark/benchmark.h>

static void BM_Format(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(fmx::Format("%s %d %.3f", {"name", 42, 1.5}));
}
BENCHMARK(BM_Format);
