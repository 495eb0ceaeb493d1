#include "framework/graphics/bitmap.h"
#include "framework/core/file_writer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#include <tmmintrin.h>
#define SHAPELOOM_PNG_SSSE3 1
#endif
#include <csetjmp>
#include <jerror.h>
#include <jpeglib.h>
#include <libdeflate.h>
#include <png.h>
#include <tiffio.h>

#include "framework/core/classes.h"
#include "framework/core/cpu_features.h"
#include "framework/core/file_names.h"
#include "framework/core/streams.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_FAILURE_USERMSG
// Only the formats a bitmap reads: stb_image's readers of the others (a fuzzer overflowed the
// netpbm header's numbers) are left out rather than reached by whatever bytes a model embeds.
#define STBI_NO_PSD
#define STBI_NO_HDR
#define STBI_NO_PIC
#define STBI_NO_PNM
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace fmx {

namespace {

constexpr int32_t MaxBitmapDimension = 1 << 15;

uint32_t LoadPixel(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void StorePixel(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

std::string LowerExtension(const std::string& name)
{
    std::string ext = fmx::LowerCase(fmx::ExtractFileExt(name));
    if (!ext.empty()) ext.erase(0, 1);
    return ext;
}

void CollectBytes(void* context, void* data, int size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    auto* b = static_cast<const uint8_t*>(data);
    out->insert(out->end(), b, b + size);
}

// libtiff reads from memory through these; the handle is the cursor below.
struct TTiffSource {
    const uint8_t* Data;
    toff_t Size;
    toff_t Position;
};

tmsize_t TiffRead(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* s = static_cast<TTiffSource*>(handle);
    if (size <= 0 || s->Position >= s->Size) return 0;
    const toff_t n = std::min<toff_t>(static_cast<toff_t>(size), s->Size - s->Position);
    std::memcpy(buffer, s->Data + s->Position, static_cast<size_t>(n));
    s->Position += n;
    return static_cast<tmsize_t>(n);
}
tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t TiffSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* s = static_cast<TTiffSource*>(handle);
    toff_t base = whence == SEEK_CUR ? s->Position : whence == SEEK_END ? s->Size : 0;
    // Offsets come from the file: a seek outside the data is refused, never wrapped.
    if (offset > std::numeric_limits<toff_t>::max() - base || base + offset > s->Size) return static_cast<toff_t>(-1);
    s->Position = base + offset;
    return s->Position;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t handle) { return static_cast<TTiffSource*>(handle)->Size; }
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) { }

bool IsTiff(const uint8_t* data, size_t size)
{
    return size >= 4 &&
        ((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
            (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42));
}

// The messages of one decode, so that a failure says what libtiff found.
thread_local std::string GTiffError;
void TiffErrorHandler(const char* module, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    GTiffError = module ? std::string(module) + ": " + text : std::string(text);
}

} // namespace

TAlphaColor TBitmapData::GetPixel(int32_t x, int32_t y) const
{
    if (x < 0 || y < 0 || x >= Width || y >= Height) throw ERangeError("Bitmap pixel out of range");
    return LoadPixel(GetScanline(y) + static_cast<int64_t>(x) * 4);
}

void TBitmapData::SetPixel(int32_t x, int32_t y, TAlphaColor color)
{
    if (x < 0 || y < 0 || x >= Width || y >= Height) throw ERangeError("Bitmap pixel out of range");
    StorePixel(GetScanline(y) + static_cast<int64_t>(x) * 4, color);
}

void TBitmap::CheckSize(int32_t width, int32_t height) const
{
    if (width < 0 || height < 0 || width > MaxBitmapDimension || height > MaxBitmapDimension)
        throw EArgumentOutOfRangeException(Format("Bitmap size %d x %d out of range", {width, height}));
    if (FMapped) throw EInvalidOperation("Bitmap is mapped");
}

void TBitmap::SetSize(int32_t width, int32_t height)
{
    CheckSize(width, height);
    FWidth = width;
    FHeight = height;
    FPixels.assign(static_cast<size_t>(width) * height * 4, 0);
}

void TBitmap::SetSizeForOverwrite(int32_t width, int32_t height)
{
    CheckSize(width, height);
    // A fresh block rather than a resize: the old pixels need no copying.
    TPixels pixels;
    pixels.resize(static_cast<size_t>(width) * height * 4);
    FPixels = std::move(pixels);
    FWidth = width;
    FHeight = height;
}

bool TBitmap::Map(TMapAccess access, TBitmapData& data)
{
    if (FMapped || IsEmpty()) return false;
    FMapped = true;
    data.Width = FWidth;
    data.Height = FHeight;
    data.Pitch = FWidth * 4;
    data.Data = FPixels.data();
    data.Access = access;
    return true;
}

void TBitmap::Unmap(TBitmapData& data)
{
    FMapped = false;
    data = TBitmapData{};
}

TAlphaColor TBitmap::GetPixel(int32_t x, int32_t y) const
{
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) throw ERangeError("Bitmap pixel out of range");
    return LoadPixel(FPixels.data() + (static_cast<int64_t>(y) * FWidth + x) * 4);
}

void TBitmap::SetPixel(int32_t x, int32_t y, TAlphaColor color)
{
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) throw ERangeError("Bitmap pixel out of range");
    StorePixel(FPixels.data() + (static_cast<int64_t>(y) * FWidth + x) * 4, color);
}

void TBitmap::FlipVertical()
{
    const size_t row = static_cast<size_t>(FWidth) * 4;
    for (int32_t y = 0; y < FHeight / 2; ++y)
        std::swap_ranges(
            FPixels.begin() + y * row, FPixels.begin() + (y + 1) * row, FPixels.begin() + (FHeight - 1 - y) * row);
}

void TBitmap::FlipHorizontal()
{
    for (int32_t y = 0; y < FHeight; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(FPixels.data() + static_cast<size_t>(y) * FWidth * 4);
        std::reverse(row, row + FWidth);
    }
}

void TBitmap::LoadTiff(const uint8_t* data, size_t size, const std::string& where)
{
    TTiffSource source{data, static_cast<toff_t>(size), 0};
    GTiffError.clear();
    const TIFFErrorHandler oldError = TIFFSetErrorHandler(&TiffErrorHandler);
    const TIFFErrorHandler oldWarning = TIFFSetWarningHandler(nullptr);
    struct TRestore {
        TIFFErrorHandler Error, Warning;
        TIFF* Tiff = nullptr;
        ~TRestore()
        {
            if (Tiff) TIFFClose(Tiff);
            TIFFSetErrorHandler(Error);
            TIFFSetWarningHandler(Warning);
        }
    } restore{oldError, oldWarning};
    auto fail = [&](const char* what) {
        throw EBitmapCodecError(
            Format("Cannot decode image %s: %s%s", {where, what, GTiffError.empty() ? "" : " (" + GTiffError + ")"}));
    };
    restore.Tiff =
        TIFFClientOpen("tiff", "rm", &source, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap, TiffUnmap);
    if (!restore.Tiff) fail("not a readable TIFF");
    uint32_t w = 0, h = 0;
    TIFFGetField(restore.Tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(restore.Tiff, TIFFTAG_IMAGELENGTH, &h);
    if (w < 1 || h < 1 || w > static_cast<uint32_t>(MaxBitmapDimension) ||
        h > static_cast<uint32_t>(MaxBitmapDimension))
        throw EBitmapCodecError(Format("Image %s has an unsupported size %d x %d", {where, int64_t(w), int64_t(h)}));
    std::vector<uint32_t> abgr(static_cast<size_t>(w) * h);
    if (!TIFFReadRGBAImageOriented(restore.Tiff, w, h, abgr.data(), ORIENTATION_TOPLEFT, 1))
        fail("TIFF pixels unreadable");
    SetSizeForOverwrite(static_cast<int32_t>(w), static_cast<int32_t>(h));
    for (size_t i = 0; i < abgr.size(); ++i) {
        const uint32_t p = abgr[i];
        StorePixel(
            FPixels.data() + i * 4, (TIFFGetA(p) << 24) | (TIFFGetR(p) << 16) | (TIFFGetG(p) << 8) | TIFFGetB(p));
    }
}

namespace {

// PNG through libpng, whose inflate is the system zlib's and which writes the rows straight
// into the bitmap: a model's textures are decoded while it loads. Every libpng call runs inside
// the two functions below, which hold nothing with a destructor, since libpng reports errors
// by longjmp.
struct TPngSource {
    const uint8_t* Data;
    size_t Size;
    size_t Pos;
};

void PngRead(png_structp APng, png_bytep AOut, png_size_t ACount)
{
    auto* src = static_cast<TPngSource*>(png_get_io_ptr(APng));
    if (ACount > src->Size - src->Pos) png_error(APng, "truncated");
    std::memcpy(AOut, src->Data + src->Pos, ACount);
    src->Pos += ACount;
}

void PngError(png_structp APng, png_const_charp) { png_longjmp(APng, 1); }
void PngWarning(png_structp, png_const_charp) { }

// Header and transforms to 8-bit BGRA as stb_image gives it (palette and tRNS expanded, grey
// made colour, 16 bits cut to their high byte, no gamma); false when libpng refuses the file.
bool PngBegin(png_structp APng, png_infop AInfo, TPngSource* ASource, uint32_t& AWidth, uint32_t& AHeight)
{
    if (setjmp(png_jmpbuf(APng))) return false;
    png_set_read_fn(APng, ASource, PngRead);
    png_set_user_limits(APng, 0x7FFFFFFF, 0x7FFFFFFF);
    // A file with a broken checksum would go to stb_image, which skips checksums and gives the
    // same pixels; not checking them saves that second decode and a sixth of every first one.
    png_set_option(APng, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    png_set_crc_action(APng, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_read_info(APng, AInfo);
    AWidth = png_get_image_width(APng, AInfo);
    AHeight = png_get_image_height(APng, AInfo);
    const int type = png_get_color_type(APng, AInfo);
    png_set_expand(APng);
    png_set_strip_16(APng);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(APng);
    png_set_bgr(APng);
    png_set_add_alpha(APng, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(APng);
    png_read_update_info(APng, AInfo);
    return png_get_rowbytes(APng, AInfo) == png_size_t(AWidth) * 4;
}

bool PngRows(png_structp APng, png_bytepp ARows)
{
    if (setjmp(png_jmpbuf(APng))) return false;
    png_read_image(APng, ARows);
    return true;
}

struct TPngReader {
    png_structp Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    png_infop Info = Png ? png_create_info_struct(Png) : nullptr;
    ~TPngReader() { png_destroy_read_struct(&Png, Info ? &Info : nullptr, nullptr); }
};

bool IsPng(const uint8_t* data, size_t size) { return size >= 8 && png_sig_cmp(data, 0, 8) == 0; }

uint32_t LoadBE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Undoes one row's filter in place (APrior: the row above, already undone; zeros for the first).
// The sample count of a pixel is a constant, so that the pixel's lanes run side by side.
template <size_t Bpp> bool UnfilterRow(uint8_t AFilter, uint8_t* ARow, const uint8_t* APrior, size_t ABytes)
{
    switch (AFilter) {
    case 0: return true;
    case 1:
        for (size_t i = Bpp; i < ABytes; ++i) ARow[i] = uint8_t(ARow[i] + ARow[i - Bpp]);
        return true;
    case 2:
        for (size_t i = 0; i < ABytes; ++i) ARow[i] = uint8_t(ARow[i] + APrior[i]);
        return true;
    case 3:
        for (size_t i = 0; i < Bpp; ++i) ARow[i] = uint8_t(ARow[i] + (APrior[i] >> 1));
        for (size_t i = Bpp; i < ABytes; ++i) ARow[i] = uint8_t(ARow[i] + ((ARow[i - Bpp] + APrior[i]) >> 1));
        return true;
    case 4:
        // The first pixel has no left neighbours: the predictor is the byte above.
        for (size_t i = 0; i < Bpp; ++i) ARow[i] = uint8_t(ARow[i] + APrior[i]);
#if defined(__SSE2__)
        if constexpr (Bpp >= 3) {
            // A pixel's samples at once in 16-bit lanes: the same choice as below, per lane.
            const __m128i zero = _mm_setzero_si128();
            const auto load = [&](const uint8_t* p) {
                uint32_t v = 0;
                std::memcpy(&v, p, Bpp);
                return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(v)), zero);
            };
            const auto absolute = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
            __m128i a = load(ARow), c = load(APrior);
            for (size_t i = Bpp; i < ABytes; i += Bpp) {
                const __m128i b = load(APrior + i);
                const __m128i p = _mm_sub_epi16(b, c), q = _mm_sub_epi16(a, c);
                const __m128i pa = absolute(p), pb = absolute(q), pc = absolute(_mm_add_epi16(p, q));
                const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
                const __m128i takeB = _mm_andnot_si128(_mm_cmpgt_epi16(pb, pc), notA);
                const __m128i takeC = _mm_andnot_si128(takeB, notA);
                const __m128i predictor = _mm_or_si128(
                    _mm_andnot_si128(notA, a), _mm_or_si128(_mm_and_si128(takeB, b), _mm_and_si128(takeC, c)));
                const __m128i x = _mm_and_si128(_mm_add_epi16(load(ARow + i), predictor), _mm_set1_epi16(0xFF));
                const uint32_t out = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(x, zero)));
                std::memcpy(ARow + i, &out, Bpp);
                a = x;
                c = b;
            }
            return true;
        }
#endif
        for (size_t i = Bpp; i < ABytes; i += Bpp)
            for (size_t k = 0; k < Bpp; ++k) {
                const int a = ARow[i + k - Bpp], b = APrior[i + k], c = APrior[i + k - Bpp];
                const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                ARow[i + k] = uint8_t(ARow[i + k] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
            }
        return true;
    default: return false;
    }
}

bool Unfilter(uint8_t AFilter, uint8_t* ARow, const uint8_t* APrior, size_t ABytes, size_t ABpp)
{
    switch (ABpp) {
    case 1: return UnfilterRow<1>(AFilter, ARow, APrior, ABytes);
    case 2: return UnfilterRow<2>(AFilter, ARow, APrior, ABytes);
    case 3: return UnfilterRow<3>(AFilter, ARow, APrior, ABytes);
    default: return UnfilterRow<4>(AFilter, ARow, APrior, ABytes);
    }
}

// The rows of the common path padded at the end, so that the kernels below may read a few bytes
// past a row's last pixel.
constexpr size_t RowPadding = 16;

#if defined(SHAPELOOM_PNG_SSSE3)
// Rows unfiltered and converted with SSSE3 byte shuffles, chosen at run time. A pixel of three or
// four bytes is undone as one 4-byte unit: its samples side by side, as the filters define them
// per sample.
#define PNG_SSSE3 __attribute__((target("ssse3")))

PNG_SSSE3 inline __m128i Load4(const uint8_t* p)
{
    int v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
PNG_SSSE3 inline void Store4(uint8_t* p, __m128i v)
{
    const int x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
}

// AIf where AMask's 16-bit lanes are set, else AElse: a blend where the instruction set has one.
using TLanes16 = int16_t __attribute__((vector_size(16)));
PNG_SSSE3 inline __m128i Select16(__m128i AMask, __m128i AIf, __m128i AElse)
{
    return __m128i(TLanes16(AMask) ? TLanes16(AIf) : TLanes16(AElse));
}

// A row of RGB or RGBA samples (Bpp 3 or 4) unfiltered and converted in one pass, straight into
// BGRA: the filters work per sample, so they run as well on the samples put in BGRA order, with
// the row above taken from the bitmap (APrior: its previous row, or zeros). The pixel to the left
// stays in a register, and nothing written is read again within the row.
template <size_t Bpp> PNG_SSSE3 inline __attribute__((always_inline)) bool UnfilterToBgra(
    uint8_t AFilter, const uint8_t* ARaw, const uint8_t* APrior, uint8_t* AOut, size_t AWidth)
{
    const __m128i zero = _mm_setzero_si128();
    // RGB(A) to BGR(A); for three samples the fourth lane is zero, and alpha is set after the sum.
    const __m128i order = Bpp == 4 ? _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15)
                                   : _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i opaque = Bpp == 4 ? zero : _mm_set1_epi32(int(0xFF000000u));
    // (Macros, not lambdas: a lambda would not share this function's instruction set.)
#define raw4(x) _mm_shuffle_epi8(Load4(ARaw + Bpp * (x)), order)
#define raw16(x) _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ARaw + Bpp * (x))), order)
#define put16(x, v) _mm_storeu_si128(reinterpret_cast<__m128i*>(AOut + 4 * (x)), _mm_or_si128((v), opaque))
    size_t x = 0;
    __m128i a = zero; // the pixel to the left, zero before the first
    switch (AFilter) {
    case 0:
        for (; x + 4 <= AWidth; x += 4) put16(x, raw16(x));
        for (; x < AWidth; ++x) Store4(AOut + 4 * x, _mm_or_si128(raw4(x), opaque));
        return true;
    case 1:
        for (; x < AWidth; ++x) {
            a = _mm_add_epi8(raw4(x), a); // alpha of RGB is set on the store, off this path
            Store4(AOut + 4 * x, _mm_or_si128(a, opaque));
        }
        return true;
    case 2:
        for (; x + 4 <= AWidth; x += 4)
            put16(x, _mm_add_epi8(raw16(x), _mm_loadu_si128(reinterpret_cast<const __m128i*>(APrior + 4 * x))));
        for (; x < AWidth; ++x)
            Store4(AOut + 4 * x, _mm_or_si128(_mm_add_epi8(raw4(x), Load4(APrior + 4 * x)), opaque));
        return true;
    case 3:
        for (; x < AWidth; ++x) {
            const __m128i b = Load4(APrior + 4 * x);
            // floor((a + b) / 2): the rounded-up average less the dropped low bit
            const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
            a = _mm_add_epi8(raw4(x), mean);
            Store4(AOut + 4 * x, _mm_or_si128(a, opaque));
        }
        return true;
    case 4: {
        // 16-bit lanes; a and c are zero for the first pixel, whose predictor is then b. Each
        // pixel waits on the one to its left, so that path is kept short (it is what the filter's
        // time is): the three possible results (raw + a, raw + b, raw + c, each cut to a byte)
        // are formed beside the distances, two of them before a is known, and the choice is two
        // blends: raw + a when pa is no larger than the smaller of pb and pc, else raw + b when pb
        // is no larger than pc, else raw + c.
        const __m128i low = _mm_set1_epi16(0xFF);
        __m128i a16 = zero, c = zero, c8 = zero;
#pragma GCC unroll 2 // the values carried to the next pixel change registers, not copied
        for (; x < AWidth; ++x) {
            const __m128i b8 = Load4(APrior + 4 * x), raw8 = raw4(x);
            const __m128i b = _mm_unpacklo_epi8(b8, zero);
            const __m128i p = _mm_sub_epi16(b, c), pa = _mm_abs_epi16(p);
            const __m128i rb = _mm_unpacklo_epi8(_mm_add_epi8(raw8, b8), zero);
            const __m128i rc = _mm_unpacklo_epi8(_mm_add_epi8(raw8, c8), zero);
            const __m128i raw = _mm_unpacklo_epi8(raw8, zero);
            const __m128i q = _mm_sub_epi16(a16, c);
            const __m128i pb = _mm_abs_epi16(q), pc = _mm_abs_epi16(_mm_add_epi16(p, q));
            const __m128i notA = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
            const __m128i takeC = _mm_cmpgt_epi16(pb, pc);
            const __m128i ra = _mm_and_si128(_mm_add_epi16(raw, a16), low);
            const __m128i other = Select16(takeC, rc, rb);
            a16 = Select16(notA, other, ra);
            Store4(AOut + 4 * x, _mm_or_si128(_mm_packus_epi16(a16, zero), opaque));
            c = b;
            c8 = b8;
        }
        return true;
    }
    default: return false;
    }
#undef raw4
#undef raw16
#undef put16
}

// The same code twice: with AVX2 (where the processor has it) the compiler writes it in the
// three-operand encoding, without most of the register copies the two-operand one needs, and
// the Paeth filter's selections as blends.
template <size_t Bpp> PNG_SSSE3 bool UnfilterToBgraSsse3(
    uint8_t AFilter, const uint8_t* ARaw, const uint8_t* APrior, uint8_t* AOut, size_t AWidth)
{
    return UnfilterToBgra<Bpp>(AFilter, ARaw, APrior, AOut, AWidth);
}
template <size_t Bpp> __attribute__((target("avx2"))) bool UnfilterToBgraAvx2(
    uint8_t AFilter, const uint8_t* ARaw, const uint8_t* APrior, uint8_t* AOut, size_t AWidth)
{
    return UnfilterToBgra<Bpp>(AFilter, ARaw, APrior, AOut, AWidth);
}

// Two Paeth rows of RGB or RGBA samples at once, into BGRA: the lower 64 bits of each register
// hold pixel x of the upper row, the higher 64 bits pixel x - 2 of the lower row, whose pixels
// above are the upper row's results of two and three steps before. One row alone leaves half of
// each register unused, and each pixel waits on the one to its left; two rows fill the lanes and
// run two such chains side by side, neither waiting on the other within a step. The choice is
// made as in UnfilterToBgra, from raw + a, raw + b and raw + c, with pc = |a - (2c - b)| so that
// only one subtraction follows a. The upper row goes to AOut (its previous row APrior, or
// zeros), the lower one to ANextOut; ARaw and ANextRaw are their filtered samples.
template <size_t Bpp> PNG_SSSE3 inline __attribute__((always_inline)) void PaethPairToBgra(const uint8_t* ARaw,
    const uint8_t* ANextRaw, const uint8_t* APrior, uint8_t* AOut, uint8_t* ANextOut, size_t AWidth)
{
    const __m128i zero = _mm_setzero_si128();
    // Two pixels' bytes (RGB(A), four apart) to BGR(A) in 16-bit lanes; for RGB alpha is zero.
    const __m128i widen = Bpp == 4 ? _mm_setr_epi8(2, -1, 1, -1, 0, -1, 3, -1, 6, -1, 5, -1, 4, -1, 7, -1)
                                   : _mm_setr_epi8(2, -1, 1, -1, 0, -1, -1, -1, 6, -1, 5, -1, 4, -1, -1, -1);
    const __m128i opaque = Bpp == 4 ? zero : _mm_set1_epi32(int(0xFF000000u));
    const __m128i lowByte = _mm_set1_epi16(0xFF);
    // Both rows' pixels to the left (a), of one and two steps before (aBefore), and upper left
    // (c): zero before either row's first pixel, where the lower row's lanes stay zero for two
    // steps, its raw samples not yet read. All in 16-bit lanes, each sum cut to its low byte.
    __m128i a = zero, aBefore = zero, c = zero;
    for (size_t x = 0; x <= AWidth + 1; ++x) {
        // The upper row's pixels w and w + 1 (read past its end, inside the block) are dropped.
        const __m128i lowerRaw = x >= 2 ? Load4(ANextRaw + Bpp * (x - 2)) : zero;
        const __m128i raw = _mm_shuffle_epi8(_mm_unpacklo_epi32(Load4(ARaw + Bpp * x), lowerRaw), widen);
        const __m128i b = _mm_unpacklo_epi64(_mm_unpacklo_epi8(Load4(APrior + 4 * x), zero), aBefore);
        const __m128i p = _mm_sub_epi16(b, c), pa = _mm_abs_epi16(p), twoCLessB = _mm_sub_epi16(c, p);
        const __m128i rb = _mm_and_si128(_mm_add_epi16(raw, b), lowByte);
        const __m128i rc = _mm_and_si128(_mm_add_epi16(raw, c), lowByte);
        const __m128i pb = _mm_abs_epi16(_mm_sub_epi16(a, c)), pc = _mm_abs_epi16(_mm_sub_epi16(a, twoCLessB));
        const __m128i notA = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
        const __m128i other = Select16(_mm_cmpgt_epi16(pb, pc), rc, rb);
        const __m128i ra = _mm_and_si128(_mm_add_epi16(raw, a), lowByte);
        aBefore = a;
        a = Select16(notA, other, ra);
        c = b;
        const __m128i packed = _mm_or_si128(_mm_packus_epi16(a, zero), opaque);
        if (x < AWidth) Store4(AOut + 4 * x, packed);
        if (x >= 2) Store4(ANextOut + 4 * (x - 2), _mm_srli_si128(packed, 4));
    }
}

template <size_t Bpp> PNG_SSSE3 void PaethPairToBgraSsse3(const uint8_t* ARaw, const uint8_t* ANextRaw,
    const uint8_t* APrior, uint8_t* AOut, uint8_t* ANextOut, size_t AWidth)
{
    PaethPairToBgra<Bpp>(ARaw, ANextRaw, APrior, AOut, ANextOut, AWidth);
}
template <size_t Bpp> __attribute__((target("avx2"))) void PaethPairToBgraAvx2(const uint8_t* ARaw,
    const uint8_t* ANextRaw, const uint8_t* APrior, uint8_t* AOut, uint8_t* ANextOut, size_t AWidth)
{
    PaethPairToBgra<Bpp>(ARaw, ANextRaw, APrior, AOut, ANextOut, AWidth);
}

// In place, for the rows of one or two bytes a pixel (grey, palette, grey and alpha).
PNG_SSSE3 bool UnfilterSsse3(uint8_t AFilter, uint8_t* ARow, const uint8_t* APrior, size_t ABytes, size_t ABpp)
{
    if (AFilter != 2) return Unfilter(AFilter, ARow, APrior, ABytes, ABpp);
    size_t i = 0;
    for (; i + 16 <= ABytes; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ARow + i),
            _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ARow + i)),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(APrior + i))));
    for (; i < ABytes; ++i) ARow[i] = uint8_t(ARow[i] + APrior[i]);
    return true;
}

// A grey or grey and alpha row to BGRA, 8 or 16 pixels a shuffle; the last few one at a time.
PNG_SSSE3 void ConvertRowSsse3(int AColorType, const uint8_t* ARow, uint8_t* AOut, size_t AWidth)
{
    const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
    const auto put = [&](size_t x, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(AOut + 4 * x), v); };
    const auto get = [&](size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(ARow + at)); };
    size_t x = 0;
    switch (AColorType) {
    case 0: {
        const __m128i spread = _mm_setr_epi8(0, 0, 0, -1, 1, 1, 1, -1, 2, 2, 2, -1, 3, 3, 3, -1);
        for (; x + 16 <= AWidth; x += 16) {
            __m128i v = get(x);
            for (int k = 0; k < 4; ++k, v = _mm_srli_si128(v, 4))
                put(x + 4 * size_t(k), _mm_or_si128(_mm_shuffle_epi8(v, spread), opaque));
        }
        for (; x < AWidth; ++x) AOut[4 * x] = AOut[4 * x + 1] = AOut[4 * x + 2] = ARow[x], AOut[4 * x + 3] = 255;
        return;
    }
    case 4: {
        const __m128i spread = _mm_setr_epi8(0, 0, 0, 1, 2, 2, 2, 3, 4, 4, 4, 5, 6, 6, 6, 7);
        for (; x + 8 <= AWidth; x += 8) {
            const __m128i v = get(2 * x);
            put(x, _mm_shuffle_epi8(v, spread));
            put(x + 4, _mm_shuffle_epi8(_mm_srli_si128(v, 8), spread));
        }
        for (; x < AWidth; ++x)
            AOut[4 * x] = AOut[4 * x + 1] = AOut[4 * x + 2] = ARow[2 * x], AOut[4 * x + 3] = ARow[2 * x + 1];
        return;
    }
    }
}

// A palette of up to 64 entries as the byte tables of the shuffles below: each sample (B, G, R,
// A) of the entries 16 k to 16 k + 15 in a table of its own. Blocks 0: the palette is larger.
struct TPaletteTables {
    alignas(16) uint8_t Bytes[4][4][16] = {}; // [entry / 16][sample][entry % 16]
    int Blocks = 0;
};

TPaletteTables PaletteTables(const uint32_t* APalette, size_t ASize)
{
    TPaletteTables t;
    if (ASize > 64) return t;
    t.Blocks = int((ASize + 15) / 16);
    for (size_t k = 0; k < 4; ++k)
        for (size_t s = 0; s < 4; ++s)
            for (size_t e = 0; e < 16; ++e) t.Bytes[k][s][e] = uint8_t(APalette[16 * k + e] >> (8 * s));
    return t;
}

// Sample s of the entries 16 k to 16 k + 15 for each index's low four bits.
__attribute__((target("avx2"), always_inline)) inline __m256i PaletteLook(
    const TPaletteTables& ATables, int k, int s, __m256i AIndex)
{
    const __m128i table = _mm_load_si128(reinterpret_cast<const __m128i*>(ATables.Bytes[k][s]));
    return _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(table), AIndex);
}

// Sample s (B, G, R or A) of 32 palette entries: each table's entry for the index's low bits,
// the one of the right table picked by the blends.
template <int Blocks> __attribute__((target("avx2"), always_inline)) inline __m256i PalettePlane(
    const TPaletteTables& ATables, int s, __m256i AIndex, __m256i APickOdd, __m256i APickHigh)
{
    __m256i v = PaletteLook(ATables, 0, s, AIndex);
    if constexpr (Blocks > 1) v = _mm256_blendv_epi8(v, PaletteLook(ATables, 1, s, AIndex), APickOdd);
    if constexpr (Blocks > 2) {
        __m256i high = PaletteLook(ATables, 2, s, AIndex);
        if constexpr (Blocks > 3) high = _mm256_blendv_epi8(high, PaletteLook(ATables, 3, s, AIndex), APickOdd);
        v = _mm256_blendv_epi8(v, high, APickHigh);
    }
    return v;
}

// A palette row to BGRA as PaletteRow does it, 32 pixels a step by byte shuffles instead of a
// load a pixel: a shuffle reads an index's low four bits, so each table gives its entry for every
// index, and the index's bit 4 (which of two tables) and bit 5 (which pair), shifted to the top
// bit, pick among them by blends. An index past the palette gives some entry or zero, in an image
// refused for it anyway. The tables are loaded where used: sixteen of them and the step's values
// do not fit in the registers at once.
template <int Blocks> __attribute__((target("avx2"))) uint8_t PaletteRowAvx2(
    const TPaletteTables& ATables, const uint8_t* ARow, uint8_t* AOut, size_t AWidth, const uint32_t* APalette)
{
    __m256i wide = _mm256_setzero_si256();
    // The last step ends at the row's end, over pixels done before when the width is not a
    // multiple of 32: they are written again with the same values.
    if (AWidth >= 32)
        for (size_t x = 0;; x = std::min(x + 32, AWidth - 32)) {
            const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ARow + x));
            wide = _mm256_max_epu8(wide, index);
            // Within 16-bit lanes: a byte's bits that cross into the next byte land below its top bit.
            const __m256i pickOdd = _mm256_slli_epi16(index, 3), pickHigh = _mm256_slli_epi16(index, 2);
            const __m256i b = PalettePlane<Blocks>(ATables, 0, index, pickOdd, pickHigh),
                          g = PalettePlane<Blocks>(ATables, 1, index, pickOdd, pickHigh),
                          r = PalettePlane<Blocks>(ATables, 2, index, pickOdd, pickHigh),
                          a = PalettePlane<Blocks>(ATables, 3, index, pickOdd, pickHigh);
            // The four sample planes interleaved into pixels; unpacking works within each 128-bit
            // half, so q0..q3 hold pixels 0-3 | 16-19, 4-7 | 20-23, 8-11 | 24-27, 12-15 | 28-31.
            const __m256i bgLow = _mm256_unpacklo_epi8(b, g), bgHigh = _mm256_unpackhi_epi8(b, g);
            const __m256i raLow = _mm256_unpacklo_epi8(r, a), raHigh = _mm256_unpackhi_epi8(r, a);
            const __m256i q0 = _mm256_unpacklo_epi16(bgLow, raLow), q1 = _mm256_unpackhi_epi16(bgLow, raLow);
            const __m256i q2 = _mm256_unpacklo_epi16(bgHigh, raHigh), q3 = _mm256_unpackhi_epi16(bgHigh, raHigh);
            auto* out = reinterpret_cast<__m256i*>(AOut + 4 * x);
            _mm256_storeu_si256(out, _mm256_permute2x128_si256(q0, q1, 0x20));
            _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(q2, q3, 0x20));
            _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(q0, q1, 0x31));
            _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(q2, q3, 0x31));
            if (x + 32 == AWidth) break;
        }
    __m128i m = _mm_max_epu8(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 8));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
    uint8_t largest = uint8_t(_mm_cvtsi128_si32(m));
    if (AWidth < 32)
        for (size_t x = 0; x < AWidth; ++x) {
            largest = std::max(largest, ARow[x]);
            std::memcpy(AOut + 4 * x, &APalette[ARow[x]], 4);
        }
    return largest;
}

uint8_t PaletteRowShuffled(
    const TPaletteTables& ATables, const uint8_t* ARow, uint8_t* AOut, size_t AWidth, const uint32_t* APalette)
{
    switch (ATables.Blocks) {
    case 1: return PaletteRowAvx2<1>(ATables, ARow, AOut, AWidth, APalette);
    case 2: return PaletteRowAvx2<2>(ATables, ARow, AOut, AWidth, APalette);
    case 3: return PaletteRowAvx2<3>(ATables, ARow, AOut, AWidth, APalette);
    default: return PaletteRowAvx2<4>(ATables, ARow, AOut, AWidth, APalette);
    }
}
#endif

// One row of AWidth pixels to BGRA, a pixel at a time (palette rows are converted by the caller).
void ConvertRow(int AColorType, const uint8_t* ARow, uint8_t* AOut, size_t AWidth)
{
    switch (AColorType) {
    case 0:
        for (size_t x = 0; x < AWidth; ++x, AOut += 4) AOut[0] = AOut[1] = AOut[2] = ARow[x], AOut[3] = 255;
        break;
    case 2:
        for (size_t x = 0; x < AWidth; ++x, AOut += 4, ARow += 3)
            AOut[0] = ARow[2], AOut[1] = ARow[1], AOut[2] = ARow[0], AOut[3] = 255;
        break;
    case 4:
        for (size_t x = 0; x < AWidth; ++x, AOut += 4, ARow += 2)
            AOut[0] = AOut[1] = AOut[2] = ARow[0], AOut[3] = ARow[1];
        break;
    case 6:
        for (size_t x = 0; x < AWidth; ++x, AOut += 4, ARow += 4)
            AOut[0] = ARow[2], AOut[1] = ARow[1], AOut[2] = ARow[0], AOut[3] = ARow[3];
        break;
    }
}

// A palette row to BGRA: the largest index (for the check against the palette's length) and the
// look-ups kept apart, so that each runs without the other's dependency.
uint8_t PaletteRow(const uint8_t* ARow, uint8_t* AOut, size_t AWidth, const uint32_t* APalette)
{
    size_t x = 0;
    uint8_t largest = 0;
#if defined(__SSE2__)
    __m128i wide = _mm_setzero_si128();
    for (; x + 16 <= AWidth; x += 16)
        wide = _mm_max_epu8(wide, _mm_loadu_si128(reinterpret_cast<const __m128i*>(ARow + x)));
    alignas(16) uint8_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), wide);
    for (uint8_t v : lanes) largest = std::max(largest, v);
#endif
    for (; x < AWidth; ++x) largest = std::max(largest, ARow[x]);
    x = 0;
    for (; x + 4 <= AWidth; x += 4) {
        const uint32_t p0 = APalette[ARow[x]], p1 = APalette[ARow[x + 1]], p2 = APalette[ARow[x + 2]],
                       p3 = APalette[ARow[x + 3]];
        std::memcpy(AOut + 4 * x, &p0, 4);
        std::memcpy(AOut + 4 * x + 4, &p1, 4);
        std::memcpy(AOut + 4 * x + 8, &p2, 4);
        std::memcpy(AOut + 4 * x + 12, &p3, 4);
    }
    for (; x < AWidth; ++x) std::memcpy(AOut + 4 * x, &APalette[ARow[x]], 4);
    return largest;
}

// A PNG's zlib stream inflated to exactly APlainSize bytes. Its Adler-32 is not checked: libpng,
// which decodes a file this path passes over, ignores it too and gives the same pixels, so the
// sum would cost a pass over the image for nothing. The header is held to the zlib rules.
bool InflatePngStream(const uint8_t* ASource, size_t ASourceSize, uint8_t* APlain, size_t APlainSize)
{
    if (ASourceSize < 2 + 4) return false;
    const unsigned header = unsigned(ASource[0]) << 8 | ASource[1];
    if (header % 31 != 0 || (header >> 8 & 0xF) != 8 || header >> 12 > 7 || (header & 0x20) != 0) return false;
    struct TFree {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    thread_local const std::unique_ptr<libdeflate_decompressor, TFree> inflater(libdeflate_alloc_decompressor());
    // The last four bytes are the sum, left out as the zlib reader leaves them out.
    return inflater &&
        libdeflate_deflate_decompress(inflater.get(), ASource + 2, ASourceSize - 2 - 4, APlain, APlainSize, nullptr) ==
        LIBDEFLATE_SUCCESS;
}

// The common PNG - 8 bits a sample, not interlaced, no transparent key colour, palette indices
// inside the palette - decoded in one inflate by libdeflate (several times zlib's speed) and one
// pass a row that undoes the filter and writes BGRA, the pixels libpng's transforms give. Any
// other file, or anything unusual in one (a damaged or trailing stream, an unknown critical
// chunk), returns false for libpng to decode as before. Checksums are not verified, as there.
template <class TPixelsT>
bool DecodeCommonPng(const uint8_t* AData, size_t ASize, uint32_t& AWidth, uint32_t& AHeight, TPixelsT& APixels)
{
    size_t pos = 8;
    const auto nextChunk = [&](uint32_t& ALength, const uint8_t*& AType) {
        if (ASize - pos < 12) return false;
        ALength = LoadBE32(AData + pos);
        if (ALength > ASize - pos - 12) return false;
        AType = AData + pos + 4;
        pos += 8;
        return true;
    };
    uint32_t length = 0;
    const uint8_t* type = nullptr;
    if (!nextChunk(length, type) || std::memcmp(type, "IHDR", 4) != 0 || length != 13) return false;
    const uint8_t* ihdr = AData + pos;
    const uint32_t w = LoadBE32(ihdr), h = LoadBE32(ihdr + 4);
    const int depth = ihdr[8], colorType = ihdr[9];
    if (w < 1 || h < 1 || w > uint32_t(MaxBitmapDimension) || h > uint32_t(MaxBitmapDimension)) return false;
    if (depth != 8 || ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] != 0) return false;
    size_t channels = 0;
    switch (colorType) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 3: channels = 1; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return false;
    }
    pos += 13 + 4;

    uint32_t palette[256] = {}; // BGRA
    size_t paletteSize = 0;
    bool seenTrns = false;
    const uint8_t* idat = nullptr;
    size_t idatSize = 0;
    std::vector<uint8_t> joined; // several IDAT chunks, one after another
    bool inIdat = false, idatDone = false;
    while (nextChunk(length, type)) {
        const uint8_t* body = AData + pos;
        pos += size_t(length) + 4;
        const bool isIdat = std::memcmp(type, "IDAT", 4) == 0;
        if (inIdat && !isIdat) idatDone = true;
        if (isIdat) {
            if (idatDone) return false;
            if (!inIdat) {
                idat = body;
                idatSize = length;
            } else {
                if (joined.empty()) joined.assign(idat, idat + idatSize);
                joined.insert(joined.end(), body, body + length);
            }
            inIdat = true;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        } else if (std::memcmp(type, "PLTE", 4) == 0) {
            if (inIdat || paletteSize || length % 3 || length == 0 || length > 768) return false;
            if (!(colorType & 2)) return false; // no palette in a grey image
            if (colorType != 3) continue;       // a suggested palette of a true-colour image
            paletteSize = length / 3;
            for (size_t i = 0; i < paletteSize; ++i)
                palette[i] =
                    0xFF000000u | uint32_t(body[3 * i]) << 16 | uint32_t(body[3 * i + 1]) << 8 | body[3 * i + 2];
        } else if (std::memcmp(type, "tRNS", 4) == 0) {
            if (colorType != 3 || !paletteSize || inIdat || seenTrns || length > paletteSize) return false;
            seenTrns = true;
            for (size_t i = 0; i < length; ++i) palette[i] = (palette[i] & 0xFFFFFFu) | uint32_t(body[i]) << 24;
        } else if (!(type[0] & 0x20)) {
            return false; // a critical chunk this path does not know
        }
    }
    if (!idat || (colorType == 3 && !paletteSize)) return false;
    if (!joined.empty()) {
        idat = joined.data();
        idatSize = joined.size();
    }

    const size_t rowBytes = size_t(w) * channels, stride = rowBytes + 1;
    const size_t expected = stride * h;
    // DEFLATE expands at most about 1032 to 1: a larger claim is a damaged or hostile file, and
    // nothing is allocated for it here.
    if (expected / 1032 > idatSize + 64) return false;
#if defined(SHAPELOOM_PNG_SSSE3)
    const TCpuFeatures cpu = CpuFeatures(); // asked per image: a test may lower them
    const bool ssse3 = cpu.Ssse3, avx2 = cpu.Avx2;
    const bool intoBitmap = ssse3 && channels >= 3;
    const TPaletteTables tables = colorType == 3 && avx2 ? PaletteTables(palette, paletteSize) : TPaletteTables();
#else
    const bool intoBitmap = false;
#endif
    const size_t bitmapBytes = size_t(w) * h * 4;
    TPixelsT pixels;
    std::unique_ptr<uint8_t, decltype(&FreeLargeBlock)> scratch(nullptr, &FreeLargeBlock);
    uint8_t* raw = nullptr;
    if (intoBitmap) {
        // RGB(A) rows are inflated into the end of the bitmap's own block (grown by a byte a row
        // and the padding) and converted from there: row y of the bitmap ends before raw row y + 1
        // starts, and within a row the writes stay behind the reads. No second block, no page of
        // it touched.
        const size_t total = bitmapBytes + h + 2 * RowPadding;
        pixels.resize(total);
        raw = pixels.data() + (total - RowPadding - expected);
    } else {
        scratch.reset(static_cast<uint8_t*>(AllocateLargeBlock(expected + RowPadding, ScratchBlockThreshold)));
        raw = scratch.get();
        pixels.resize(bitmapBytes);
    }
    if (!InflatePngStream(idat, idatSize, raw, expected)) return false;
    std::memset(raw + expected, 0, RowPadding);

    const std::vector<uint8_t> zeros(size_t(w) * 4 + RowPadding, 0); // the row above the first
    const uint8_t* prior = zeros.data();
    std::vector<uint8_t> lowerRow; // the second of two Paeth rows worked together
    uint8_t largestIndex = 0;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = raw + y * stride + 1;
        uint8_t* out = pixels.data() + size_t(y) * w * 4;
#if defined(SHAPELOOM_PNG_SSSE3)
        if (intoBitmap) {
            const uint8_t* above = y ? out - size_t(w) * 4 : zeros.data();
            if (row[-1] == 4 && y + 1 < h && row[stride - 1] == 4) {
                // The lower row goes through a row of its own: its bitmap row may still hold the
                // upper row's filtered samples while both are worked. Both are read by the copy.
                if (lowerRow.empty()) lowerRow.resize(size_t(w) * 4);
                (channels == 3 ? (avx2 ? PaethPairToBgraAvx2<3> : PaethPairToBgraSsse3<3>)
                               : (avx2 ? PaethPairToBgraAvx2<4> : PaethPairToBgraSsse3<4>))(
                    row, row + stride, above, out, lowerRow.data(), w);
                std::memcpy(out + size_t(w) * 4, lowerRow.data(), size_t(w) * 4);
                ++y;
                continue;
            }
            if (!(channels == 3 ? (avx2 ? UnfilterToBgraAvx2<3> : UnfilterToBgraSsse3<3>)(row[-1], row, above, out, w)
                                : (avx2 ? UnfilterToBgraAvx2<4> : UnfilterToBgraSsse3<4>)(row[-1], row, above, out, w)))
                return false;
            continue;
        }
        if (ssse3) {
            if (!UnfilterSsse3(row[-1], row, prior, rowBytes, channels)) return false;
            if (colorType == 3)
                largestIndex = std::max(largestIndex,
                    tables.Blocks ? PaletteRowShuffled(tables, row, out, w, palette)
                                  : PaletteRow(row, out, w, palette));
            else
                ConvertRowSsse3(colorType, row, out, w);
            prior = row;
            continue;
        }
#endif
        if (!Unfilter(row[-1], row, prior, rowBytes, channels)) return false;
        if (colorType == 3)
            largestIndex = std::max(largestIndex, PaletteRow(row, out, w, palette));
        else
            ConvertRow(colorType, row, out, w);
        prior = row;
    }
    const bool outside = colorType == 3 && largestIndex >= paletteSize;
    pixels.resize(bitmapBytes); // keeps the block: the few bytes past the pixels stay unused
    if (outside) return false;  // libpng's rule for an index past the palette applies
    AWidth = w;
    AHeight = h;
    APixels = std::move(pixels);
    return true;
}

// What a PNG's chunks up to IEND say of its size, in one walk: the bytes of image data, whether
// a chunk's stated length (or its checksum) runs past the end of the data, which stb_image would
// grow its buffer to before finding the bytes missing, and whether IEND was reached (stb_image
// reads chunk headers past the end of data that lacks it).
struct TPngChunkSizes {
    uint64_t ImageDataBytes = 0;
    bool RunsPastEnd = false;
    bool ReachesEnd = false;
};

TPngChunkSizes ScanPngChunks(const uint8_t* AData, size_t ASize)
{
    TPngChunkSizes sizes;
    for (size_t pos = 8; ASize - pos >= 8;) {
        const uint32_t length = LoadBE32(AData + pos);
        const uint8_t* const type = AData + pos + 4;
        if (length > ASize - pos - 8) {
            sizes.RunsPastEnd = true;
            break;
        }
        if (std::memcmp(type, "IEND", 4) == 0) {
            sizes.ReachesEnd = true;
            break;
        }
        if (ASize - pos - 8 - length < 4) { // no room for the checksum
            sizes.RunsPastEnd = true;
            break;
        }
        if (std::memcmp(type, "IDAT", 4) == 0) sizes.ImageDataBytes += length;
        pos += size_t(length) + 12;
    }
    return sizes;
}

// A header that claims more pixels than its compressed data can hold even at one bit each
// (DEFLATE expands at most about 1032 to 1): refused before a decoder sizes its buffers by it.
bool PngClaimsTooMuch(const uint8_t* AData, size_t ASize, uint64_t AImageDataBytes, uint32_t& AWidth, uint32_t& AHeight)
{
    if (ASize < 24 || std::memcmp(AData + 12, "IHDR", 4) != 0) return false;
    AWidth = LoadBE32(AData + 16);
    AHeight = LoadBE32(AData + 20);
    return uint64_t(AWidth) * AHeight / 8 / 1032 > AImageDataBytes + 64;
}

} // namespace

namespace {

// JPEG through libjpeg-turbo, which converts to BGRA itself (four-component pixels are converted
// here, in place) and writes the rows straight into the bitmap. libjpeg reports errors by
// longjmp: every libjpeg call runs inside the two functions below, which hold nothing with a
// destructor.
struct TJpegError {
    jpeg_error_mgr Manager; // first: libjpeg hands back a pointer to it
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
};

[[noreturn]] void JpegFail(j_common_ptr AInfo)
{
    auto* e = reinterpret_cast<TJpegError*>(AInfo->err);
    AInfo->err->format_message(AInfo, e->Message);
    std::longjmp(e->Jump, 1);
}

// A warning is damage libjpeg paints over. Data that ends before the image does, or a code that is
// in no Huffman table, is refused (as stb_image refused it); other damage (stray bytes before a
// marker, coded data that stops short of the end marker, a lost restart marker) is read past, as
// stb_image read it.
void JpegMessage(j_common_ptr AInfo, int ALevel)
{
    if (ALevel < 0 && (AInfo->err->msg_code == JWRN_JPEG_EOF || AInfo->err->msg_code == JWRN_HUFF_BAD_CODE))
        JpegFail(AInfo);
}

// How the four samples of a CMYK or YCCK pixel become BGRA, as stb_image made them: an Adobe
// file's C, M, Y (for YCCK, 255 - R/G/B, which libjpeg gives from the YCC) scaled by K; any other
// four-component file is YCbCr and a fourth sample that is dropped.
enum class TJpegInk { None, ScaledByK, YCbCr };

struct TJpegReader {
    jpeg_decompress_struct Info{};
    TJpegError Error{};
    TJpegInk Ink = TJpegInk::None;
    bool Created = false;
    ~TJpegReader()
    {
        if (Created) jpeg_destroy_decompress(&Info);
    }
};

enum class TJpegStart { Decode, Components, Arithmetic, Failed };

// The header, and the colour space as stb_image reads it: three components are RGB when their
// ids say so or an Adobe marker (without JFIF) does, else YCbCr. Four components come out as
// their stored samples (YCCK turned into inverted RGB), converted row by row. Arithmetic coding
// and other component counts, which stb_image refused, are refused.
TJpegStart JpegBegin(TJpegReader& AReader, const uint8_t* AData, size_t ASize)
{
    jpeg_decompress_struct& info = AReader.Info;
    if (setjmp(AReader.Error.Jump)) return TJpegStart::Failed;
    info.err = jpeg_std_error(&AReader.Error.Manager);
    AReader.Error.Manager.error_exit = JpegFail;
    AReader.Error.Manager.emit_message = JpegMessage;
    jpeg_create_decompress(&info);
    AReader.Created = true;
    jpeg_mem_src(&info, AData, static_cast<unsigned long>(ASize));
    jpeg_read_header(&info, TRUE);
    if (info.arith_code) return TJpegStart::Arithmetic;
    info.out_color_space = JCS_EXT_BGRA;
    if (info.num_components == 3) {
        const jpeg_component_info* c = info.comp_info;
        const bool rgbIds = c[0].component_id == 'R' && c[1].component_id == 'G' && c[2].component_id == 'B';
        info.jpeg_color_space = rgbIds || (info.saw_Adobe_marker && info.Adobe_transform == 0 && !info.saw_JFIF_marker)
            ? JCS_RGB
            : JCS_YCbCr;
    } else if (info.num_components == 1) {
        info.jpeg_color_space = JCS_GRAYSCALE;
    } else if (info.num_components == 4) {
        const bool adobe = info.saw_Adobe_marker && (info.Adobe_transform == 0 || info.Adobe_transform == 2);
        info.jpeg_color_space = adobe && info.Adobe_transform == 2 ? JCS_YCCK : JCS_CMYK;
        info.out_color_space = JCS_CMYK;
        AReader.Ink = adobe ? TJpegInk::ScaledByK : TJpegInk::YCbCr;
    } else {
        return TJpegStart::Components;
    }
    return TJpegStart::Decode;
}

// x * y / 255, rounded, in stb_image's integer form.
inline uint8_t ScaleByK(uint32_t AX, uint32_t AK)
{
    const uint32_t t = AX * AK + 128;
    return uint8_t((t + (t >> 8)) >> 8);
}

inline uint8_t ClampSample(int32_t AValue) { return uint8_t(std::clamp(AValue, 0, 255)); }

#if defined(__SSE2__)
// Two pixels of C, M, Y, K (widened to 16 bits) scaled by their K, as ScaleByK: x * K + 128 and
// the sum with its high byte fit in 16 bits.
inline __m128i ScaleByK2(__m128i ACmyk)
{
    __m128i k = _mm_shufflelo_epi16(ACmyk, _MM_SHUFFLE(3, 3, 3, 3));
    k = _mm_shufflehi_epi16(k, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(ACmyk, k), _mm_set1_epi16(128));
    const __m128i v = _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
}
#endif

// Four stored samples a pixel, in place, into BGRA.
void JpegInkRow(TJpegInk AInk, uint8_t* APixel, size_t AWidth)
{
    // Truncating v + 0.5 is the rounding the fixed-point tables were made with (lround differs
    // for the negative coefficients).
    // NOLINTNEXTLINE(bugprone-incorrect-roundings)
    constexpr auto fix = [](double v) { return int32_t(v * 65536 + 0.5); };
    uint8_t* p = APixel;
#if defined(__SSE2__)
    if (AInk == TJpegInk::ScaledByK) {
        const __m128i zero = _mm_setzero_si128(), alpha = _mm_set1_epi32(int32_t(0xFF000000u));
        for (; p + 16 <= APixel + AWidth * 4; p += 16) {
            const __m128i cmyk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i lo = ScaleByK2(_mm_unpacklo_epi8(cmyk, zero)), hi = ScaleByK2(_mm_unpackhi_epi8(cmyk, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(_mm_packus_epi16(lo, hi), alpha));
        }
    }
#endif
    for (; p != APixel + AWidth * 4; p += 4) {
        if (AInk == TJpegInk::ScaledByK) {
            const uint8_t c = p[0], m = p[1], y = p[2], k = p[3];
            p[0] = ScaleByK(y, k);
            p[1] = ScaleByK(m, k);
            p[2] = ScaleByK(c, k);
        } else {
            const int32_t y = int32_t(p[0]) << 16 | 1 << 15, cb = int32_t(p[1]) - 128, cr = int32_t(p[2]) - 128;
            p[0] = ClampSample((y + fix(1.772) * cb) >> 16);
            p[1] = ClampSample((y - fix(0.34414) * cb - fix(0.71414) * cr) >> 16);
            p[2] = ClampSample((y + fix(1.402) * cr) >> 16);
        }
        p[3] = 255;
    }
}

bool JpegRows(TJpegReader& AReader, uint8_t* APixels)
{
    jpeg_decompress_struct& info = AReader.Info;
    if (setjmp(AReader.Error.Jump)) return false;
    jpeg_start_decompress(&info);
    if (info.output_components != 4) {
        std::snprintf(AReader.Error.Message, sizeof AReader.Error.Message, "%d samples a pixel, not four",
            info.output_components);
        return false;
    }
    const size_t pitch = size_t(info.output_width) * 4;
    JSAMPROW rows[16];
    while (info.output_scanline < info.output_height) {
        const JDIMENSION first = info.output_scanline;
        const JDIMENSION n = std::min<JDIMENSION>(16, info.output_height - first);
        for (JDIMENSION i = 0; i < n; ++i) rows[i] = APixels + (first + i) * pitch;
        const JDIMENSION read = jpeg_read_scanlines(&info, rows, n);
        if (AReader.Ink != TJpegInk::None)
            for (JDIMENSION i = 0; i < read; ++i) JpegInkRow(AReader.Ink, rows[i], info.output_width);
    }
    // Up to the end marker: a file cut after its last scan is refused as stb_image refuses it.
    jpeg_finish_decompress(&info);
    return true;
}

// Also a start marker behind fill bytes, which stb_image takes for a JPEG (and libjpeg refuses).
bool IsJpeg(const uint8_t* data, size_t size)
{
    size_t i = 0;
    while (i < size && data[i] == 0xFF) ++i;
    return i >= 1 && i < size && data[i] == 0xD8;
}

// Every scan of a progressive file visits all its blocks, in libjpeg and stb_image alike, so a
// small file of thousands of scans takes minutes. Encoders write about ten; more than 500 (the
// limit TurboJPEG sets) is refused. A start-of-scan marker cannot occur inside coded data, where
// 0xFF is always followed by 0 or a restart marker.
constexpr size_t MaxJpegScans = 500;

size_t CountJpegScans(const uint8_t* data, size_t size)
{
    size_t scans = 0;
    for (const uint8_t* p = data; scans <= MaxJpegScans;) {
        p = static_cast<const uint8_t*>(std::memchr(p, 0xFF, size_t(data + size - p)));
        if (!p || p + 1 >= data + size) break;
        scans += p[1] == 0xDA;
        ++p;
    }
    return scans;
}

} // namespace

void TBitmap::LoadJpeg(const uint8_t* data, size_t size, const std::string& where)
{
    if (FMapped) throw EInvalidOperation("Bitmap is mapped");
    TJpegReader reader;
    const auto failure = [&](const std::string& what) {
        return EBitmapCodecError(Format("Cannot decode image %s: %s", {where, what}));
    };
    switch (JpegBegin(reader, data, size)) {
    case TJpegStart::Decode: break;
    case TJpegStart::Components:
        throw failure(Format("a JPEG of %d components is not supported", {int64_t(reader.Info.num_components)}));
    case TJpegStart::Arithmetic: throw failure("arithmetic-coded JPEG is not supported");
    case TJpegStart::Failed: throw failure(reader.Error.Message);
    }
    const uint32_t w = reader.Info.image_width, h = reader.Info.image_height;
    if (w < 1 || h < 1 || w > uint32_t(MaxBitmapDimension) || h > uint32_t(MaxBitmapDimension))
        throw EBitmapCodecError(Format("Image %s has an unsupported size %d x %d", {where, int64_t(w), int64_t(h)}));
    // Huffman coding spends at least a bit on every 8 x 8 block of the full-resolution component
    // (its DC term), so a file holds at most 512 pixels a byte; twice that is refused before the
    // decoder sizes its buffers by the header (arithmetic coding, which could pack more, is not
    // decoded here).
    if (uint64_t(w) * h / 1024 > size + 64)
        throw EBitmapCodecError(
            Format("Image %s claims %d x %d pixels, more than its data holds", {where, int64_t(w), int64_t(h)}));
    TPixels pixels;
    pixels.resize(size_t(w) * h * 4);
    if (!JpegRows(reader, pixels.data())) throw failure(reader.Error.Message);
    FWidth = int32_t(w);
    FHeight = int32_t(h);
    FPixels = std::move(pixels);
}

bool TBitmap::LoadPng(const uint8_t* data, size_t size)
{
    if (FMapped) throw EInvalidOperation("Bitmap is mapped");
    {
        uint32_t w = 0, h = 0;
        if (DecodeCommonPng(data, size, w, h, FPixels)) {
            FWidth = int32_t(w);
            FHeight = int32_t(h);
            return true;
        }
    }
    TPngReader reader;
    if (!reader.Png || !reader.Info) return false;
    TPngSource source{data, size, 0};
    uint32_t w = 0, h = 0;
    if (!PngBegin(reader.Png, reader.Info, &source, w, h)) return false;
    if (w < 1 || h < 1 || w > uint32_t(MaxBitmapDimension) || h > uint32_t(MaxBitmapDimension)) return false;
    // Every byte is written by the decode (an interlaced image's after its last pass).
    TPixels pixels;
    pixels.resize(size_t(w) * h * 4);
    std::vector<png_bytep> rows(h);
    for (uint32_t y = 0; y < h; ++y) rows[y] = pixels.data() + size_t(y) * w * 4;
    if (!PngRows(reader.Png, rows.data())) return false;
    if (FMapped) throw EInvalidOperation("Bitmap is mapped");
    FWidth = int32_t(w);
    FHeight = int32_t(h);
    FPixels = std::move(pixels);
    return true;
}

void TBitmap::LoadFromBytes(const uint8_t* data, size_t size, const std::string& where)
{
    if (size > static_cast<size_t>(INT32_MAX)) throw EBitmapCodecError("Image data too large: " + where);
    if (IsTiff(data, size)) {
        LoadTiff(data, size, where);
        return;
    }
    // A PNG that libpng refuses goes to stb_image, which then gives the error (or reads what
    // it accepts, such as a file with a broken checksum).
    if (IsPng(data, size)) {
        uint32_t claimedWidth = 0, claimedHeight = 0;
        const TPngChunkSizes chunks = ScanPngChunks(data, size);
        if (PngClaimsTooMuch(data, size, chunks.ImageDataBytes, claimedWidth, claimedHeight))
            throw EBitmapCodecError(Format("Image %s claims %d x %d pixels, more than its data holds",
                {where, int64_t(claimedWidth), int64_t(claimedHeight)}));
        if (LoadPng(data, size)) return;
        if (chunks.RunsPastEnd)
            throw EBitmapCodecError(Format("Cannot decode image %s: a chunk runs past the end of the data", {where}));
        if (!chunks.ReachesEnd)
            throw EBitmapCodecError(Format("Cannot decode image %s: the data ends before the end chunk", {where}));
    }
    // Every JPEG is libjpeg's, one it refuses is not handed on: stb_image's reading of damaged
    // tables and markers is not safe.
    if (IsJpeg(data, size)) {
        if (CountJpegScans(data, size) > MaxJpegScans)
            throw EBitmapCodecError(
                Format("Cannot decode image %s: a JPEG of more than %d scans", {where, int64_t(MaxJpegScans)}));
        LoadJpeg(data, size, where);
        return;
    }
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(data, int(size), &w, &h, &comp))
        throw EBitmapCodecError(Format("Cannot decode image %s: %s", {where, stbi_failure_reason()}));
    if (w < 1 || h < 1 || w > MaxBitmapDimension || h > MaxBitmapDimension)
        throw EBitmapCodecError(Format("Image %s has an unsupported size %d x %d", {where, w, h}));
    // No format left to stb_image (BMP, GIF, TGA runs and codes) packs more than a few thousand
    // pixels into a byte: a header claiming more is refused before stb_image sizes its buffers by it.
    if (uint64_t(w) * uint64_t(h) / 4096 > size + 64)
        throw EBitmapCodecError(Format("Image %s claims %d x %d pixels, more than its data holds", {where, w, h}));
    // Freed however the sizing below ends (a mapped bitmap refuses it).
    const std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> decoded(
        stbi_load_from_memory(data, int(size), &w, &h, &comp, 4), &stbi_image_free);
    const stbi_uc* rgba = decoded.get();
    if (!rgba) throw EBitmapCodecError(Format("Cannot decode image %s: %s", {where, stbi_failure_reason()}));
    SetSizeForOverwrite(w, h);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
        FPixels[i * 4 + 0] = rgba[i * 4 + 2];
        FPixels[i * 4 + 1] = rgba[i * 4 + 1];
        FPixels[i * 4 + 2] = rgba[i * 4 + 0];
        FPixels[i * 4 + 3] = rgba[i * 4 + 3];
    }
}

void TBitmap::LoadFromFile(const std::string& fileName)
{
    TMemoryStream ms;
    ms.LoadFromFile(fileName);
    LoadFromBytes(ms.Memory(), static_cast<size_t>(ms.Size()), "\"" + fileName + "\"");
}

namespace {

// Where a stream's image starts, for the messages: made for every image, so without Format's
// parse of its pattern (the same text).
std::string StreamOrigin(int64_t AStart) { return "from stream at byte " + std::to_string(AStart); }

} // namespace

void TBitmap::LoadFromStream(TStream& stream)
{
    const int64_t start = stream.Position();
    const int64_t n = stream.Size() - start;
    const size_t size = static_cast<size_t>(std::max<int64_t>(n, 0));
    // A memory stream (an embedded image) is decoded where its bytes lie; the stream is left at
    // its end, as a read would leave it.
    if (auto* memory = dynamic_cast<TCustomMemoryStream*>(&stream); memory && memory->Memory() && size > 0) {
        stream.Seek(0, TSeekOrigin::soEnd);
        LoadFromBytes(memory->Memory() + start, size, StreamOrigin(start));
        return;
    }
    // The file's bytes are read once, whole (in huge pages when big: they go after the decode).
    const std::unique_ptr<uint8_t, decltype(&FreeLargeBlock)> bytes(
        static_cast<uint8_t*>(AllocateLargeBlock(size, ScratchBlockThreshold)), &FreeLargeBlock);
    if (size > 0) stream.ReadBuffer(bytes.get(), int64_t(size));
    LoadFromBytes(bytes.get(), size, StreamOrigin(start));
}

void TBitmap::SaveToStream(TStream& stream, const std::string& extension) const
{
    if (IsEmpty()) throw EBitmapCodecError("Cannot save an empty bitmap");
    std::string ext = LowerCase(extension);
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    std::vector<uint8_t> rgba(FPixels.size());
    for (size_t i = 0; i < FPixels.size(); i += 4) {
        rgba[i] = FPixels[i + 2];
        rgba[i + 1] = FPixels[i + 1];
        rgba[i + 2] = FPixels[i];
        rgba[i + 3] = FPixels[i + 3];
    }
    std::vector<uint8_t> out;
    int ok = 0;
    if (ext == "png" || ext.empty())
        ok = stbi_write_png_to_func(CollectBytes, &out, FWidth, FHeight, 4, rgba.data(), FWidth * 4);
    else if (ext == "jpg" || ext == "jpeg")
        ok = stbi_write_jpg_to_func(CollectBytes, &out, FWidth, FHeight, 4, rgba.data(), 90);
    else if (ext == "bmp")
        ok = stbi_write_bmp_to_func(CollectBytes, &out, FWidth, FHeight, 4, rgba.data());
    else
        throw EBitmapCodecError("No bitmap encoder for \"" + extension + "\"");
    if (!ok) throw EBitmapCodecError("Cannot encode bitmap as " + ext);
    stream.WriteBuffer(out.data(), int64_t(out.size()));
}

void TBitmap::SaveToFile(const std::string& fileName) const
{
    WriteFileAtomically(fileName, [&](TStream& fs) { SaveToStream(fs, LowerExtension(fileName)); });
}

} // namespace fmx
