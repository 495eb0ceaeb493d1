// Throughput of the JSON object model on a mesh-like tree: objects with strings and long
// arrays of floats and integers, as model definitions write them.
#include "bench/cpu_time.h"
#include "framework/json/json.h"

#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace fmx;

namespace {

// About 1 M vertices in total: meshes x vertices.
std::unique_ptr<TJSONObject> MakeTree(int meshes, int vertices)
{
    auto root = std::make_unique<TJSONObject>();
    root->AddPair("Type", "Vantrel.DefTypes.TModelDef").AddPair("Id", "bench/model \"1\"");
    auto list = std::make_unique<TJSONArray>();
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    for (int m = 0; m < meshes; ++m) {
        auto mesh = std::make_unique<TJSONObject>();
        mesh->AddPair("Type", "Vantrel.DefTypes.TMeshDef").AddPair("Id", "mesh" + std::to_string(m));
        mesh->AddPair("IsStatic", false).AddPair("VertexCount", vertices);
        auto vertexObject = std::make_unique<TJSONObject>();
        for (const char* name : {"Positions", "Normals", "TexCoord0"}) {
            auto values = std::make_unique<TJSONArray>();
            const int n = vertices * (name[0] == 'T' ? 2 : 3);
            values->Reserve(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) values->Add(next() * 200.0f - 100.0f);
            vertexObject->AddPair(name, std::move(values));
        }
        mesh->AddPair("Vertices", std::move(vertexObject));
        auto indices = std::make_unique<TJSONArray>();
        indices->Reserve(static_cast<size_t>(vertices));
        for (int i = 0; i < vertices; ++i) indices->Add(static_cast<uint32_t>(next() * vertices));
        mesh->AddPair("Indices", std::move(indices)).AddPair("Material", "material/" + std::to_string(m));
        list->Add(std::move(mesh));
    }
    root->AddPair("Children", std::move(list));
    return root;
}

// A mesh as the model writer writes one (a 1000 x 1000 grid in the default vertex format, two
// triangles per cell): many short numbers (unit vectors, colours, indices) beside long floats.
std::string GridText()
{
    constexpr int n = 1000;
    auto mesh = std::make_unique<TJSONObject>();
    mesh->AddPair("Type", "Vantrel.DefTypes.TMeshDef").AddPair("Id", "grid").AddPair("VertexCount", n * n);
    auto vertices = std::make_unique<TJSONObject>();
    auto add = [&](const char* name, int per, auto value) {
        auto a = std::make_unique<TJSONArray>();
        a->Reserve(static_cast<size_t>(n) * n * static_cast<size_t>(per));
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                for (int k = 0; k < per; ++k) a->AddElement(value(float(x) / (n - 1), float(y) / (n - 1), k));
        vertices->AddPair(name, std::move(a));
    };
    using V = std::unique_ptr<TJSONValue>;
    add("Positions", 3, [](float u, float w, int k) -> V {
        return std::make_unique<TJSONNumber>(k == 0 ? u * 10 - 5
                : k == 1                            ? std::sin(u * 7) * std::cos(w * 5)
                                                    : w * 10 - 5);
    });
    add("Normals", 3, [](float u, float w, int k) -> V {
        const float l = std::sqrt(std::cos(u * 7) * std::cos(u * 7) + 1 + std::sin(w * 5) * std::sin(w * 5));
        return std::make_unique<TJSONNumber>((k == 0 ? -std::cos(u * 7) : k == 1 ? 1.0f : std::sin(w * 5)) / l);
    });
    add("Binormals", 3, [](float, float, int k) -> V { return std::make_unique<TJSONNumber>(k == 2 ? 1 : 0); });
    add("Tangents", 3, [](float, float, int k) -> V { return std::make_unique<TJSONNumber>(k == 0 ? 1 : 0); });
    add("TexCoord0", 2, [](float u, float w, int k) -> V { return std::make_unique<TJSONNumber>(k ? w : u); });
    add("Color0", 1, [](float u, float w, int) -> V {
        return std::make_unique<TJSONNumber>(0xFF000080u | uint32_t(u * 255) << 16 | uint32_t(w * 255) << 8);
    });
    mesh->AddPair("Vertices", std::move(vertices));
    auto indices = std::make_unique<TJSONArray>();
    indices->Reserve(size_t{6} * (n - 1) * (n - 1));
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x) {
            const int a = y * n + x, b = a + 1, c = a + n, d = c + 1;
            for (int i : {a, c, b, b, c, d}) indices->Add(i);
        }
    mesh->AddPair("Indices", std::move(indices)).AddPair("Material", std::make_unique<TJSONNull>());
    return mesh->ToJSON();
}

const std::string& Grid()
{
    static const std::string text = GridText();
    return text;
}

const TJSONObject& Tree()
{
    static const std::unique_ptr<TJSONObject> tree = MakeTree(100, 10000);
    return *tree;
}

const std::string& Text()
{
    static const std::string text = Tree().ToJSON();
    return text;
}

void BM_WriteCompact(benchmark::State& state)
{
    const TJSONObject& tree = Tree();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string out = tree.ToJSON();
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);

void BM_WriteIndented(benchmark::State& state)
{
    const TJSONObject& tree = Tree();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string out = tree.Format(4, "\r\n");
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriteIndented)->Unit(benchmark::kMillisecond);

void BM_Parse(benchmark::State& state)
{
    const std::string& text = Text();
    for (auto _ : state) {
        auto v = TJSONObject::ParseJSONValue(text);
        if (!v) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(v.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

// Building the tree from singles: the float-to-text conversion and one node per number.
void BM_BuildNumbers(benchmark::State& state)
{
    for (auto _ : state) {
        auto tree = MakeTree(10, 10000);
        benchmark::DoNotOptimize(tree.get());
    }
    state.SetItemsProcessed(state.iterations() * 10 * 10000 * 9);
}
BENCHMARK(BM_BuildNumbers)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// Side by side with RapidJSON on the same text, in alternating rounds (the machine is shared):
// the median of each and their ratio (ours over the peer's rate; above 1 is faster).

namespace peer {

// An array of records as settings and scene lists write them: short strings, small integers,
// booleans, nulls and a nested object each.
std::string RecordsText(size_t targetBytes)
{
    auto root = std::make_unique<TJSONArray>();
    uint32_t seed = 777;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    size_t bytes = 0;
    for (int i = 0; bytes < targetBytes; ++i) {
        auto r = std::make_unique<TJSONObject>();
        r->AddPair("id", i).AddPair("name", "record " + std::to_string(i) + " \"q\"");
        r->AddPair("path", "assets/models/item_" + std::to_string(next() % 5000) + ".v3d");
        r->AddPair("active", (next() & 1) != 0).AddPair("count", static_cast<int>(next() % 100000));
        r->AddPair("score", static_cast<double>(next() % 1000000) / 1000.0)
            .AddPair("note", std::make_unique<TJSONNull>());
        auto tags = std::make_unique<TJSONArray>();
        for (int t = 0; t < 3; ++t) tags->Add("tag" + std::to_string(next() % 50));
        r->AddPair("tags", std::move(tags));
        auto pos = std::make_unique<TJSONObject>();
        pos->AddPair("x", static_cast<int>(next() % 2000) - 1000).AddPair("y", static_cast<int>(next() % 2000) - 1000);
        r->AddPair("position", std::move(pos));
        bytes += 200;
        root->Add(std::move(r));
    }
    return root->ToJSON();
}

const std::string& Records()
{
    static const std::string text = RecordsText(size_t{100} << 20);
    return text;
}

constexpr unsigned kRawNumbers =
    rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag;

using bench_support::Median;
using bench_support::Quantile;

// Medians, and the quartiles of the ratio over the rounds (each round runs both sides).
void Report(benchmark::State& state, const char* what, double mb, const std::vector<double>& ours,
    const std::vector<double>& theirs)
{
    const double a = mb / Median(ours), b = mb / Median(theirs);
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) ratios.push_back(theirs[i] / ours[i]);
    state.counters["ours_MB/s"] = a;
    state.counters["rapidjson_MB/s"] = b;
    state.counters["ratio"] = a / b;
    std::printf("%s: ours %.0f MB/s, RapidJSON %.0f MB/s, ratio %.2f (rounds: quartiles %.2f-%.2f)\n", what, a, b,
        a / b, Quantile(ratios, 0.25), Quantile(ratios, 0.75));
}

// Parse into the tree and free it, against RapidJSON's DOM with numbers kept as text. The
// free is timed on its own too: a tree must go much faster than it came.
void ParseSideBySide(benchmark::State& state, const char* what, const std::string& text)
{
    std::vector<double> ours, theirs, frees;
    for (auto _ : state) {
        std::unique_ptr<TJSONValue> v;
        ours.push_back(bench_support::CpuSecondsOf([&] { v = TJSONObject::ParseJSONValue(text); }));
        if (!v) state.SkipWithError("parse failed");
        frees.push_back(bench_support::CpuSecondsOf([&] { v.reset(); }));
        ours.back() += frees.back();
        theirs.push_back(bench_support::CpuSecondsOf([&] {
            rapidjson::Document d;
            d.Parse<kRawNumbers>(text.data(), text.size());
            benchmark::DoNotOptimize(d.IsArray());
        }));
    }
    Report(state, what, static_cast<double>(text.size()) / 1e6, ours, theirs);
    std::vector<double> shares;
    for (size_t i = 0; i < ours.size(); ++i) shares.push_back(frees[i] / (ours[i] - frees[i]));
    state.counters["free_share"] = Median(frees) / (Median(ours) - Median(frees));
    std::printf("%s: free %.3f of the parse (rounds: quartiles %.3f-%.3f)\n", what, state.counters["free_share"].value,
        Quantile(shares, 0.25), Quantile(shares, 0.75));
}

void BM_PeerParseMesh(benchmark::State& s) { ParseSideBySide(s, "parse mesh JSON", Text()); }
void BM_PeerParseRecords(benchmark::State& s) { ParseSideBySide(s, "parse records", Records()); }
BENCHMARK(BM_PeerParseMesh)->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_PeerParseRecords)->Unit(benchmark::kMillisecond)->Iterations(7);

// The compact write of the record tree against RapidJSON's writer of its DOM of the same text.
void BM_PeerWriteRecords(benchmark::State& state)
{
    const std::string& text = Records();
    auto tree = TJSONObject::ParseJSONValue(text);
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        ours.push_back(bench_support::CpuSecondsOf([&] {
            std::string out = tree->ToJSON();
            benchmark::DoNotOptimize(out.data());
        }));
        theirs.push_back(bench_support::CpuSecondsOf([&] {
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
            d.Accept(w);
            benchmark::DoNotOptimize(buffer.GetString());
        }));
    }
    Report(state, "write records", static_cast<double>(text.size()) / 1e6, ours, theirs);
}
BENCHMARK(BM_PeerWriteRecords)->Unit(benchmark::kMillisecond)->Iterations(9);

// A whole process's work: read the file, parse, free. Each round runs in a fresh process of
// its own (this program started again), so that its peak memory is its own.
size_t StatusKiB(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0) return static_cast<size_t>(std::strtoull(line.c_str() + n, nullptr, 10));
    return 0;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    std::string s(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(s.data(), static_cast<std::streamsize>(s.size()));
    return s;
}

struct TChildRun {
    double Seconds = 0;    // CPU time of the work, read and free included
    double PeakMB = 0;     // the process's peak resident memory, everything counted (VmHWM)
    double WorkPeakMB = 0; // the same above what the process held before the work
    double TextMB = 0;
};

constexpr const char* kChildFlag = "--read-parse-free";

TChildRun InChild(const std::string& who, const std::string& path)
{
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        execl("/proc/self/exe", "bench_json", kChildFlag, who.c_str(), path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    TChildRun r;
    if (read(fds[0], &r, sizeof r) != sizeof r) r = {};
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return r;
}

// The child's side: writes its time and its peak above what it had at the start.
int RunChild(const std::string& who, const std::string& path)
{
    const size_t base = StatusKiB("VmRSS:");
    TChildRun r;
    bool ok = true;
    r.Seconds = bench_support::CpuSecondsOf([&] {
        std::string text = ReadFile(path);
        r.TextMB = static_cast<double>(text.size()) / 1e6;
        if (who == "ours") {
            auto v = TJSONObject::ParseJSONValue(text);
            ok = v != nullptr;
        } else {
            rapidjson::Document d;
            d.Parse<kRawNumbers>(text.data(), text.size());
            ok = !d.HasParseError();
        }
    });
    // The high-water mark of the memory the exec made: getrusage's would count the forked copy
    // of the benchmark's own trees, which Linux carries across the exec.
    const size_t peak = StatusKiB("VmHWM:");
    r.PeakMB = static_cast<double>(peak) / 1024.0;
    r.WorkPeakMB = static_cast<double>(peak - base) / 1024.0;
    if (!ok || write(STDOUT_FILENO, &r, sizeof r) != sizeof r) return 1;
    return 0;
}

// Each round runs both sides in fresh processes; the peak is the whole process's, as
// /usr/bin/time -v reports it for "bench_json --read-parse-free ours|rapidjson FILE" (a file
// written by "bench_json --write-sample mesh|grid|records FILE").
void ReadParseFree(benchmark::State& state, const char* what, const std::string& text)
{
    const std::string path =
        (std::filesystem::temp_directory_path() / ("shapeloom_bench_json_" + std::to_string(getpid()) + ".json"))
            .string();
    std::ofstream(path, std::ios::binary) << text;
    const double mb = static_cast<double>(text.size()) / 1e6;
    std::vector<double> ours, theirs, oursPeak, theirsPeak, oursWork, theirsWork;
    for (auto _ : state) {
        const TChildRun a = InChild("ours", path);
        const TChildRun b = InChild("rapidjson", path);
        if (a.Seconds <= 0 || b.Seconds <= 0) state.SkipWithError("child run failed");
        ours.push_back(a.Seconds);
        oursPeak.push_back(a.PeakMB);
        oursWork.push_back(a.WorkPeakMB);
        theirs.push_back(b.Seconds);
        theirsPeak.push_back(b.PeakMB);
        theirsWork.push_back(b.WorkPeakMB);
    }
    std::filesystem::remove(path);
    Report(state, what, mb, ours, theirs);
    state.counters["ours_peak_MB"] = Median(oursPeak);
    state.counters["rapidjson_peak_MB"] = Median(theirsPeak);
    state.counters["peak_ratio"] = Median(oursPeak) / Median(theirsPeak);
    std::printf("%s (%.0f MB): process peak ours %.0f MB, RapidJSON %.0f MB, ratio %.2f (above the start: %.0f, %.0f); "
                "time ours/RapidJSON %.2f\n",
        what, mb, Median(oursPeak), Median(theirsPeak), Median(oursPeak) / Median(theirsPeak), Median(oursWork),
        Median(theirsWork), Median(ours) / Median(theirs));
}

void BM_PeerReadParseFreeMesh(benchmark::State& s) { ReadParseFree(s, "read, parse and free mesh JSON", Text()); }
void BM_PeerReadParseFreeGrid(benchmark::State& s) { ReadParseFree(s, "read, parse and free grid mesh JSON", Grid()); }
void BM_PeerReadParseFreeRecords(benchmark::State& s) { ReadParseFree(s, "read, parse and free records", Records()); }
BENCHMARK(BM_PeerReadParseFreeMesh)->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_PeerReadParseFreeGrid)->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_PeerReadParseFreeRecords)->Unit(benchmark::kMillisecond)->Iterations(7);

} // namespace peer

} // namespace

// The benchmarks, one child round of ReadParseFree, or its sample file.
int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], peer::kChildFlag) == 0) return peer::RunChild(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--write-sample") == 0) {
        const std::string kind = argv[2];
        std::ofstream(argv[3], std::ios::binary) << (kind == "mesh" ? Text()
                : kind == "grid"                                    ? Grid()
                                                                    : peer::Records());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
