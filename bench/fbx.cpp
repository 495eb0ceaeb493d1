// Load time and peak memory of the FBX reader on a 1M-triangle skinned mesh that the benchmark
// writes itself (a grid of quads with per-corner normals, compressed arrays, one skin of two
// bones), beside "assimp info -r" on the same file when assimp-utils is installed.
//
// BM_FBXLoad times the read in this process. BM_FBXPeak loads once in a child process and
// reports its wall time and peak resident memory (and assimp's, with the ratios, when present).
#include "bench/child_run.h"
#include "framework/core/streams.h"
#include "lib/defs/model_def.h"
#include "lib/formats/fbx/fbx_loader.h"
#include "tests/formats_fbx/fbx_writer.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

using namespace vantrel;
using namespace fbx_test;
namespace fs = std::filesystem;

namespace {

constexpr int GridN = 708; // 708 x 708 quads: 1,002,528 triangles

fs::path File()
{
    const fs::path p = fs::temp_directory_path() / "shapeloom_bench_fbx" / "skinned_grid.fbx";
    if (fs::exists(p)) return p;
    fs::create_directories(p.parent_path());
    const int side = GridN + 1;
    std::vector<double> vertices, normals;
    std::vector<int32_t> polygons, hipIdx, kneeIdx;
    std::vector<double> hipW, kneeW;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            vertices.insert(
                vertices.end(), {double(x) / GridN, double(y) / GridN, 0.05 * ((x * 7 + y * 13) % 17) / 17.0});
            const int i = y * side + x;
            const double w = double(y) / GridN;
            hipIdx.push_back(i);
            hipW.push_back(1 - w);
            kneeIdx.push_back(i);
            kneeW.push_back(w);
        }
    for (int y = 0; y < GridN; ++y)
        for (int x = 0; x < GridN; ++x) {
            const int a = y * side + x;
            polygons.insert(polygons.end(), {a, a + 1, a + side + 1, ~(a + side)});
            for (int k = 0; k < 4; ++k) normals.insert(normals.end(), {0, 0, 1});
        }
    Scene s;
    s.Model(100, "Grid", "Mesh");
    s.Objects.push_back(N("Geometry", {L(200), S(ObjName("Grid", "Geometry")), S("Mesh")},
        {N("Vertices", {ArrD(vertices, true)}), N("PolygonVertexIndex", {ArrI(polygons, true)}),
            Layer("LayerElementNormal", "ByPolygonVertex", "Direct", {N("Normals", {ArrD(normals, true)})})}));
    s.OO(200, 100);
    s.OO(100, 0);
    s.Model(300, "Hip", "LimbNode");
    s.Model(301, "Knee", "LimbNode", {P3("Lcl Translation", "Lcl Translation", 0, 0.5, 0)});
    s.OO(300, 0);
    s.OO(301, 300);
    s.Object("Deformer", 400, "Skin", "Deformer", "Skin");
    s.OO(400, 200);
    s.Object("Deformer", 401, "Hip", "SubDeformer", "Cluster",
        {N("Indexes", {ArrI(hipIdx, true)}), N("Weights", {ArrD(hipW, true)})});
    s.Object("Deformer", 402, "Knee", "SubDeformer", "Cluster",
        {N("Indexes", {ArrI(kneeIdx, true)}), N("Weights", {ArrD(kneeW, true)})});
    s.OO(401, 400);
    s.OO(402, 400);
    s.OO(300, 401);
    s.OO(301, 402);
    std::ofstream(p, std::ios::binary) << s.Bytes();
    return p;
}

void LoadOnce(const fs::path& path)
{
    fmx::TFileStream stream(path.string(), fmx::fmOpenRead | fmx::fmShareDenyNone);
    TVantrelLoaderFBX loader;
    TModelDefPtr model =
        loader.LoadModelDefFromStream(&stream, TVantrelLoadOptions::Create(path.string(), nullptr, nullptr));
    benchmark::DoNotOptimize(model.get());
}

void BM_FBXLoad(benchmark::State& state)
{
    const fs::path path = File();
    for (auto _ : state) LoadOnce(path);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(path)));
}

void BM_FBXPeak(benchmark::State& state)
{
    const fs::path path = File();
    bench_support::ReportPeakBesideAssimp(state, path.string(), [&] { LoadOnce(path); });
}

} // namespace

BENCHMARK(BM_FBXLoad)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FBXPeak)->Unit(benchmark::kMillisecond)->Iterations(1);
