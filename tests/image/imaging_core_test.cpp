/*
 * Tests the image core without touching files: allocation sizes, the format table, duplication,
 * pixel accessors, palettes and half floats, then the helpers for masks, mip counts and clipping.
 * The accessor tests first fill a TFormatDescriptor with QueryFormatInfo and then call the read
 * and write functions stored in it, passing the descriptor back in, so each query must come before
 * the accesses that rely on it. Colour records are written in the order blue, green, red, alpha,
 * which the expected values depend on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "image_test_util.h"
#include "lib/image/imaging.h"
#include "lib/image/imaging_utility.h"

using namespace vantrel;
using imgtest::TImage;

TEST(ImageData, AllocationSizesFollowTheFormat)
{
    struct Case {
        int32_t w, h;
        TImageFormat f;
        // The expected stored sides can exceed the requested ones, since block formats round up to
        // whole 4 x 4 blocks; size is in bytes.
        int32_t ew, eh, size;
    };
    // For DXT1, 5 x 5 becomes 8 x 8, which is 4 blocks of 8 bytes, so 32. BTC has the same 4
    // blocks at 4 bytes, so 16. Unpacked formats keep their sides: 2 x 3 pixels of 16 bytes give
    // 96.
    const Case cases[] = {
        {5, 5, TImageFormat::DXT1, 8, 8, 32},
        {5, 5, TImageFormat::BTC, 8, 8, 16},
        {3, 2, TImageFormat::R8G8B8, 3, 2, 18},
        {4, 4, TImageFormat::DXT5, 4, 4, 16},
        {1, 1, TImageFormat::ATI2N, 4, 4, 16},
        {2, 3, TImageFormat::A32B32G32R32F, 2, 3, 96},
    };
    for (const Case& c : cases) {
        TImage img(c.w, c.h, c.f);
        EXPECT_EQ(img.Data.Width, c.ew) << FormatNameOf(c.f);
        EXPECT_EQ(img.Data.Height, c.eh);
        EXPECT_EQ(img.Data.Size, c.size);
        EXPECT_TRUE(IsImageValid(img.Data));
    }
    TImage def(2, 2, TImageFormat::Default);
    EXPECT_EQ(def.Data.Format, TImageFormat::A8R8G8B8);
    TImageData bad;
    EXPECT_THROW(AllocateImage(2, 2, TImageFormat::Unknown, bad), EImagingError);
    EXPECT_THROW(AllocateImage(0, 2, TImageFormat::Gray8, bad), EImagingError);
    // Sizes past the library's cap fail before any memory is asked for.
    EXPECT_THROW(AllocateImage(65536, 65536, TImageFormat::A32B32G32R32F, bad), EImagingError);
}

TEST(ImageData, FormatTableAndNames)
{
    TFormatDescriptor d;
    ASSERT_TRUE(QueryFormatInfo(TImageFormat::A16B16G16R16, d));
    EXPECT_EQ(d.BytesPerPixel, 8);
    EXPECT_TRUE(d.SwapsRB);
    EXPECT_EQ(d.SwappedTwin, TImageFormat::A16R16G16B16);
    // A failed query also clears the descriptor: d held 8 bytes per pixel from the query above and
    // must now read 0, so no stale format survives.
    EXPECT_FALSE(QueryFormatInfo(TImageFormat(2), d));
    EXPECT_EQ(d.BytesPerPixel, 0);
    EXPECT_EQ(FormatNameOf(TImageFormat::Default), "A8R8G8B8");
    EXPECT_EQ(FormatNameOf(TImageFormat(3)), "Unknown and unsupported format");
    ASSERT_TRUE(QueryFormatInfo(TImageFormat::R5G6B5, d));
    EXPECT_EQ(d.BitFields->RMask, 0xF800u);
    EXPECT_EQ(d.BitFields->GMask, 0x07E0u);
    // R5G6B5 has no alpha bits. Its alpha shift is 16, the full width of the pixel, and its
    // divisor is 1, a value that can be divided by.
    EXPECT_EQ(d.BitFields->AShift, 16);
    EXPECT_EQ(d.BitFields->ADivisor, 1);
}

TEST(ImageData, ReleaseDuplicateDescribe)
{
    TImageData empty;
    // Releasing an image that was never allocated must be harmless and leave the record empty.
    ReleaseImage(empty);
    EXPECT_EQ(empty.Bits, nullptr);
    EXPECT_EQ(empty.Size, 0);

    TImage img(100, 100, TImageFormat::A8R8G8B8);
    std::string text = DescribeImage(img.Data);
    EXPECT_NE(text.find("Width = 100px"), std::string::npos) << text;
    // 100 x 100 x 4 is 40,000 bytes; divided by 1024 that is 39.06, shown without the fraction.
    EXPECT_NE(text.find("Size = 39 KiB"), std::string::npos) << text;
    EXPECT_NE(DescribeImage(empty).find("Access violation"), std::string::npos);

    TImage pal(2, 1, TImageFormat::Index8);
    pal.Data.Palette[7] = {1, 2, 3, 4};
    pal.Bits()[1] = 7;
    TImage copy;
    ASSERT_TRUE(DuplicateImage(pal.Data, copy.Data));
    // Pixels and palette must both be new blocks, because the two owners release their images
    // separately.
    EXPECT_NE(copy.Data.Bits, pal.Data.Bits);
    EXPECT_NE(copy.Data.Palette, pal.Data.Palette);
    EXPECT_EQ(copy.Data.Palette[7], (TColor32Rec{1, 2, 3, 4}));
    EXPECT_EQ(copy.Bits()[1], 7);
    EXPECT_FALSE(DuplicateImage(empty, copy.Data));
}

TEST(ImageData, AccessorsReadAndWriteEachFamily)
{
    TFormatDescriptor d;
    // Packed full intensity widens to 0xFFFF (x 257), so white stays white.
    QueryFormatInfo(TImageFormat::R5G6B5, d);
    uint16_t white = 0xFFFF;
    TColor32Rec c = d.ReadPixel32(&white, d, nullptr);
    EXPECT_EQ(c, (TColor32Rec{255, 255, 255, 255}));
    TColorFPRec f = d.ReadPixelFP(&white, d, nullptr);
    EXPECT_FLOAT_EQ(f.R, 1.0f);

    QueryFormatInfo(TImageFormat::A1R5G5B5, d);
    uint16_t px = 0;
    // Blue, red and alpha are full and green is 0: alpha gives the top bit 0x8000, red 0x7C00 and
    // blue 0x1F.
    d.WritePixel32(&px, d, nullptr, {255, 0, 255, 255});
    EXPECT_EQ(px, 0x8000 | 0x7C00 | 0x1F);

    QueryFormatInfo(TImageFormat::Gray8, d);
    uint8_t g = 0;
    d.WritePixel32(&g, d, nullptr, {0, 0, 255, 255});
    EXPECT_EQ(g, 76); // round(0.299 * 255)

    QueryFormatInfo(TImageFormat::A16Gray16, d);
    uint16_t ga[2] = {0x8000, 0xFFFF};
    c = d.ReadPixel32(ga, d, nullptr);
    // 0x8000 * 255 / 65535 is 127.502, cut to 127; taking the high byte would give 128.
    EXPECT_EQ(c.R, 127);
    EXPECT_EQ(c.A, 255);

    QueryFormatInfo(TImageFormat::A16B16G16R16F, d);
    uint16_t h[4];
    // The record lists blue first, so 0.25 is blue and 1.0 is red. Memory holds red first, which
    // puts 0x3C00 (1.0) in h[0] and 0x3400 (0.25) in h[2].
    d.WritePixelFP(h, d, nullptr, {0.25f, 0.5f, 1.0f, 1.0f});
    EXPECT_EQ(h[0], 0x3C00); // red first in memory
    EXPECT_EQ(h[2], 0x3400);
    f = d.ReadPixelFP(h, d, nullptr);
    EXPECT_FLOAT_EQ(f.B, 0.25f);

    QueryFormatInfo(TImageFormat::R32F, d);
    float r = 0.5f;
    f = d.ReadPixelFP(&r, d, nullptr);
    EXPECT_EQ(f.R, 0.5f);
    // Colour channels the format lacks read as 0, but a missing alpha reads as 1, so the pixel is
    // opaque.
    EXPECT_EQ(f.G, 0.0f);
    EXPECT_EQ(f.A, 1.0f);
}

TEST(ImageData, IndexedWritesNearestPaletteColour)
{
    TFormatDescriptor d;
    QueryFormatInfo(TImageFormat::Index8, d);
    TColor32Rec pal[3] = {{0, 0, 0, 255}, {200, 200, 200, 255}, {0, 0, 250, 255}};
    // The indexed accessor takes no palette length, so it is given a full 256 entries; the shorter
    // arrays go to FindPaletteColor, which is told the count.
    TColor32Rec full[256] = {};
    full[0] = {0, 0, 0, 255};
    full[1] = {0, 0, 250, 255};
    for (int i = 2; i < 256; ++i) full[i] = {100, 100, 100, 255};
    uint8_t idx = 9;
    // Entry 1 differs from this colour by 10 in red, entry 0 by 240, so index 1 wins.
    d.WritePixel32(&idx, d, full, {0, 0, 240, 255});
    EXPECT_EQ(idx, 1);
    // Against an all-zero entry, white differs by 255 in four channels, 1020 in total. A match has
    // to be closer than that.
    TColor32Rec none[256] = {};
    d.WritePixel32(&idx, d, none, {255, 255, 255, 255});
    EXPECT_EQ(idx, 255); // no entry within 1020: -1 stored as a byte
    EXPECT_EQ(FindPaletteColor(pal, 3, {0, 0, 240, 255}), 2);
    EXPECT_EQ(FindPaletteColor(pal, 3, {200, 200, 200, 255}), 1);
    TColor32Rec one[1] = {{0, 0, 0, 0}};
    EXPECT_EQ(FindPaletteColor(one, 1, {255, 255, 255, 255}), -1);
    EXPECT_EQ(FindPaletteColor(one, 0, {0, 0, 0, 0}), -1);

    TColor32Rec gray[256];
    FillGrayPalette(gray, 256);
    EXPECT_EQ(gray[128], (TColor32Rec{128, 128, 128, 255}));
    // Channels 0 and 3 are blue and alpha: entry 5 goes from {5, 5, 5, 255} to {255, 5, 5, 5}.
    ExchangePaletteChannels(gray, 256, 0, 3);
    EXPECT_EQ(gray[5], (TColor32Rec{255, 5, 5, 5}));
}

TEST(ImageData, HalfFloatConversion)
{
    EXPECT_EQ(FloatToBinary16(1.0f), 0x3C00);
    // Writing a half drops the sign of zero, while reading 0x8000 below keeps it.
    EXPECT_EQ(FloatToBinary16(-0.0f), 0x0000);
    // 65520 lies halfway between 65504, the largest finite half, and 65536, and rounds up to
    // infinity.
    EXPECT_EQ(FloatToBinary16(65520.0f), 0x7C00);
    EXPECT_EQ(FloatToBinary16(65504.0f), 0x7BFF);
    EXPECT_EQ(FloatToBinary16(-2.0f), 0xC000);
    EXPECT_EQ(FloatToBinary16(INFINITY), 0x7C00);
    EXPECT_TRUE(std::isnan(Binary16ToFloat(FloatToBinary16(NAN))));
    // The smallest subnormal half, 2 to the power -24, must not be flushed to zero.
    EXPECT_EQ(Binary16ToFloat(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(Binary16ToFloat(0x3C00), 1.0f);
    EXPECT_EQ(Binary16ToFloat(0xC000), -2.0f);
    EXPECT_TRUE(std::isinf(Binary16ToFloat(0x7C00)));
    EXPECT_TRUE(std::signbit(Binary16ToFloat(0x8000)));
    // Every finite half survives the round trip.
    for (uint32_t h = 0; h < 0x10000; ++h) {
        // An exponent of all ones marks infinities and NaNs, which are not finite values and are
        // tested above.
        if ((h & 0x7C00) == 0x7C00) continue;
        ASSERT_EQ(FloatToBinary16(Binary16ToFloat(uint16_t(h))), h == 0x8000 ? 0 : h) << h;
    }
}

TEST(ImagingUtility, MasksExtensionsAndCounts)
{
    EXPECT_TRUE(MatchesMask("photo.DDS", "*.dds", false));
    EXPECT_FALSE(MatchesMask("photo.DDS", "*.dds", true));
    // A ? left over when the name has ended still matches, so it may stand for no character.
    EXPECT_TRUE(MatchesMask("a", "a?", false));
    EXPECT_TRUE(MatchesMask("anything", "", true));
    EXPECT_TRUE(MatchesMask("sky001.tga", "sky*.t?a", true));
    EXPECT_FALSE(MatchesMask("sky.png", "*.tga", false));
    // The accented letter takes two bytes in UTF-8, and one ? has to cover both.
    EXPECT_TRUE(MatchesMask("é.tga", "?.tga", true));

    EXPECT_EQ(ExtensionWithoutDot("dir/file.tga"), "tga");
    // A trailing dot yields "." itself, which keeps it apart from a name with no extension, whose
    // result is empty.
    EXPECT_EQ(ExtensionWithoutDot("file."), ".");
    EXPECT_EQ(ExtensionWithoutDot("file"), "");
    EXPECT_EQ(ExtensionWithoutDot("*.dds"), "dds");

    // The longer side decides: 256, 128, 64 and so on down to 1 are 9 levels, the 64 side staying
    // at 1 once it gets there.
    EXPECT_EQ(MipLevelCount(256, 64), 9);
    EXPECT_EQ(MipLevelCount(0, 5), 0);
    EXPECT_EQ(MipLevelCount(1, 1), 1);
    // The depth halves per level but stays at least 1: 4 + 2 + 1 is 7 images, and a depth of 1
    // over 4 levels gives 4.
    EXPECT_EQ(VolumeImageCount(4, 3), 7);
    EXPECT_EQ(VolumeImageCount(1, 4), 4);
}

TEST(ImagingUtility, ClipRectangles)
{
    int32_t sx = 0, sy = 0, w = 10, h = 10, dx = -2, dy = 0;
    // Two columns fall left of the target, so the source start moves from 0 to 2 and the width
    // shrinks from 10 to 8.
    ClipCopyRect(sx, sy, w, h, dx, dy, 10, 10, {0, 0, 20, 20});
    EXPECT_EQ(sx, 2);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(dx, 0);
    sx = -3;
    sy = 0;
    w = 10;
    h = 10;
    dx = 5;
    dy = 15;
    // Here the source starts 3 columns before its own edge. Those are cut from the width, 10 to 7,
    // and the target moves along by the same 3, from 5 to 8.
    ClipCopyRect(sx, sy, w, h, dx, dy, 10, 10, {0, 0, 20, 20});
    EXPECT_EQ(sx, 0);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(dx, 8);
    EXPECT_EQ(h, 5); // clipped by the target's bottom

    int32_t ssx = 0, ssy = 0, sw = 10, sh = 10, tx = -10, ty = 0, tw = 20, th = 20;
    // The target is twice the source size, so cutting 10 target columns on the left removes 5
    // source columns.
    ClipStretchRect(ssx, ssy, sw, sh, tx, ty, tw, th, 10, 10, {0, 0, 100, 100});
    EXPECT_EQ(tx, 0);
    EXPECT_EQ(tw, 10);
    EXPECT_EQ(ssx, 5);
    EXPECT_EQ(sw, 5);
}
