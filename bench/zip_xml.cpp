// Zip extraction against Debian's unzip on the same archive, and XML parse speed.

#include "bench/cpu_time.h"
#include "framework/xml/xmldoc.h"
#include "lib/utils/xml_document.h"
#include "lib/utils/zip_file.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace vantrel;

constexpr int kEntries = 16;
constexpr size_t kEntrySize = 2 << 20;

std::string SampleData(size_t n, uint32_t seed)
{
    // Text-like bytes: deflate gets a ratio near what models and textures in packages see.
    std::string s(n, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = "0123456789 .-\nvfn"[(x >> 16) % 17];
    }
    return s;
}

struct TArchive {
    fs::path dir;
    std::string zip;
    int64_t bytes = 0;
    TArchive()
    {
        dir = fs::temp_directory_path() / ("shapeloom_bench_zip_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        zip = (dir / "bench.zip").string();
        TVantrelZipFile z;
        z.Open(zip, zmWrite);
        for (int i = 0; i < kEntries; ++i) {
            std::string data = SampleData(kEntrySize, static_cast<uint32_t>(i + 1));
            z.Add(fmx::TBytes(data.begin(), data.end()), "models/entry" + std::to_string(i) + ".obj");
            bytes += static_cast<int64_t>(data.size());
        }
        z.Close();
    }
    ~TArchive()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

TArchive& Archive()
{
    static TArchive a;
    return a;
}

void BM_ZipExtractAll(benchmark::State& state)
{
    TArchive& a = Archive();
    std::string out = (a.dir / "ours").string();
    for (auto _ : state) {
        TVantrelZipFile::ExtractZipFile(a.zip, out);
    }
    state.SetBytesProcessed(state.iterations() * a.bytes);
}
BENCHMARK(BM_ZipExtractAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnzipExtractAll(benchmark::State& state)
{
    TArchive& a = Archive();
    std::string cmd = "unzip -qo '" + a.zip + "' -d '" + (a.dir / "unzip").string() + "'";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("unzip failed");
    }
    state.SetBytesProcessed(state.iterations() * a.bytes);
}
BENCHMARK(BM_UnzipExtractAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZipExtractToMemory(benchmark::State& state)
{
    TArchive& a = Archive();
    TVantrelZipFile z;
    z.Open(a.zip, zmRead);
    for (auto _ : state) {
        for (int i = 0; i < z.FileCount(); ++i) {
            fmx::TMemoryStream m;
            z.Extract(i, m);
            benchmark::DoNotOptimize(m.Memory());
        }
    }
    state.SetBytesProcessed(state.iterations() * a.bytes);
}
BENCHMARK(BM_ZipExtractToMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

// An X3D-like scene: nested transforms, shapes with attribute-heavy geometry, comments.
std::string LargeDocument(size_t targetBytes)
{
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<X3D profile=\"Interchange\" version=\"3.3\">\n<Scene>\n";
    std::string coords = SampleData(400, 9);
    for (char& c : coords)
        if (c == '\n' || c == '-') c = ' ';
    int i = 0;
    while (s.size() < targetBytes) {
        s += "  <Transform DEF=\"T" + std::to_string(i) + "\" translation=\"1.5 -2.25 3\" rotation=\"0 1 0 0.785\">\n";
        s += "    <!-- shape " + std::to_string(i) + " -->\n";
        s += "    <Shape><Appearance><Material diffuseColor=\"0.8 0.2 0.1\" shininess=\"0.25\"/></Appearance>\n";
        s += "      <IndexedFaceSet coordIndex=\"0 1 2 -1 2 3 0 -1\"><Coordinate point=\"" + coords +
            "\"/></IndexedFaceSet>\n";
        s += "    </Shape>\n    <WorldInfo title=\"caf\xC3\xA9 &amp; co\">info text &lt; here</WorldInfo>\n  "
             "</Transform>\n";
        ++i;
    }
    s += "</Scene>\n</X3D>\n";
    return s;
}

void BM_XmlParse(benchmark::State& state)
{
    static const std::string doc = LargeDocument(32u << 20);
    for (auto _ : state) {
        TQd_XmlDocument d;
        d.loadFromString(doc);
        benchmark::DoNotOptimize(d.root());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_XmlParse)->Unit(benchmark::kMillisecond)->UseRealTime();

// One element with many attributes and namespace declarations: adding each stays constant
// time, so the time per attribute does not grow with the count.
void BM_XmlParseManyAttributes(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    std::string doc = "<?xml version=\"1.0\"?><e";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        doc += i % 8 == 0 ? " xmlns:p" + n + "=\"urn:" + n + "\"" : " a" + n + "=\"" + n + "\"";
    }
    doc += "/>";
    for (auto _ : state) {
        TQd_XmlDocument d;
        d.loadFromString(doc);
        benchmark::DoNotOptimize(d.root());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_XmlParseManyAttributes)->Arg(10000)->Arg(80000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A COLLADA-like file: libraries of geometry with long float arrays, materials, a scene
// graph of nodes with matrices, namespaced attributes and entity references.
std::string ColladaDocument(size_t targetBytes)
{
    std::string s =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" xmlns:ext=\"urn:ext\" version=\"1.4.1\">\n"
        "  <asset><contributor><author>Bench &amp; Co</author></contributor><unit name=\"meter\" "
        "meter=\"1\"/></asset>\n"
        "  <library_geometries>\n";
    std::string floats;
    uint32_t x = 4242;
    for (int i = 0; i < 300; ++i) {
        x = x * 1103515245u + 12345u;
        floats += std::to_string(static_cast<int>(x >> 20) - 2048) + "." + std::to_string((x >> 8) % 1000) + " ";
    }
    int i = 0;
    while (s.size() < targetBytes) {
        const std::string n = std::to_string(i++);
        s += "    <geometry id=\"mesh" + n + "\" name=\"Mesh " + n + "\" ext:tag=\"t" + n +
            "\">\n      <mesh>\n"
            "        <source id=\"mesh" +
            n +
            "-positions\">\n"
            "          <float_array id=\"mesh" +
            n + "-positions-array\" count=\"300\">" + floats +
            "</float_array>\n"
            "          <technique_common><accessor source=\"#mesh" +
            n +
            "-positions-array\" count=\"100\" stride=\"3\">"
            "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/>"
            "</accessor></technique_common>\n        </source>\n"
            "        <vertices id=\"mesh" +
            n + "-vertices\"><input semantic=\"POSITION\" source=\"#mesh" + n +
            "-positions\"/></vertices>\n"
            "        <triangles material=\"mat" +
            n + "\" count=\"4\"><input semantic=\"VERTEX\" source=\"#mesh" + n +
            "-vertices\" offset=\"0\"/><p>0 1 2 2 3 0 4 5 6 6 7 4</p></triangles>\n"
            "      </mesh>\n      <!-- geometry " +
            n + " -->\n    </geometry>\n";
    }
    s += "  </library_geometries>\n  <scene><instance_visual_scene url=\"#Scene\"/></scene>\n</COLLADA>\n";
    return s;
}

using bench_support::SpreadOf;
using bench_support::TSpread;

void ParseOurs(const std::string& text)
{
    TQd_XmlDocument d;
    d.loadFromString(text);
    benchmark::DoNotOptimize(d.root());
}

void ParseLibxml2(benchmark::State& state, const std::string& text)
{
    xmlDocPtr d = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
    if (!d) state.SkipWithError("libxml2 failed");
    xmlFreeDoc(d);
}

// The document alone on the COLLADA-like text (parse and free), for profiling its own path.
void BM_XmlParseCollada(benchmark::State& state)
{
    static const std::string doc = ColladaDocument(50u << 20);
    for (auto _ : state) ParseOurs(doc);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_XmlParseCollada)->Unit(benchmark::kMillisecond)->UseRealTime();

// One timed run: CPU time and the page faults taken (fresh memory costs more than the work
// that fills it on this machine, so the faults explain much of the spread).
struct TRun {
    double Seconds = -1;
    double Faults = 0;
};

double ThreadFaults()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_minflt + u.ru_majflt);
}

template <class F> TRun Measure(F&& f)
{
    const double f0 = ThreadFaults();
    TRun r;
    r.Seconds = bench_support::CpuSecondsOf(f);
    r.Faults = ThreadFaults() - f0;
    return r;
}

// One run of the work in a fresh child process, which starts from the heap and memory this
// process has: neither side inherits the other's freed blocks. Seconds negative on failure.
template <class F> TRun ChildMeasure(F&& f)
{
    int fd[2];
    if (pipe(fd) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        // What this process freed is handed back first, so that the child's memory is fresh
        // rather than copied on first write from this process's heap.
        malloc_trim(0);
        const TRun r = Measure(f);
        const bool ok = write(fd[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
        _exit(ok ? 0 : 1);
    }
    close(fd[1]);
    TRun r;
    if (pid < 0 || read(fd[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = TRun{};
    close(fd[0]);
    int status = 0;
    if (pid > 0 && (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)) r = TRun{};
    return r;
}

struct TPeerRounds {
    std::vector<double> Ours, Theirs, Ratios, OurFaults, TheirFaults;
};

// Rounds whose order alternates, each side run by the given measure.
template <class Run> TPeerRounds PeerRounds(benchmark::State& state, const std::string& doc, int rounds, Run run)
{
    TPeerRounds r;
    for (int i = 0; i < rounds; ++i) {
        TRun a, b;
        if (i % 2 == 0) {
            a = run([&] { ParseOurs(doc); });
            b = run([&] { ParseLibxml2(state, doc); });
        } else {
            b = run([&] { ParseLibxml2(state, doc); });
            a = run([&] { ParseOurs(doc); });
        }
        if (a.Seconds <= 0 || b.Seconds <= 0) {
            state.SkipWithError("a timed run failed");
            return r;
        }
        r.Ours.push_back(a.Seconds);
        r.Theirs.push_back(b.Seconds);
        r.Ratios.push_back(b.Seconds / a.Seconds);
        r.OurFaults.push_back(a.Faults);
        r.TheirFaults.push_back(b.Faults);
    }
    return r;
}

void PrintPeerRounds(const char* what, const TPeerRounds& r, double mb)
{
    const TSpread o = SpreadOf(r.Ours), t = SpreadOf(r.Theirs), q = SpreadOf(r.Ratios);
    std::printf("XML document, %s, %zu rounds (CPU time): ours %.0f MB/s (quartiles %.0f..%.0f), libxml2 %.0f MB/s "
                "(%.0f..%.0f), ratio %.2f (%.2f..%.2f); page faults a round: ours %.0f, libxml2 %.0f\n",
        what, r.Ours.size(), mb / o.Median, mb / o.High, mb / o.Low, mb / t.Median, mb / t.High, mb / t.Low, q.Median,
        q.Low, q.High, SpreadOf(r.OurFaults).Median, SpreadOf(r.TheirFaults).Median);
}

// The document against libxml2's DOM on the same text (parse and free): once a side in a fresh
// child process a round (cold memory), and in this process on warm memory, in rounds whose
// order alternates. Throughput
// from the median round of each, the ratio from the rounds' own ratios, each with the
// quartiles of its rounds, so that rounds disturbed by the rest of the machine show as spread
// rather than moving the figure.
void BM_PeerXmlDocument(benchmark::State& state)
{
    static const std::string doc = ColladaDocument(50u << 20);
    constexpr int kRounds = 21;
    TPeerRounds inProcess, children;
    for (auto _ : state) {
        // The children first, while this process holds little but the text: after rounds
        // here, its freed heap and pooled blocks would be copied on the children's writes.
        children = PeerRounds(state, doc, kRounds, [](auto&& f) { return ChildMeasure(f); });
        // Here on warm memory: what either side frees stays in the heap for the next round.
        // Otherwise the heap's trimming decides, by what happened to be freed before, which
        // side pays for fresh pages (libxml2's copy of the text is mapped afresh each time).
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        mallopt(M_MMAP_MAX, 0);
        inProcess = PeerRounds(state, doc, kRounds, [](auto&& f) { return Measure(f); });
        mallopt(M_TRIM_THRESHOLD, 128 << 10);
        mallopt(M_MMAP_MAX, 65536);
    }
    if (inProcess.Ratios.size() != kRounds || children.Ratios.size() != kRounds) return;
    const double mb = static_cast<double>(doc.size()) / 1e6;
    PrintPeerRounds("fresh child", children, mb);
    PrintPeerRounds("in process", inProcess, mb);
    const TSpread o = SpreadOf(inProcess.Ours), t = SpreadOf(inProcess.Theirs);
    state.counters["ours_MB/s"] = mb / o.Median;
    state.counters["libxml2_MB/s"] = mb / t.Median;
    state.counters["ratio"] = SpreadOf(inProcess.Ratios).Median;
    state.counters["child_ratio"] = SpreadOf(children.Ratios).Median;
}
BENCHMARK(BM_PeerXmlDocument)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The framework's XML document (the DOM under the COLLADA reader) against libxml2's on the public
// COLLADA files, each parsed and freed once a round, in rounds whose order alternates. The
// files are small mostly: what a document costs besides its bytes counts here.
void BM_PeerDomCorpus(benchmark::State& state)
{
    const fs::path dir = "/usr/share/assimp/models/Collada";
    std::vector<fs::path> paths;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir)) {
            std::string ext = e.path().extension().string();
            for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (ext == ".dae") paths.push_back(e.path());
        }
    if (paths.empty()) {
        state.SkipWithError("assimp-testmodels not installed");
        return;
    }
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> files;
    double bytes = 0;
    for (const auto& p : paths) {
        std::ifstream in(p, std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        bytes += static_cast<double>(files.back().size());
    }
    const auto ours = [&] {
        for (const std::string& f : files) {
            auto d = fmx::TXMLDocument::Create();
            d->LoadFromBytes(f.data(), f.size());
            benchmark::DoNotOptimize(d->Active());
        }
    };
    const auto theirs = [&] {
        for (const std::string& f : files) {
            xmlDocPtr d = xmlReadMemory(f.data(), static_cast<int>(f.size()), nullptr, nullptr, XML_PARSE_NONET);
            if (!d) state.SkipWithError("libxml2 failed");
            xmlFreeDoc(d);
        }
    };
    constexpr int kRounds = 41;
    std::vector<double> o, t, ratios;
    for (auto _ : state)
        for (int i = 0; i < kRounds; ++i) {
            double a, b;
            if (i % 2 == 0) {
                a = bench_support::CpuSecondsOf(ours);
                b = bench_support::CpuSecondsOf(theirs);
            } else {
                b = bench_support::CpuSecondsOf(theirs);
                a = bench_support::CpuSecondsOf(ours);
            }
            o.push_back(a);
            t.push_back(b);
            ratios.push_back(b / a);
        }
    const double mb = bytes / 1e6;
    const TSpread so = SpreadOf(o), st = SpreadOf(t), q = SpreadOf(ratios);
    std::printf("XML DOM, %zu COLLADA files (%.2f MB), %zu rounds (CPU time): ours %.0f MB/s (%.0f..%.0f), libxml2 "
                "%.0f MB/s (%.0f..%.0f), ratio %.2f (%.2f..%.2f)\n",
        files.size(), mb, o.size(), mb / so.Median, mb / so.High, mb / so.Low, mb / st.Median, mb / st.High,
        mb / st.Low, q.Median, q.Low, q.High);
    state.counters["ours_MB/s"] = mb / so.Median;
    state.counters["libxml2_MB/s"] = mb / st.Median;
    state.counters["ratio"] = q.Median;
}
BENCHMARK(BM_PeerDomCorpus)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Linear in each dimension: the time per item stays flat as the count grows eightfold.
std::string ScaledDocument(int kind, int count)
{
    std::string doc = "<?xml version=\"1.0\"?><r>";
    switch (kind) {
    case 0: // elements
        for (int i = 0; i < count; ++i) doc += "<e a=\"1\">t</e>";
        break;
    case 1: // attributes of one element
        doc += "<e";
        for (int i = 0; i < count; ++i) doc += " a" + std::to_string(i) + "=\"v\"";
        doc += "/>";
        break;
    case 2: // namespace declarations of one element
        doc += "<e";
        for (int i = 0; i < count; ++i) doc += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
        doc += "/>";
        break;
    default: // one long text, 16 characters an item
        doc += "<e>" + std::string(static_cast<size_t>(count) * 16, 'x') + "</e>";
    }
    return doc + "</r>";
}

// Each round parses every size once, in turn; the median round of each size gives its time
// per item, printed beside the others with the quartiles.
void BM_XmlScaling(benchmark::State& state)
{
    static const char* const kKinds[] = {"elements", "attributes", "namespace declarations", "text length"};
    const int kind = static_cast<int>(state.range(0));
    const int counts[] = {20000, 40000, 80000, 160000};
    std::vector<std::string> docs;
    for (int c : counts) docs.push_back(ScaledDocument(kind, c));
    std::vector<std::vector<double>> perItem(std::size(counts));
    for (auto _ : state)
        for (size_t i = 0; i < docs.size(); ++i)
            perItem[i].push_back(bench_support::CpuSecondsOf([&] { ParseOurs(docs[i]); }) / counts[i] * 1e9);
    std::printf("XML per item, %s:", kKinds[kind]);
    double first = 0, last = 0;
    for (size_t i = 0; i < docs.size(); ++i) {
        const TSpread s = SpreadOf(perItem[i]);
        std::printf("  %dk %.1f ns (%.1f..%.1f)", counts[i] / 1000, s.Median, s.Low, s.High);
        (i == 0 ? first : last) = s.Median;
    }
    std::printf("  160k/20k %.2f\n", last / first);
    state.counters["160k/20k"] = last / first;
}
BENCHMARK(BM_XmlScaling)->DenseRange(0, 3)->ArgName("kind")->Iterations(7)->Unit(benchmark::kMillisecond);

} // namespace
