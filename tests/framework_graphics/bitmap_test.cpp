#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// After <cstdio>, which it needs.
#include <jpeglib.h>

#include "framework/core/cpu_features.h"
#include "framework/core/streams.h"
#include "framework/graphics/bitmap.h"
#include "tests/support/test_support.h"
#include "tests/support/command_run.h"

using namespace fmx;

namespace {

// One folder per test process, removed when the process ends.
std::string Scratch(const std::string& name)
{
    static const test_support::TempDir dir("bitmap");
    return dir / name;
}

} // namespace

TEST(Bitmap, SizeMapPixelsAndFlips)
{
    TBitmap bmp(3, 2);
    EXPECT_EQ(bmp.GetPixel(2, 1), 0u);
    bmp.SetPixel(0, 0, 0xFF112233);
    bmp.SetPixel(2, 1, 0x80FFFFFF);
    TBitmapData data;
    ASSERT_TRUE(bmp.Map(TMapAccess::ReadWrite, data));
    EXPECT_EQ(data.Pitch, 12);
    EXPECT_EQ(data.GetScanline(0)[0], 0x33); // blue in the lowest byte
    EXPECT_EQ(data.GetScanline(0)[3], 0xFF);
    data.SetPixel(1, 0, 0xFF00FF00);
    TBitmapData second;
    EXPECT_FALSE(bmp.Map(TMapAccess::Read, second));
    bmp.Unmap(data);
    EXPECT_EQ(bmp.GetPixel(1, 0), 0xFF00FF00u);
    bmp.FlipVertical();
    EXPECT_EQ(bmp.GetPixel(0, 1), 0xFF112233u);
    bmp.FlipHorizontal();
    EXPECT_EQ(bmp.GetPixel(2, 1), 0xFF112233u);
    EXPECT_EQ(bmp.GetPixel(0, 0), 0x80FFFFFFu);
    EXPECT_THROW(bmp.GetPixel(3, 0), ERangeError);
    EXPECT_THROW(bmp.SetSize(-1, 2), EArgumentOutOfRangeException);
}

TEST(Bitmap, CodecsRoundTripAndImageMagickAgrees)
{
    TBitmap bmp(4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            bmp.SetPixel(x, y, 0xFF000000u | uint32_t(x * 60) << 16 | uint32_t(y * 100) << 8 | 0x40);
    bmp.SetPixel(3, 2, 0x00000000);
    for (const char* ext : {"png", "bmp"}) {
        std::string file = Scratch(std::string("rt.") + ext);
        bmp.SaveToFile(file);
        TBitmap back;
        back.LoadFromFile(file);
        ASSERT_EQ(back.Width(), 4);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(back.GetPixel(x, y), bmp.GetPixel(x, y)) << ext << x << y;
    }
    // ImageMagick reads what we wrote with the same pixels.
    std::string png = Scratch("rt.png");
    std::string out = png + ".txt";
    ASSERT_EQ(
        test_support::RunCommand("convert '" + png + "' -format '%[pixel:p{1,2}]' info: > '" + out + "'").Status, 0);
    TMemoryStream ms;
    ms.LoadFromFile(out);
    std::string s(reinterpret_cast<const char*>(ms.Memory()), size_t(ms.Size()));
    EXPECT_NE(s.find("(60,200,64"), std::string::npos) << s;

    // A JPEG made by ImageMagick decodes close to its colour.
    std::string jpg = Scratch("im.jpg");
    ASSERT_EQ(test_support::RunCommand("convert -size 8x8 xc:'#3080c0' '" + jpg + "'").Status, 0);
    TBitmap j;
    TFileStream fs(jpg, fmOpenRead);
    j.LoadFromStream(fs);
    uint32_t p = j.GetPixel(4, 4);
    EXPECT_NEAR(int(p >> 16 & 0xFF), 0x30, 3);
    EXPECT_NEAR(int(p >> 8 & 0xFF), 0x80, 3);
    EXPECT_NEAR(int(p & 0xFF), 0xC0, 3);
    TBytesStream jout;
    j.SaveToStream(jout, "jpg");
    EXPECT_GT(jout.Size(), 100);
}

TEST(Bitmap, TiffFromImageMagickDecodesWithItsAlpha)
{
    TBitmap bmp(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            bmp.SetPixel(x, y, 0xFF000000u | uint32_t(x * 50) << 16 | uint32_t(y * 100) << 8 | 0x20);
    bmp.SetPixel(4, 2, 0x00000000);
    const std::string png = Scratch("tiff_source.png");
    bmp.SaveToFile(png);
    // Both byte orders, plain and LZW-compressed strips.
    for (const char* options : {"-compress none -endian LSB", "-compress lzw -endian MSB"}) {
        const std::string tif = Scratch("im.tif");
        ASSERT_EQ(test_support::RunCommand("convert '" + png + "' " + options + " '" + tif + "'").Status, 0);
        TBitmap back;
        back.LoadFromFile(tif);
        ASSERT_EQ(back.Width(), 5) << options;
        ASSERT_EQ(back.Height(), 3) << options;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) EXPECT_EQ(back.GetPixel(x, y), bmp.GetPixel(x, y)) << options << x << y;

        // Cut inside the header or the pixels, it fails with the codec's error.
        TMemoryStream whole;
        whole.LoadFromFile(tif);
        for (int64_t keep : {int64_t(3), int64_t(8), whole.Size() / 2}) {
            TBytesStream cut(TBytes(whole.Memory(), whole.Memory() + keep));
            TBitmap b;
            EXPECT_THROW(b.LoadFromStream(cut), EBitmapCodecError) << options << " " << keep;
        }
    }
}

TEST(Bitmap, UndecodableDataRaises)
{
    TStringStream junk("definitely not a picture");
    TBitmap bmp;
    EXPECT_THROW(bmp.LoadFromStream(junk), EBitmapCodecError);
    // The message says where in the stream the image began.
    junk.SetPosition(11);
    const std::string message = test_support::MessageOf<EBitmapCodecError>([&] { bmp.LoadFromStream(junk); });
    EXPECT_EQ(message.rfind("Cannot decode image from stream at byte 11: ", 0), 0u) << message;
    TBitmap empty;
    TBytesStream out;
    EXPECT_THROW(empty.SaveToStream(out), EBitmapCodecError);
    TBitmap one(1, 1);
    EXPECT_THROW(one.SaveToStream(out, "xyz"), EBitmapCodecError);
    // A truncated PNG fails cleanly too.
    TBytesStream png;
    TBitmap(16, 16).SaveToStream(png);
    TBytes bytes = png.GetBytes();
    bytes.resize(bytes.size() / 2);
    TBytesStream cut(bytes);
    EXPECT_THROW(bmp.LoadFromStream(cut), EBitmapCodecError);
}

// ---- PNG decoding, set against stb_image (the decoder the bitmap used before libpng)

extern "C" {
unsigned char* stbi_load_from_memory(const unsigned char* buffer, int len, int* x, int* y, int* channels, int desired);
void stbi_image_free(void* data);
}

namespace {

void PutBE(std::string& AOut, uint32_t AValue)
{
    for (int s = 24; s >= 0; s -= 8) AOut += char((AValue >> s) & 0xFF);
}

void Chunk(std::string& AOut, const char* AType, const std::string& AData)
{
    PutBE(AOut, uint32_t(AData.size()));
    const std::string body = std::string(AType, 4) + AData;
    AOut += body;
    PutBE(AOut, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// A PNG of AWidth x AHeight with the pixel bits each row gets from ARow (filter 0 written before
// it), optional PLTE and tRNS data, and Adam7 interlacing when AInterlace (then ARow gives the
// rows of the seven passes in order).
std::string Png(int AWidth, int AHeight, int ADepth, int AColorType, const std::string& ARaw,
    const std::string& APalette = {}, const std::string& ATrns = {}, bool AInterlace = false)
{
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    PutBE(ihdr, uint32_t(AWidth));
    PutBE(ihdr, uint32_t(AHeight));
    ihdr += char(ADepth);
    ihdr += char(AColorType);
    ihdr += '\0';
    ihdr += '\0';
    ihdr += char(AInterlace ? 1 : 0);
    Chunk(out, "IHDR", ihdr);
    if (!APalette.empty()) Chunk(out, "PLTE", APalette);
    if (!ATrns.empty()) Chunk(out, "tRNS", ATrns);
    uLongf n = compressBound(uLong(ARaw.size()));
    std::string z(n, '\0');
    compress2(
        reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(ARaw.data()), uLong(ARaw.size()), 9);
    z.resize(n);
    Chunk(out, "IDAT", z);
    Chunk(out, "IEND", "");
    return out;
}

// Rows of pseudo-random bytes, each behind its filter byte 0.
std::string Rows(int AHeight, size_t ARowBytes, uint32_t ASeed)
{
    std::string raw;
    uint32_t x = ASeed;
    for (int y = 0; y < AHeight; ++y) {
        raw += '\0';
        for (size_t i = 0; i < ARowBytes; ++i) {
            x = x * 1664525u + 1013904223u;
            raw += char(x >> 24);
        }
    }
    return raw;
}

// The decoder's kernels by instruction set: what the processor has (the AVX2 ones here), then
// without AVX2 (the SSSE3 ones), then without SSSE3 either (the plain loops); the body runs under
// each, its expectation the same independent one.
template <class F> void UnderEachKernelSet(F&& ABody)
{
    const struct {
        const char* Name;
        TCpuFeatures Allowed;
    } sets[] = {
        {"the processor's kernels", {true, true, true}},
        {"without AVX2", {true, true, false}},
        {"without SSSE3", {false, false, false}},
    };
    for (const auto& set : sets) {
        SCOPED_TRACE(set.Name);
        const TCpuFeaturesLimit limit(set.Allowed);
        ABody();
    }
}

TBitmap Decode(const std::string& ABytes)
{
    TBitmap bmp;
    TBytesStream stream(std::vector<uint8_t>(ABytes.begin(), ABytes.end()));
    bmp.LoadFromStream(stream);
    return bmp;
}

} // namespace

TEST(BitmapPng, EveryColourTypeAndDepthDecodesAsStbImageDoes)
{
    const int w = 13, h = 7; // odd sizes: partial bytes at the row ends of small depths
    std::string palette;
    for (int i = 0; i < 256; ++i) palette += {char(i), char(255 - i), char(i * 7)};
    std::string trnsPalette;
    for (int i = 0; i < 100; ++i) trnsPalette += char(i * 2);
    struct TCase {
        const char* Name;
        int Depth, Type;
        size_t RowBytes;
        std::string Palette, Trns;
    };
    const std::string trnsGrey8("\x00\x2a", 2), trnsRgb16("\x12\x34\x56\x78\x9a\xbc", 6);
    const TCase cases[] = {
        {"grey 1", 1, 0, 2, {}, {}},
        {"grey 2", 2, 0, 4, {}, {}},
        {"grey 4", 4, 0, 7, {}, {}},
        {"grey 8", 8, 0, 13, {}, {}},
        {"grey 8 tRNS", 8, 0, 13, {}, trnsGrey8},
        {"grey 16", 16, 0, 26, {}, {}},
        {"rgb 8", 8, 2, 39, {}, {}},
        {"rgb 16 tRNS", 16, 2, 78, {}, trnsRgb16},
        {"palette 8", 8, 3, 13, palette, {}},
        {"palette 4 tRNS", 4, 3, 7, palette.substr(0, 48), trnsPalette.substr(0, 10)},
        {"palette 8 tRNS", 8, 3, 13, palette, trnsPalette},
        {"grey alpha 8", 8, 4, 26, {}, {}},
        {"grey alpha 16", 16, 4, 52, {}, {}},
        {"rgba 8", 8, 6, 52, {}, {}},
        {"rgba 16", 16, 6, 104, {}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string raw = Rows(h, c.RowBytes, uint32_t(c.Depth * 31 + c.Type));
        if (c.Type == 0 && c.Depth == 8 && !c.Trns.empty()) raw[5] = 0x2a; // one pixel hits the key
        const std::string png = Png(w, h, c.Depth, c.Type, raw, c.Palette, c.Trns);
        int sw = 0, sh = 0, comp = 0;
        unsigned char* ref = stbi_load_from_memory(
            reinterpret_cast<const unsigned char*>(png.data()), int(png.size()), &sw, &sh, &comp, 4);
        ASSERT_NE(ref, nullptr);
        const TBitmap bmp = Decode(png);
        ASSERT_EQ(bmp.Width(), sw);
        ASSERT_EQ(bmp.Height(), sh);
        int differing = 0;
        for (int i = 0; i < sw * sh; ++i) {
            const uint8_t* b = bmp.Bits() + 4 * i; // BGRA
            const unsigned char* r = ref + 4 * i;  // RGBA
            differing += b[0] != r[2] || b[1] != r[1] || b[2] != r[0] || b[3] != r[3];
        }
        EXPECT_EQ(differing, 0);
        stbi_image_free(ref);
    }
}

TEST(BitmapPng, InterlacedAndDamagedFiles)
{
    const int w = 9, h = 9;
    // Adam7 passes of a 9 x 9 RGBA image: (cols, rows) per pass.
    const int pass[7][2] = {{2, 2}, {1, 2}, {3, 1}, {2, 3}, {5, 2}, {4, 5}, {9, 4}};
    std::string raw;
    for (const auto& p : pass) raw += Rows(p[1], size_t(p[0]) * 4, uint32_t(p[0] * 10 + p[1]));
    const std::string interlaced = Png(w, h, 8, 6, raw, {}, {}, true);
    int sw = 0, sh = 0, comp = 0;
    unsigned char* ref = stbi_load_from_memory(
        reinterpret_cast<const unsigned char*>(interlaced.data()), int(interlaced.size()), &sw, &sh, &comp, 4);
    ASSERT_NE(ref, nullptr);
    const TBitmap bmp = Decode(interlaced);
    ASSERT_EQ(bmp.Width(), w);
    for (int i = 0; i < w * h; ++i) {
        const uint8_t* b = bmp.Bits() + 4 * i;
        ASSERT_TRUE(b[0] == ref[4 * i + 2] && b[1] == ref[4 * i + 1] && b[2] == ref[4 * i] && b[3] == ref[4 * i + 3])
            << i;
    }
    stbi_image_free(ref);

    const std::string good = Png(4, 4, 8, 2, Rows(4, 12, 5));
    // A broken checksum: libpng refuses it, stb_image (which skips checksums) still reads it.
    std::string crc = good;
    crc[crc.size() - 13] ^= 0x40; // the last byte of the IDAT checksum, just before IEND
    // A broken zlib checksum (the four bytes before the IDAT checksum) reads the same.
    std::string adler = good;
    adler[adler.size() - 17] ^= 0x40;
    const TBitmap a = Decode(good), b = Decode(crc), c = Decode(adler);
    ASSERT_EQ(b.Width(), 4);
    ASSERT_EQ(c.Width(), 4);
    EXPECT_EQ(std::memcmp(a.Bits(), b.Bits(), 4 * 4 * 4), 0);
    EXPECT_EQ(std::memcmp(a.Bits(), c.Bits(), 4 * 4 * 4), 0);
    // A zlib header that asks for a preset dictionary (0x78 0xBB: FDICT set, check bits right)
    // cannot be inflated by any of the decoders: refused.
    std::string dictionary = good;
    const size_t stream = dictionary.find("IDAT") + 4;
    dictionary[stream] = char(0x78);
    dictionary[stream + 1] = char(0xBB);
    EXPECT_THROW(Decode(dictionary), EBitmapCodecError);
    // Truncated inside the image data, or the header alone: the codec's error, no crash.
    for (size_t cut : {size_t(8), size_t(33), good.size() / 2}) {
        SCOPED_TRACE(cut);
        EXPECT_THROW(Decode(good.substr(0, cut)), EBitmapCodecError);
    }
}

// Netpbm, Photoshop, Radiance and Softimage data are no bitmap formats: refused by the codec, as
// the fuzzer's netpbm header whose numbers overflow is.
TEST(BitmapCodecs, FormatsABitmapDoesNotReadAreRefused)
{
    const std::string samples[] = {std::string("P6\n1 1\n255\n\xff\x00\x00", 14),
        std::string("P6666666666666\0=\x16"
                    "0",
            18),
        std::string("8BPS\0\x01", 6) + std::string(20, '\0'),
        "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n\x80\x80\x80\x80",
        std::string("S\x80\xf6\x34", 4) + std::string(100, '\0')};
    for (const std::string& s : samples) EXPECT_THROW(Decode(s), EBitmapCodecError) << s.substr(0, 12);
}

// A TGA header (left to stb_image) that claims 16000 x 16000 pixels from a few bytes: refused
// before a buffer of that size is made.
TEST(BitmapCodecs, AnUncheckedFormatClaimingMoreThanItsDataHoldsIsRefused)
{
    std::string tga(18, '\0');
    tga[2] = 2; // true colour, uncompressed
    tga[12] = char(16000 & 0xFF), tga[13] = char(16000 >> 8);
    tga[14] = char(16000 & 0xFF), tga[15] = char(16000 >> 8);
    tga[16] = 32;
    tga += std::string(64, '\x7f');
    try {
        Decode(tga);
        FAIL() << "decoded";
    } catch (const EBitmapCodecError& e) {
        EXPECT_NE(std::string(e.what()).find("claims 16000 x 16000 pixels"), std::string::npos) << e.what();
    }
}

// A header that claims far more pixels than its few compressed bytes could hold, or a chunk longer
// than the data left, is refused by the codec before any decoder sizes a buffer by it; a sound
// file of the same shape decodes.
TEST(BitmapPng, HeadersAndChunksClaimingMoreThanTheDataHoldsAreRefused)
{
    const std::string huge = Png(32768, 32768, 8, 6, Rows(1, 4, 3));
    try {
        Decode(huge);
        FAIL() << "decoded";
    } catch (const EBitmapCodecError& e) {
        EXPECT_NE(std::string(e.what()).find("claims 32768 x 32768 pixels"), std::string::npos) << e.what();
    }
    // A chunk that states far more bytes than follow it: refused, not a buffer of that length.
    std::string longChunk = Png(7, 5, 8, 6, Rows(5, 28, 4));
    longChunk.insert(longChunk.find("IDAT") - 4, std::string("\x69\x44\x41\x54IDATx^", 10));
    try {
        Decode(longChunk);
        FAIL() << "decoded";
    } catch (const EBitmapCodecError& e) {
        EXPECT_NE(std::string(e.what()).find("runs past the end"), std::string::npos) << e.what();
    }
    // Data that libpng refuses and that stops before the end chunk, here inside a chunk's header
    // (the fuzzer's case: an empty IDAT, then three bytes): refused before stb_image reads chunk
    // headers past the end.
    const std::string sound = Png(7, 1, 8, 6, Rows(1, 28, 4));
    const std::string emptyIdat =
        sound.substr(0, sound.find("IDAT") - 4) + std::string("\0\0\0\0IDAT\x35\xaf\x06\x1e", 12) + "#`\x82";
    try {
        Decode(emptyIdat);
        FAIL() << "decoded";
    } catch (const EBitmapCodecError& e) {
        EXPECT_NE(std::string(e.what()).find("ends before the end chunk"), std::string::npos) << e.what();
    }
    // 1-bit grey: 4096 x 4096 is 2 MB of rows, which a few kB of deflate hold.
    const std::string wide = Png(4096, 4096, 1, 0, std::string(4096 * (4096 / 8 + 1), '\0'));
    EXPECT_EQ(Decode(wide).Width(), 4096);
}

namespace {

// The decoded pixels set against stb_image's: the count of pixels that differ, -1 when stb_image
// refuses the file.
int DifferingFromStb(const std::string& APng, const TBitmap& ABitmap)
{
    int sw = 0, sh = 0, comp = 0;
    unsigned char* ref = stbi_load_from_memory(
        reinterpret_cast<const unsigned char*>(APng.data()), int(APng.size()), &sw, &sh, &comp, 4);
    if (!ref) return -1;
    int differing = sw == ABitmap.Width() && sh == ABitmap.Height() ? 0 : sw * sh;
    for (int i = 0; differing == 0 && i < sw * sh; ++i) {
        const uint8_t* b = ABitmap.Bits() + 4 * i;
        const unsigned char* r = ref + 4 * i;
        differing += b[0] != r[2] || b[1] != r[1] || b[2] != r[0] || b[3] != r[3];
    }
    stbi_image_free(ref);
    return differing;
}

// The same PNG with its IDAT split into three chunks.
std::string SplitIdat(const std::string& APng)
{
    const size_t at = APng.find("IDAT") - 4;
    const uint32_t n = uint32_t(uint8_t(APng[at])) << 24 | uint32_t(uint8_t(APng[at + 1])) << 16 |
        uint32_t(uint8_t(APng[at + 2])) << 8 | uint8_t(APng[at + 3]);
    const std::string z = APng.substr(at + 8, n);
    std::string out = APng.substr(0, at);
    const size_t third = z.size() / 3;
    Chunk(out, "IDAT", z.substr(0, third));
    Chunk(out, "IDAT", z.substr(third, third));
    Chunk(out, "IDAT", z.substr(2 * third));
    out += APng.substr(at + 12 + n);
    return out;
}

} // namespace

// The 8-bit, non-interlaced files take a path of their own (one inflate, one pass a row): every
// row filter on every colour type it takes, in one IDAT or several, gives stb_image's pixels.
TEST(BitmapPng, EveryFilterOfThe8BitColourTypesDecodesAsStbImageDoes)
{
    UnderEachKernelSet([&] {
        const int w = 17, h = 11;
        std::string palette;
        for (int i = 0; i < 256; ++i) palette += {char(i * 3), char(255 - i), char(i * 7)};
        std::string trns;
        for (int i = 0; i < 70; ++i) trns += char(i * 3 + 1);
        struct TCase {
            const char* Name;
            int Type;
            size_t Channels;
            std::string Palette, Trns;
        };
        const TCase cases[] = {
            {"grey", 0, 1, {}, {}},
            {"rgb", 2, 3, {}, {}},
            {"rgb with a suggested palette", 2, 3, palette.substr(0, 30), {}},
            {"palette", 3, 1, palette, {}},
            {"palette tRNS", 3, 1, palette, trns},
            {"grey alpha", 4, 2, {}, {}},
            {"rgba", 6, 4, {}, {}},
        };
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            std::string raw = Rows(h, size_t(w) * c.Channels, uint32_t(c.Type * 97 + 5));
            for (int y = 0; y < h; ++y) raw[size_t(y) * (size_t(w) * c.Channels + 1)] = char(y % 5);
            const std::string png = Png(w, h, 8, c.Type, raw, c.Palette, c.Trns);
            for (const std::string& file : {png, SplitIdat(png)}) {
                const TBitmap bmp = Decode(file);
                ASSERT_EQ(bmp.Width(), w);
                ASSERT_EQ(bmp.Height(), h);
                EXPECT_EQ(DifferingFromStb(file, bmp), 0);
            }
        }

        // A palette shorter than the indices, an unknown filter, a stream cut short: the file goes to
        // libpng, which reads the first as before and refuses the others (then stb_image's error).
        std::string small = Rows(h, size_t(w), 3);
        const std::string outside = Png(w, h, 8, 3, small, palette.substr(0, 30));
        EXPECT_EQ(Decode(outside).Width(), w);
        std::string badFilter = Rows(h, size_t(w) * 3, 4);
        badFilter[0] = 7;
        EXPECT_THROW(Decode(Png(w, h, 8, 2, badFilter)), EBitmapCodecError);
        const std::string good = Png(w, h, 8, 6, Rows(h, size_t(w) * 4, 6));
        const size_t idat = good.find("IDAT");
        std::string cut = good.substr(0, idat + 4 + 20);
        Chunk(cut, "IEND", "");
        EXPECT_THROW(Decode(cut), EBitmapCodecError);
    });
}

// Rows narrower and wider than the 4 to 16 pixels the common path takes at once, images of one row
// (whose data fills the end of the bitmap's block), and every filter on the first row too (where
// the row above is zeros): stb_image's pixels for each colour type.
TEST(BitmapPng, FiltersOnEveryRowAndWidthDecodeAsStbImageDoes)
{
    UnderEachKernelSet([&] {
        std::string palette;
        for (int i = 0; i < 256; ++i) palette += {char(i * 5), char(i ^ 0x5a), char(255 - i)};
        const struct {
            int Type;
            size_t Channels;
        } types[] = {{0, 1}, {2, 3}, {3, 1}, {4, 2}, {6, 4}};
        for (const auto& t : types)
            for (int w : {1, 3, 4, 5, 15, 16, 17, 33})
                for (int h : {1, 6})
                    for (int first = 0; first < 5; ++first) {
                        SCOPED_TRACE(testing::Message()
                            << "type " << t.Type << " size " << w << " x " << h << " first filter " << first);
                        std::string raw = Rows(h, size_t(w) * t.Channels, uint32_t(w * 131 + first * 7 + t.Type));
                        for (int y = 0; y < h; ++y)
                            raw[size_t(y) * (size_t(w) * t.Channels + 1)] = char((first + y) % 5);
                        const std::string png = Png(w, h, 8, t.Type, raw, t.Type == 3 ? palette : std::string());
                        EXPECT_EQ(DifferingFromStb(png, Decode(png)), 0);
                    }
    });
}

// Palettes small enough to be looked up by byte shuffles (up to 64 entries, 16 a table) and
// just past that, with and without alpha, in rows shorter than, as long as and longer than the
// 32 pixels a step: indices across the palette, its last entry in every row.
TEST(BitmapPng, PalettesOfEverySizeDecodeAsStbImageDoes)
{
    UnderEachKernelSet([&] {
        for (const size_t entries : {1, 2, 15, 16, 17, 32, 33, 48, 59, 64, 65, 256})
            for (const bool alpha : {false, true})
                for (const int w : {7, 32, 33, 64, 95, 211}) {
                    SCOPED_TRACE(testing::Message() << entries << " entries, alpha " << alpha << ", width " << w);
                    const int h = 5;
                    std::string palette, trns;
                    for (size_t i = 0; i < entries; ++i) {
                        palette += {char(i * 37 + 11), char(i * 5 ^ 0xC3), char(255 - i * 3)};
                        if (alpha && i < entries - entries / 3) trns += char(i * 13 + 1); // the rest opaque
                    }
                    std::string raw = Rows(h, size_t(w), uint32_t(entries * 7 + size_t(w)));
                    for (int y = 0; y < h; ++y) {
                        const size_t row = size_t(y) * (size_t(w) + 1);
                        for (int x = 0; x < w; ++x)
                            raw[row + 1 + size_t(x)] = char(uint8_t(raw[row + 1 + size_t(x)]) % entries);
                        raw[row + 1 + size_t(y) % size_t(w)] = char(entries - 1);
                    }
                    const std::string png = Png(w, h, 8, 3, raw, palette, trns);
                    EXPECT_EQ(DifferingFromStb(png, Decode(png)), 0);
                }
    });
}

// Debian's assimp-testmodels PNG files (textures of every kind that exporters wrote) decode to
// stb_image's pixels.
TEST(BitmapPng, CorpusFilesDecodeAsStbImageDoes)
{
    const std::filesystem::path corpus = "/usr/share/assimp/models";
    if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "assimp-testmodels not installed";
    UnderEachKernelSet([&] {
        int files = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(corpus)) {
            if (!e.is_regular_file() || e.path().extension() != ".png") continue;
            SCOPED_TRACE(e.path().string());
            TMemoryStream in;
            in.LoadFromFile(e.path().string());
            const std::string bytes(reinterpret_cast<const char*>(in.Memory()), size_t(in.Size()));
            TBitmap bmp;
            try {
                bmp = Decode(bytes);
            } catch (const EBitmapCodecError&) {
                EXPECT_EQ(DifferingFromStb(bytes, bmp), -1) << "stb_image reads what the bitmap refused";
                continue;
            }
            EXPECT_EQ(DifferingFromStb(bytes, bmp), 0);
            ++files;
        }
        EXPECT_GT(files, 10);
    });
}

namespace {

// The predictor of each row filter, a byte at a time, as the PNG definition states it: a is the
// byte one pixel to the left, b the byte above, c the byte above a; outside the image they are 0.
int Predict(int AFilter, int a, int b, int c)
{
    switch (AFilter) {
    case 1: return a;
    case 2: return b;
    case 3: return (a + b) / 2;
    case 4: {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    }
    default: return 0;
    }
}

} // namespace

// Each filter at each pixel width (the filters step back by whole bytes: one for depths below 8)
// decodes to the image it was written from: rows of samples, many drawn from a few values that
// tie the Paeth distances and wrap the sums, filtered here by the definition above and decoded.
TEST(BitmapPng, EachFilterAtEachPixelWidthGivesTheImageItWasWrittenFrom)
{
    UnderEachKernelSet([&] {
        struct TCase {
            const char* Name;
            int Depth, Type, Channels;
        };
        const TCase cases[] = {
            {"grey 1", 1, 0, 1},
            {"grey 2", 2, 0, 1},
            {"palette 4", 4, 3, 1},
            {"grey 8", 8, 0, 1},
            {"palette 8", 8, 3, 1},
            {"grey alpha 8", 8, 4, 2},
            {"grey 16", 16, 0, 1},
            {"rgb 8", 8, 2, 3},
            {"rgba 8", 8, 6, 4},
            {"grey alpha 16", 16, 4, 2},
            {"rgb 16", 16, 2, 3},
            {"rgba 16", 16, 6, 4},
        };
        std::string palette;
        for (int i = 0; i < 256; ++i) palette += {char(i * 11), char(255 - i), char(i ^ 0xA5)};
        const uint8_t few[] = {0, 1, 2, 127, 128, 253, 254, 255};
        uint32_t seed = 12345;
        const auto next = [&] { return seed = seed * 1664525u + 1013904223u, seed >> 24; };
        for (const TCase& t : cases)
            for (int w : {1, 6, 37})
                for (int filter = 0; filter < 5; ++filter) {
                    SCOPED_TRACE(testing::Message() << t.Name << ", " << w << " wide, filter " << filter);
                    const int h = 5, bits = t.Depth * t.Channels;
                    const size_t rowBytes = (size_t(w) * bits + 7) / 8, step = std::max(1, bits / 8);
                    std::vector<std::vector<uint8_t>> image(h + 1, std::vector<uint8_t>(rowBytes, 0)); // [0]: above
                    std::string filtered;
                    for (int y = 1; y <= h; ++y) {
                        for (uint8_t& v : image[y]) v = next() & 1 ? few[next() & 7] : uint8_t(next());
                        filtered += char(filter);
                        for (size_t i = 0; i < rowBytes; ++i) {
                            const int a = i >= step ? image[y][i - step] : 0, b = image[y - 1][i];
                            const int c = i >= step ? image[y - 1][i - step] : 0;
                            filtered += char(image[y][i] - Predict(filter, a, b, c));
                        }
                    }
                    const std::string plte = t.Type == 3 ? palette.substr(0, size_t(3) << t.Depth) : std::string();
                    const TBitmap bmp = Decode(Png(w, h, t.Depth, t.Type, filtered, plte));
                    ASSERT_EQ(bmp.Width(), w);
                    ASSERT_EQ(bmp.Height(), h);
                    int differing = 0;
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x) {
                            // Sample s of pixel x, cut or scaled to 8 bits.
                            const auto sample = [&](int s) -> int {
                                const std::vector<uint8_t>& row = image[size_t(y) + 1];
                                if (t.Depth >= 8)
                                    return row[(size_t(x) * t.Channels + size_t(s)) * size_t(t.Depth / 8)];
                                const int at = x * t.Depth, v = row[size_t(at / 8)] >> (8 - t.Depth - at % 8);
                                const int value = v & ((1 << t.Depth) - 1);
                                return t.Type == 3 ? value : value * 255 / ((1 << t.Depth) - 1);
                            };
                            int r = 0, g = 0, b = 0, alpha = 255;
                            if (t.Type == 3) {
                                const size_t i = size_t(sample(0)) * 3;
                                r = uint8_t(palette[i]), g = uint8_t(palette[i + 1]), b = uint8_t(palette[i + 2]);
                            } else if (t.Channels >= 3) {
                                r = sample(0), g = sample(1), b = sample(2);
                            } else {
                                r = g = b = sample(0);
                            }
                            if (t.Channels == 2 || t.Channels == 4) alpha = sample(t.Channels - 1);
                            const uint8_t* p = bmp.Bits() + (size_t(y) * size_t(w) + size_t(x)) * 4; // BGRA
                            differing += p[0] != b || p[1] != g || p[2] != r || p[3] != alpha;
                        }
                    EXPECT_EQ(differing, 0);
                }
    });
}

// Paeth rows are decoded two at a time when one follows another: runs of one, two and three of
// them between other filters (a pair at the top, one left over at the bottom), in rows narrower
// and wider than the two pixels a step, on samples that tie the distances and wrap the sums,
// give the image they were filtered from by the definition above.
TEST(BitmapPng, RunsOfPaethRowsGiveTheImageTheyWereWrittenFrom)
{
    UnderEachKernelSet([&] {
        const int filters[] = {4, 4, 1, 4, 2, 4, 4, 4, 3, 0, 4, 4, 2, 4};
        const int h = int(std::size(filters));
        const uint8_t few[] = {0, 1, 2, 127, 128, 253, 254, 255};
        uint32_t seed = 777;
        const auto next = [&] { return seed = seed * 1664525u + 1013904223u, seed >> 24; };
        for (const int channels : {3, 4})
            for (const int w : {1, 2, 3, 5, 8, 17, 33}) {
                SCOPED_TRACE(testing::Message() << channels << " samples, " << w << " wide");
                const size_t rowBytes = size_t(w) * size_t(channels);
                std::vector<std::vector<uint8_t>> image(h + 1, std::vector<uint8_t>(rowBytes, 0)); // [0]: above
                std::string filtered;
                for (int y = 1; y <= h; ++y) {
                    for (uint8_t& v : image[size_t(y)]) {
                        // Small values tie the distances often, the extremes wrap the sums.
                        const uint32_t kind = next() % 4;
                        v = kind == 0 ? few[next() & 7] : kind == 3 ? uint8_t(next()) : uint8_t(next() & 7);
                    }
                    filtered += char(filters[y - 1]);
                    for (size_t i = 0; i < rowBytes; ++i) {
                        const size_t step = size_t(channels);
                        const int a = i >= step ? image[size_t(y)][i - step] : 0, b = image[size_t(y) - 1][i];
                        const int c = i >= step ? image[size_t(y) - 1][i - step] : 0;
                        filtered += char(image[size_t(y)][i] - Predict(filters[y - 1], a, b, c));
                    }
                }
                const TBitmap bmp = Decode(Png(w, h, 8, channels == 4 ? 6 : 2, filtered));
                ASSERT_EQ(bmp.Width(), w);
                ASSERT_EQ(bmp.Height(), h);
                int differing = 0;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const uint8_t* s = image[size_t(y) + 1].data() + size_t(x) * size_t(channels);
                        const uint8_t* p = bmp.Bits() + (size_t(y) * size_t(w) + size_t(x)) * 4; // BGRA
                        differing +=
                            p[0] != s[2] || p[1] != s[1] || p[2] != s[0] || p[3] != (channels == 4 ? s[3] : 255);
                    }
                EXPECT_EQ(differing, 0);
            }
    });
}

// ---- JPEG decoding, set against stb_image (an independent decoder: its own IDCT, upsampling
// and colour conversion, so the two differ by rounding)

namespace {

// Over every column but the last: stb_image gives the last column of an odd-width file with
// halved horizontal chroma colours far from the source picture's (libjpeg's are close to it).
struct TJpegDifference {
    int Max = 0;       // largest difference of a colour sample
    double Mean = 0;   // mean difference of the colour samples
    bool Same = false; // size equal, alpha opaque
};

TJpegDifference CompareWithStb(const std::string& AJpeg, const TBitmap& ABitmap)
{
    int sw = 0, sh = 0, comp = 0;
    unsigned char* ref = stbi_load_from_memory(
        reinterpret_cast<const unsigned char*>(AJpeg.data()), int(AJpeg.size()), &sw, &sh, &comp, 4);
    TJpegDifference d;
    if (!ref) return d;
    d.Same = sw == ABitmap.Width() && sh == ABitmap.Height();
    int64_t sum = 0;
    for (int i = 0; d.Same && i < sw * sh; ++i) {
        const uint8_t* b = ABitmap.Bits() + 4 * i;
        const unsigned char* r = ref + 4 * i;
        d.Same = b[3] == 255 && r[3] == 255;
        for (int k = 0; k < 3 && (sw == 1 || i % sw != sw - 1); ++k) {
            const int diff = std::abs(int(b[2 - k]) - int(r[k]));
            d.Max = std::max(d.Max, diff);
            sum += diff;
        }
    }
    d.Mean = double(sum) / (3.0 * std::max(1, sw - 1) * sh);
    stbi_image_free(ref);
    return d;
}

std::string ReadAll(const std::string& AFile)
{
    TMemoryStream in;
    in.LoadFromFile(AFile);
    return std::string(reinterpret_cast<const char*>(in.Memory()), size_t(in.Size()));
}

// A picture with smooth gradients, hard edges and fine detail, written by ImageMagick as a JPEG
// with the given options.
std::string MagickJpeg(const std::string& AName, int AWidth, int AHeight, const std::string& AOptions)
{
    TBitmap src(AWidth, AHeight);
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x) {
            const uint32_t r = uint32_t(x * 255 / std::max(1, AWidth - 1)),
                           g = uint32_t(y * 255 / std::max(1, AHeight - 1));
            const uint32_t b = ((x / 4 + y / 4) % 2) ? 220 : 30;
            src.SetPixel(x, y, 0xFF000000u | r << 16 | g << 8 | (x > AWidth / 2 ? b : uint32_t(x * y % 256)));
        }
    const std::string png = Scratch(AName + ".png"), jpg = Scratch(AName + ".jpg");
    src.SaveToFile(png);
    EXPECT_EQ(test_support::RunCommand("convert '" + png + "' " + AOptions + " '" + jpg + "'").Status, 0) << AOptions;
    return ReadAll(jpg);
}

} // namespace

namespace {

// The same JPEG with its three components named 'R', 'G', 'B' in the frame and the first scan
// header: a JFIF file that stb_image then reads as RGB samples, not YCbCr.
std::string WithRgbIds(std::string AJpeg)
{
    for (size_t i = 2; i + 4 < AJpeg.size();) {
        if (uint8_t(AJpeg[i]) != 0xFF) break;
        const uint8_t marker = uint8_t(AJpeg[i + 1]);
        const size_t length = size_t(uint8_t(AJpeg[i + 2])) << 8 | uint8_t(AJpeg[i + 3]);
        if ((marker == 0xC0 || marker == 0xC2) && AJpeg[i + 9] != 3) break; // ImageMagick wrote grey
        if (marker == 0xC0 || marker == 0xC2)
            for (int k = 0; k < 3; ++k) AJpeg[i + 10 + 3 * k] = "RGB"[k];
        if (marker == 0xDA) {
            for (int k = 0; k < 3; ++k) AJpeg[i + 5 + 2 * k] = "RGB"[k];
            break;
        }
        i += 2 + length;
    }
    return AJpeg;
}

} // namespace

// Every sampling, progressive and greyscale files, odd sizes (partial blocks at the edges) and the
// colour-space rule for three components decode within rounding of stb_image's pixels.
TEST(BitmapJpeg, DecodesCloseToStbImage)
{
    struct TCase {
        const char* Name;
        int Width, Height;
        const char* Options;
    };
    const TCase cases[] = {
        {"420", 64, 48, "-quality 90 -sampling-factor 2x2"},
        {"444", 64, 48, "-quality 90 -sampling-factor 1x1"},
        {"422", 37, 23, "-quality 85 -sampling-factor 2x1"},
        {"440", 37, 23, "-quality 85 -sampling-factor 1x2"},
        {"420 odd", 37, 23, "-quality 75 -sampling-factor 2x2"},
        {"progressive", 64, 48, "-quality 90 -interlace JPEG"},
        {"progressive odd", 37, 23, "-quality 60 -interlace JPEG -sampling-factor 2x2"},
        {"grey", 37, 23, "-quality 90 -colorspace Gray"},
        {"grey progressive", 64, 48, "-quality 90 -colorspace Gray -interlace JPEG"},
        {"one pixel", 1, 1, "-quality 90"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string jpg = MagickJpeg(c.Name, c.Width, c.Height, c.Options);
        // A single scan of three components also read with 'R', 'G', 'B' ids.
        const bool oneColourScan =
            std::strstr(c.Options, "Gray") == nullptr && std::strstr(c.Options, "interlace") == nullptr;
        for (int rgb = 0; rgb <= int(oneColourScan); ++rgb) {
            SCOPED_TRACE(rgb ? "as RGB" : "as stored");
            const std::string file = rgb ? WithRgbIds(jpg) : jpg;
            const TBitmap bmp = Decode(file);
            ASSERT_EQ(bmp.Width(), c.Width);
            ASSERT_EQ(bmp.Height(), c.Height);
            const TJpegDifference d = CompareWithStb(file, bmp);
            EXPECT_TRUE(d.Same);
            EXPECT_LE(d.Max, 6);
            EXPECT_LT(d.Mean, 0.5);
        }
    }
}

namespace {

// Samples of AComponents a pixel (ramps, a checkerboard and a falling fourth sample) compressed
// by libjpeg, stored in AStored (CMYK and YCCK with an Adobe marker).
std::string LibjpegFile(int AWidth, int AHeight, int AComponents, J_COLOR_SPACE AInput, J_COLOR_SPACE AStored)
{
    std::vector<uint8_t> samples(size_t(AWidth) * AHeight * AComponents);
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x) {
            const int ink[4] = {x * 255 / (AWidth - 1), y * 255 / (AHeight - 1), ((x / 4 + y / 4) % 2) ? 220 : 30,
                255 - (x + y) * 200 / (AWidth + AHeight - 2)};
            for (int k = 0; k < AComponents; ++k) samples[(size_t(y) * AWidth + x) * AComponents + k] = uint8_t(ink[k]);
        }
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&info, &out, &outSize);
    info.image_width = JDIMENSION(AWidth);
    info.image_height = JDIMENSION(AHeight);
    info.input_components = AComponents;
    info.in_color_space = AInput;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, AStored);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = samples.data() + size_t(info.next_scanline) * AWidth * AComponents;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::string file(reinterpret_cast<const char*>(out), outSize);
    jpeg_destroy_compress(&info);
    std::free(out);
    return file;
}

// The file with its Adobe marker removed (ATransform < 0) or its colour transform replaced.
std::string WithAdobeTransform(std::string AJpeg, int ATransform)
{
    const size_t app14 = AJpeg.find("\xFF\xEE");
    if (app14 == std::string::npos) return AJpeg;
    const size_t length = size_t(uint8_t(AJpeg[app14 + 2])) << 8 | uint8_t(AJpeg[app14 + 3]);
    if (ATransform < 0) return AJpeg.erase(app14, 2 + length);
    AJpeg[app14 + 4 + 11] = char(ATransform);
    return AJpeg;
}

} // namespace

// Four components, as stb_image converts them: Adobe CMYK and YCCK scaled by K, any other file
// the YCbCr of its first three; within rounding of stb_image's pixels.
TEST(BitmapJpeg, FourComponentsDecodeCloseToStbImage)
{
    const std::string cmyk = LibjpegFile(37, 23, 4, JCS_CMYK, JCS_CMYK);
    const std::string ycck = LibjpegFile(37, 23, 4, JCS_CMYK, JCS_YCCK);
    // ImageMagick writes its CMYK as progressive YCCK.
    const std::string magick = MagickJpeg("cmyk", 64, 48, "-quality 90 -colorspace CMYK -interlace JPEG");
    struct TCase {
        const char* Name;
        std::string File;
    };
    const TCase cases[] = {
        {"Adobe CMYK", cmyk},
        {"Adobe YCCK", ycck},
        {"ImageMagick CMYK", magick},
        {"no Adobe marker", WithAdobeTransform(ycck, -1)},
        {"CMYK without Adobe marker", WithAdobeTransform(cmyk, -1)},
        {"Adobe transform 1", WithAdobeTransform(ycck, 1)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TBitmap bmp = Decode(c.File);
        const TJpegDifference d = CompareWithStb(c.File, bmp);
        EXPECT_TRUE(d.Same);
        EXPECT_LE(d.Max, 6);
        EXPECT_LT(d.Mean, 0.5);
    }
}

namespace {

// The JPEG with the frame header's size replaced.
std::string WithSize(std::string AJpeg, int AWidth, int AHeight)
{
    const size_t sof = AJpeg.find("\xFF\xC0");
    AJpeg[sof + 5] = char(AHeight >> 8);
    AJpeg[sof + 6] = char(AHeight);
    AJpeg[sof + 7] = char(AWidth >> 8);
    AJpeg[sof + 8] = char(AWidth);
    return AJpeg;
}

std::string CodecMessage(const std::string& ABytes)
{
    try {
        Decode(ABytes);
    } catch (const EBitmapCodecError& e) {
        return e.what();
    }
    return "decoded";
}

} // namespace

// A file cut short, damaged tables, a header larger than the bitmap's maximum or than its data could
// hold: the codec's error with what was found, before any buffer is sized by the header. Bytes
// after the end marker are ignored.
TEST(BitmapJpeg, DamagedAndOversizedFilesAreRefused)
{
    const std::string jpg = MagickJpeg("damage", 64, 48, "-quality 90");
    const TBitmap good = Decode(jpg);
    const TBitmap trailing = Decode(jpg + std::string(100, '\x5a'));
    ASSERT_EQ(trailing.Width(), 64);
    EXPECT_EQ(std::memcmp(good.Bits(), trailing.Bits(), 64 * 48 * 4), 0);

    const size_t scan = jpg.find("\xFF\xDA");
    for (size_t keep : {size_t(3), size_t(40), scan + 20, (scan + jpg.size()) / 2, jpg.size() - 2}) {
        SCOPED_TRACE(keep);
        EXPECT_NE(CodecMessage(jpg.substr(0, keep)).find("Cannot decode image"), std::string::npos);
    }
    EXPECT_NE(
        CodecMessage(jpg.substr(0, (scan + jpg.size()) / 2)).find("Premature end of JPEG file"), std::string::npos);

    EXPECT_NE(CodecMessage(WithSize(jpg, 40000, 48)).find("unsupported size 40000 x 48"), std::string::npos);
    EXPECT_NE(CodecMessage(WithSize(jpg, 20000, 20000)).find("claims 20000 x 20000 pixels"), std::string::npos);
    // A progressive file whose last scan is repeated until it has 600: refused before either
    // decoder walks the image 600 times.
    const std::string progressive = MagickJpeg("scans", 64, 48, "-quality 90 -interlace JPEG");
    const size_t lastScan = progressive.rfind("\xFF\xDA"), end = progressive.rfind("\xFF\xD9");
    std::string manyScans = progressive.substr(0, end);
    for (int i = 1; i < 600; ++i) manyScans += progressive.substr(lastScan, end - lastScan);
    manyScans += "\xFF\xD9";
    EXPECT_NE(CodecMessage(manyScans).find("more than 500 scans"), std::string::npos);
    EXPECT_EQ(Decode(progressive).Width(), 64);

    // Stretched a little further, its blocks run out before the end marker: libjpeg paints the
    // rest, as stb_image did. A table of more than 256 codes, or fill bytes before the start
    // marker, are refused by libjpeg, and not handed on to stb_image, whose table builder would
    // read past its arrays.
    const std::string stretched = WithSize(jpg, 640, 480);
    EXPECT_EQ(Decode(stretched).Width(), 640);
    EXPECT_NE(CodecMessage("\xFF" + jpg).find("Not a JPEG file"), std::string::npos) << CodecMessage("\xFF" + jpg);
    std::string badTable = jpg;
    const size_t dht = badTable.find("\xFF\xC4");
    for (int i = 0; i < 16; ++i) badTable[dht + 5 + i] = char(0x20);
    EXPECT_NE(CodecMessage(badTable).find("Bogus Huffman table definition"), std::string::npos)
        << CodecMessage(badTable);
}

// A damaged four-component file is refused by libjpeg with what it found, and never read by
// stb_image; so is a JPEG of a component count stb_image never read.
TEST(BitmapJpeg, DamagedFourComponentFilesAreRefused)
{
    const std::string cmyk = LibjpegFile(37, 23, 4, JCS_CMYK, JCS_YCCK);
    const size_t scan = cmyk.find("\xFF\xDA");
    std::string badTable = cmyk;
    const size_t dht = badTable.find("\xFF\xC4");
    for (int i = 0; i < 16; ++i) badTable[dht + 5 + i] = char(0x20);
    struct TCase {
        const char* Name;
        std::string File;
        const char* Message;
    };
    const TCase cases[] = {
        {"bad Huffman table", badTable, "Bogus Huffman table definition"},
        {"cut in the scan", cmyk.substr(0, (scan + cmyk.size()) / 2), "Premature end of JPEG file"},
        {"cut in the header", cmyk.substr(0, 40), "Cannot decode image"},
        {"two components", LibjpegFile(37, 23, 2, JCS_UNKNOWN, JCS_UNKNOWN), "a JPEG of 2 components"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_NE(CodecMessage(c.File).find(c.Message), std::string::npos) << CodecMessage(c.File);
    }
}

// Debian's assimp-testmodels JPEG files (textures from many exporters) decode within rounding of
// stb_image's pixels, or are refused by both.
TEST(BitmapJpeg, CorpusFilesDecodeCloseToStbImage)
{
    const std::filesystem::path corpus = "/usr/share/assimp/models";
    if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "assimp-testmodels not installed";
    int files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(corpus)) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (!e.is_regular_file() || (ext != ".jpg" && ext != ".jpeg")) continue;
        SCOPED_TRACE(e.path().string());
        const std::string bytes = ReadAll(e.path().string());
        TBitmap bmp;
        try {
            bmp = Decode(bytes);
        } catch (const EBitmapCodecError&) {
            EXPECT_FALSE(CompareWithStb(bytes, bmp).Same) << "stb_image reads what the bitmap refused";
            continue;
        }
        const TJpegDifference d = CompareWithStb(bytes, bmp);
        EXPECT_TRUE(d.Same);
        EXPECT_LE(d.Max, 10); // 8 in IQM/Head.jpg, an edge of fine detail
        EXPECT_LT(d.Mean, 0.5);
        ++files;
    }
    EXPECT_GT(files, 10);
}
