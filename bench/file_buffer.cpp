// How a big model file gets into memory before a reader parses it where it lies: mapped
// (private, writable, as the readers once did behind a bus-error handler), or read into fresh
// memory (plain new[], or a block on huge pages as the readers now do), each followed by one
// pass over every byte as a parse makes it. The file is a COLLADA grid of
// 1,002,528 triangles (about 40 MB), in the page cache after its first round. BM_GridLoad is the
// whole COLLADA load of the same file, for scale.
#include "bench/cpu_time.h"
#include "framework/core/large_block.h"
#include "framework/core/streams.h"
#include "lib/defs/model_def.h"
#include "lib/formats/dae/dae_loader.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

constexpr int GridN = 708; // 708 x 708 quads: 1,002,528 triangles

fs::path File()
{
    const fs::path p = fs::temp_directory_path() / "shapeloom_bench_file_buffer" / "grid.dae";
    if (fs::exists(p)) return p;
    fs::create_directories(p.parent_path());
    const int side = GridN + 1;
    std::string s = R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<library_geometries><geometry id="Grid-mesh" name="Grid"><mesh>
<source id="pos"><float_array id="pos-a" count=")" +
        std::to_string(3 * side * side) + "\">";
    char b[96];
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            s.append(b,
                size_t(std::snprintf(b, sizeof b, "%.6g %.6g %.6g ", double(x) / GridN, double(y) / GridN,
                    0.05 * ((x * 7 + y * 13) % 17) / 17.0)));
    s += R"(</float_array><technique_common><accessor source="#pos-a" count=")" + std::to_string(side * side) +
        R"(" stride="3"><param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
<vertices id="verts"><input semantic="POSITION" source="#pos"/></vertices>
<triangles count=")" +
        std::to_string(2 * GridN * GridN) + R"("><input semantic="VERTEX" source="#verts" offset="0"/><p>)";
    for (int y = 0; y < GridN; ++y)
        for (int x = 0; x < GridN; ++x) {
            const int a = y * side + x;
            for (int v : {a, a + 1, a + side + 1, a, a + side + 1, a + side}) {
                s += std::to_string(v);
                s += ' ';
            }
        }
    s += R"(</p></triangles></mesh></geometry></library_geometries>
<library_visual_scenes><visual_scene id="Scene"><node id="Grid"><instance_geometry url="#Grid-mesh"/></node>
</visual_scene></library_visual_scenes><scene><instance_visual_scene url="#Scene"/></scene></COLLADA>
)";
    std::ofstream(p, std::ios::binary) << s;
    return p;
}

// One pass over every byte, as a parse makes it.
// Optimised whatever the benchmark code is built with: the pass stands for the parse.
__attribute__((optimize("O2"))) uint64_t Pass(const char* p, size_t n)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += uint8_t(p[i]);
    return sum;
}

enum TWay { Map, Read, ReadHuge };

void BM_FileBuffer(benchmark::State& state)
{
    const TWay way = TWay(state.range(0));
    const std::string path = File().string();
    const size_t n = size_t(fs::file_size(path));
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (way == Map) {
            void* m = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
            if (m == MAP_FAILED) {
                state.SkipWithError("mmap failed");
                break;
            }
            benchmark::DoNotOptimize(Pass(static_cast<const char*>(m), n));
            ::munmap(m, n);
        } else {
            char* p = way == ReadHuge ? static_cast<char*>(fmx::AllocateLargeBlock(n + 1, 0)) : new char[n + 1];
            for (size_t done = 0; done < n;) {
                const ssize_t got = ::read(fd, p + done, n - done);
                if (got <= 0) break;
                done += size_t(got);
            }
            p[n] = 0;
            benchmark::DoNotOptimize(Pass(p, n));
            if (way == ReadHuge)
                fmx::FreeLargeBlock(p);
            else
                delete[] p;
        }
        ::close(fd);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
    state.SetLabel(way == Map ? "mapped" : way == Read ? "read, new[]" : "read, huge pages");
}
BENCHMARK(BM_FileBuffer)->Arg(Map)->Arg(Read)->Arg(ReadHuge)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_GridLoad(benchmark::State& state)
{
    const std::string path = File().string();
    for (auto _ : state) {
        fmx::TFileStream stream(path, fmx::fmOpenRead | fmx::fmShareDenyNone);
        TVantrelLoaderDAE loader;
        TModelDefPtr model =
            loader.LoadModelDefFromStream(&stream, TVantrelLoadOptions::Create(path, nullptr, nullptr));
        benchmark::DoNotOptimize(model.get());
    }
}
BENCHMARK(BM_GridLoad)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(3);

} // namespace
