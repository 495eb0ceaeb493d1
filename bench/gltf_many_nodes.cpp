// Load time of glTF files with very many mesh nodes, the shape that exporters of large scenes
// and hostile files share:
// - BM_ManyNodes/shared/<n>: n nodes that all name the one triangle mesh (instancing), each at
//   its own translation;
// - BM_ManyNodes/distinct/<n>: n nodes, each with a triangle mesh of its own (the per-mesh work
//   of a load, n times).
// CPU time of this thread per load, the definition freed outside the timed span.
#include "bench/cpu_time.h"
#include "framework/core/streams.h"
#include "lib/formats/gltf/gltf_loader.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

// One triangle (three VEC3 floats) in a data URI.
constexpr const char* TriangleBuffer = "data:application/octet-stream;base64,"
                                       "AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA";

std::string Generate(int ACount, bool ADistinct)
{
    std::string nodes, scene, meshes;
    for (int i = 0; i < ACount; ++i) {
        const std::string sep = i ? "," : "";
        const int mesh = ADistinct ? i : 0;
        nodes += sep + "{\"mesh\":" + std::to_string(mesh) + ",\"translation\":[" + std::to_string(i % 1000) + "," +
            std::to_string(i / 1000) + ",0]}";
        scene += sep + std::to_string(i);
        if (ADistinct || i == 0) meshes += sep + "{\"primitives\":[{\"attributes\":{\"POSITION\":0}}]}";
    }
    return "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[" + scene + "]}],\"nodes\":[" + nodes +
        "],\"meshes\":[" + meshes + "],\"buffers\":[{\"byteLength\":36,\"uri\":\"" + TriangleBuffer +
        "\"}],\"bufferViews\":[{\"buffer\":0,\"byteLength\":36}],\"accessors\":[{\"bufferView\":0,"
        "\"componentType\":5126,\"count\":3,\"type\":\"VEC3\",\"max\":[1,1,0],\"min\":[0,0,0]}]}";
}

fs::path File(int ACount, bool ADistinct)
{
    const fs::path p = fs::temp_directory_path() / "shapeloom_bench_gltf" /
        ((ADistinct ? "distinct_" : "shared_") + std::to_string(ACount) + ".gltf");
    if (!fs::exists(p)) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << Generate(ACount, ADistinct);
    }
    return p;
}

void BM_ManyNodes(benchmark::State& state, bool ADistinct)
{
    const fs::path path = File(int(state.range(0)), ADistinct);
    for (auto _ : state) {
        TModelDefPtr model;
        const double seconds = bench_support::CpuSecondsOf([&] {
            fmx::TFileStream stream(path.string(), fmx::fmOpenRead | fmx::fmShareDenyNone);
            TVantrelLoaderGLTF loader;
            model =
                loader.LoadModelDefFromStream(&stream, TVantrelLoadOptions::Create(path.string(), nullptr, nullptr));
        });
        state.SetIterationTime(seconds);
        model.reset();
    }
}

} // namespace

BENCHMARK_CAPTURE(BM_ManyNodes, shared, false)
    ->Arg(20000)
    ->Arg(200000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_ManyNodes, distinct, true)
    ->Arg(20000)
    ->Arg(200000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
