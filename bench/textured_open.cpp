// Opening textured models as the viewer does: from the load into the viewer's package to the
// first frame drawn (Mesa's software rasteriser, headless, 1280x720, legacy renderer), beside
// the reader alone (the definition read without a package: textures named, not decoded).
// Files: a skinned glTF with three 2048x2048 PNG textures and an X3D scene with two such
// textures (both written by this program), and the public spider.fbx of assimp-testmodels
// (its JPEG textures copied beside it). A further case opens a model of 200
// meshes sharing 4 materials, where program compiling dominates.
//
// Each load goes into a fresh manager and package, as a viewer opening its first file does.
// Counters, medians of this thread's CPU time (the machine is shared; the rasteriser is held to
// this thread): load_ms (LoadNewModelFromFile), frame_ms (the first paint, with its texture
// uploads and program builds), to_frame_ms (both), package_kb (the package's archive and its
// assets' own sizes). The reader alone: the CPU column of BM_ReaderAlone.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/cpu_time.h"
#include "bench/textured_open.h"
#include "framework/gl/native_context.h"
#include "framework/graphics/bitmap.h"
#include "framework/ui/forms.h"
#include "lib/assets/archive_reference.h"
#include "lib/assets/assets_manager.h"
#include "lib/assets/loader.h"
#include "lib/assets/model_component.h"
#include "lib/defs/model_def.h"
#include "lib/scene/scene_classes.h"
#include "lib/viewport/engine_startup.h"
#include "lib/viewport/viewport.h"

namespace {

using namespace vantrel;
using namespace textured_open;
namespace fs = std::filesystem;

int64_t PackageBytes(TVantrelAssetsPackage* APackage)
{
    int64_t bytes = 0;
    if (APackage->HasArchive())
        if (fmx::TStream* s = APackage->GetArchive()->GetStream()) bytes += s->Size();
    for (int g = 0; g < APackage->Groups()->Count(); ++g) bytes += APackage->Groups()->Items(g)->GetSize();
    return bytes;
}

void OpenToFirstFrame(benchmark::State& state, const fs::path& AFile)
{
    if (AFile.empty()) {
        state.SkipWithError("assimp-testmodels not installed");
        return;
    }
    TViewer& viewer = Viewer();
    std::vector<double> load, frame;
    int64_t drawn = 0, kept = 0;
    for (auto _ : state) {
        auto manager = std::make_unique<TVantrelAssetsManager>(nullptr);
        TVantrelAssetsPackage* package = manager->AddEmptyPackage("TestPackage");
        const double t0 = bench_support::CpuSeconds();
        TVantrelModel* model = TVantrelModel::LoadNewModelFromFile(viewer.Viewport, package, AFile.string(), {});
        model->SetParent(viewer.Viewport);
        model->SetWrapMode(TMeshWrapMode::Fit);
        const double t1 = bench_support::CpuSeconds();
        viewer.Form->Invalidate();
        viewer.Form->PaintRects();
        const double t2 = bench_support::CpuSeconds();
        load.push_back((t1 - t0) * 1000);
        frame.push_back((t2 - t1) * 1000);
        state.PauseTiming();
        drawn = viewer.DrawnPixels();
        kept = PackageBytes(package);
        delete model;
        manager.reset();
        state.ResumeTiming();
    }
    // Sampled pixels (every fourth row and column) that are not the clear colour: 0 shows a
    // model that loaded but was not seen.
    state.counters["drawn_pixels"] = double(drawn);
    state.counters["load_ms"] = bench_support::Median(load);
    state.counters["frame_ms"] = bench_support::Median(frame);
    state.counters["to_frame_ms"] = bench_support::Median(load) + bench_support::Median(frame);
    state.counters["package_kb"] = double(kept) / 1024.0;
}

void ReaderAlone(benchmark::State& state, const fs::path& AFile)
{
    if (AFile.empty()) {
        state.SkipWithError("assimp-testmodels not installed");
        return;
    }
    Viewer();
    for (auto _ : state) {
        TVantrelLoadedModelDef def = TVantrelLoader::LoadUndefinedModelDefFromFile(nullptr, AFile.string());
        benchmark::DoNotOptimize(def.Def);
    }
}

int64_t ResidentBytes()
{
    ::malloc_trim(0);
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return int64_t(resident) * int64_t(::sysconf(_SC_PAGESIZE));
}

// What the package keeps per model over a session: copies of the skinned glTF in folders of
// their own, opened one after the other into one package as the viewer does (each model
// replaces the previous one; the package keeps every definition and texture). The figure is
// the resident memory each further model adds, measured with one model shown.
void BM_PackageMemoryPerModel(benchmark::State& state)
{
    const fs::path original = SkinnedGltf();
    const int copies = 4;
    std::vector<fs::path> files;
    for (int i = 0; i < copies; ++i) {
        const fs::path folder = FixtureFolder() / ("session" + std::to_string(i));
        fs::create_directories(folder);
        for (const auto& entry : fs::directory_iterator(original.parent_path()))
            if (!fs::exists(folder / entry.path().filename()))
                fs::copy_file(entry.path(), folder / entry.path().filename());
        files.push_back(folder / original.filename());
    }
    TViewer& viewer = Viewer();
    double perModel = 0, archive = 0, decoded = 0;
    for (auto _ : state) {
        auto manager = std::make_unique<TVantrelAssetsManager>(nullptr);
        TVantrelAssetsPackage* package = manager->AddEmptyPackage("TestPackage");
        TVantrelModel* model = nullptr;
        int64_t first = 0;
        for (int i = 0; i < copies; ++i) {
            delete model;
            model = TVantrelModel::LoadNewModelFromFile(viewer.Viewport, package, files[size_t(i)].string(), {});
            model->SetParent(viewer.Viewport);
            model->SetWrapMode(TMeshWrapMode::Fit);
            viewer.Form->Invalidate();
            viewer.Form->PaintRects();
            if (i == 1) first = ResidentBytes();
        }
        // From the second model on, each step adds one kept model beside one shown one.
        perModel = double(ResidentBytes() - first) / double(copies - 2);
        delete model;
        model = nullptr;
        archive = double(package->GetArchive()->GetStream()->Size()) / copies;
        decoded = 0;
        TVantrelAssetsGroup* models = package->GetGroup(0);
        for (const auto& pair : *models->Assets())
            if (TVantrelAssetsGroup* textures = pair.Value->GetSubGroup(1))
                for (const auto& t : *textures->Assets())
                    if (auto* texture = dynamic_cast<TVantrelTextureAsset*>(t.Value.get());
                        texture && texture->Cached())
                        if (fmx::TBitmap* b = texture->Bitmap()) decoded += double(b->Width()) * b->Height() * 4;
        decoded /= copies;
        if (package->GetGroup(0)->Assets()->Count() != copies) state.SkipWithError("a copy was not read as a model");
        manager.reset();
    }
    state.counters["kept_mb_per_model"] = perModel / (1024.0 * 1024.0);
    state.counters["archive_mb_per_model"] = archive / (1024.0 * 1024.0);
    state.counters["decoded_mb_per_model"] = decoded / (1024.0 * 1024.0);
}
BENCHMARK(BM_PackageMemoryPerModel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

struct TCase {
    const char* Name;
    fs::path (*File)();
};
const TCase Cases[] = {
    {"skinned_gltf_3x2k_png", &SkinnedGltf},
    {"x3d_2x2k_png", &TexturedX3d},
    {"spider_fbx_jpg", &SpiderFbx},
    {"obj_200_meshes_4_materials", &ManyMeshesObj},
};

const bool Registered = [] {
    for (const TCase& c : Cases) {
        benchmark::RegisterBenchmark((std::string("BM_OpenToFirstFrame/") + c.Name).c_str(),
            [&c](benchmark::State& s) { OpenToFirstFrame(s, c.File()); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
        benchmark::RegisterBenchmark(
            (std::string("BM_ReaderAlone/") + c.Name).c_str(), [&c](benchmark::State& s) { ReaderAlone(s, c.File()); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.2);
    }
    return true;
}();

} // namespace
