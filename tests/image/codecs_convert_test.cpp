/*
 * Converts, compresses, resamples and rearranges small pictures built in memory, and compares the
 * results with bytes worked out by hand, with PSNR bounds or with a second, plain decoder.
 * ChangeImageFormat, ResizeImageTo and the flip and exchange calls change the image they are
 * given, so a test that needs the source afterwards first takes a copy with DuplicateImage.
 * DecodeBlocks and EncodeBlocks instead write to a separate buffer that the caller has sized.
 * Four-byte pixels lie in memory as blue, green, red, alpha, and the TColor32Rec literals follow
 * that order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image_test_util.h"
#include "lib/image/imaging.h"
#include "lib/image/imaging_codecs.h"
#include "lib/image/imaging_formats.h"

using namespace vantrel;
using imgtest::TImage;

namespace {

// Reads a pixel of a four-byte format from rows packed without padding. Neither the format nor the
// position is checked, so x and y must lie inside the picture.
TColor32Rec PixelAt(const TImageData& img, int x, int y)
{
    TColor32Rec c;
    std::memcpy(&c, static_cast<const uint8_t*>(img.Bits) + (y * img.Width + x) * 4, 4);
    return c;
}

// Stores the low byte first, the order in which a DXT block keeps its two 16-bit end colours.
void Put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// A smooth, non-trivial test picture: gradients with a soft alpha ramp.
void FillGradient(TImageData& img)
{
    auto* p = static_cast<uint8_t*>(img.Bits);
    for (int y = 0; y < img.Height; ++y)
        for (int x = 0; x < img.Width; ++x) {
            uint8_t* q = p + (y * img.Width + x) * 4;
            // Blue runs from 0 in the first column to 255 in the last, which is why the divisor is
            // Width - 1. A picture one pixel wide or high would divide by zero here or in the next
            // line.
            q[0] = uint8_t(x * 255 / (img.Width - 1));
            q[1] = uint8_t(y * 255 / (img.Height - 1));
            // The wave stays between 28 and 228, so the cast to a byte cannot wrap.
            q[2] = uint8_t(128 + 100 * std::sin(x * 0.2) * std::cos(y * 0.15));
            q[3] = uint8_t((x + y) * 255 / (img.Width + img.Height - 2));
        }
}

// Scores how close two pictures are, in dB, over the first channels bytes of each pixel; stride is
// the pixel size in bytes. The size comes from a alone, so b must be at least as large. A
// difference of 1 in every byte gives a mean square error of 1 and about 48.1 dB.
double Psnr(const TImageData& a, const TImageData& b, int channels, int stride)
{
    double se = 0;
    int64_t n = int64_t(a.Width) * a.Height;
    auto* p = static_cast<const uint8_t*>(a.Bits);
    auto* q = static_cast<const uint8_t*>(b.Bits);
    for (int64_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) {
            double d = double(p[i * stride + c]) - q[i * stride + c];
            se += d * d;
        }
    double mse = se / double(n * channels);
    // Equal pictures would divide by zero, so they get a fixed score above every bound used here.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace

TEST(BlockCodecs, Dxt1ColourTables)
{
    TImage img(4, 4, TImageFormat::DXT1);
    // As numbers, pure red 0xF800 is greater than pure blue 0x001F, and that order selects the
    // table of four opaque colours.
    Put16(img.Bits(), 0xF800);
    Put16(img.Bits() + 2, 0x001F);
    uint32_t idx = 0xE4; // pixels 0..3 take entries 0, 1, 2, 3
    std::memcpy(img.Bits() + 4, &idx, 4);
    TImage out(4, 4, TImageFormat::A8R8G8B8);
    DecodeBlocks(img.Data, out.Data.Bits, TImageFormat::DXT1);
    // Entry 2 is two parts red to one part blue: (2 * 255 + 0 + 1) / 3 = 170 red and (0 + 255 + 1)
    // / 3 = 85 blue. Entry 3 has the weights the other way round.
    EXPECT_EQ(PixelAt(out.Data, 2, 0), (TColor32Rec{85, 0, 170, 255}));
    EXPECT_EQ(PixelAt(out.Data, 3, 0), (TColor32Rec{170, 0, 85, 255}));

    // colour 0 <= colour 1: three colours and transparent black-ish entry 3.
    Put16(img.Bits(), 0x001F);
    // The same two colours in the other order switch the table; the indices written above stay in
    // the block.
    Put16(img.Bits() + 2, 0xF800);
    DecodeBlocks(img.Data, out.Data.Bits, TImageFormat::DXT1);
    // Entry 2 is now the plain average, 255 / 2 rounded down to 127. Entry 3 gets alpha 0 but
    // keeps its one-third blend as colour, so a decoder that wrote black there would fail.
    EXPECT_EQ(PixelAt(out.Data, 2, 0), (TColor32Rec{127, 0, 127, 255}));
    EXPECT_EQ(PixelAt(out.Data, 3, 0), (TColor32Rec{85, 0, 170, 0}));
}

TEST(BlockCodecs, EncoderCornerCases)
{
    TImage src(4, 4, TImageFormat::A8R8G8B8);
    // A block of a single colour leaves no range between the end colours.
    for (int i = 0; i < 16; ++i) std::memcpy(src.Bits() + i * 4, "\x10\x80\xF0\xFF", 4);
    TImage dxt(4, 4, TImageFormat::DXT1);
    EncodeBlocks(src.Data.Bits, dxt.Data, TImageFormat::DXT1);
    // Equal end colours select the three-colour table, in which index 3 is transparent. The
    // indices must therefore all be 0 for the block to stay opaque.
    EXPECT_EQ(std::memcmp(dxt.Bits(), dxt.Bits() + 2, 2), 0);
    EXPECT_EQ(dxt.Bits()[4] | dxt.Bits()[5] | dxt.Bits()[6] | dxt.Bits()[7], 0);

    // The colours stay and only alpha drops to 0, so the change in the indices comes from alpha
    // alone.
    for (int i = 0; i < 16; ++i) src.Bits()[i * 4 + 3] = 0;
    EncodeBlocks(src.Data.Bits, dxt.Data, TImageFormat::DXT1);
    uint32_t bits;
    std::memcpy(&bits, dxt.Bits() + 4, 4);
    EXPECT_EQ(bits, 0xFFFFFFFFu); // every pixel takes the transparent index 3

    // Pixels 0, 3, 6 and so on become transparent, the others opaque.
    for (int i = 0; i < 16; ++i) src.Bits()[i * 4 + 3] = (i % 3) ? 255 : 0;
    TImage dxt5(4, 4, TImageFormat::DXT5);
    EncodeBlocks(src.Data.Bits, dxt5.Data, TImageFormat::DXT5);
    // With the larger alpha first the block uses its eight-value table, and both values in the
    // picture are end points. That is why the alpha comes back exactly below, although the format
    // is lossy.
    EXPECT_EQ(dxt5.Bits()[0], 255);
    EXPECT_EQ(dxt5.Bits()[1], 0);
    TImage back(4, 4, TImageFormat::A8R8G8B8);
    DecodeBlocks(dxt5.Data, back.Data.Bits, TImageFormat::DXT5);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(back.Bits()[i * 4 + 3], (i % 3) ? 255 : 0) << i;

    TImage gray(4, 4, TImageFormat::Gray8);
    std::memset(gray.Bits(), 10, 16);
    // A single bright pixel at index 5, which is column 1 of row 1.
    gray.Bits()[5] = 200;
    TImage btc(4, 4, TImageFormat::BTC);
    EncodeBlocks(gray.Data.Bits, btc.Data, TImageFormat::BTC);
    EXPECT_EQ(btc.Bits()[0], 10);
    EXPECT_EQ(btc.Bits()[1], 200);
    // A BTC block holds the low gray, the high gray and a 16-bit mask with one bit per pixel. Only
    // pixel 5 is bright, so only bit 5 is set.
    EXPECT_EQ(btc.Bits()[2] | btc.Bits()[3] << 8, 1 << 5);
}

TEST(BlockCodecs, Ati2DecodesRedAndGreen)
{
    TImage img(4, 8, TImageFormat::ATI2N);
    // First block: red all 200 (index 0), green all 50; second block: red 10, green 250.
    const uint8_t blocks[2][16] = {
        {200, 0, 0, 0, 0, 0, 0, 0, 50, 0, 0, 0, 0, 0, 0, 0}, {10, 0, 0, 0, 0, 0, 0, 0, 250, 0, 0, 0, 0, 0, 0, 0}};
    // A picture of 4 x 8 is two blocks, one above the other, each with 8 bytes for red followed by
    // 8 for green.
    std::memcpy(img.Bits(), blocks, 32);
    TImage out(4, 8, TImageFormat::A8R8G8B8);
    DecodeBlocks(img.Data, out.Data.Bits, TImageFormat::ATI2N);
    // Blue is not stored and comes out as 0, alpha as 255. Row 1 lies in the first block, and row
    // 6 in the next check lies in the second.
    EXPECT_EQ(PixelAt(out.Data, 1, 1), (TColor32Rec{0, 50, 200, 255}));
    EXPECT_EQ(PixelAt(out.Data, 3, 6), (TColor32Rec{0, 250, 10, 255}));
}

// Encoder then decoder on a smooth 64 x 64 picture stays within these PSNR bounds (dB).
TEST(BlockCodecs, RoundTripStaysWithinPsnrBound)
{
    struct Case {
        TImageFormat f;
        double minPsnr;
    };
    for (Case c : {Case{TImageFormat::DXT1, 30.0}, Case{TImageFormat::DXT3, 30.0}, Case{TImageFormat::DXT5, 30.0},
             Case{TImageFormat::ATI2N, 38.0}}) {
        TImage src(64, 64, TImageFormat::A8R8G8B8);
        FillGradient(src.Data);
        // DXT1 has a single bit of alpha. With the ramp left in, pixels sent to the transparent
        // entry would lose their own colour and lower the score.
        if (c.f == TImageFormat::DXT1)
            for (int i = 0; i < 64 * 64; ++i) src.Bits()[i * 4 + 3] = 255;
        TImage work;
        DuplicateImage(src.Data, work.Data);
        // The copy goes into the block format and back while src stays as the reference. Both
        // sides of 64 are multiples of 4, so no padding changes the size.
        ASSERT_TRUE(ChangeImageFormat(work.Data, c.f));
        ASSERT_TRUE(ChangeImageFormat(work.Data, TImageFormat::A8R8G8B8));
        const int channels = c.f == TImageFormat::ATI2N ? 2 : 3;
        if (c.f == TImageFormat::ATI2N) {
            // Compare red and green only: ATI2N keeps two channels.
            for (int i = 0; i < 64 * 64; ++i) {
                // Psnr looks at the leading bytes of a pixel, so red is moved over blue in both
                // pictures and bytes 0 and 1 then hold red and green.
                src.Bits()[i * 4] = src.Bits()[i * 4 + 2];
                work.Bits()[i * 4] = work.Bits()[i * 4 + 2];
            }
        }
        double p = Psnr(src.Data, work.Data, channels, 4);
        EXPECT_GE(p, c.minPsnr) << FormatNameOf(c.f);
        if (c.f != TImageFormat::DXT1 && c.f != TImageFormat::ATI2N) {
            // Alpha is scored alone by moving it into byte 0. This destroys blue, so it has to
            // come after the colour score.
            for (int i = 0; i < 64 * 64; ++i) {
                src.Bits()[i * 4] = src.Bits()[i * 4 + 3];
                work.Bits()[i * 4] = work.Bits()[i * 4 + 3];
            }
            // DXT3 has 4 bits of alpha, in steps of 17, while DXT5 blends between two 8-bit
            // values; hence the lower bound for DXT3.
            EXPECT_GE(Psnr(src.Data, work.Data, 1, 4), c.f == TImageFormat::DXT3 ? 28.0 : 35.0)
                << "alpha " << FormatNameOf(c.f);
        }
    }
    TImage g(64, 64, TImageFormat::Gray8);
    // Each row climbs from 0 to 252 in steps of 4, so a block sees four evenly spaced grays, such
    // as 0, 4, 8 and 12.
    for (int i = 0; i < 64 * 64; ++i) g.Bits()[i] = uint8_t((i % 64) * 4);
    TImage w;
    DuplicateImage(g.Data, w.Data);
    ChangeImageFormat(w.Data, TImageFormat::ATI1N);
    ChangeImageFormat(w.Data, TImageFormat::Gray8);
    EXPECT_GE(Psnr(g.Data, w.Data, 1, 1), 40.0);
}

TEST(Conversion, ChannelAndGrayPairs)
{
    TImage img(2, 1, TImageFormat::R8G8B8);
    std::memcpy(img.Bits(), "\x01\x02\x03\x04\x05\x06", 6);
    ASSERT_TRUE(ChangeImageFormat(img.Data, TImageFormat::A8R8G8B8));
    // Two pixels of three bytes become two of four, and the added alpha is opaque. The way back
    // drops it again.
    EXPECT_EQ(img.Data.Size, 8);
    EXPECT_EQ(std::memcmp(img.Bits(), "\x01\x02\x03\xFF\x04\x05\x06\xFF", 8), 0);
    ASSERT_TRUE(ChangeImageFormat(img.Data, TImageFormat::R8G8B8));
    EXPECT_EQ(std::memcmp(img.Bits(), "\x01\x02\x03\x04\x05\x06", 6), 0);

    // White R5G6B5 stays white: 8-bit channels widen to 16 bits by x 257.
    TImage p(1, 1, TImageFormat::R5G6B5);
    std::memset(p.Bits(), 0xFF, 2);
    ChangeImageFormat(p.Data, TImageFormat::A8R8G8B8);
    EXPECT_EQ(PixelAt(p.Data, 0, 0), (TColor32Rec{255, 255, 255, 255}));

    TImage g(1, 1, TImageFormat::Gray8);
    g.Bits()[0] = 255;
    ChangeImageFormat(g.Data, TImageFormat::Gray16);
    uint16_t v;
    std::memcpy(&v, g.Bits(), 2);
    // 255 * 257 = 65535, so full white stays full white at 16 bits and returns to 255.
    EXPECT_EQ(v, 65535);
    ChangeImageFormat(g.Data, TImageFormat::Gray8);
    EXPECT_EQ(g.Bits()[0], 255);

    TImage w(1, 1, TImageFormat::A16B16G16R16);
    const uint16_t words[4] = {1, 2, 3, 4};
    std::memcpy(w.Bits(), words, 8);
    ChangeImageFormat(w.Data, TImageFormat::A16R16G16B16);
    uint16_t out[4];
    std::memcpy(out, w.Bits(), 8);
    // Only words 0 and 2, red and blue, change places; green and alpha keep theirs.
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[2], 1);
    EXPECT_EQ(out[3], 4);

    // Gray into an indexed target maps onto the gray ramp for any palette size.
    TImage g16(2, 1, TImageFormat::Gray16);
    const uint16_t grays[2] = {0x8000, 0xFFFF};
    std::memcpy(g16.Bits(), grays, 4);
    ChangeImageFormat(g16.Data, TImageFormat::Index8);
    // 0x8000 is 32768, and its upper byte is 128. The index equals the gray level, so the palette
    // entry with that number must hold the same gray.
    EXPECT_EQ(g16.Bits()[0], 128);
    EXPECT_EQ(g16.Bits()[1], 255);
    EXPECT_EQ(g16.Data.Palette[128], (TColor32Rec{128, 128, 128, 255}));

    TImage f(1, 1, TImageFormat::A32R32G32B32F);
    // Values outside 0 to 1 are included on purpose: 2.0 is held at 255 and -1.0 at 0 instead of
    // wrapping.
    const float fc[4] = {2.0f, 0.5f, -1.0f, 1.0f};
    std::memcpy(f.Bits(), fc, 16);
    ChangeImageFormat(f.Data, TImageFormat::A8R8G8B8);
    // 0.5 goes through 16 bits (32768) and truncates to 127 on the way to 8 bits.
    EXPECT_EQ(PixelAt(f.Data, 0, 0), (TColor32Rec{255, 127, 0, 255}));

    // Converting to the own format leaves the memory alone.
    void* bits = f.Data.Bits;
    EXPECT_TRUE(ChangeImageFormat(f.Data, TImageFormat::A8R8G8B8));
    // An equal pointer shows that the pixels were not reallocated, so pointers taken before such a
    // call stay good.
    EXPECT_EQ(f.Data.Bits, bits);
    TImageData invalid;
    // A default image has no format to convert from; the call reports this by its result.
    EXPECT_FALSE(ChangeImageFormat(invalid, TImageFormat::Gray8));
}

TEST(Conversion, QuantiserOrdersColoursByCount)
{
    TImage img(6, 1, TImageFormat::A8R8G8B8);
    // One red, two green and three blue pixels, in the reverse of the order expected in the
    // palette, so first-come order would fail.
    const TColor32Rec colours[6] = {
        {0, 0, 255, 255}, {0, 255, 0, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}, {255, 0, 0, 255}, {255, 0, 0, 255}};
    std::memcpy(img.Bits(), colours, sizeof colours);
    ASSERT_TRUE(ChangeImageFormat(img.Data, TImageFormat::Index8));
    EXPECT_EQ(img.Data.Palette[0], colours[3]);
    EXPECT_EQ(img.Data.Palette[1], colours[1]);
    EXPECT_EQ(img.Data.Palette[2], colours[0]);
    // Entries that no colour needs are opaque black, not left undefined.
    for (int i = 3; i < 256; ++i) ASSERT_EQ(img.Data.Palette[i], (TColor32Rec{0, 0, 0, 255})) << i;
    const uint8_t expected[6] = {2, 1, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(img.Bits(), expected, 6), 0);
    ASSERT_TRUE(ChangeImageFormat(img.Data, TImageFormat::A8R8G8B8));
    // Three colours fit the palette, so nothing is lost on the way back.
    EXPECT_EQ(std::memcmp(img.Bits(), colours, sizeof colours), 0);

    TImage one(3, 3, TImageFormat::R8G8B8);
    std::memset(one.Bits(), 77, 27);
    ChangeImageFormat(one.Data, TImageFormat::Index8);
    // With one colour in the picture every pixel must use entry 0, and entry 1 is already filler.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(one.Bits()[i], 0);
    EXPECT_EQ(one.Data.Palette[0], (TColor32Rec{77, 77, 77, 255}));
    EXPECT_EQ(one.Data.Palette[1], (TColor32Rec{0, 0, 0, 255}));

    // A picture with more colours than the palette still maps every pixel near its colour.
    TImage many(64, 64, TImageFormat::A8R8G8B8);
    FillGradient(many.Data);
    TImage copy;
    DuplicateImage(many.Data, copy.Data);
    ChangeImageFormat(copy.Data, TImageFormat::Index8);
    ChangeImageFormat(copy.Data, TImageFormat::A8R8G8B8);
    // All four channels count, so a palette that neglected the alpha ramp would lower the score
    // too.
    EXPECT_GE(Psnr(many.Data, copy.Data, 4, 4), 25.0);
}

TEST(Conversion, BlockPaths)
{
    TImage img(5, 5, TImageFormat::A8R8G8B8);
    std::memset(img.Bits(), 0x80, size_t(img.Data.Size));
    ASSERT_TRUE(ChangeImageFormat(img.Data, TImageFormat::DXT1));
    // Blocks cover 4 x 4 pixels, so 5 x 5 grows to 8 x 8, and the image reports the grown size.
    // That is four blocks of 8 bytes, 32 in all; DXT5 takes 16 bytes a block, hence 64 below.
    EXPECT_EQ(img.Data.Width, 8);
    EXPECT_EQ(img.Data.Height, 8);
    EXPECT_EQ(img.Data.Size, 32);
    ASSERT_TRUE(ChangeImageFormat(img.Data, TImageFormat::DXT5));
    EXPECT_EQ(img.Data.Format, TImageFormat::DXT5);
    EXPECT_EQ(img.Data.Size, 64);
    ASSERT_TRUE(ChangeImageFormat(img.Data, TImageFormat::ATI1N));
    ASSERT_TRUE(ChangeImageFormat(img.Data, TImageFormat::Gray8));
    // The gray has passed through three lossy block formats, so it is only near 128.
    EXPECT_NEAR(img.Bits()[0], 128, 2);
}

TEST(Resampling, MappingTableWeights)
{
    // Two target pixels cover four source pixels. The centre of target 0 falls between source
    // pixels 0 and 1, and the triangle, widened by the factor 2, reaches positions -1 to 2.
    TMappingTable t = BuildMappingTable(0, 2, 0, 4, KernelFunction(TResampleKernel::Triangle), 1);
    ASSERT_EQ(t.size(), 2u);
    ASSERT_EQ(t[0].size(), 4u);
    const float w[4] = {0.125f, 0.375f, 0.375f, 0.125f};
    // Position -1 lies outside the picture and is held at 0. Pixel 0 therefore appears twice, with
    // 0.125 + 0.375 = 0.5 in total, and the four weights still add up to 1.
    const int pos[4] = {0, 0, 1, 2};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(t[0][i].Pos, pos[i]);
        EXPECT_NEAR(t[0][i].Weight, w[i], 1e-6);
    }
    // The source range holds pixel 3 alone, so a target pixel has no other position to take,
    // however wide the kernel is.
    TMappingTable single = BuildMappingTable(0, 8, 3, 4, KernelFunction(TResampleKernel::Lanczos3), 3);
    ASSERT_EQ(single.size(), 8u);
    EXPECT_EQ(single[5][0].Pos, 3);
    // An empty source range gives an empty table, so a caller must check before it indexes.
    EXPECT_TRUE(BuildMappingTable(0, 4, 2, 2, KernelFunction(TResampleKernel::Box), 1).empty());
    EXPECT_NEAR(KernelFunction(TResampleKernel::Gaussian)(0), 0.7979f, 1e-4);
    EXPECT_EQ(KernelRadius(TResampleKernel::Quadratic), 1.5f);
}

TEST(Resampling, ResizeStretchCopyFlipExchange)
{
    TImage dot(1, 1, TImageFormat::A8R8G8B8);
    std::memcpy(dot.Bits(), "\x11\x22\x33\x44", 4);
    for (TResizeFilter f : {TResizeFilter::Nearest, TResizeFilter::Bilinear, TResizeFilter::Bicubic}) {
        TImage d;
        DuplicateImage(dot.Data, d.Data);
        ASSERT_TRUE(ResizeImageTo(d.Data, 8, 8, f));
        // Whatever the filter, a single colour must come back exactly; weights that did not add up
        // to 1 would shift it.
        for (int i = 0; i < 64; ++i) ASSERT_EQ(std::memcmp(d.Bits() + i * 4, "\x11\x22\x33\x44", 4), 0);
        // The image already has this size, and false says that nothing was done.
        EXPECT_FALSE(ResizeImageTo(d.Data, 8, 8, f));
    }

    TImage ramp(4, 1, TImageFormat::Gray8);
    const uint8_t r[4] = {0, 100, 200, 40};
    std::memcpy(ramp.Bits(), r, 4);
    ASSERT_TRUE(ResizeImageTo(ramp.Data, 2, 1, TResizeFilter::Bilinear));
    EXPECT_EQ(ramp.Bits()[0], 62); // 0.5 * 0 + 0.375 * 100 + 0.125 * 200 in 8.8 fixed point, rounded down
    TImage rampF(4, 1, TImageFormat::R32F);
    // The same ramp as floats shows the sum without the fixed-point loss: 0.375 * 100 + 0.125 *
    // 200 = 62.5.
    for (int i = 0; i < 4; ++i) reinterpret_cast<float*>(rampF.Bits())[i] = r[i] / 255.0f;
    ResizeImageTo(rampF.Data, 2, 1, TResizeFilter::Bilinear);
    EXPECT_NEAR(reinterpret_cast<float*>(rampF.Bits())[0] * 255, 62.5, 0.01);

    // An indexed target always samples the nearest pixel.
    TImage idx(2, 1, TImageFormat::Index8);
    idx.Bits()[0] = 3;
    idx.Bits()[1] = 9;
    // Blending palette numbers 3 and 9 could give 6, an unrelated colour, so the requested filter
    // is not used.
    ResizeImageTo(idx.Data, 4, 1, TResizeFilter::Bicubic);
    EXPECT_EQ(std::memcmp(idx.Bits(), "\x03\x03\x09\x09", 4), 0);

    TImage src(4, 4, TImageFormat::Gray8);
    for (int i = 0; i < 16; ++i) src.Bits()[i] = uint8_t(i);
    TImage dst(4, 4, TImageFormat::Gray8);
    // The target starts two columns left of the picture and one row down. Source columns 0 and 1
    // are cut off, and source pixel 2 lands at index 4, the start of row 1.
    ASSERT_TRUE(CopyImageRect(src.Data, 0, 0, 4, 4, dst.Data, -2, 1));
    EXPECT_EQ(dst.Bits()[4], 2);
    EXPECT_EQ(dst.Bits()[5], 3);
    EXPECT_EQ(dst.Bits()[6], 0);
    // Column 4 is just past the right edge, so nothing is left to copy after clipping.
    EXPECT_FALSE(CopyImageRect(src.Data, 0, 0, 4, 4, dst.Data, 4, 0));
    // A source in another format is converted for the copy.
    TImage rgb(4, 4, TImageFormat::A8R8G8B8);
    ASSERT_TRUE(CopyImageRect(src.Data, 0, 0, 4, 4, rgb.Data, 0, 0));
    EXPECT_EQ(PixelAt(rgb.Data, 3, 3), (TColor32Rec{15, 15, 15, 255}));

    ASSERT_TRUE(FlipImageVertically(src.Data));
    // Row 3 held 12 to 15 and is now first; index 15 is the end of the old row 0.
    EXPECT_EQ(src.Bits()[0], 12);
    EXPECT_EQ(src.Bits()[15], 3);

    TImage dxt(4, 8, TImageFormat::A8R8G8B8);
    // Two stacked blocks, blue above red. Each block has one colour, so DXT1 keeps the two apart.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 4; ++x)
            std::memcpy(dxt.Bits() + (y * 4 + x) * 4, y < 4 ? "\xFF\x00\x00\xFF" : "\x00\x00\xFF\xFF", 4);
    ChangeImageFormat(dxt.Data, TImageFormat::DXT1);
    ASSERT_TRUE(FlipImageVertically(dxt.Data));
    // The flip must hand back the compressed format it was given; the conversion after it only
    // serves to read the pixels.
    EXPECT_EQ(dxt.Data.Format, TImageFormat::DXT1);
    ChangeImageFormat(dxt.Data, TImageFormat::A8R8G8B8);
    EXPECT_EQ(PixelAt(dxt.Data, 0, 0).R, 255);
    EXPECT_EQ(PixelAt(dxt.Data, 0, 7).B, 255);

    TImage argb(1, 1, TImageFormat::A8R8G8B8);
    std::memcpy(argb.Bits(), "\x01\x02\x03\x04", 4);
    ASSERT_TRUE(ExchangeChannels(argb.Data, 0, 2));
    EXPECT_EQ(std::memcmp(argb.Bits(), "\x03\x02\x01\x04", 4), 0);
    // This works on the bytes already exchanged above, so the 1 that moved to byte 2 now goes on
    // to byte 3.
    ASSERT_TRUE(ExchangeChannels(argb.Data, 2, 3));
    EXPECT_EQ(std::memcmp(argb.Bits(), "\x03\x02\x04\x01", 4), 0);
    // A channel exchanged with itself counts as nothing done.
    EXPECT_FALSE(ExchangeChannels(argb.Data, 1, 1));
    TImage ag(1, 1, TImageFormat::A8Gray8);
    std::memcpy(ag.Bits(), "\x10\x20", 2);
    // Channel 3 means alpha even in a two-byte pixel, where alpha is stored in byte 1.
    ExchangeChannels(ag.Data, 3, 0);
    EXPECT_EQ(std::memcmp(ag.Bits(), "\x20\x10", 2), 0);
}

namespace {

// The block formats decoded plainly, pixel by pixel, as the reference the fast decoder must match.
struct TReferenceBlocks {
    // Widens a 5-6-5 colour with blue in the low bits. The division rounds down: a 5-bit 16
    // becomes 16 * 255 / 31 = 131.
    static TColor32Rec Expand(uint16_t c)
    {
        return {uint8_t((c & 31) * 255 / 31), uint8_t(((c >> 5) & 63) * 255 / 63), uint8_t((c >> 11) * 255 / 31), 255};
    }
    // Looks up pixel j (0 to 15, row by row) in an 8-byte colour block. threeColour says whether
    // the format has the table with a transparent entry; DXT3 and DXT5 pass false because they
    // store alpha separately.
    static TColor32Rec Colour(const uint8_t* b, bool threeColour, int j)
    {
        const uint16_t c0 = uint16_t(b[0] | b[1] << 8), c1 = uint16_t(b[2] | b[3] << 8);
        const TColor32Rec e0 = Expand(c0), e1 = Expand(c1);
        // Each row has one index byte, with the leftmost pixel in the lowest two bits. Pixel 6 is
        // in b[5], bits 4 and 5.
        const int idx = (b[4 + j / 4] >> (2 * (j % 4))) & 3;
        if (idx < 2) return idx ? e1 : e0;
        TColor32Rec r{};
        for (int k = 0; k < 3; ++k) {
            const int a = e0.Channel(k), c = e1.Channel(k);
            if (idx == 3)
                r.Channel(k) = uint8_t((a + 2 * c + 1) / 3);
            else
                r.Channel(k) = uint8_t(c0 > c1 || !threeColour ? (2 * a + c + 1) / 3 : (a + c) / 2);
        }
        // The table is chosen by the packed 16-bit values, not by the widened colours.
        r.A = idx == 3 && threeColour && c0 <= c1 ? 0 : 255;
        return r;
    }
    static uint8_t Alpha(const uint8_t* b, int j)
    {
        const int a0 = b[0], a1 = b[1];
        // The 3-bit indices follow the two end values, so they start at bit 16. They can cross a
        // byte border, as for j = 2 with bits 22 to 24, and are therefore gathered bit by bit.
        int bit = 16 + 3 * j, idx = 0;
        for (int k = 0; k < 3; ++k, ++bit) idx |= ((b[bit / 8] >> (bit % 8)) & 1) << k;
        if (idx < 2) return uint8_t(idx ? a1 : a0);
        // Six blends between the end values, with + 3 to round. For 255, 0 and index 2 this is (6
        // * 255 + 3) / 7 = 219.
        if (a0 > a1) return uint8_t(((8 - idx) * a0 + (idx - 1) * a1 + 3) / 7);
        // When the first value is not the larger, indices 6 and 7 mean fixed 0 and 255, and only
        // four blends remain.
        if (idx == 6) return 0;
        if (idx == 7) return 255;
        return uint8_t(((6 - idx) * a0 + (idx - 1) * a1 + 2) / 5);
    }
    // Writes pixel j of block b to out: four bytes for the colour formats, one byte for ATI1N and
    // BTC, which return before the final copy.
    static void Pixel(TImageFormat f, const uint8_t* b, int j, uint8_t* out)
    {
        TColor32Rec c{};
        switch (f) {
        case TImageFormat::DXT1: c = Colour(b, true, j); break;
        case TImageFormat::DXT3:
            c = Colour(b + 8, false, j);
            // Two pixels share a byte, low half first. Times 17 spreads 0 to 15 over 0 to 255
            // exactly.
            c.A = uint8_t(((b[j / 2] >> (4 * (j % 2))) & 15) * 17);
            break;
        case TImageFormat::DXT5:
            c = Colour(b + 8, false, j);
            c.A = Alpha(b, j);
            break;
        case TImageFormat::ATI2N: c = {0, Alpha(b + 8, j), Alpha(b, j), 255}; break;
        case TImageFormat::ATI1N: *out = Alpha(b, j); return;
        default: *out = (b[2 + j / 8] >> (j % 8)) & 1 ? b[1] : b[0]; return; // BTC
        }
        std::memcpy(out, &c, 4);
    }
};

} // namespace

TEST(BlockCodecs, DecoderMatchesPlainReferenceOnRandomBlocks)
{
    struct Case {
        TImageFormat Format;
        int BlockBytes, Bpp;
    };
    const Case cases[] = {{TImageFormat::DXT1, 8, 4}, {TImageFormat::DXT3, 16, 4}, {TImageFormat::DXT5, 16, 4},
        {TImageFormat::ATI1N, 8, 1}, {TImageFormat::ATI2N, 16, 4}, {TImageFormat::BTC, 4, 1}};
    // Sizes that are not multiples of 4 leave blocks only partly inside the picture. 13 x 7 needs
    // 4 x 2 blocks, and the pixels beyond the edge must not be written.
    const int sizes[][2] = {{16, 8}, {13, 7}, {1, 1}, {5, 12}, {3, 2}};
    uint32_t seed = 12345; // random endpoints give both table modes of every format
    for (const Case& c : cases)
        for (const auto& wh : sizes) {
            const int w = wh[0], h = wh[1], bw = (w + 3) / 4, bh = (h + 3) / 4;
            // Built by hand: images the library allocates are rounded up to the block grid.
            std::vector<uint8_t> blocks(size_t(bw) * bh * c.BlockBytes);
            for (uint8_t& b : blocks) {
                // A simple generator with a fixed start, so a failure repeats on every run. The
                // top byte is taken because the low bits of such a generator repeat after short
                // cycles.
                seed = seed * 1664525u + 1013904223u;
                b = uint8_t(seed >> 24);
            }
            TImageData img;
            img.Width = w;
            img.Height = h;
            img.Format = c.Format;
            img.Size = int32_t(blocks.size());
            // The image borrows the memory; the vector remains its owner.
            img.Bits = blocks.data();
            // Both buffers have four extra bytes of the same filler. The reference does not touch
            // them, so a decoder writing past its end shows up as a difference.
            std::vector<uint8_t> out(size_t(w) * h * c.Bpp + 4, 0xCD), want(out.size(), 0xCD);
            DecodeBlocks(img, out.data(), c.Format);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint8_t* block = blocks.data() + ((y / 4) * bw + x / 4) * c.BlockBytes;
                    TReferenceBlocks::Pixel(c.Format, block, (y % 4) * 4 + x % 4, &want[(size_t(y) * w + x) * c.Bpp]);
                }
            // Equal buffers give the full length, otherwise this is the offset of the first wrong
            // byte.
            const size_t first = size_t(std::mismatch(out.begin(), out.end(), want.begin()).first - out.begin());
            EXPECT_EQ(first, out.size()) << FormatNameOf(c.Format) << " " << w << "x" << h
                                         << ": first difference at byte " << first; // guard bytes too
        }
}
