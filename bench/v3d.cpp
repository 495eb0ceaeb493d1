// V3D write and read of a 1M-triangle model in each body form: throughput of the file bytes
// and the peak resident memory above the state before the run.
#include "lib/defs/model_def.h"
#include "lib/formats/v3d/v3d_exporter.h"
#include "lib/formats/v3d/v3d_loader.h"

#include "framework/core/streams.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

using namespace vantrel;

namespace {

// A grid of 708 x 708 quads: 1,002,528 triangles over 503,780 vertices.
const TModelDef& BigModel()
{
    // Built on the first call and kept until the process ends, so the runs share one model and
    // none of them times its construction.
    static const std::unique_ptr<TModelDef> model = [] {
        constexpr uint32_t side = 709;
        auto m = std::make_unique<TModelDef>(nullptr, nullptr);
        m->SetId("grid");
        auto mesh = std::make_unique<TMeshDef>(m.get());
        mesh->SetId("surface");
        std::vector<TVertexData> vertices(size_t(side) * side);
        for (uint32_t y = 0; y < side; ++y)
            for (uint32_t x = 0; x < side; ++x) {
                TVertexData& v = vertices[size_t(y) * side + x];
                // The small ripple in Z keeps the positions from lying in one plane: x = 1, y = 2
                // gives 13 % 11 = 2, a height of 0.002.
                v.Position = {float(x) * 0.01f, float(y) * 0.01f, float((x * 7 + y * 3) % 11) * 0.001f};
                v.Normal = {0, 0, 1};
                v.TexCoords = {{float(x) / side, float(y) / side}};
            }
        std::vector<TTriangleIndex> triangles;
        triangles.reserve(size_t(side - 1) * (side - 1) * 2);
        for (uint32_t y = 0; y + 1 < side; ++y)
            for (uint32_t x = 0; x + 1 < side; ++x) {
                // Vertices lie row by row, so adding side moves up one row: x = 0, y = 1 gives a =
                // 709, b = 710, c = 1418, d = 1419. Both triangles share the diagonal a-d.
                const uint32_t a = y * side + x, b = a + 1, c = a + side, d = c + 1;
                triangles.push_back({a, b, d});
                triangles.push_back({a, d, c});
            }
        mesh->AddVertices(vertices, 0, int64_t(vertices.size()));
        mesh->AddIndices(std::span<const TTriangleIndex>(triangles), 0, int64_t(triangles.size()), 0);
        m->AddChild(std::move(mesh));
        return m;
    }();
    return *model;
}

// Returns the number after AKey, which must include the colon; stoll skips the padding before it
// and stops at the unit. A key that is not found gives 0.
int64_t ReadStatusKb(const char* AKey)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(AKey, 0) == 0) return std::stoll(line.substr(std::string(AKey).size()));
    return 0;
}

// Resets the peak to the current resident size (Linux: "5" to clear_refs).
int64_t ResetPeak()
{
    // The temporary stream closes at the end of this statement, so the reset reaches the kernel
    // before the resident size is read.
    std::ofstream("/proc/self/clear_refs") << "5";
    return ReadStatusKb("VmRSS:");
}

struct Form {
    TVantrelV3DFormat Format;
    TVantrelV3DOptions Options;
};

// The order of the cases must match FormNames, since both are indexed by the benchmark argument; 4
// falls to the default.
Form FormOf(int64_t AIndex)
{
    using O = TVantrelV3DOption;
    switch (AIndex) {
    case 0: return {TVantrelV3DFormat::JSONFormat, {}};
    case 1: return {TVantrelV3DFormat::JSONFormat, {O::Beautified}};
    case 2: return {TVantrelV3DFormat::JSONFormat, {O::Zipped}};
    case 3: return {TVantrelV3DFormat::BSONFormat, {}};
    default: return {TVantrelV3DFormat::BSONFormat, {O::Zipped}};
    }
}

const char* const FormNames[] = {"json", "json_beautified", "json_zipped", "bson", "bson_zipped"};

void BM_V3DWrite(benchmark::State& state)
{
    const TModelDef& model = BigModel();
    const Form form = FormOf(state.range(0));
    // Taken after BigModel() has returned, so the model counts in the base and peak_MB shows only
    // what writing adds.
    const int64_t base = ResetPeak();
    int64_t bytes = 0;
    for (auto _ : state) {
        fmx::TMemoryStream out;
        TVantrelV3DExporter::SaveModelDefToStream(&model, out, form.Format, form.Options);
        bytes = out.Size();
        benchmark::DoNotOptimize(out.Memory());
    }
    state.SetLabel(FormNames[state.range(0)]);
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["file_MB"] = double(bytes) / 1e6;
    // The kernel's kB are 1024 bytes, so this counts units of 1,048,576 bytes, while file_MB
    // counts 1,000,000.
    state.counters["peak_MB"] = double(ReadStatusKb("VmHWM:") - base) / 1024.0;
}

void BM_V3DRead(benchmark::State& state)
{
    const Form form = FormOf(state.range(0));
    fmx::TMemoryStream file;
    TVantrelV3DExporter::SaveModelDefToStream(&BigModel(), file, form.Format, form.Options);
    // The file is already in memory here, so the peak leaves out its bytes and the cost of writing
    // them.
    const int64_t base = ResetPeak();
    TVantrelLoaderV3D loader;
    for (auto _ : state) {
        // All iterations read the same stream, so each must rewind it first.
        file.SetPosition(0);
        TModelDefPtr def =
            loader.LoadModelDefFromStream(&file, TVantrelLoadOptions::Create("grid.v3d", nullptr, nullptr));
        benchmark::DoNotOptimize(def.get());
    }
    state.SetLabel(FormNames[state.range(0)]);
    state.SetBytesProcessed(state.iterations() * file.Size());
    state.counters["file_MB"] = double(file.Size()) / 1e6;
    state.counters["peak_MB"] = double(ReadStatusKb("VmHWM:") - base) / 1024.0;
}

} // namespace

// Arguments 0 to 4 cover each case of FormOf; a new form needs a wider range here and below.
BENCHMARK(BM_V3DWrite)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_V3DRead)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(2);
