/*
 * Tests how images get in and out of the library: the option table, the buffered stream and memory
 * I/O, a format's load and save entry points, and the conversion of a loaded image to a bitmap.
 * Options live in a table shared by the whole process that points at variables owned elsewhere, so
 * the tests unbind what they bound and set the format overrides back to 0. Files go to the scratch
 * folder and are read back by name, so the numbered saves must come before the loads that use
 * them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "framework/core/streams.h"
#include "framework/graphics/bitmap.h"
#include "image_test_util.h"
#include "lib/image/imaging_dds.h"
#include "lib/image/imaging_import.h"
#include "lib/image/imaging_io.h"
#include "lib/image/imaging_tga.h"
#include "tests/support/test_support.h"

using namespace vantrel;
using namespace imgtest;

TEST(ImageOptions, BindReadPushPop)
{
    EXPECT_EQ(ReadOption(250), InvalidOption);
    EXPECT_EQ(ReadOption(-1), InvalidOption);
    EXPECT_EQ(ReadOption(ImagingColorReductionMask), 255);
    // The table keeps this address rather than a copy of the value: SetOption writes through it,
    // and the last pop puts 5 back into the variable.
    static int32_t value = 5;
    ASSERT_TRUE(BindOption(300, &value));
    // Binding past the end grows the table to at least 300 + 256 entries.
    EXPECT_GE(OptionArrayLength(), 556);
    EXPECT_EQ(ReadOption(300), 5);
    EXPECT_FALSE(BindOption(-3, &value));

    int pushed = 0;
    while (PushOptions()) ++pushed;
    // The option stack holds 8 saved states; a further push returns false and does not throw,
    // which is what ends the loop.
    EXPECT_EQ(pushed, 8);
    // Set after the last push, so the value 9 is in no saved state and the pops must undo it.
    SetOption(300, 9);
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(PopOptions());
    EXPECT_FALSE(PopOptions());
    EXPECT_EQ(value, 5);
    UnbindOption(300, &value);
    EXPECT_EQ(ReadOption(300), InvalidOption);
}

TEST(ImageOptions, FormatObjectsBindAndClearTheirOptions)
{
    {
        // Constructing a format binds its settings to the table. A setter is then visible through
        // ReadOption, and SetOption is visible through the getter.
        TTargaFileFormat tga;
        tga.SetUseRLE(1);
        EXPECT_EQ(ReadOption(ImagingTargaRLE), 1);
        SetOption(ImagingTargaRLE, 0);
        EXPECT_EQ(tga.UseRLE(), 0);
        TDDSFileFormat dds;
        SetOption(ImagingDDSSaveMipMapCount, 3);
        EXPECT_EQ(dds.SaveMipMapCount(), 3);
    }
    // A freed format object leaves no option pointing into it.
    EXPECT_EQ(ReadOption(ImagingTargaRLE), InvalidOption);
    EXPECT_EQ(ReadOption(ImagingDDSSaveDepth), InvalidOption);

    ASSERT_EQ(ImageFileFormats().size(), 2u);
    EXPECT_EQ(ImageFileFormats()[0]->Name(), "DirectDraw Surface");
    EXPECT_EQ(ImageFileFormats()[1]->Name(), "Truevision Targa Image");
    // The match ignores the folder and the case of the name, and looks at the last extension, so
    // "sky.tga.png" is not a Targa name.
    EXPECT_TRUE(ImageFileFormats()[1]->TestFileName("/some/dir/SKY.TGA"));
    EXPECT_FALSE(ImageFileFormats()[1]->TestFileName("sky.tga.png"));
    EXPECT_EQ(ImageFileFormats()[0]->Extensions(), std::vector<std::string>{"dds"});
}

TEST(ImageIO, BufferedStreamWindows)
{
    fmx::TMemoryStream ms;
    {
        // The inner scope ends the buffered stream's life before the final checks, since its
        // destructor writes the window that is still dirty.
        TBufferedStream bs(&ms);
        std::vector<uint8_t> data(20000);
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
        EXPECT_EQ(bs.Write(data.data(), 20000), 20000);
        // Of the 20,000 bytes, 16,384 have reached the memory stream and 3,616 are still in the
        // buffer, yet bs.Size() must count both.
        EXPECT_EQ(ms.Size(), 16384); // one full window flushed, the rest still dirty
        EXPECT_EQ(bs.Size(), 20000);
        bs.Seek(100, 0);
        uint8_t b[3];
        EXPECT_EQ(bs.Read(b, 3), 3);
        EXPECT_EQ(b[0], uint8_t(100 * 7));
        // Origin 2 counts from the end: the position is 19,998, so a read of 3 bytes gets 2. An
        // unknown origin such as 7 throws.
        bs.Seek(-2, 2);
        EXPECT_EQ(bs.Read(b, 3), 2);
        EXPECT_EQ(b[1], uint8_t(19999 * 7));
        EXPECT_THROW(bs.Seek(0, 7), fmx::Exception);
    }
    EXPECT_EQ(ms.Size(), 20000);
    // On destruction the buffered stream also leaves the stream below at its own logical position,
    // here the end.
    EXPECT_EQ(ms.Position(), 20000);
}

TEST(ImageIO, MemoryIOStaysInsideItsBlock)
{
    uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The state holds the block, the current position and the size. It has to outlive the handle
    // opened on it.
    TMemoryIOState state{block, 0, 8};
    UseMemoryIO();
    TImageIOOps io;
    CopyCurrentIO(io);
    TImageHandle h = io.Open(nullptr, false, &state);
    // Seeks are clamped to the block: 100 stops at 8, the end, and going back 100 from there stops
    // at 0.
    EXPECT_EQ(io.Seek(h, 100, 0), 8);
    EXPECT_TRUE(io.Eof(h));
    EXPECT_EQ(io.Seek(h, -100, 1), 0);
    EXPECT_EQ(io.Seek(h, -3, 2), 5);
    uint8_t buf[8] = {};
    // From position 5 three bytes remain, the values 6, 7 and 8, so the read is cut short.
    EXPECT_EQ(io.Read(h, buf, 8), 3);
    EXPECT_EQ(buf[0], 6);
    io.Seek(h, 6, 0);
    // At position 6 there is room for two bytes; the third is dropped and the count returned is 2.
    EXPECT_EQ(io.Write(h, "\x09\x09\x09", 3), 2);
    EXPECT_EQ(block[7], 9);
    io.Close(h);
}

TEST(ImageIO, EntryPointsForFilesStreamsAndMemory)
{
    TImage img(3, 2, TImageFormat::R8G8B8);
    for (int i = 0; i < 18; ++i) img.Bits()[i] = uint8_t(i * 13);
    TTargaFileFormat tga;

    // A buffer too small takes what fits and reports failure with the bytes written.
    std::vector<uint8_t> small(20);
    // The size goes in as the room available and comes back as the bytes written. This image needs
    // 18 header bytes and 3 x 2 x 3 pixel bytes, 36 in total, so 20 is too small.
    int64_t size = int64_t(small.size());
    EXPECT_FALSE(tga.SaveToMemory(small.data(), size, {img.Data}));
    EXPECT_EQ(size, 20);
    std::vector<uint8_t> big(100);
    size = int64_t(big.size());
    ASSERT_TRUE(tga.SaveToMemory(big.data(), size, {img.Data}));
    EXPECT_EQ(size, 18 + 18);
    TImages back;
    // The size now holds 36, the length of the saved file, and not the 100 bytes of the buffer.
    ASSERT_TRUE(tga.LoadFromMemory(big.data(), size, back.Items));
    EXPECT_EQ(std::memcmp(back[0].Bits, img.Data.Bits, 18), 0);

    // Not the format: the error names the inner cause and the stream is back where it was.
    fmx::TStringStream text("this is not an image at all, just text");
    // Starting at 5 tells a restored position apart from a plain rewind to 0.
    text.SetPosition(5);
    TImages none;
    const std::string raised = test_support::MessageOf<EImagingError>([&] { tga.LoadFromStream(text, none.Items); });
    EXPECT_NE(raised.find("Error while loading images from stream"), std::string::npos) << raised;
    EXPECT_NE(raised.find("does not contain valid image in \"Truevision Targa Image\" format."), std::string::npos)
        << raised;
    EXPECT_EQ(text.Position(), 5);

    // A single-image format writes one numbered file per image.
    std::string base = Path("multi.tga");
    ASSERT_TRUE(tga.SaveToFile(base, {img.Data, img.Data, img.Data}));
    for (const char* n : {"multi000.tga", "multi001.tga", "multi002.tga"})
        EXPECT_TRUE(std::filesystem::exists(Path(n))) << n;
    EXPECT_FALSE(std::filesystem::exists(base));
    // The last flush of a file happens on close; its failure is reported, not lost.
    if (std::filesystem::exists("/dev/full")) {
        // On Linux, writes to /dev/full fail with "no space left", which stands in for a full
        // disk; the test is skipped where the device does not exist.
        EXPECT_THROW(tga.SaveToFile("/dev/full", {img.Data}), EImagingError);
    }

    // The load override option converts every loaded image.
    ASSERT_TRUE(SetOption(ImagingLoadOverrideFormat, int32_t(TImageFormat::A8R8G8B8)));
    TImages conv;
    ASSERT_TRUE(tga.LoadFromFile(Path("multi001.tga"), conv.Items));
    // An override of 0 means none. Left set, it would convert the images of later loads in this
    // process.
    SetOption(ImagingLoadOverrideFormat, 0);
    EXPECT_EQ(conv[0].Format, TImageFormat::A8R8G8B8);
    EXPECT_THROW(tga.LoadFromFile(Path("missing.tga"), conv.Items), EImagingError);

    // The save override picks the stored format before the writer's own choice.
    SetOption(ImagingSaveOverrideFormat, int32_t(TImageFormat::Gray8));
    fmx::TBytesStream gs;
    ASSERT_TRUE(tga.SaveToStream(gs, {img.Data}));
    SetOption(ImagingSaveOverrideFormat, 0);
    // Byte 2 of a Targa header is the image type, and 3 is uncompressed grey, so the R8G8B8 image
    // was converted before it was written.
    EXPECT_EQ(gs.GetBytes()[2], 3);
}

TEST(ImageImport, EveryFormatBecomesBgraRows)
{
    TImage rgb(3, 2, TImageFormat::R8G8B8);
    for (int i = 0; i < 18; ++i) rgb.Bits()[i] = uint8_t(10 + i);
    Bytes before(rgb.Bits(), rgb.Bits() + 18);
    fmx::TBitmap bmp;
    ConvertImageToBitmap(rgb.Data, bmp);
    ASSERT_EQ(bmp.Width(), 3);
    ASSERT_EQ(bmp.Height(), 2);
    // Pixel (1, 1) starts at byte (1 * 3 + 1) * 3 = 12, whose values are blue 22, green 23 and red
    // 24. The missing alpha is filled with 0xFF.
    EXPECT_EQ(bmp.GetPixel(1, 1), 0xFF000000u | 24u << 16 | 23u << 8 | 22u);
    EXPECT_EQ(Bytes(rgb.Bits(), rgb.Bits() + 18), before); // the image is not modified
    EXPECT_EQ(rgb.Data.Format, TImageFormat::R8G8B8);

    TImage argb(3, 2, TImageFormat::A8R8G8B8);
    for (int i = 0; i < 24; ++i) argb.Bits()[i] = uint8_t(i);
    ConvertImageToBitmap(argb.Data, bmp);
    fmx::TBitmapData data;
    ASSERT_TRUE(bmp.Map(fmx::TMapAccess::Read, data));
    // Row 1 of the image starts at byte 12, after 3 pixels of 4 bytes. The bitmap's row is asked
    // for by number, so its row length need not match.
    EXPECT_EQ(std::memcmp(data.GetScanline(1), argb.Bits() + 12, 12), 0);
    bmp.Unmap(data);

    TImage dxt(4, 4, TImageFormat::A8R8G8B8);
    std::memset(dxt.Bits(), 0xC0, 64);
    ChangeImageFormat(dxt.Data, TImageFormat::DXT5);
    ConvertImageToBitmap(dxt.Data, bmp);
    EXPECT_EQ(dxt.Data.Format, TImageFormat::DXT5);
    // DXT5 stores alpha endpoints in 8 bits, so a uniform 0xC0 survives exactly. Colour endpoints
    // have 5 or 6 bits a channel, which is why alpha alone is compared.
    EXPECT_EQ(bmp.GetPixel(3, 3) >> 24, 0xC0u);

    TImage pal(2, 1, TImageFormat::Index8);
    pal.Data.Palette[1] = {1, 2, 3, 4};
    pal.Bits()[0] = 1;
    ConvertImageToBitmap(pal.Data, bmp);
    // The palette entry is blue 1, green 2, red 3, alpha 4, and the bitmap value has alpha in the
    // top byte.
    EXPECT_EQ(bmp.GetPixel(0, 0), 0x04030201u);
    EXPECT_EQ(BitmapPixelFormatFor(TImageFormat::Index8), 8);
    EXPECT_EQ(BitmapPixelFormatFor(TImageFormat::R5G6B5), 10);
    EXPECT_EQ(BitmapPixelFormatFor(TImageFormat::R8G8B8), 1);
    EXPECT_EQ(BitmapPixelFormatFor(TImageFormat::DXT1), 2);

    // A 24-bit TGA from ImageMagick lands in the bitmap with the pixels ImageMagick reports.
    // (a fixture: a gradient of 5 x 3 from red to blue, tools/image/make_fixtures.py)
    TTargaFileFormat tga;
    TImages img;
    ASSERT_TRUE(tga.LoadFromFile(Fixture("import.tga"), img.Items));
    ConvertImageToBitmap(img[0], bmp);
    Bytes ref = RecordedRGBA("import.tga");
    ASSERT_EQ(ref.size(), 5u * 3 * 4);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            // The recorded rows run red, green, blue, alpha, so the bytes are reordered into the
            // bitmap's alpha, red, green, blue value.
            const uint8_t* p = ref.data() + (y * 5 + x) * 4;
            EXPECT_EQ(bmp.GetPixel(x, y), uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        }
}

// The image library reads sides up to 65,536 pixels, a bitmap holds at most 32,768: a wider TGA
// or DDS fails as the image reader's error, before any pixels are copied.
TEST(ImageImport, WiderThanABitmapIsTheImageReadersError)
{
    fmx::TBitmap bmp;
    Bytes tga(18, 0);
    tga[2] = 3; // uncompressed grey
    // The width is stored low byte first: 0x01 then 0x80 is 0x8001, or 32,769.
    tga[12] = 0x01;
    tga[13] = 0x80; // 32,769 wide
    tga[14] = 1;    // 1 high
    tga[16] = 8;
    // One grey byte per pixel follows the 18-byte header, so the file is complete and loading
    // succeeds; the refusal has to come from the conversion.
    tga.resize(18 + 32769, 0x7F);
    TTargaFileFormat fmt;
    TImages img;
    ASSERT_TRUE(fmt.LoadFromMemory(tga.data(), int64_t(tga.size()), img.Items));
    ASSERT_EQ(img[0].Width, 32769);
    EXPECT_THROW(
        {
            try {
                // EXPECT_THROW checks the type but discards the exception, so the message is
                // examined here and the exception is thrown on for the outer check.
                ConvertImageToBitmap(img[0], bmp);
            } catch (const EImagingError& e) {
                EXPECT_NE(std::string(e.what()).find("32769 x 1 is larger than a bitmap may be"), std::string::npos)
                    << e.what();
                throw;
            }
        },
        EImagingError);
    EXPECT_EQ(bmp.Width(), 0); // left as it was

    tga[12] = 0x00; // 32,768: the largest that fits
    // The width is now 0x8000, so the data loses its last byte to match.
    tga.resize(18 + 32768);
    TImages edge;
    ASSERT_TRUE(fmt.LoadFromMemory(tga.data(), int64_t(tga.size()), edge.Items));
    ConvertImageToBitmap(edge[0], bmp);
    EXPECT_EQ(bmp.Width(), 32768);
    // The last column proves the full width was copied: grey 0x7F in three channels, with opaque
    // alpha.
    EXPECT_EQ(bmp.GetPixel(32767, 0), 0xFF7F7F7Fu);
}
