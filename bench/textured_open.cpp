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
namespace fs = std::filesystem;

constexpr int Width = 1280, Height = 720;
const fs::path Models = "/usr/share/assimp/models";

fs::path FixtureFolder()
{
    static const fs::path folder = [] {
        fs::path p = fs::temp_directory_path() / "shapeloom_textured_open";
        fs::create_directories(p);
        return p;
    }();
    return folder;
}

// A 2048x2048 image of some detail (it compresses about as a photograph's PNG does not, but
// is no flat colour either).
void WriteTexture(const fs::path& APath, uint32_t ASeed)
{
    if (fs::exists(APath)) return;
    const int n = 2048;
    fmx::TBitmap bmp(n, n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            uint32_t h = uint32_t(x / 4) * 73856093u ^ uint32_t(y / 4) * 19349663u ^ ASeed;
            h ^= h >> 13;
            const uint32_t r = uint32_t(x * 255 / n), g = uint32_t(y * 255 / n), b = (h & 0x3F) + ((x ^ y) & 0x7F);
            bmp.SetPixel(x, y, 0xFF000000u | (r << 16) | (g << 8) | (b & 0xFF));
        }
    bmp.SaveToFile(APath.string());
}

template <class T> void Append(std::string& ABin, const T& AValue)
{
    ABin.append(reinterpret_cast<const char*>(&AValue), sizeof(T));
}

// A 128x128 grid (32,258 triangles) skinned to two joints, with colour, normal and
// metal-roughness maps.
fs::path SkinnedGltf()
{
    const fs::path folder = FixtureFolder() / "skinned";
    const fs::path file = folder / "scene.gltf";
    if (fs::exists(file)) return file;
    fs::create_directories(folder);
    WriteTexture(folder / "base.png", 1);
    WriteTexture(folder / "normal.png", 2);
    WriteTexture(folder / "mr.png", 3);
    const int n = 128;
    std::string pos, nor, uv, joints, weights, idx, ibm;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const float fx = float(x) / (n - 1), fy = float(y) / (n - 1);
            for (float v : {fx * 2 - 1, fy * 2, 0.0f}) Append(pos, v);
            for (float v : {0.0f, 0.0f, 1.0f}) Append(nor, v);
            for (float v : {fx, 1 - fy}) Append(uv, v);
            for (uint16_t j : {uint16_t(0), uint16_t(1), uint16_t(0), uint16_t(0)}) Append(joints, j);
            for (float w : {1 - fy, fy, 0.0f, 0.0f}) Append(weights, w);
        }
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x) {
            const uint32_t a = uint32_t(y * n + x), b = a + 1, c = a + uint32_t(n), d = c + 1;
            for (uint32_t i : {a, b, d, a, d, c}) Append(idx, i);
        }
    for (float t : {0.0f, -1.0f})
        for (int i = 0; i < 16; ++i) Append(ibm, (i % 5 == 0) ? 1.0f : (i == 13 ? t : 0.0f));
    const std::string parts[] = {pos, nor, uv, joints, weights, idx, ibm};
    std::string bin, views;
    for (const std::string& p : parts) {
        if (!views.empty()) views += ",";
        views += "{\"buffer\":0,\"byteOffset\":" + std::to_string(bin.size()) +
            ",\"byteLength\":" + std::to_string(p.size()) + "}";
        bin += p;
    }
    std::ofstream(folder / "scene.bin", std::ios::binary) << bin;
    const std::string count = std::to_string(n * n), icount = std::to_string((n - 1) * (n - 1) * 6);
    std::ofstream(file) << R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0,1]}],
"nodes":[{"mesh":0,"skin":0},{"children":[2]},{"translation":[0,1,0]}],
"skins":[{"joints":[1,2],"inverseBindMatrices":6}],
"meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1,"TEXCOORD_0":2,"JOINTS_0":3,"WEIGHTS_0":4},
"indices":5,"material":0}]}],
"materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0},"metallicRoughnessTexture":{"index":2}},
"normalTexture":{"index":1}}],
"textures":[{"source":0,"sampler":0},{"source":1,"sampler":0},{"source":2,"sampler":0}],
"samplers":[{}],
"images":[{"uri":"base.png"},{"uri":"normal.png"},{"uri":"mr.png"}],
"buffers":[{"uri":"scene.bin","byteLength":)" +
            std::to_string(bin.size()) + R"(}],
"bufferViews":[)" +
            views + R"(],
"accessors":[{"bufferView":0,"componentType":5126,"count":)" +
            count + R"(,"type":"VEC3","min":[-1,0,0],"max":[1,2,0]},
{"bufferView":1,"componentType":5126,"count":)" +
            count + R"(,"type":"VEC3"},
{"bufferView":2,"componentType":5126,"count":)" +
            count + R"(,"type":"VEC2"},
{"bufferView":3,"componentType":5123,"count":)" +
            count + R"(,"type":"VEC4"},
{"bufferView":4,"componentType":5126,"count":)" +
            count + R"(,"type":"VEC4"},
{"bufferView":5,"componentType":5125,"count":)" +
            icount + R"(,"type":"SCALAR"},
{"bufferView":6,"componentType":5126,"count":2,"type":"MAT4"}]})";
    return file;
}

// Two textured quads of 64x64 cells each.
fs::path TexturedX3d()
{
    const fs::path folder = FixtureFolder() / "x3d";
    const fs::path file = folder / "scene.x3d";
    if (fs::exists(file)) return file;
    fs::create_directories(folder);
    WriteTexture(folder / "colour.png", 4);
    WriteTexture(folder / "detail.png", 5);
    std::string shapes;
    const int n = 65;
    for (int s = 0; s < 2; ++s) {
        std::string points, uvs, index;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                points += std::to_string(float(x) / (n - 1) + float(s) * 1.1f - 1.1f) + " " +
                    std::to_string(float(y) / (n - 1) - 0.5f) + " 0 ";
                uvs += std::to_string(float(x) / (n - 1)) + " " + std::to_string(float(y) / (n - 1)) + " ";
            }
        for (int y = 0; y + 1 < n; ++y)
            for (int x = 0; x + 1 < n; ++x) {
                const int a = y * n + x;
                index += std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + n + 1) + " " +
                    std::to_string(a + n) + " -1 ";
            }
        shapes += std::string("<Shape><Appearance><Material diffuseColor='1 1 1'/><ImageTexture url='\"") +
            (s == 0 ? "colour.png" : "detail.png") + "\"'/></Appearance><IndexedFaceSet coordIndex='" + index +
            "'><Coordinate point='" + points + "'/><TextureCoordinate point='" + uvs + "'/></IndexedFaceSet></Shape>\n";
    }
    std::ofstream(file)
        << "<?xml version='1.0' encoding='UTF-8'?>\n<X3D profile='Interchange' version='3.3'><Scene>\n" + shapes +
            "</Scene></X3D>\n";
    return file;
}

// spider.fbx names its JPEG textures by bare name: they are copied beside it.
fs::path SpiderFbx()
{
    const fs::path folder = FixtureFolder() / "spider";
    const fs::path file = folder / "spider.fbx";
    if (fs::exists(file)) return file;
    if (!fs::exists(Models / "FBX/spider.fbx")) return {};
    fs::create_directories(folder);
    fs::copy_file(Models / "FBX/spider.fbx", file);
    for (const char* t :
        {"SpiderTex.jpg", "drkwood2.jpg", "engineflare1.jpg", "wal67ar_small.jpg", "wal69ar_small.jpg"})
        if (fs::exists(Models / "OBJ" / t)) fs::copy_file(Models / "OBJ" / t, folder / t);
    return file;
}

// 200 grid meshes in one OBJ, four materials taking turns (no textures).
fs::path ManyMeshesObj()
{
    const fs::path folder = FixtureFolder() / "many";
    const fs::path file = folder / "many.obj";
    if (fs::exists(file)) return file;
    fs::create_directories(folder);
    std::ofstream mtl(folder / "many.mtl");
    const char* colours[] = {"1 0 0", "0 1 0", "0 0 1", "1 1 0"};
    for (int m = 0; m < 4; ++m) mtl << "newmtl m" << m << "\nKd " << colours[m] << "\n";
    std::ofstream obj(file);
    obj << "mtllib many.mtl\n";
    int base = 1;
    for (int i = 0; i < 200; ++i) {
        const float x = float(i % 20) * 0.1f - 1.0f, y = float(i / 20) * 0.1f - 0.5f;
        obj << "o part" << i << "\nusemtl m" << (i % 4) << "\n";
        obj << "v " << x << " " << y << " 0\nv " << x + 0.09f << " " << y << " 0\nv " << x + 0.09f << " " << y + 0.09f
            << " 0\nv " << x << " " << y + 0.09f << " 0\n";
        obj << "f " << base << " " << base + 1 << " " << base + 2 << " " << base + 3 << "\n";
        base += 4;
    }
    return file;
}

struct TViewer {
    TViewer()
    {
        setenv(fmx::gl::HeadlessEnvVar, "1", 1);
        // The rasteriser works on this thread, so that its share shows in this thread's CPU time.
        setenv("LP_NUM_THREADS", "0", 0);
        static const bool ready = [] {
            InitializeEngine();
            return true;
        }();
        (void)ready;
        Form = std::make_unique<fmx::TForm>(nullptr);
        Form->SetClientSize(Width, Height);
        Form->Show();
        Viewport = new TVantrelViewport(Form.get());
        Viewport->SetUseFixedFrameRate(false);
        Viewport->SetRendererType(TRendererType::LegacyRenderer);
        auto* target = new fmx::TDummy(Viewport);
        target->SetParent(Viewport);
        auto* camera = new fmx::TCamera(Viewport);
        camera->SetParent(Viewport);
        camera->Position().SetPoint(fmx::TPoint3D(0, 0, 5));
        camera->SetTarget(target);
        Viewport->SetCamera(camera);
        Viewport->SetUsingDesignCamera(false);
        auto* light = new fmx::TLight(Viewport);
        light->LightType = fmx::TLightType::Point;
        light->Position().SetPoint(fmx::TPoint3D(0, 0, 5));
        light->SetParent(Viewport);
        Form->PaintRects(); // the context and the empty scene's programs exist before any load
    }
    int64_t DrawnPixels() const
    {
        const TVantrelTextureBitmap* b = Viewport->Bitmap();
        if (!b) return 0;
        const fmx::TAlphaColor clear = b->GetPixel(0, 0);
        int64_t drawn = 0;
        for (int y = 0; y < b->Height(); y += 4)
            for (int x = 0; x < b->Width(); x += 4) drawn += b->GetPixel(x, y) != clear;
        return drawn;
    }
    std::unique_ptr<fmx::TForm> Form;
    TVantrelViewport* Viewport = nullptr; // owned by the form
};

TViewer& Viewer()
{
    static TViewer viewer;
    return viewer;
}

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
