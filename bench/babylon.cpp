// Load time of the Babylon reader, whose whole file is JSON: a scene of 64 meshes of a
// 64 x 64 quad grid each (positions, normals, texture coordinates and indices as number
// arrays, 17 MB of text) that the benchmark writes itself. BM_LoadBabylon times the read
// (parse, tree, definitions); BM_ParseBabylon the JSON parse of the same text alone.
#include "framework/core/streams.h"
#include "framework/json/json.h"
#include "lib/formats/babylon/babylon_loader.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

constexpr int Meshes = 64;
// Counts quads per side, so a side has 65 corners and a mesh 65 x 65 = 4225 of them.
constexpr int GridN = 64;

std::string Generate()
{
    std::ostringstream s;
    s << "{\"cameras\":[],\"lights\":[],\"materials\":[],\"meshes\":[";
    for (int m = 0; m < Meshes; ++m) {
        s << (m ? "," : "") << "{\"id\":\"grid" << m << "\",\"name\":\"grid" << m << "\",\"position\":[" << m
          << ",0,0],\"positions\":[";
        const int corners = (GridN + 1) * (GridN + 1);
        for (int i = 0; i < corners; ++i) {
            const int x = i % (GridN + 1), y = i / (GridN + 1);
            // The height follows a fixed pattern of remainders from 0 to 16, so it stays below
            // 0.05 and each run writes the same text.
            s << (i ? "," : "") << float(x) / GridN << "," << float(y) / GridN << ","
              << 0.05f * float((x * 7 + y * 13) % 17) / 17.f;
        }
        s << "],\"normals\":[";
        for (int i = 0; i < corners; ++i) s << (i ? "," : "") << "0,0,1";
        s << "],\"uvs\":[";
        for (int i = 0; i < corners; ++i) {
            const int x = i % (GridN + 1), y = i / (GridN + 1);
            s << (i ? "," : "") << float(x) / GridN << "," << float(y) / GridN;
        }
        s << "],\"indices\":[";
        for (int y = 0; y < GridN; ++y)
            for (int x = 0; x < GridN; ++x) {
                // Corners are numbered row by row, 65 to a row. For x = 1, y = 0 this gives a = 1,
                // b = 2, c = 66 and d = 67, and the two triangles 1-2-67 and 1-67-66 share the
                // diagonal from a to d.
                const int a = y * (GridN + 1) + x, b = a + 1, c = a + GridN + 1, d = c + 1;
                // The comma is left out only before the very first quad, since JSON allows none at
                // the start of an array.
                s << (y || x ? "," : "") << a << "," << b << "," << d << "," << a << "," << d << "," << c;
            }
        s << "]}";
    }
    s << "]}";
    return s.str();
}

const fs::path& File()
{
    // A static local is initialised once, so both benchmarks use the same file and the text is
    // generated a single time per run.
    static const fs::path path = [] {
        fs::path p = fs::temp_directory_path() / "shapeloom_bench_grid.babylon";
        // The temporary stream is closed at the end of this statement, so the data is written out
        // before anyone gets the path.
        std::ofstream(p, std::ios::binary) << Generate();
        return p;
    }();
    return path;
}

void BM_LoadBabylon(benchmark::State& state)
{
    const fs::path path = File();
    for (auto _ : state) {
        // Opened inside the loop because loading consumes the stream; opening the file is thus
        // part of the measured time.
        fmx::TFileStream stream(path.string(), fmx::fmOpenRead | fmx::fmShareDenyNone);
        TVantrelLoaderBabylon loader;
        auto model =
            loader.LoadModelDefFromStream(&stream, TVantrelLoadOptions::Create(path.string(), nullptr, nullptr));
        benchmark::DoNotOptimize(model.get());
    }
    // Iterations times file size gives a rate in bytes per second that can be set beside that of
    // BM_ParseBabylon.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(path)));
}

void BM_ParseBabylon(benchmark::State& state)
{
    std::ifstream in(File(), std::ios::binary);
    // The text is read before the loop, so no file access enters the parse time.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto _ : state) {
        auto value = fmx::TJSONObject::ParseJSONValue(text);
        benchmark::DoNotOptimize(value.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

} // namespace

// A single pass over this much text is slow, so a minimum of 2 s gathers more iterations for a
// steadier mean.
BENCHMARK(BM_LoadBabylon)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParseBabylon)->Unit(benchmark::kMillisecond)->MinTime(2.0);
