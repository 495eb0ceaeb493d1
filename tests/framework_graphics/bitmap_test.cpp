#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "framework/core/streams.h"
#include "framework/graphics/bitmap.h"
#include "tests/support/test_support.h"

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
    EXPECT_EQ(data.GetScanline(0)[0], 0x33);   // blue in the lowest byte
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
        for (int x = 0; x < 4; ++x) bmp.SetPixel(x, y, 0xFF000000u | uint32_t(x * 60) << 16 | uint32_t(y * 100) << 8 | 0x40);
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
    ASSERT_EQ(std::system(("convert '" + png + "' -format '%[pixel:p{1,2}]' info: > '" + out + "'").c_str()), 0);
    TMemoryStream ms;
    ms.LoadFromFile(out);
    std::string s(reinterpret_cast<const char*>(ms.Memory()), size_t(ms.Size()));
    EXPECT_NE(s.find("(60,200,64"), std::string::npos) << s;

    // A JPEG made by ImageMagick decodes close to its colour.
    std::string jpg = Scratch("im.jpg");
    ASSERT_EQ(std::system(("convert -size 8x8 xc:'#3080c0' '" + jpg + "'").c_str()), 0);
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
        for (int x = 0; x < 5; ++x) bmp.SetPixel(x, y, 0xFF000000u | uint32_t(x * 50) << 16 | uint32_t(y * 100) << 8 | 0x20);
    bmp.SetPixel(4, 2, 0x00000000);
    const std::string png = Scratch("tiff_source.png");
    bmp.SaveToFile(png);
    // Both byte orders, plain and LZW-compressed strips.
    for (const char* options : {"-compress none -endian LSB", "-compress lzw -endian MSB"}) {
        const std::string tif = Scratch("im.tif");
        ASSERT_EQ(std::system(("convert '" + png + "' " + options + " '" + tif + "'").c_str()), 0);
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
