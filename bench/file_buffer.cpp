// How a big model file gets into memory before a reader parses it where it lies, in interleaved
// rounds: mapped private and writable (in the layout the readers' guarded mapping used, zeros
// reserved and the file laid over them, and plainly), or read into fresh memory (new[], or a
// block on huge pages as the readers now do); each followed by one pass over every byte as a
// parse makes it. The file is a COLLADA grid of 1,002,528 triangles (about 34 MB), in the page
// cache after its first round. BM_GridLoad is the whole COLLADA load of the same file, for scale.
// The cost of fresh memory depends on how much the machine has free: run it on a quiet one.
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
#include <vector>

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

// One way of getting the file's n bytes into memory, with the pass over them.
uint64_t Mapped(int fd, size_t n, bool AReserveFirst)
{
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const size_t total = ((n + page - 1) & ~(page - 1)) + page;
    void* m;
    if (AReserveFirst) {
        // The layout the guarded mapping used: zeros reserved, the file laid over their start.
        m = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (m != MAP_FAILED) ::mmap(m, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd, 0);
    } else {
        m = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    }
    if (m == MAP_FAILED) return 0;
    const uint64_t sum = Pass(static_cast<const char*>(m), n);
    ::munmap(m, AReserveFirst ? total : n);
    return sum;
}

uint64_t ReadInto(int fd, size_t n, bool AHuge)
{
    char* p = AHuge ? static_cast<char*>(fmx::AllocateLargeBlock(n + 1, 0)) : new char[n + 1];
    for (size_t done = 0; done < n;) {
        const ssize_t got = ::read(fd, p + done, n - done);
        if (got <= 0) break;
        done += size_t(got);
    }
    p[n] = 0;
    const uint64_t sum = Pass(p, n);
    if (AHuge)
        fmx::FreeLargeBlock(p);
    else
        delete[] p;
    return sum;
}

// The four ways in interleaved rounds (the machine is shared): the median CPU time of each, in
// milliseconds, and the ratio of the guarded mapping's layout to the read on huge pages.
void BM_FileBuffer(benchmark::State& state)
{
    const std::string path = File().string();
    const size_t n = size_t(fs::file_size(path));
    std::vector<double> times[4];
    for (auto _ : state) {
        for (int way = 0; way < 4; ++way) {
            const int fd = ::open(path.c_str(), O_RDONLY);
            times[way].push_back(bench_support::CpuSecondsOf(
                [&] { benchmark::DoNotOptimize(way < 2 ? Mapped(fd, n, way == 0) : ReadInto(fd, n, way == 3)); }));
            ::close(fd);
        }
    }
    const char* names[4] = {"mapped_guard_layout_ms", "mapped_plain_ms", "read_new_ms", "read_huge_pages_ms"};
    for (int way = 0; way < 4; ++way) state.counters[names[way]] = 1e3 * bench_support::Quantile(times[way], 0.5);
    state.counters["guard_layout_over_huge_read"] =
        bench_support::Quantile(times[0], 0.5) / bench_support::Quantile(times[3], 0.5);
}
BENCHMARK(BM_FileBuffer)->Iterations(15)->Unit(benchmark::kMillisecond);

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
