// Our readers beside assimp (the library, with Triangulate | JoinIdenticalVertices, as a viewer
// would ask it), on two kinds of input:
//
// BM_PeerGrid/<extension>: a 1M-triangle grid written as OBJ by the benchmark and converted by
//   "assimp export" to COLLADA, FBX, GLB, glTF + bin, X3D, binary PLY and binary STL (skipped with
//   a message when assimp-utils is missing); the OBJ side reads the written grid itself. Loads of both sides in one process, interleaved;
//   the medians of their CPU time, their ratio ("speedup", above 1 we are faster), and the peak
//   resident memory of one load in a fresh process per side ("peak_MB", "assimp_peak_MB",
//   "memory_ratio"; the program's own few MB included on both sides).
// BM_PeerCorpus/<extension>: every file of Debian's assimp-testmodels with that extension that both
//   sides read; per file the ratio of the median load times, and their geometric mean; for glTF,
//   GLB and FBX also the geometric means of the files with and without images. Files that one
//   side refuses are counted ("refused_ours", "refused_assimp") and left out of the mean.
//   SHAPELOOM_BENCH_VERBOSE=1 prints every file's times to stderr.
#include "bench/child_run.h"
#include "framework/core/streams.h"
#include "lib/assets/assets_manager.h"
#include "lib/defs/model_def.h"
#include "lib/formats/dae/dae_loader.h"
#include "lib/formats/fbx/fbx_loader.h"
#include "lib/formats/gltf/gltf_loader.h"
#include "lib/formats/obj/obj_loader.h"
#include "lib/formats/ply/ply_loader.h"
#include "lib/formats/stl/stl_loader.h"
#include "lib/formats/x3d/x3d_loader.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

constexpr int GridN = 708; // 708 x 708 quads: 1,002,528 triangles

struct TPeerFormat {
    const char* Ext;      // our reader's extension, and the corpus files'
    const char* ExportId; // "assimp export -f" id
};
const TPeerFormat Formats[] = {{".dae", "collada"}, {".fbx", "fbx"}, {".glb", "glb2"}, {".gltf", "gltf2"},
    {".x3d", "x3d"}, {".ply", "plyb"}, {".stl", "stlb"}, {".obj", "obj"}};
constexpr int FormatCount = int(sizeof Formats / sizeof Formats[0]);

const char* const AssimpTool = "/usr/bin/assimp";
const char* const CorpusDir = "/usr/share/assimp/models";

// A folder of its own for the files of this grid writer: grids that an earlier writer left (its
// OBJ lost most faces past index 99999) are not taken up again.
fs::path Folder() { return fs::temp_directory_path() / "shapeloom_bench_peer_grid2"; }

bool Verbose()
{
    const char* v = std::getenv("SHAPELOOM_BENCH_VERBOSE");
    return v && *v && *v != '0';
}

std::string LowerExt(const fs::path& APath)
{
    std::string e = APath.extension().string();
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return e;
}

// The grid as OBJ: shared corners with a little relief and texture coordinates, one normal, two
// triangles per quad.
fs::path GridObj()
{
    const fs::path p = Folder() / "grid.obj";
    if (fs::exists(p)) return p;
    fs::create_directories(Folder());
    std::string s;
    s.reserve(80u << 20);
    // Two face lines of six-digit indices take 100 characters: the buffer has room for more,
    // and a line that did not fit would stop the benchmark rather than write a broken grid.
    char b[256];
    const auto put = [&](int n) {
        if (n < 0 || size_t(n) >= sizeof b) std::abort();
        s.append(b, size_t(n));
    };
    const int side = GridN + 1;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double u = double(x) / GridN, v = double(y) / GridN;
            put(std::snprintf(
                b, sizeof b, "v %.6g %.6g %.6g\nvt %.6g %.6g\n", u, v, 0.05 * ((x * 7 + y * 13) % 17) / 17.0, u, v));
        }
    s += "vn 0 0 1\n";
    for (int y = 0; y < GridN; ++y)
        for (int x = 0; x < GridN; ++x) {
            const int a = y * side + x + 1, c = a + side + 1, d = a + side;
            put(std::snprintf(b, sizeof b, "f %d/%d/1 %d/%d/1 %d/%d/1\nf %d/%d/1 %d/%d/1 %d/%d/1\n", a, a, a + 1, a + 1,
                c, c, a, a, c, c, d, d));
        }
    const fs::path part = p.string() + ".part";
    std::ofstream(part, std::ios::binary) << s;
    fs::rename(part, p);
    return p;
}

// The grid converted by "assimp export"; empty (with the reason) when that cannot be done.
fs::path GridIn(const TPeerFormat& AFormat, std::string& AWhy)
{
    if (!fs::exists(AssimpTool)) {
        AWhy = "assimp-utils not installed (no /usr/bin/assimp): the grid files cannot be made";
        return {};
    }
    if (AFormat.Ext == std::string(".obj")) return GridObj(); // the source itself, not a re-export
    const fs::path p = Folder() / (std::string("grid") + AFormat.Ext);
    if (fs::exists(p)) return p;
    const fs::path obj = GridObj();
    const bench_support::ChildRun run = bench_support::RunChild(
        [] {}, {AssimpTool, "export", obj.string(), p.string(), std::string("-f") + AFormat.ExportId});
    if (run.Seconds < 0 || !fs::exists(p)) {
        AWhy = std::string("assimp export -f") + AFormat.ExportId + " failed";
        fs::remove(p);
        return {};
    }
    return p;
}

std::unique_ptr<TVantrelLoader> OurLoader(const std::string& AExt)
{
    if (AExt == ".dae") return std::make_unique<TVantrelLoaderDAE>();
    if (AExt == ".fbx") return std::make_unique<TVantrelLoaderFBX>();
    if (AExt == ".glb") return std::make_unique<TVantrelLoaderGLB>();
    if (AExt == ".gltf") return std::make_unique<TVantrelLoaderGLTF>();
    if (AExt == ".x3d") return std::make_unique<TVantrelLoaderX3D>();
    if (AExt == ".ply") return std::make_unique<TVantrelLoaderPLY>();
    if (AExt == ".stl") return std::make_unique<TVantrelLoaderSTL>();
    if (AExt == ".obj") return std::make_unique<TVantrelLoaderOBJ>();
    return nullptr;
}

// One load with our reader, the definition freed before it returns; false when it raised.
bool LoadOurs(const fs::path& APath)
{
    static const bool registered = [] {
        RegisterAssetClasses();
        return true;
    }();
    (void)registered;
    try {
        const auto loader = OurLoader(LowerExt(APath));
        fmx::TFileStream stream(APath.string(), fmx::fmOpenRead | fmx::fmShareDenyNone);
        TModelDefPtr model =
            loader->LoadModelDefFromStream(&stream, TVantrelLoadOptions::Create(APath.string(), nullptr, nullptr));
        benchmark::DoNotOptimize(model.get());
        return model != nullptr;
    } catch (const std::exception&) {
        return false;
    }
}

bool LoadAssimp(const fs::path& APath)
{
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(APath.string(), aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
    benchmark::DoNotOptimize(scene);
    return scene != nullptr;
}

// CPU time of this thread per load (page faults included): the machine is shared, and time
// spent waiting for a core would land on whichever side happened to wait.
double SecondsOf(bool (*ALoad)(const fs::path&), const fs::path& APath, int ATimes, bool& AOk)
{
    const double t0 = bench_support::CpuSeconds();
    for (int i = 0; i < ATimes; ++i) AOk = ALoad(APath) && AOk;
    return (bench_support::CpuSeconds() - t0) / ATimes;
}

struct TPair {
    double Ours = -1, Theirs = -1; // median seconds per load; negative when that side failed
};

// Interleaved rounds; a round times a batch of loads of at least ~20 ms, so that a small file's
// figure is not the clock's. One untimed load per side first (file cache, first-use costs).
TPair Compare(const fs::path& APath, int ARounds)
{
    TPair r;
    bool oursOk = true, theirsOk = true;
    const double oursFirst = SecondsOf(LoadOurs, APath, 1, oursOk);
    const double theirsFirst = SecondsOf(LoadAssimp, APath, 1, theirsOk);
    const auto batch = [](double first) { return std::clamp(int(0.02 / std::max(first, 1e-6)), 1, 200); };
    const int oursBatch = batch(oursFirst), theirsBatch = batch(theirsFirst);
    std::vector<double> ours, theirs;
    for (int round = 0; round < ARounds; ++round) {
        if (oursOk) ours.push_back(SecondsOf(LoadOurs, APath, oursBatch, oursOk));
        if (theirsOk) theirs.push_back(SecondsOf(LoadAssimp, APath, theirsBatch, theirsOk));
    }
    if (oursOk) r.Ours = bench_support::Median(ours);
    if (theirsOk) r.Theirs = bench_support::Median(theirs);
    return r;
}

// One load in a fresh process of this program, whose peak RunChild takes as that process's own
// (the peak that wait4 reports would include the heap this process kept from the loads before).
bench_support::ChildRun PeakOf(const char* ASide, const fs::path& APath)
{
    setenv("SHAPELOOM_PEER_CHILD", (std::string(ASide) + ":" + APath.string()).c_str(), 1);
    bench_support::ChildRun run =
        bench_support::RunChild([] {}, {"/proc/self/exe", "--benchmark_filter=^BM_PeerChild"});
    unsetenv("SHAPELOOM_PEER_CHILD");
    if (run.Seconds <= 0) run.PeakMB = -1;
    return run;
}

// The child's side of PeakOf; does nothing in a run of its own.
void BM_PeerChild(benchmark::State& AState)
{
    const char* job = std::getenv("SHAPELOOM_PEER_CHILD");
    for (auto _ : AState)
        if (job && std::strlen(job) > 2) {
            const std::string side(job, 1);
            const fs::path path(job + 2);
            const bool ok = side == "o" ? LoadOurs(path) : LoadAssimp(path);
            _exit(ok ? 0 : 1);
        }
}
BENCHMARK(BM_PeerChild)->Iterations(1);

void PeerGrid(benchmark::State& AState, int AFormat)
{
    const TPeerFormat& format = Formats[AFormat];
    AState.SetLabel(std::string("grid") + format.Ext);
    std::string why;
    const fs::path path = GridIn(format, why);
    if (path.empty()) {
        AState.SkipWithError(why.c_str());
        return;
    }
    TPair pair;
    bench_support::ChildRun oursPeak, theirsPeak;
    for (auto _ : AState) {
        pair = Compare(path, 5);
        oursPeak = PeakOf("o", path);
        theirsPeak = PeakOf("a", path);
    }
    // A glTF document's buffer file is part of what is read.
    fs::path bin = path;
    bin.replace_extension(".bin");
    const bool separate = format.Ext == std::string(".gltf") && fs::exists(bin);
    AState.counters["MB"] = double(fs::file_size(path) + (separate ? fs::file_size(bin) : 0)) / 1e6;
    AState.counters["ms"] = pair.Ours * 1000;
    AState.counters["assimp_ms"] = pair.Theirs * 1000;
    AState.counters["peak_MB"] = oursPeak.PeakMB;
    AState.counters["assimp_peak_MB"] = theirsPeak.PeakMB;
    if (pair.Ours > 0 && pair.Theirs > 0) AState.counters["speedup"] = pair.Theirs / pair.Ours;
    if (oursPeak.PeakMB > 0 && theirsPeak.PeakMB > 0)
        AState.counters["memory_ratio"] = oursPeak.PeakMB / theirsPeak.PeakMB;
    if (pair.Ours > 0) AState.counters["MB_per_s"] = AState.counters["MB"] / pair.Ours;
    if (pair.Ours < 0) std::fprintf(stderr, "grid%s: our reader failed\n", format.Ext);
    if (pair.Theirs < 0) std::fprintf(stderr, "grid%s: assimp failed to read it\n", format.Ext);
}

// A file that holds or names images (their decode is part of a load).
bool HasImages(const fs::path& APath)
{
    std::ifstream in(APath, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string ext = LowerExt(APath);
    if (ext == ".gltf" || ext == ".glb") return bytes.find("\"images\"") != std::string::npos;
    if (ext == ".fbx") return bytes.find("Video") != std::string::npos || bytes.find("Texture") != std::string::npos;
    return false;
}

struct TMean {
    double LogSum = 0;
    int Count = 0;
    void Add(double ARatio) { LogSum += std::log(ARatio), ++Count; }
    double Value() const { return Count ? std::exp(LogSum / Count) : -1; }
};

void PeerCorpus(benchmark::State& AState, int AFormat)
{
    const TPeerFormat& format = Formats[AFormat];
    AState.SetLabel(std::string("corpus") + format.Ext);
    if (!fs::is_directory(CorpusDir)) {
        AState.SkipWithError("assimp-testmodels not installed (/usr/share/assimp/models)");
        return;
    }
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(CorpusDir))
        if (e.is_regular_file() && LowerExt(e.path()) == format.Ext) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    TMean all, withImages, withoutImages;
    int refusedOurs = 0, refusedTheirs = 0;
    double oursTotal = 0, theirsTotal = 0;
    for (auto _ : AState)
        for (const fs::path& f : files) {
            const TPair pair = Compare(f, 5);
            if (Verbose())
                std::fprintf(stderr, "%-90s ours %9.3f ms  assimp %9.3f ms  ratio %6.2f\n", f.string().c_str(),
                    pair.Ours * 1e3, pair.Theirs * 1e3,
                    pair.Ours > 0 && pair.Theirs > 0 ? pair.Theirs / pair.Ours : 0.0);
            refusedOurs += pair.Ours < 0;
            refusedTheirs += pair.Theirs < 0;
            if (pair.Ours < 0 || pair.Theirs < 0) continue;
            const double ratio = pair.Theirs / pair.Ours;
            all.Add(ratio);
            (HasImages(f) ? withImages : withoutImages).Add(ratio);
            oursTotal += pair.Ours;
            theirsTotal += pair.Theirs;
        }
    AState.counters["files"] = double(files.size());
    AState.counters["compared"] = all.Count;
    AState.counters["refused_ours"] = refusedOurs;
    AState.counters["refused_assimp"] = refusedTheirs;
    AState.counters["geomean_speedup"] = all.Value();
    AState.counters["total_ms"] = oursTotal * 1e3;
    AState.counters["assimp_total_ms"] = theirsTotal * 1e3;
    const std::string ext = format.Ext;
    if (ext == ".gltf" || ext == ".glb" || ext == ".fbx") {
        AState.counters["images_files"] = withImages.Count;
        AState.counters["images_speedup"] = withImages.Value();
        AState.counters["plain_speedup"] = withoutImages.Value();
    }
}

const bool Registered = [] {
    for (const char* kind : {"BM_PeerGrid/", "BM_PeerCorpus/"})
        for (int i = 0; i < FormatCount; ++i) {
            const bool grid = kind[7] == 'G';
            benchmark::RegisterBenchmark((kind + std::string(Formats[i].Ext + 1)).c_str(),
                [grid, i](benchmark::State& s) { grid ? PeerGrid(s, i) : PeerCorpus(s, i); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
    return true;
}();

} // namespace
