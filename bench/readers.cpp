// Load time and peak memory of the OBJ, STL and PLY readers on 1M-triangle files that the
// benchmark writes itself (a grid of shared corners, as exporters write meshes), beside
// "assimp info -r" on the same files when assimp-utils is installed.
//
// BM_Load/* times the read in this process. BM_Peak/* loads once in a child process and reports
// its wall time and peak resident memory (and assimp's, with the ratios, when present).
#include "bench/child_run.h"
#include "framework/core/streams.h"
#include "lib/formats/obj/obj_loader.h"
#include "lib/formats/ply/ply_loader.h"
#include "lib/formats/stl/stl_loader.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

// Each benchmark turns its argument into a Format. File then writes that mesh to the temp folder
// if it is not there yet, and LoadOnce reads it back with the matching loader. All formats take
// their geometry from Corner and ForTriangles, so the readers get the same surface and differ only
// in encoding. File is called before any measuring, which keeps generation out of the results.
constexpr int GridN = 708; // 708 x 708 quads: 1,002,528 triangles

// The values index Names and are also the benchmark arguments, so the order here, in Names and in
// the DenseRange calls must agree.
enum Format { BinarySTL, AsciiSTL, OBJ, BinaryPLY };
const char* const Names[] = {"binary.stl", "ascii.stl", "grid.obj", "binary.ply"};

fs::path Folder() { return fs::temp_directory_path() / "shapeloom_bench_readers"; }

// Written to the binary files as 12 raw bytes, so it must stay three floats without padding.
struct P {
    float x, y, z;
};

// x and y run from 0 to 1. The height follows a repeating pattern: Corner(1, 1) gives 20 % 17 = 3,
// so z is 0.05 * 3 / 17, about 0.0088.
P Corner(int x, int y) { return {float(x) / GridN, float(y) / GridN, 0.05f * float((x * 7 + y * 13) % 17) / 17.f}; }

void Put(std::string& s, const void* p, size_t n) { s.append(static_cast<const char*>(p), n); }

std::string Number(float v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", double(v));
    return b;
}

template <class F> void ForTriangles(F f)
{
    for (int y = 0; y < GridN; ++y)
        for (int x = 0; x < GridN; ++x) {
            // A row holds GridN + 1 = 709 corners. The first quad has a = 0, b = 1, c = 710, d =
            // 709, giving (0, 1, 710) and (0, 710, 709), both counter-clockwise seen from +z.
            const int a = y * (GridN + 1) + x, b = a + 1, c = a + GridN + 2, d = a + GridN + 1;
            f(a, b, c);
            f(a, c, d);
        }
}

// Inverse of the row numbering in ForTriangles: 710 gives column 1, row 1.
P CornerOf(int i) { return Corner(i % (GridN + 1), i / (GridN + 1)); }

std::string Generate(Format f)
{
    std::string s;
    const int corners = (GridN + 1) * (GridN + 1);
    const int triangles = 2 * GridN * GridN;
    switch (f) {
    case BinarySTL: {
        // An 80-byte header and a 4-byte count precede 50 bytes per triangle: a normal, three
        // corners and two zero attribute bytes.
        s.assign(80, '\0');
        const uint32_t n = uint32_t(triangles);
        Put(s, &n, 4);
        ForTriangles([&](int a, int b, int c) {
            const P n3{0, 0, 1}, pa = CornerOf(a), pb = CornerOf(b), pc = CornerOf(c);
            Put(s, &n3, 12);
            Put(s, &pa, 12);
            Put(s, &pb, 12);
            Put(s, &pc, 12);
            s.append(2, '\0');
        });
        break;
    }
    case AsciiSTL: {
        s = "solid grid\n";
        ForTriangles([&](int a, int b, int c) {
            s += "facet normal 0 0 1\n outer loop\n";
            // STL has no index list, so a corner's text is repeated for every triangle that uses
            // it.
            for (int i : {a, b, c}) {
                const P p = CornerOf(i);
                s += "  vertex " + Number(p.x) + " " + Number(p.y) + " " + Number(p.z) + "\n";
            }
            s += " endloop\nendfacet\n";
        });
        s += "endsolid grid\n";
        break;
    }
    case OBJ: {
        for (int i = 0; i < corners; ++i) {
            const P p = CornerOf(i);
            s += "v " + Number(p.x) + " " + Number(p.y) + " " + Number(p.z) + "\n";
        }
        ForTriangles([&](int a, int b, int c) {
            // OBJ counts vertices from 1, while the corner numbers start at 0.
            s += "f " + std::to_string(a + 1) + " " + std::to_string(b + 1) + " " + std::to_string(c + 1) + "\n";
        });
        break;
    }
    case BinaryPLY: {
        // The records below must match this header: 12 bytes a vertex, 13 a face, with zero-based
        // indices.
        s = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(corners) +
            "\nproperty float x\nproperty float y\nproperty float z\nelement face " + std::to_string(triangles) +
            "\nproperty list uchar int vertex_indices\nend_header\n";
        for (int i = 0; i < corners; ++i) {
            const P p = CornerOf(i);
            Put(s, &p, 12);
        }
        ForTriangles([&](int a, int b, int c) {
            s += char(3);
            const int32_t v[3] = {a, b, c};
            Put(s, v, 12);
        });
        break;
    }
    }
    return s;
}

fs::path File(Format f)
{
    const fs::path p = Folder() / Names[f];
    // An existing file is reused as it is, so delete the folder after changing GridN or Generate.
    if (!fs::exists(p)) {
        fs::create_directories(Folder());
        // Binary mode prevents newline translation. The temporary stream closes at the end of this
        // statement, so the file is complete before its path is returned.
        std::ofstream(p, std::ios::binary) << Generate(f);
    }
    return p;
}

// Opening the stream and creating the options happen on every call, so they count towards the
// measured time.
void LoadOnce(Format f, const fs::path& path)
{
    fmx::TFileStream stream(path.string(), fmx::fmOpenRead | fmx::fmShareDenyNone);
    auto options = TVantrelLoadOptions::Create(path.string(), nullptr, nullptr);
    TModelDefPtr model;
    if (f == BinarySTL || f == AsciiSTL) {
        TVantrelLoaderSTL loader;
        model = loader.LoadModelDefFromStream(&stream, options);
    } else if (f == OBJ) {
        TVantrelLoaderOBJ loader;
        model = loader.LoadModelDefFromStream(&stream, options);
    } else {
        TVantrelLoaderPLY loader;
        model = loader.LoadModelDefFromStream(&stream, options);
    }
    // Keeps the compiler from treating the loaded model as unused.
    benchmark::DoNotOptimize(model.get());
}

void BM_Load(benchmark::State& state)
{
    const Format f = Format(state.range(0));
    const fs::path path = File(f);
    for (auto _ : state) LoadOnce(f, path);
    state.SetLabel(Names[f]);
    // The total over all iterations, from which the library derives bytes per second.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(path)));
}

void BM_Peak(benchmark::State& state)
{
    const Format f = Format(state.range(0));
    const fs::path path = File(f);
    bench_support::ReportPeakBesideAssimp(state, path.string(), [&] { LoadOnce(f, path); });
    state.SetLabel(Names[f]);
}

} // namespace

// DenseRange includes both ends, so 0 to 3 covers the four formats.
BENCHMARK(BM_Load)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Peak)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);
