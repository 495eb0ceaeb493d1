// Time to the first image beside F3D, an independent viewer (a benchmark-only reference: never
// linked, never needed by the build or the tests; skipped when /usr/bin/f3d is absent). For each
// textured model kind of the opening benchmark (bench/textured_open.h) and a public textured
// glTF: F3D's wall time from its start to the PNG it renders (`f3d --output`, 1280x720, on an
// Xvfb server of this program's own), and ours, the viewer's wall time from the load into a
// fresh package to the first frame drawn (the engine already started, as when the user presses
// "Select"). F3D's figure includes its own start-up: f3d_base_ms is F3D on a one-triangle STL.
//
// Counters (medians of interleaved rounds): ours_ms, f3d_ms, f3d_base_ms, ratio = ours_ms /
// f3d_ms (the goal: at most 2), f3d_failed_rounds. F3D 1.3 reads no X3D: that case has ours only.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/child_run.h"
#include "bench/cpu_time.h"
#include "bench/textured_open.h"

namespace {

using namespace textured_open;

const char* const F3D = "/usr/bin/f3d";

// An Xvfb server for F3D's window, for the life of the program.
class TXvfb
{
public:
    TXvfb()
    {
        int fds[2];
        if (access("/usr/bin/Xvfb", X_OK) != 0 || pipe(fds) != 0) return;
        FPid = fork();
        if (FPid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            const std::string fd = std::to_string(fds[1]);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char number[16] = {};
        const ssize_t n = FPid > 0 ? read(fds[0], number, sizeof number - 1) : -1;
        close(fds[0]);
        if (n > 0) FDisplay = ":" + std::string(number, size_t(n - (number[n - 1] == '\n' ? 1 : 0)));
    }
    ~TXvfb()
    {
        if (FPid <= 0) return;
        kill(FPid, SIGTERM);
        waitpid(FPid, nullptr, 0);
    }
    const std::string& Display() const { return FDisplay; }

private:
    pid_t FPid = -1;
    std::string FDisplay;
};

TXvfb& Server()
{
    static TXvfb server;
    return server;
}

// F3D's wall seconds to its image of AFile; negative when it failed or wrote no image.
double F3DSeconds(const fs::path& AFile)
{
    const fs::path image = FixtureFolder() / "f3d.png";
    fs::remove(image);
    setenv("DISPLAY", Server().Display().c_str(), 1);
    const bench_support::ChildRun run = bench_support::RunChild(
        [] {}, {F3D, "--quiet", "--output=" + image.string(), "--resolution=1280,720", AFile.string()});
    unsetenv("DISPLAY");
    return fs::exists(image) ? run.Seconds : -1;
}

double OursSeconds(const fs::path& AFile)
{
    TViewer& viewer = Viewer();
    auto manager = std::make_unique<TVantrelAssetsManager>(nullptr);
    TVantrelAssetsPackage* package = manager->AddEmptyPackage("TestPackage");
    const auto t0 = std::chrono::steady_clock::now();
    TVantrelModel* model = TVantrelModel::LoadNewModelFromFile(viewer.Viewport, package, AFile.string(), {});
    model->SetParent(viewer.Viewport);
    model->SetWrapMode(TMeshWrapMode::Fit);
    viewer.Form->Invalidate();
    viewer.Form->PaintRects();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    delete model;
    manager.reset();
    return seconds;
}

fs::path OneTriangleStl()
{
    const fs::path file = FixtureFolder() / "triangle.stl";
    if (!fs::exists(file))
        std::ofstream(file) << "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                               "endloop\nendfacet\nendsolid t\n";
    return file;
}

// The public textured box of the glTF samples (a PNG beside it).
fs::path BoxTexturedGltf()
{
    const fs::path file = Models / "glTF2/BoxTextured-glTF/BoxTextured.gltf";
    return fs::exists(file) ? file : fs::path();
}

void FirstImage(benchmark::State& state, const fs::path& AFile, int ARounds)
{
    if (AFile.empty()) {
        state.SkipWithError("assimp-testmodels not installed");
        return;
    }
    if (access(F3D, X_OK) != 0 || Server().Display().empty()) {
        state.SkipWithError("f3d or Xvfb not installed (apt-get install f3d xvfb)");
        return;
    }
    Viewer();
    OursSeconds(AFile); // the programs of this kind of model built once, as after any first open
    std::vector<double> ours, theirs, base;
    int failed = 0;
    for (auto _ : state)
        for (int round = 0; round < ARounds; ++round) {
            ours.push_back(OursSeconds(AFile));
            // A round that F3D does not finish (its window lost on a busy server) is counted apart.
            if (const double s = F3DSeconds(AFile); s >= 0)
                theirs.push_back(s);
            else
                ++failed;
            if (const double s = F3DSeconds(OneTriangleStl()); s >= 0) base.push_back(s);
        }
    state.counters["ours_ms"] = bench_support::Median(ours) * 1000;
    if (!base.empty()) state.counters["f3d_base_ms"] = bench_support::Median(base) * 1000;
    state.counters["f3d_failed_rounds"] = failed;
    // F3D reads no X3D: then only ours stands.
    if (theirs.empty()) return;
    state.counters["f3d_ms"] = bench_support::Median(theirs) * 1000;
    state.counters["ratio"] = bench_support::Median(ours) / bench_support::Median(theirs);
}

struct TCase {
    const char* Name;
    fs::path (*File)();
};
const TCase Cases[] = {
    {"skinned_gltf_3x2k_png", &SkinnedGltf},
    {"gltf_box_textured_public", &BoxTexturedGltf},
    {"x3d_2x2k_png", &TexturedX3d},
    {"spider_fbx_jpg", &SpiderFbx},
};

const bool Registered = [] {
    for (const TCase& c : Cases)
        benchmark::RegisterBenchmark((std::string("BM_FirstImageBesideF3D/") + c.Name).c_str(),
            [&c](benchmark::State& s) { FirstImage(s, c.File(), 5); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
    return true;
}();

} // namespace
