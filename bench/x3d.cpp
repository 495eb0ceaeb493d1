// The X3D reader on a generated grid: one face set of N x N quads with texture coordinates,
// parsed and converted into a mesh.

#include "framework/core/streams.h"
#include "lib/defs/load_options.h"
#include "lib/defs/model_def.h"
#include "lib/formats/x3d/x3d_loader.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string Grid(int n)
{
    std::string points, tex, index;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) {
            points += std::to_string(x) + " " + std::to_string(y) + " 0, ";
            tex += std::to_string(double(x) / n) + " " + std::to_string(double(y) / n) + ", ";
        }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int a = y * (n + 1) + x;
            index += std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + n + 2) + " " +
                std::to_string(a + n + 1) + " -1 ";
        }
    return "<X3D><Scene><Transform scale='2 2 2'><Shape DEF='grid'><Appearance><Material/></Appearance>"
           "<IndexedFaceSet coordIndex='" +
        index + "' texCoordIndex='" + index + "'><Coordinate point='" + points + "'/><TextureCoordinate point='" + tex +
        "'/></IndexedFaceSet></Shape></Transform></Scene></X3D>";
}

// Loads ADocument once per iteration, as a file named AName.
void LoadEachIteration(benchmark::State& state, const std::string& ADocument, const char* AName)
{
    vantrel::TVantrelLoaderX3D loader;
    for (auto _ : state) {
        fmx::TStringStream stream(ADocument);
        auto model =
            loader.LoadModelDefFromStream(&stream, vantrel::TVantrelLoadOptions::Create(AName, nullptr, nullptr));
        benchmark::DoNotOptimize(model.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ADocument.size()));
}

void BM_X3DGrid(benchmark::State& state)
{
    const std::string text = Grid(int(state.range(0)));
    LoadEachIteration(state, text, "grid.x3d");
}

} // namespace

BENCHMARK(BM_X3DGrid)->Arg(32)->Arg(256)->Unit(benchmark::kMillisecond);

namespace {

// A scene whose description runs to 300 KB of entities, as a value and as element text: the
// decoding must stay one pass over it (arg 0: "&amp;" throughout, arg 1: stray "&" without ";").
void BM_X3DEntities(benchmark::State& state)
{
    const char* piece = state.range(0) == 0 ? "&amp;" : "& ";
    std::string text;
    while (text.size() < 300000) text += piece;
    const std::string file = "<X3D><head><meta name='description' content='" + text + "'/></head><Scene><WorldInfo>" +
        text + "</WorldInfo><Shape><Box/></Shape></Scene></X3D>";
    LoadEachIteration(state, file, "text.x3d");
}

} // namespace

BENCHMARK(BM_X3DEntities)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
