// Load time and peak memory of the GLB reader on a 1M-triangle file that the benchmark writes
// itself (a grid of shared corners with positions, normals and 32-bit indices), beside
// "assimp info -r" on the same file when assimp-utils is installed.
//
// BM_LoadGLB times the read in this process; BM_PeakGLB loads once in a child process and
// reports its wall time and peak resident memory (and assimp's, with the ratios, when present).
// BM_CorpusFile/<name> times files of Debian's assimp-testmodels (skipped when they are not
// installed): small ones, where the fixed costs of a load show (a glTF with a side ".bin", the
// same kind of model as GLB, a textured glTF and GLB, a glTF of five images, a glTF with its
// buffer and image in data URIs), and a GLB of many small meshes.
#include "bench/child_run.h"
#include "framework/core/streams.h"
#include "lib/assets/assets_manager.h"
#include "lib/formats/gltf/gltf_loader.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

constexpr int GridN = 708; // 708 x 708 quads: 1,002,528 triangles

void Put(std::string& s, const void* p, size_t n) { s.append(static_cast<const char*>(p), n); }
void U32(std::string& s, uint32_t v) { Put(s, &v, 4); }

std::string Generate()
{
    const int corners = (GridN + 1) * (GridN + 1);
    std::string bin;
    for (int i = 0; i < corners; ++i) {
        const int x = i % (GridN + 1), y = i / (GridN + 1);
        const float p[3] = {float(x) / GridN, float(y) / GridN, 0.05f * float((x * 7 + y * 13) % 17) / 17.f};
        Put(bin, p, 12);
    }
    const size_t normalsAt = bin.size();
    for (int i = 0; i < corners; ++i) {
        const float n[3] = {0, 0, 1};
        Put(bin, n, 12);
    }
    const size_t indicesAt = bin.size();
    for (int y = 0; y < GridN; ++y)
        for (int x = 0; x < GridN; ++x) {
            const uint32_t a = uint32_t(y * (GridN + 1) + x), b = a + 1, c = a + GridN + 2, d = a + GridN + 1;
            const uint32_t t[6] = {a, b, c, a, c, d};
            Put(bin, t, 24);
        }
    const size_t indexCount = (bin.size() - indicesAt) / 4;
    const std::string n = std::to_string(corners);
    std::string json = "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":" + std::to_string(bin.size()) +
        "}],\"bufferViews\":["
        "{\"buffer\":0,\"byteOffset\":0,\"byteLength\":" +
        std::to_string(normalsAt) +
        "},"
        "{\"buffer\":0,\"byteOffset\":" +
        std::to_string(normalsAt) + ",\"byteLength\":" + std::to_string(indicesAt - normalsAt) +
        "},"
        "{\"buffer\":0,\"byteOffset\":" +
        std::to_string(indicesAt) + ",\"byteLength\":" + std::to_string(bin.size() - indicesAt) +
        "}],"
        "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":" +
        n +
        ",\"type\":\"VEC3\",\"min\":[0,0,0],\"max\":[1,1,0.05]},"
        "{\"bufferView\":1,\"componentType\":5126,\"count\":" +
        n +
        ",\"type\":\"VEC3\"},"
        "{\"bufferView\":2,\"componentType\":5125,\"count\":" +
        std::to_string(indexCount) +
        ",\"type\":\"SCALAR\"}],"
        "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"NORMAL\":1},\"indices\":2}]}],"
        "\"nodes\":[{\"name\":\"Grid\",\"mesh\":0}],\"scenes\":[{\"nodes\":[0]}],\"scene\":0}";
    while (json.size() % 4) json += ' ';
    std::string out;
    U32(out, 0x46546C67);
    U32(out, 2);
    U32(out, uint32_t(12 + 8 + json.size() + 8 + bin.size()));
    U32(out, uint32_t(json.size()));
    U32(out, 0x4E4F534A);
    out += json;
    U32(out, uint32_t(bin.size()));
    U32(out, 0x004E4942);
    out += bin;
    return out;
}

fs::path File()
{
    const fs::path p = fs::temp_directory_path() / "shapeloom_bench_gltf" / "grid.glb";
    if (!fs::exists(p)) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << Generate();
    }
    return p;
}

template <class TLoader> void LoadOnce(const fs::path& APath)
{
    fmx::TFileStream stream(APath.string(), fmx::fmOpenRead | fmx::fmShareDenyNone);
    TLoader loader;
    auto model = loader.LoadModelDefFromStream(&stream, TVantrelLoadOptions::Create(APath.string(), nullptr, nullptr));
    benchmark::DoNotOptimize(model.get());
}

void BM_LoadGLB(benchmark::State& state)
{
    const fs::path path = File();
    for (auto _ : state) LoadOnce<TVantrelLoaderGLB>(path);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(path)));
}

void BM_PeakGLB(benchmark::State& state)
{
    const fs::path path = File();
    bench_support::ReportPeakBesideAssimp(state, path.string(), [&] { LoadOnce<TVantrelLoaderGLB>(path); });
}

struct TCorpusFile {
    const char* Name;
    const char* Path; // below the models' folder
};
const TCorpusFile CorpusFiles[] = {
    {"gltf_bin", "glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_08.gltf"},
    {"glb", "BoxBadNormals-glTF-Binary/BoxBadNormals.glb"},
    {"gltf_textured", "BoxTextured-glTF/BoxTextured.gltf"},
    {"glb_textured", "BoxTextured-glTF-Binary/BoxTextured.glb"},
    {"gltf_images", "textureTransform/TextureTransformTest.gltf"},
    {"gltf_embedded", "BoxTextured-glTF-Embedded/BoxTextured.gltf"},
    {"glb_meshes", "2CylinderEngine-glTF-Binary/2CylinderEngine.glb"},
};

void BM_CorpusFile(benchmark::State& state, const TCorpusFile& AFile)
{
    const fs::path path = fs::path("/usr/share/assimp/models/glTF2") / AFile.Path;
    if (!fs::exists(path)) {
        state.SkipWithError("assimp-testmodels not installed");
        return;
    }
    static const bool registered = [] {
        RegisterAssetClasses();
        return true;
    }();
    (void)registered;
    const bool glb = path.extension() == ".glb";
    for (auto _ : state) glb ? LoadOnce<TVantrelLoaderGLB>(path) : LoadOnce<TVantrelLoaderGLTF>(path);
}

const bool CorpusRegistered = [] {
    for (const TCorpusFile& f : CorpusFiles)
        benchmark::RegisterBenchmark((std::string("BM_CorpusFile/") + f.Name).c_str(), [&f](benchmark::State& s) {
            BM_CorpusFile(s, f);
        })->Unit(benchmark::kMicrosecond);
    return true;
}();

} // namespace

BENCHMARK(BM_LoadGLB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PeakGLB)->Unit(benchmark::kMillisecond)->Iterations(1);
