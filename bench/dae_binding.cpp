// Load and bind of a generated 50 MB COLLADA document beside libxml2's bare parse of the same text.
// Run each with its own --benchmark_filter: peak memory is per process and the allocator keeps
// pages of the first benchmark for the second.

#include "lib/formats/dae/schema/dae_schema.h"

#include "framework/core/streams.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <sys/resource.h>

// libxml2 is linked for this bench alone; its headers stay out of the bench's include path.
extern "C" {
// These hand-written declarations must keep the shape of libxml2's own C functions: the document
// pointer passes as void*, and the size is an int, so a text must stay below 2 GiB.
void* xmlReadMemory(const char* buffer, int size, const char* url, const char* encoding, int options);
void xmlFreeDoc(void* doc);
}

namespace {

using namespace vantrel;

// The static text is built on the first call and lives until the program ends. Both benchmarks
// call this before their timing loop, so generation is not timed and both read the same bytes.
const std::string& Document()
{
    static const std::string text = [] {
        std::string s =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
            "<asset><contributor><authoring_tool>bench</authoring_tool></contributor><up_axis>Y_UP</up_axis></asset>\n"
            "<library_geometries>\n";
        // A fixed seed and wrapping unsigned arithmetic give the same numbers on every run.
        uint32_t x = 1;
        int g = 0;
        // The size is tested before a geometry is added, so the text ends within one geometry of
        // this bound, not exactly on it.
        while (s.size() < (50u << 20) - 4096) {
            std::string id = "g" + std::to_string(g++);
            s += "<geometry id=\"" + id + "\" name=\"" + id + "\"><mesh>\n<source id=\"" + id +
                "-pos\"><float_array id=\"" + id + "-pos-array\" count=\"600\">";
            for (int i = 0; i < 600; ++i) {
                x = x * 1103515245u + 12345u;
                // The shift drops the generator's low bits, which repeat after short periods. The
                // rest becomes 0 to 199.99 in steps of 0.01: 12345 gives 123.45.
                s += std::to_string((x >> 8) % 20000 / 100.0) + " ";
            }
            s += "</float_array><technique_common><accessor source=\"#" + id +
                "-pos-array\" count=\"200\" stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" "
                "type=\"float\"/>"
                "<param name=\"Z\" type=\"float\"/></accessor></technique_common></source>\n<vertices id=\"" +
                id + "-vtx\"><input semantic=\"POSITION\" source=\"#" + id +
                "-pos\"/></vertices>\n<triangles count=\"100\">"
                "<input semantic=\"VERTEX\" source=\"#" +
                id + "-vtx\" offset=\"0\"/><p>";
            // The 600 floats make 200 vertices and the 100 triangles need 300 indices, so the
            // index wraps: the 201st refers to vertex 0 again.
            for (int i = 0; i < 300; ++i) s += std::to_string(i % 200) + " ";
            s += "</p></triangles></mesh></geometry>\n";
        }
        s += "</library_geometries>\n</COLLADA>\n";
        return s;
    }();
    return text;
}

// Linux gives ru_maxrss in kB. It is a high-water mark that never falls, so it includes the
// generated text and whatever ran earlier in the process.
double PeakMB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

void BM_LibxmlBareParse(benchmark::State& state)
{
    const std::string& text = Document();
    for (auto _ : state) {
        void* doc = xmlReadMemory(text.data(), int(text.size()), nullptr, nullptr, 0x800 /* NONET */);
        benchmark::DoNotOptimize(doc);
        // Freeing the tree is inside the loop, so its cost counts as part of the parse.
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["peak_MB"] = PeakMB();
}

// Parse, bind the root and reach every geometry's arrays and index lists through the binding.
void BM_DaeLoadAndBind(benchmark::State& state)
{
    const std::string& text = Document();
    size_t checksum = 0;
    fmx::TPointerStream stream(text.data(), int64_t(text.size()));
    for (auto _ : state) {
        auto root = LoadColladaDocumentFromStream(stream);
        // The generated document has one library_geometries, and each mesh one source and one
        // triangles element, so item 0 reaches all there is.
        auto geometries = root->Get_library_geometries()->Get_Item(0)->Get_geometry();
        for (int i = 0; i < geometries->Count(); ++i) {
            auto mesh = geometries->Get_Item(i)->Get_mesh();
            auto source = mesh->Get_source()->Items(0);
            // Only the length of each list's text is added: this loop converts no list to numbers.
            // The sum gives every access a visible use.
            checksum += source->Get_Float_array()->Text().size();
            auto accessor = source->Get_Technique_common()->Get_Accessor();
            checksum += size_t(accessor->Get_Stride()) + size_t(accessor->Count());
            auto tris = mesh->Get_triangles()->Items(0);
            checksum += tris->Get_P()->Text().size() + size_t(tris->Get_Input()->Count());
        }
    }
    benchmark::DoNotOptimize(checksum);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["peak_MB"] = PeakMB();
}

// The iteration count is fixed at three, so the library does not choose it from the measured time.
BENCHMARK(BM_LibxmlBareParse)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DaeLoadAndBind)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
