// Image library speed: block decode in pixels per second, DDS and TGA loads in bytes per second,
// the bitmap's PNG and JPEG decodes of a texture beside stb_image's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/cpu_time.h"
#include "framework/core/streams.h"
#include "framework/graphics/bitmap.h"
#include "lib/image/imaging.h"
#include "lib/image/imaging_codecs.h"
#include "lib/image/imaging_dds.h"
#include "lib/image/imaging_tga.h"

#ifdef SHAPELOOM_BENCH_SQUISH
#include <squish.h>
#endif
#ifdef SHAPELOOM_BENCH_OPENMP
#include <omp.h>
#endif

#include <ctime>

// stb_image's implementation (and stb_image_write's) is compiled into the framework's bitmap unit.
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

using namespace vantrel;

namespace {

// Measures how fast the image code decodes compressed blocks, DDS and TGA files, and PNG and JPEG
// textures. Input is synthesised and encoded in memory before the timing loop, except for one
// benchmark that takes a file named in the environment. The plain benchmarks leave timing to the
// benchmark library and report throughput. The peer benchmarks run our decoder and another
// library's in turn within one iteration, gather CPU seconds for both, and publish medians and a
// ratio, where above 1 means ours is faster. Side is the edge of the shared source picture, and
// the wrappers near the end only choose formats and flags.
constexpr int32_t Side = 1024;

// Builds the source picture in memory order blue, green, red, alpha, the order PeerBitmapBench
// relies on when it swaps channels. Gradients, a smooth wave and a two-level alpha give the
// encoders varied content that is the same on every run.
TImageOwner Picture()
{
    TImageOwner img(Side, Side, TImageFormat::A8R8G8B8);
    auto* p = static_cast<uint8_t*>(img.Data().Bits);
    for (int y = 0; y < Side; ++y)
        for (int x = 0; x < Side; ++x) {
            // The row offset is widened to 64 bits before the multiplication, and the factor 4 is
            // the bytes per pixel, so rows must lie tightly packed.
            uint8_t* q = p + (int64_t(y) * Side + x) * 4;
            q[0] = uint8_t(x);
            q[1] = uint8_t(y);
            // The wave stays within 28 to 228, so the conversion to a byte cannot wrap.
            q[2] = uint8_t(128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.03));
            // Alpha alternates in 64-pixel tiles: at x = 0, y = 0 the sum is 0 and alpha is 96, at
            // x = 64, y = 0 it is 1 and alpha is 255.
            q[3] = uint8_t((x / 64 + y / 64) % 2 ? 255 : 96);
        }
    return img;
}

// Times DecodeBlocks alone: the picture is converted to the block format once before the loop, and
// every iteration decodes the same blocks into the same buffer.
void DecodeBench(benchmark::State& state, TImageFormat format)
{
    TImageOwner owner = Picture();
    // A reference into the owner, so the conversion below changes the owner's image in place and
    // the owner must outlive the loop.
    TImageData& img = owner.Data();
    ChangeImageFormat(img, format);
    // Four bytes per decoded pixel, 4,194,304 in all. The vector's zero fill touches the memory
    // before timing starts, so the first decode does not pay for fresh pages.
    std::vector<uint8_t> out(size_t(Side) * Side * 4);
    for (auto _ : state) {
        DecodeBlocks(img, out.data(), format);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(Side) * Side);
    // The counter receives the total megapixels of all iterations and kIsRate divides it by the
    // elapsed time: 100 iterations give 104.9, which over half a second shows as about 210.
    state.counters["MPixel/s"] =
        benchmark::Counter(double(state.iterations()) * Side * Side / 1e6, benchmark::Counter::kIsRate);
}

// Saves the picture with TFormat's own writer, then times its reader on the result, either from
// memory or through a file. The rle argument matters only for TGA.
template <class TFormat> void LoadBench(benchmark::State& state, TImageFormat stored, bool rle, bool fromFile = false)
{
    TImageOwner owner = Picture();
    TImageData& img = owner.Data();
    ChangeImageFormat(img, stored);
    TFormat fmt;
    // The condition is resolved at compile time, so SetUseRLE is not required of the DDS class. It
    // must be set before SaveToStream, since it decides how the file is written.
    if constexpr (std::is_same_v<TFormat, TTargaFileFormat>) fmt.SetUseRLE(rle ? 1 : 0);
    fmx::TBytesStream file;
    fmt.SaveToStream(file, {img});
    const fmx::TBytes bytes = file.GetBytes();
    // File loads go through the buffered file stream (the file stays in the page cache).
    const std::string path = "/tmp/shapeloom_bench_image." + std::string(fromFile ? "file" : "mem");
    // The file cases all write this same path before their loop, so they depend on running one
    // after another.
    if (fromFile) file.SaveToFile(path);
    for (auto _ : state) {
        // A new owner per iteration keeps decoded images from piling up; its construction and
        // release are part of the measured time.
        TImageArrayOwner images;
        if (fromFile)
            fmt.LoadFromFile(path, images.Items());
        else
            fmt.LoadFromMemory(bytes.data(), int64_t(bytes.size()), images.Items());
        benchmark::DoNotOptimize(images.Items().data());
    }
    // Counts encoded bytes, not pixels, so a run-length coded file and a raw one of the same
    // picture are rated against different sizes.
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}

#ifdef SHAPELOOM_BENCH_SQUISH
// Our decoder and libsquish on the same 4096 x 4096 blocks, in alternating rounds (the machine is
// shared); reports the median rate of each and their ratio. Both run on one thread and are timed
// by that thread's CPU time: Debian's libsquish spreads an image over OpenMP threads, which
// would compare one core with however many the other builds left free at that moment.
void PeerDecodeBench(benchmark::State& state, TImageFormat format, int squishFlag)
{
#ifdef SHAPELOOM_BENCH_OPENMP
    omp_set_num_threads(1);
#endif
    constexpr int32_t Big = 4096;
    TImageOwner src(Big, Big, TImageFormat::A8R8G8B8);
    auto* p = static_cast<uint8_t*>(src.Data().Bits);
    for (int64_t i = 0; i < int64_t(Big) * Big; ++i) {
        const int x = int(i % Big), y = int(i / Big);
        // The products wrap at 256 on purpose of the cast: x = 40 gives 280, stored as 24.
        // Neighbouring pixels therefore differ and blocks vary across the image.
        p[4 * i] = uint8_t(x * 7);
        p[4 * i + 1] = uint8_t(y * 3);
        p[4 * i + 2] = uint8_t(128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.03));
        p[4 * i + 3] = uint8_t((x ^ y) * 5);
    }
    TImageData& img = src.Data();
    ChangeImageFormat(img, format);
    std::vector<uint8_t> out(size_t(Big) * Big * 4);
    // Runs a callable and returns the CPU seconds this thread spent in it; work done on other
    // threads would not be counted.
    auto seconds = [](auto&& f) {
        auto now = [] {
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
        };
        const double t0 = now();
        f();
        return now() - t0;
    };
    std::vector<double> ours, peer;
    for (auto _ : state) {
        // Both decoders write to the one output buffer, already touched by its zero fill, so
        // neither is charged for first use of the memory.
        ours.push_back(seconds([&] { DecodeBlocks(img, out.data(), format); }));
        benchmark::DoNotOptimize(out.data());
        peer.push_back(seconds([&] { squish::DecompressImage(out.data(), Big, Big, img.Bits, squishFlag); }));
        benchmark::DoNotOptimize(out.data());
    }
    // Takes its vector by value, so sorting leaves the caller's round order alone. With 15 rounds
    // it returns element 7, the true middle; the vector must not be empty.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    // Converts median seconds to rates: 16.78 megapixels in 0.02 s is about 839 Mpixel/s. As these
    // are rates, the ratio below is ours over the peer's.
    const double mp = double(Big) * Big / 1e6, a = mp / median(ours), b = mp / median(peer);
    state.counters["ours_MPix/s"] = a;
    state.counters["squish_MPix/s"] = b;
    state.counters["ratio"] = a / b;
    std::printf(
        "%s decode: ours %.0f, libsquish %.0f Mpixel/s, ratio %.2f\n", FormatNameOf(format).c_str(), a, b, a / b);
}

// The format and the squish flag must name the same block coding, because the flag alone tells
// libsquish how to read the blocks.
void BM_PeerDecodeDXT1(benchmark::State& s) { PeerDecodeBench(s, TImageFormat::DXT1, squish::kDxt1); }
void BM_PeerDecodeDXT3(benchmark::State& s) { PeerDecodeBench(s, TImageFormat::DXT3, squish::kDxt3); }
void BM_PeerDecodeDXT5(benchmark::State& s) { PeerDecodeBench(s, TImageFormat::DXT5, squish::kDxt5); }
#endif

// Our TGA reader and stb_image on the same 4096 x 4096 file from memory, in alternating rounds;
// reports the median rate of each (thread CPU time) and their ratio. The picture mixes flat
// tiles, which run-length coding packs, with noisy ones, which it stores raw.
void PeerTGABench(benchmark::State& state, TImageFormat stored, bool rle)
{
    constexpr int32_t Big = 4096;
    TImageOwner src(Big, Big, TImageFormat::A8R8G8B8);
    auto* p = static_cast<uint8_t*>(src.Data().Bits);
    for (int64_t i = 0; i < int64_t(Big) * Big; ++i) {
        const int x = int(i % Big), y = int(i / Big);
        // Tiles are 32 pixels wide: x = 0, y = 0 is flat, x = 40, y = 0 gives 1 + 0 and is noisy.
        // A flat tile has one colour throughout, so each of its rows offers a run of 32 equal
        // pixels.
        const bool flat = ((x / 32) + (y / 32)) % 2 == 0;
        p[4 * i] = flat ? uint8_t(x / 32 * 9) : uint8_t(x * 7 + y);
        // Multiplication binds before the exclusive or: in a noisy tile x = 40, y = 10 gives 30 ^
        // 40 = 54.
        p[4 * i + 1] = flat ? uint8_t(y / 32 * 5) : uint8_t(y * 3 ^ x);
        p[4 * i + 2] = flat ? 200 : uint8_t(128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.03));
        p[4 * i + 3] = flat ? 255 : uint8_t((x ^ y) * 5);
    }
    TImageData& img = src.Data();
    // Converting before the save fixes the pixel depth of the file, so the 24-bit case holds no
    // alpha.
    ChangeImageFormat(img, stored);
    TTargaFileFormat fmt;
    fmt.SetUseRLE(rle ? 1 : 0);
    fmx::TBytesStream file;
    fmt.SaveToStream(file, {img});
    const fmx::TBytes bytes = file.GetBytes();
    std::vector<double> ours, peer;
    for (auto _ : state) {
        ours.push_back(bench_support::CpuSecondsOf([&] {
            // Declared inside the timed callable so that releasing the images is counted, as
            // stbi_image_free is for the peer.
            TImageArrayOwner images;
            fmt.LoadFromMemory(bytes.data(), int64_t(bytes.size()), images.Items());
            benchmark::DoNotOptimize(images.Items().data());
        }));
        peer.push_back(bench_support::CpuSecondsOf([&] {
            int w = 0, h = 0, n = 0;
            // The final 0 asks stb_image to keep the file's own channel count, so a 24-bit file is
            // not expanded to four channels.
            stbi_uc* px = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 0);
            benchmark::DoNotOptimize(px);
            stbi_image_free(px);
        }));
    }
    const double mb = double(bytes.size()) / 1e6, a = mb / bench_support::Median(ours),
                 b = mb / bench_support::Median(peer);
    state.counters["ours_MB/s"] = a;
    state.counters["stb_MB/s"] = b;
    state.counters["ratio"] = a / b;
    std::printf("TGA %s%s load: ours %.0f, stb_image %.0f MB/s, ratio %.2f\n", FormatNameOf(stored).c_str(),
        rle ? " RLE" : "", a, b, a / b);
}

// A texture of ASide x ASide (the picture above, tiled) as a PNG of AChannels samples a pixel
// (stb_image_write's filters and deflate) or a JPEG of quality 90 (4:2:0), decoded into a bitmap
// beside stb_image on the same bytes, in alternating rounds: median rates (MB of file and
// megapixels per second of thread CPU time) and their ratio.
void PeerBitmapBench(benchmark::State& state, bool jpeg, int channels)
{
    // The edge length comes from the Arg values at registration.
    const int side = int(state.range(0));
    TImageOwner owner = Picture();
    const auto* bgra = static_cast<const uint8_t*>(owner.Data().Bits);
    std::vector<uint8_t> samples(size_t(side) * side * size_t(channels));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // The modulo repeats the picture: a side of 2048 holds it 2 x 2 times, while a side of
            // 256 shows only its top left corner.
            const uint8_t* q = bgra + (int64_t(y % Side) * Side + x % Side) * 4;
            uint8_t* o = samples.data() + (size_t(y) * side + x) * size_t(channels);
            // Reorders to red, green, blue, alpha as stb_image_write expects. The copy then takes
            // the first samples only: three drop alpha, and one keeps red as the grey value.
            const uint8_t rgba[4] = {q[2], q[1], q[0], q[3]};
            std::memcpy(o, rgba, size_t(channels));
        }
    std::vector<uint8_t> bytes;
    // Appends instead of assigning, because the writer may hand over its output in several pieces.
    // It captures nothing, so it converts to the plain function pointer stb needs, and the target
    // vector arrives through context.
    const auto collect = [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<uint8_t>*>(context);
        out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    };
    // The last arguments differ in meaning: quality for JPEG, bytes per row for PNG, for example
    // 3072 for 1024 RGB pixels.
    if (jpeg)
        stbi_write_jpg_to_func(collect, &bytes, side, side, channels, samples.data(), 90);
    else
        stbi_write_png_to_func(collect, &bytes, side, side, channels, samples.data(), side * channels);
    std::vector<double> ours, peer;
    for (auto _ : state) {
        ours.push_back(bench_support::CpuSecondsOf([&] {
            // The stream gets its own copy of the file bytes inside the timed span, so our figure
            // includes that copy; stb_image reads the bytes where they lie.
            fmx::TBytesStream in(fmx::TBytes(bytes.begin(), bytes.end()));
            fmx::TBitmap bmp;
            bmp.LoadFromStream(in);
            benchmark::DoNotOptimize(bmp.Bits());
        }));
        peer.push_back(bench_support::CpuSecondsOf([&] {
            int w = 0, h = 0, n = 0;
            // Requests four channels whatever the file holds, so expanding grey or RGB to RGBA is
            // part of the peer's time.
            stbi_uc* px = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 4);
            benchmark::DoNotOptimize(px);
            stbi_image_free(px);
        }));
    }
    const double mb = double(bytes.size()) / 1e6, mp = double(side) * side / 1e6;
    // Here a and b are seconds, not rates as in PeerTGABench, hence the ratio is b / a: 10 ms
    // against 15 ms gives 1.5.
    const double a = bench_support::Median(ours), b = bench_support::Median(peer);
    state.counters["ours_MB/s"] = mb / a;
    state.counters["stb_MB/s"] = mb / b;
    state.counters["ours_MPix/s"] = mp / a;
    state.counters["stb_MPix/s"] = mp / b;
    state.counters["ratio"] = b / a;
    std::printf("%s %d-channel %d x %d (%.0f kB) decode: ours %.0f, stb_image %.0f MB/s (%.0f, %.0f Mpixel/s), "
                "ratio %.2f\n",
        jpeg ? "JPEG" : "PNG", channels, side, side, double(bytes.size()) / 1e3, mb / a, mb / b, mp / a, mp / b, b / a);
}

void BM_PeerPNG_RGBA(benchmark::State& s) { PeerBitmapBench(s, false, 4); }
void BM_PeerPNG_RGB(benchmark::State& s) { PeerBitmapBench(s, false, 3); }
void BM_PeerPNG_Grey(benchmark::State& s) { PeerBitmapBench(s, false, 1); }
void BM_PeerJPEG_RGB(benchmark::State& s) { PeerBitmapBench(s, true, 3); }
void BM_PeerJPEG_Grey(benchmark::State& s) { PeerBitmapBench(s, true, 1); }

// One file named by SHAPELOOM_BENCH_IMAGE (skipped without it) decoded into a bitmap, beside
// stb_image as above; SHAPELOOM_BENCH_IMAGE_OURS=1 times our decode alone, for counting one
// image's decode under callgrind with --toggle-collect='*LoadFromBytes*'.
void BM_BitmapFile(benchmark::State& state)
{
    const char* path = std::getenv("SHAPELOOM_BENCH_IMAGE");
    // An empty value counts as unset.
    if (!path || !*path) {
        state.SkipWithError("SHAPELOOM_BENCH_IMAGE is not set");
        return;
    }
    const char* oursOnly = std::getenv("SHAPELOOM_BENCH_IMAGE_OURS");
    // The peer runs when the variable is unset, empty or begins with 0; any other first character
    // turns it off.
    const bool withPeer = !(oursOnly && *oursOnly && *oursOnly != '0');
    fmx::TMemoryStream file;
    file.LoadFromFile(path);
    const fmx::TBytes bytes(file.Memory(), file.Memory() + file.Size());
    std::vector<double> ours, peer;
    // Filled from our bitmap in each round and used only in the printed line; the peer has its own
    // pw and ph so that it cannot overwrite them.
    int w = 0, h = 0;
    for (auto _ : state) {
        ours.push_back(bench_support::CpuSecondsOf([&] {
            fmx::TBytesStream in(bytes);
            fmx::TBitmap bmp;
            bmp.LoadFromStream(in);
            w = bmp.Width();
            h = bmp.Height();
            benchmark::DoNotOptimize(bmp.Bits());
        }));
        if (withPeer)
            peer.push_back(bench_support::CpuSecondsOf([&] {
                int pw = 0, ph = 0, n = 0;
                stbi_uc* px = stbi_load_from_memory(bytes.data(), int(bytes.size()), &pw, &ph, &n, 4);
                benchmark::DoNotOptimize(px);
                stbi_image_free(px);
            }));
    }
    const double a = bench_support::Median(ours);
    state.counters["ours_ms"] = a * 1e3;
    // Must come before the peer's median, since without the peer that list is empty.
    if (!withPeer) return;
    const double b = bench_support::Median(peer);
    state.counters["stb_ms"] = b * 1e3;
    state.counters["ratio"] = b / a;
    std::printf("%s (%d x %d): ours %.3f ms, stb_image %.3f ms, ratio %.2f\n", path, w, h, a * 1e3, b * 1e3, b / a);
}

void BM_PeerTGA_Raw24(benchmark::State& s) { PeerTGABench(s, TImageFormat::R8G8B8, false); }
void BM_PeerTGA_Raw32(benchmark::State& s) { PeerTGABench(s, TImageFormat::A8R8G8B8, false); }
void BM_PeerTGA_RLE32(benchmark::State& s) { PeerTGABench(s, TImageFormat::A8R8G8B8, true); }

void BM_DecodeDXT1(benchmark::State& s) { DecodeBench(s, TImageFormat::DXT1); }
void BM_DecodeDXT5(benchmark::State& s) { DecodeBench(s, TImageFormat::DXT5); }
void BM_LoadDDS_A8R8G8B8(benchmark::State& s) { LoadBench<TDDSFileFormat>(s, TImageFormat::A8R8G8B8, false); }
void BM_LoadDDS_DXT5(benchmark::State& s) { LoadBench<TDDSFileFormat>(s, TImageFormat::DXT5, false); }
void BM_LoadTGA_Raw32(benchmark::State& s) { LoadBench<TTargaFileFormat>(s, TImageFormat::A8R8G8B8, false); }
void BM_LoadTGA_RLE32(benchmark::State& s) { LoadBench<TTargaFileFormat>(s, TImageFormat::A8R8G8B8, true); }
void BM_LoadTGA_Raw24(benchmark::State& s) { LoadBench<TTargaFileFormat>(s, TImageFormat::R8G8B8, false); }
// The first flag is rle, which DDS ignores, and the second selects loading from a file.
void BM_LoadDDS_DXT1_File(benchmark::State& s) { LoadBench<TDDSFileFormat>(s, TImageFormat::DXT1, false, true); }
void BM_LoadDDS_A8R8G8B8_File(benchmark::State& s)
{
    LoadBench<TDDSFileFormat>(s, TImageFormat::A8R8G8B8, false, true);
}
void BM_LoadTGA_Raw24_File(benchmark::State& s) { LoadBench<TTargaFileFormat>(s, TImageFormat::R8G8B8, false, true); }
void BM_LoadTGA_RLE32_File(benchmark::State& s) { LoadBench<TTargaFileFormat>(s, TImageFormat::A8R8G8B8, true, true); }

} // namespace

#ifdef SHAPELOOM_BENCH_SQUISH
// One iteration is one round of both decoders, so the library's own time column covers the two
// together; the counters separate them. An odd count gives the median a middle element.
BENCHMARK(BM_PeerDecodeDXT1)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_PeerDecodeDXT3)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_PeerDecodeDXT5)->Unit(benchmark::kMillisecond)->Iterations(15);
#endif
BENCHMARK(BM_PeerPNG_RGBA)->Unit(benchmark::kMillisecond)->Iterations(15)->Arg(256)->Arg(1024)->Arg(2048);
BENCHMARK(BM_PeerPNG_RGB)->Unit(benchmark::kMillisecond)->Iterations(15)->Arg(256)->Arg(1024);
BENCHMARK(BM_PeerPNG_Grey)->Unit(benchmark::kMillisecond)->Iterations(15)->Arg(1024);
BENCHMARK(BM_PeerJPEG_RGB)->Unit(benchmark::kMillisecond)->Iterations(15)->Arg(256)->Arg(1024)->Arg(2048);
BENCHMARK(BM_PeerJPEG_Grey)->Unit(benchmark::kMillisecond)->Iterations(15)->Arg(1024);
BENCHMARK(BM_BitmapFile)->Unit(benchmark::kMillisecond)->Iterations(31);
BENCHMARK(BM_PeerTGA_Raw24)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_PeerTGA_Raw32)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_PeerTGA_RLE32)->Unit(benchmark::kMillisecond)->Iterations(15);
// With no fixed count the library picks the iterations itself and may call the function more than
// once, repeating the untimed setup.
BENCHMARK(BM_DecodeDXT1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeDXT5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadDDS_A8R8G8B8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadDDS_DXT5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadTGA_Raw32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadTGA_RLE32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadTGA_Raw24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadDDS_DXT1_File)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadDDS_A8R8G8B8_File)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadTGA_Raw24_File)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadTGA_RLE32_File)->Unit(benchmark::kMillisecond);
