// Load time and peak memory of the COLLADA reader on a 1M-triangle skinned mesh that the
// benchmark writes itself (a grid of quads as triangles with positions and one normal, one
// skin of two bones with two influences per vertex), beside "assimp info -r" on the same file
// when assimp-utils is installed.
//
// BM_DAELoad times the read in this process. BM_DAEPeak loads once in a child process and
// reports its wall time and peak resident memory (and assimp's, with the ratios, when present).
// BM_DAECorpus loads every COLLADA file of assimp-testmodels in turn (the small files, where the
// cost of each load's set-up shows); SHAPELOOM_BENCH_DAE names one file to load instead.
#include "bench/child_run.h"
#include "framework/core/streams.h"
#include "lib/assets/assets_manager.h"
#include "lib/defs/model_def.h"
#include "lib/formats/dae/dae_loader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

constexpr int GridN = 708; // 708 x 708 quads: 1,002,528 triangles

// Writes the grid on first use and returns its path. An existing file is reused on its name alone,
// so after a change to GridN or to the text below it must be deleted to be written anew.
fs::path File()
{
    const fs::path p = fs::temp_directory_path() / "shapeloom_bench_dae" / "skinned_grid.dae";
    if (fs::exists(p)) return p;
    fs::create_directories(p.parent_path());
    // 708 quads need 709 points a side, which makes 502,681 vertices.
    const int side = GridN + 1;
    const int vertices = side * side;
    std::string s;
    s.reserve(64u << 20);
    // Six significant digits and a separating space. snprintf returns the length without the
    // terminator, so exactly the printed characters are appended.
    const auto num = [&](double v) {
        char b[32];
        s += std::string_view(b, size_t(std::snprintf(b, sizeof b, "%.6g ", v)));
    };
    const auto integer = [&](int64_t v) {
        s += std::to_string(v);
        s += ' ';
    };
    // The text starts directly after the opening parenthesis, because an XML declaration may stand
    // only at the very start of a document.
    s += R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<library_geometries><geometry id="Grid-mesh" name="Grid"><mesh>
<source id="pos"><float_array id="pos-a" count=")" +
        std::to_string(3 * vertices) + "\">";
    // Vertices go row by row with x running fastest, so point (x, y) has index y * side + x; the
    // triangles and the weights rely on this order.
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            num(double(x) / GridN);
            num(double(y) / GridN);
            // The remainder runs from 0 to 16, for a slight relief below 0.05: x = 1, y = 1 gives
            // 20 % 17 = 3, a height of about 0.0088.
            num(0.05 * ((x * 7 + y * 13) % 17) / 17.0);
        }
    s += R"(</float_array><technique_common><accessor source="#pos-a" count=")" + std::to_string(vertices) +
        R"(" stride="3"><param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
<source id="nrm"><float_array id="nrm-a" count="3">0 0 1</float_array><technique_common><accessor source="#nrm-a" count="1" stride="3"/></technique_common></source>
<vertices id="verts"><input semantic="POSITION" source="#pos"/></vertices>
<triangles count=")" +
        std::to_string(2 * GridN * GridN) +
        R"("><input semantic="VERTEX" source="#verts" offset="0"/><input semantic="NORMAL" source="#nrm" offset="1"/><p>)";
    for (int y = 0; y < GridN; ++y)
        for (int x = 0; x < GridN; ++x) {
            const int a = y * side + x;
            // Both triangles share the diagonal from a to a + side + 1 and wind the same way. The
            // first quad gives 0 1 710 and 0 710 709.
            for (int v : {a, a + 1, a + side + 1, a, a + side + 1, a + side}) {
                integer(v);
                // Each corner is a pair of vertex and normal index (offsets 0 and 1); the single
                // normal is always index 0.
                integer(0);
            }
        }
    // The second inverse bind matrix moves y by -0.5, undoing the Knee node's translate of 0.5, so
    // the skin at rest keeps the grid's shape.
    s += R"(</p></triangles></mesh></geometry></library_geometries>
<library_controllers><controller id="Skin"><skin source="#Grid-mesh">
<bind_shape_matrix>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</bind_shape_matrix>
<source id="joints"><Name_array id="joints-a" count="2">Hip Knee</Name_array></source>
<source id="binds"><float_array id="binds-a" count="32">1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 1 0 0 0 0 1 0 -0.5 0 0 1 0 0 0 0 1</float_array>
<technique_common><accessor source="#binds-a" count="2" stride="16"/></technique_common></source>
<source id="weights"><float_array id="weights-a" count=")" +
        std::to_string(2 * vertices) + "\">";
    // Two weights per vertex, in vertex order, blend from the first joint at y = 0 to the second
    // at the last row; row 354 gets 0.5 and 0.5. Vertex i thus owns weights 2i and 2i + 1.
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            num(1 - double(y) / GridN);
            num(double(y) / GridN);
        }
    s += R"(</float_array></source>
<joints><input semantic="JOINT" source="#joints"/><input semantic="INV_BIND_MATRIX" source="#binds"/></joints>
<vertex_weights count=")" +
        std::to_string(vertices) + R"("><input semantic="JOINT" source="#joints" offset="0"/>
<input semantic="WEIGHT" source="#weights" offset="1"/><vcount>)";
    for (int i = 0; i < vertices; ++i) s += "2 ";
    s += "</vcount><v>";
    // Two pairs of joint and weight index per vertex, matching its vcount of 2: vertex 3 writes 0
    // 6 1 7.
    for (int i = 0; i < vertices; ++i) {
        integer(0);
        integer(2 * i);
        integer(1);
        integer(2 * i + 1);
    }
    // The node sids must equal the names in the joints source, which is how the skin finds its
    // bones.
    s += R"(</v></vertex_weights></skin></controller></library_controllers>
<library_visual_scenes><visual_scene id="Scene">
<node id="Hip" sid="Hip" name="Hip" type="JOINT"><node id="Knee" sid="Knee" name="Knee" type="JOINT"><translate>0 0.5 0</translate></node></node>
<node id="Grid" name="Grid"><instance_controller url="#Skin"><skeleton>#Hip</skeleton></instance_controller></node>
</visual_scene></library_visual_scenes>
<scene><instance_visual_scene url="#Scene"/></scene>
</COLLADA>
)";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before a caller opens it.
    std::ofstream(p, std::ios::binary) << s;
    return p;
}

void LoadOnce(const fs::path& path)
{
    // Texture assets, so that files with images (duck.dae) load as they do in the viewer.
    static const bool registered = [] {
        // Runs at the first load of a process, inside that load's time. A forked child inherits
        // the finished state if this process has loaded before; otherwise each child registers for
        // itself.
        RegisterAssetClasses();
        return true;
    }();
    (void)registered;
    fmx::TFileStream stream(path.string(), fmx::fmOpenRead | fmx::fmShareDenyNone);
    TVantrelLoaderDAE loader;
    TModelDefPtr model =
        loader.LoadModelDefFromStream(&stream, TVantrelLoadOptions::Create(path.string(), nullptr, nullptr));
    benchmark::DoNotOptimize(model.get());
}

void BM_DAELoad(benchmark::State& state)
{
    // Fetched before the loop, so writing the file is not timed.
    const fs::path path = File();
    for (auto _ : state) LoadOnce(path);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(path)));
}

void BM_DAEPeak(benchmark::State& state)
{
    // The file is made here, before any fork, so the children only read it. The single iteration
    // registered below still runs ReportPeakBesideAssimp's default of five rounds.
    const fs::path path = File();
    bench_support::ReportPeakBesideAssimp(state, path.string(), [&] { LoadOnce(path); });
}

void BM_DAECorpus(benchmark::State& state)
{
    std::vector<fs::path> files;
    // An empty variable counts as unset. A named file is taken whatever its extension, while the
    // directory is filtered and its subdirectories are not entered.
    if (const char* one = std::getenv("SHAPELOOM_BENCH_DAE"); one && *one)
        files.emplace_back(one);
    else if (fs::is_directory("/usr/share/assimp/models/Collada"))
        for (const auto& e : fs::directory_iterator("/usr/share/assimp/models/Collada")) {
            std::string ext = e.path().extension().string();
            // Lower case lets ".DAE" match too; the unsigned char parameter matters because
            // tolower is undefined for negative values.
            std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            if (ext == ".dae") files.push_back(e.path());
        }
    if (files.empty()) {
        state.SkipWithError("no COLLADA files (assimp-testmodels not installed)");
        return;
    }
    // Directory order is unspecified; sorting loads the files in the same order on every run.
    std::sort(files.begin(), files.end());
    // One iteration loads the whole set, so the time reported is for all files together; the
    // "files" counter gives the number to divide by.
    for (auto _ : state)
        for (const fs::path& f : files) try {
                LoadOnce(f);
            } catch (const std::exception& e) {
                // The first file that throws ends the benchmark with its name and message, since a
                // time over part of the set would not compare with other runs.
                state.SkipWithError((f.string() + ": " + e.what()).c_str());
                return;
            }
    state.counters["files"] = double(files.size());
}

} // namespace

BENCHMARK(BM_DAELoad)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DAEPeak)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DAECorpus)->Unit(benchmark::kMillisecond);
