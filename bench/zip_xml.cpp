// Zip extraction against Debian's unzip on the same archive, and XML parse speed.

#include "lib/utils/xml_document.h"
#include "lib/utils/zip_file.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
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
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<X3D profile=\"Interchange\" version=\"3.3\">\n<Scene>\n";
    std::string coords = SampleData(400, 9);
    for (char& c : coords)
        if (c == '\n' || c == '-') c = ' ';
    int i = 0;
    while (s.size() < targetBytes) {
        s += "  <Transform DEF=\"T" + std::to_string(i) + "\" translation=\"1.5 -2.25 3\" rotation=\"0 1 0 0.785\">\n";
        s += "    <!-- shape " + std::to_string(i) + " -->\n";
        s += "    <Shape><Appearance><Material diffuseColor=\"0.8 0.2 0.1\" shininess=\"0.25\"/></Appearance>\n";
        s += "      <IndexedFaceSet coordIndex=\"0 1 2 -1 2 3 0 -1\"><Coordinate point=\"" + coords + "\"/></IndexedFaceSet>\n";
        s += "    </Shape>\n    <WorldInfo title=\"caf\xC3\xA9 &amp; co\">info text &lt; here</WorldInfo>\n  </Transform>\n";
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

} // namespace
