/*
 * Loads, saves and damages DDS files, and checks the pixels, the header fields and the errors. The
 * data comes from ImageMagick fixtures with recorded pixels, from headers built by DdsHeader and
 * joined to pixel bytes by WithData, or from files the tests have just saved. A TDDSFileFormat
 * does the work; its Loaded values are read after a load, and its SetSave values must be set
 * before the save they shape. Pixels from different formats are brought to RGBA before they are
 * compared, while round trips of one format compare the stored bytes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "framework/core/streams.h"
#include "image_test_util.h"
#include "lib/image/imaging_dds.h"
#include "lib/image/imaging_io.h"
#include "tests/support/test_support.h"

using namespace vantrel;
using namespace imgtest;

namespace {

// Writes in the low-byte-first order of DDS headers. The vector must already reach at least four
// bytes past at.
void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
uint32_t Get32(const Bytes& b, size_t at)
{
    // The last byte is widened before the shift, because a value of 128 or more moved up 24 bits
    // does not fit a signed int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// Packs four letters with the first in the lowest byte, so that Put32 writes them to the file in
// reading order. "DXT1" becomes 0x31545844. The string must have at least four characters.
constexpr uint32_t CC(const char* s)
{
    return uint32_t(uint8_t(s[0])) | uint8_t(s[1]) << 8 | uint8_t(s[2]) << 16 | uint32_t(uint8_t(s[3])) << 24;
}

// The part of the header that says how pixels are stored: either a code in FourCC, or a bit count
// with one mask per channel. Flags tells the reader which of the two applies.
struct TPixelFormat {
    uint32_t Flags, FourCC, Bits, R, G, B, A;
};

// Builds the 128 bytes before the pixels: a 4-byte signature and a 124-byte header. The values are
// written as given and not checked against each other, so tests can describe files that contradict
// themselves.
Bytes DdsHeader(uint32_t w, uint32_t h, const TPixelFormat& pf, uint32_t mips = 1, uint32_t caps2 = 0,
    uint32_t flags = 0x81007, uint32_t pitch = 0, uint32_t depth = 0)
{
    Bytes b(128, 0);
    // Written low byte first, this is "DDS " with its trailing space.
    Put32(b, 0, 0x20534444);
    Put32(b, 4, 124);
    // The level count only counts for a reader when its flag is set, so the flag goes in as soon
    // as there is more than one level.
    Put32(b, 8, flags | (mips > 1 ? 0x20000 : 0));
    Put32(b, 12, h);
    Put32(b, 16, w);
    Put32(b, 20, pitch);
    Put32(b, 24, depth);
    Put32(b, 28, mips);
    // The pixel format is a structure inside the header that states its own size, 32 bytes.
    Put32(b, 76, 32);
    Put32(b, 80, pf.Flags);
    Put32(b, 84, pf.FourCC);
    Put32(b, 88, pf.Bits);
    Put32(b, 92, pf.R);
    Put32(b, 96, pf.G);
    Put32(b, 100, pf.B);
    Put32(b, 104, pf.A);
    // A plain texture has only 0x1000. Levels add the mipmap and complex bits, which gives the
    // 0x401008 that the save tests expect; a cube map or volume needs the complex bit even with
    // one level.
    Put32(b, 108, 0x1000 | (mips > 1 ? 0x400008 : 0) | (caps2 ? 0x8 : 0));
    Put32(b, 112, caps2);
    return b;
}

// Compressed formats are known by their code alone, so the bit count and the masks stay 0.
const TPixelFormat DXT1PF{4, CC("DXT1"), 0, 0, 0, 0, 0};
const TPixelFormat DXT3PF{4, CC("DXT3"), 0, 0, 0, 0, 0};
const TPixelFormat DXT5PF{4, CC("DXT5"), 0, 0, 0, 0, 0};

// The header is taken by value, so the caller's own copy does not grow.
Bytes WithData(Bytes header, const Bytes& data)
{
    header.insert(header.end(), data.begin(), data.end());
    return header;
}

void LoadDds(const std::string& path, TDDSFileFormat& fmt, TImages& out)
{
    // A failed ASSERT leaves only this helper, not the test that called it. The caller then goes
    // on with whatever the list holds.
    ASSERT_TRUE(fmt.LoadFromFile(path, out.Items));
}

// One image (level or face) wrapped in a file of its own, for ImageMagick to decode.
std::string WrapImage(const TImageData& img, int32_t w, int32_t h, const TPixelFormat& pf, const std::string& name)
{
    // Exactly img.Size bytes are copied. The size for the header is passed separately because a
    // small block-compressed level can be held larger than its true size.
    Bytes data(static_cast<const uint8_t*>(img.Bits), static_cast<const uint8_t*>(img.Bits) + img.Size);
    std::string file = Path(name);
    WriteFile(file, WithData(DdsHeader(uint32_t(w), uint32_t(h), pf), data));
    return file;
}

} // namespace

// Files written by ImageMagick (fixtures, tools/image/make_fixtures.py, from a picture of 32 x 16
// with flat areas, gradients and varying alpha) decode to the pixels ImageMagick reports.
TEST(DdsFormat, ReadsImageMagickFilesWithMipmaps)
{
    struct Case {
        const char* compression;
        TImageFormat format;
    };
    const Case cases[] = {
        {"dxt1", TImageFormat::DXT1},
        {"dxt5", TImageFormat::DXT5},
        {"none", TImageFormat::A8R8G8B8},
    };
    for (const Case& c : cases) {
        std::string name = std::string("im_") + c.compression + ".dds";
        TDDSFileFormat fmt;
        TImages img;
        LoadDds(Fixture(name), fmt, img);
        ASSERT_EQ(img.size(), 4u) << name; // 32x16, 16x8, 8x4, 4x2
        // The count describes the last load, so it is read before fmt loads anything else.
        EXPECT_EQ(fmt.LoadedMipMapCount(), 4);
        EXPECT_EQ(img[0].Format, c.format);
        // Our 5-6-5 expansion truncates (c x 255 div 31) where ImageMagick replicates bits: 1 apart at most.
        EXPECT_LE(MaxDiffVisible(ToRGBA(img[0]), RecordedRGBA(name)), 1) << name;
        // Each level decodes as ImageMagick decodes that level's bytes in a file of their own.
        const int32_t sizes[4][2] = {{32, 16}, {16, 8}, {8, 4}, {4, 2}};
        for (size_t k = 1; k < img.size(); ++k) {
            const int32_t w = sizes[k][0], h = sizes[k][1];
            // Blocks hold at least 4 x 4 pixels, so the 4 x 2 level is stored with two extra rows.
            // Passing the true size leaves them out of the comparison.
            Bytes ours = ToRGBA(img[k], w, h);
            Bytes theirs = RecordedRGBA(std::string("im_") + c.compression + ".level" + std::to_string(k) + ".dds");
            EXPECT_LE(MaxDiffVisible(ours, theirs), 1) << name << " level " << k;
        }
    }
    // Without alpha ImageMagick writes 24-bit RGB.
    TDDSFileFormat fmt;
    TImages img;
    LoadDds(Fixture("im_rgb.dds"), fmt, img);
    EXPECT_EQ(img.size(), 1u);
    // 24-bit pixels need no widening or unpacking, so here no difference is allowed.
    EXPECT_EQ(MaxDiff(ToRGBA(img[0]), RecordedRGBA("im_rgb.dds")), 0);
}

TEST(DdsFormat, TwentyFourBitLevelsArePackedRows)
{
    // Levels 2 x 1 and 1 x 1 have rows of 6 and 3 bytes: stored without padding to 4.
    std::string file = Fixture("im_rgb_mips.dds"); // ImageMagick's, of a gradient of 8 x 4
    TDDSFileFormat fmt;
    TImages img;
    LoadDds(file, fmt, img);
    ASSERT_EQ(img.size(), 4u);
    EXPECT_EQ(img[0].Format, TImageFormat::R8G8B8);
    EXPECT_EQ(MaxDiff(ToRGBA(img[0]), RecordedRGBA("im_rgb_mips.dds")), 0);
    for (size_t k = 1; k < img.size(); ++k) {
        // Each level halves both sides, but neither goes below 1. Level 3 would have the height 4
        // >> 3 = 0 and must be 1.
        const int32_t w = 8 >> k, h = std::max(1, 4 >> k);
        ASSERT_EQ(img[k].Width, w);
        ASSERT_EQ(img[k].Height, h);
        EXPECT_EQ(MaxDiff(ToRGBA(img[k]), RecordedRGBA("im_rgb_mips.level" + std::to_string(k) + ".dds")), 0)
            << "level " << k;
    }

    // Our writer stores the same chain; we and ImageMagick read it back.
    std::string ours = Path("w_rgb_mips.dds");
    // The several images go out as one mipmap chain although no SetSave value was given.
    ASSERT_TRUE(fmt.SaveToFile(ours, img.Items));
    // The levels have 32, 8, 2 and 1 pixels, so 129 bytes follow the header. Rows padded to 4
    // bytes would take 132.
    EXPECT_EQ(ReadFile(ours).size(), 128u + (32 + 8 + 2 + 1) * 3);
    TImages back;
    LoadDds(ours, fmt, back);
    ASSERT_EQ(back.size(), 4u);
    for (size_t k = 0; k < back.size(); ++k) EXPECT_EQ(MaxDiff(ToRGBA(back[k]), ToRGBA(img[k])), 0) << "level " << k;
    EXPECT_EQ(MaxDiff(ToRGBA(img[0]), MagickRGBA({ours})[0]), 0);
}

TEST(DdsFormat, Dxt3DecodeMatchesImageMagick)
{
    TImages src;
    TDDSFileFormat fmt;
    LoadDds(Fixture("im_src.dds"), fmt, src);
    TImage dxt3;
    // Each conversion works in place, so both formats start from their own copy of the source.
    DuplicateImage(src[0], dxt3.Data);
    ASSERT_TRUE(ChangeImageFormat(dxt3.Data, TImageFormat::DXT3));
    TImage dxt1;
    DuplicateImage(src[0], dxt1.Data);
    ASSERT_TRUE(ChangeImageFormat(dxt1.Data, TImageFormat::DXT1));
    // Both files go into one call, and the results come back in the order of the list.
    const auto theirs = MagickRGBA(
        {WrapImage(dxt3.Data, 32, 16, DXT3PF, "ours_dxt3.dds"), WrapImage(dxt1.Data, 32, 16, DXT1PF, "ours_dxt1.dds")});
    // Both decoders read the same compressed bytes, so the loss from encoding cancels out and only
    // the rounding of the two decoders remains.
    EXPECT_LE(MaxDiffVisible(ToRGBA(dxt3.Data), theirs[0]), 1);
    EXPECT_LE(MaxDiffVisible(ToRGBA(dxt1.Data), theirs[1]), 1);
}

TEST(DdsFormat, CubeMapsFromImageMagickFaces)
{
    // Six DXT1 faces with two levels each, made by ImageMagick (fixtures: gradients of 8 x 8 from
    // red, lime, blue, yellow, magenta and cyan to black), laid out face after face.
    Bytes data;
    std::vector<Bytes> faceFiles;
    for (int f = 0; f < 6; ++f) {
        const std::string name = "face" + std::to_string(f) + ".dds";
        Bytes b = ReadFile(Fixture(name));
        // Checked first because the copy below starts 128 bytes in, which would lie past the end
        // of a shorter file.
        ASSERT_GE(b.size(), 128u) << name;
        ASSERT_EQ(Get32(b, 28), 2u);
        // Only the pixels are kept: 32 bytes for the 8 x 8 level and 8 for the 4 x 4 level. Six
        // faces give 240 bytes.
        data.insert(data.end(), b.begin() + 128, b.end());
        faceFiles.push_back(RecordedRGBA(name));
    }
    std::string cube = Path("cube.dds");
    // 0xFE00 is the cube map bit 0x200 together with the bits of all six faces.
    WriteFile(cube, WithData(DdsHeader(8, 8, DXT1PF, 2, 0xFE00), data));
    TDDSFileFormat fmt;
    TImages img;
    LoadDds(cube, fmt, img);
    ASSERT_EQ(img.size(), 12u);
    // The flag reads -1 when set, although SetSaveCubeMap below is given 1. A test for equality
    // with 1 would fail.
    EXPECT_EQ(fmt.LoadedCubeMap(), -1);
    // For a cube map the depth is the number of faces.
    EXPECT_EQ(fmt.LoadedDepth(), 6);
    EXPECT_EQ(fmt.LoadedMipMapCount(), 2);
    for (int f = 0; f < 6; ++f) {
        // The list runs face by face, each with its levels, so face f starts at f * 2 and its
        // smaller level follows.
        EXPECT_EQ(img[size_t(f * 2)].Width, 8);
        EXPECT_EQ(img[size_t(f * 2 + 1)].Width, 4);
        EXPECT_LE(MaxDiffVisible(ToRGBA(img[size_t(f * 2)]), faceFiles[size_t(f)]), 1) << "face " << f;
    }

    // Written back as a cube map, the file has the same layout and bytes.
    fmt.SetSaveCubeMap(1);
    // The image list is flat. Only the depth and the level count tell the writer that 12 images
    // mean six faces with two levels each.
    fmt.SetSaveDepth(6);
    fmt.SetSaveMipMapCount(2);
    fmx::TBytesStream out;
    ASSERT_TRUE(fmt.SaveToStream(out, img.Items));
    Bytes written = out.GetBytes();
    ASSERT_EQ(written.size(), 128 + data.size());
    EXPECT_EQ(Get32(written, 112), 0xFE00u);
    EXPECT_EQ(Get32(written, 108), 0x401008u);
    // The blocks must pass through untouched; decoding and encoding them again could change bytes.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), written.begin() + 128));
}

TEST(DdsFormat, HeaderVariants)
{
    // Blue mask 0xFF0000 with alpha: A8R8G8B8 with red and blue exchanged.
    Bytes swapped = WithData(DdsHeader(1, 1, {0x41, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000}), {1, 2, 3, 4});
    TDDSFileFormat fmt;
    TImages a;
    ASSERT_TRUE(fmt.LoadFromMemory(swapped.data(), int64_t(swapped.size()), a.Items));
    EXPECT_EQ(a[0].Format, TImageFormat::A8R8G8B8);
    // In this file the first byte is red. Memory has blue first, so bytes 0 and 2 change places
    // while green and alpha stay.
    EXPECT_EQ(std::memcmp(a[0].Bits, "\x03\x02\x01\x04", 4), 0);
    // 32 bits without alpha: X8R8G8B8 (its unused byte aside), in the file's order or exchanged by the same rule; a bit
    // count of no RGB format is refused even when the data would hold a 32-bit pixel.
    for (const uint32_t blue : {0xFFu, 0xFF0000u}) {
        // Red gets whichever end of the pixel blue does not use, so the loop covers both orders.
        const uint32_t red = blue == 0xFF ? 0xFF0000 : 0xFF;
        Bytes x8 = WithData(DdsHeader(1, 1, {0x40, 0, 32, red, 0xFF00, blue, 0}), {1, 2, 3, 4});
        TImages x;
        ASSERT_TRUE(fmt.LoadFromMemory(x8.data(), int64_t(x8.size()), x.Items));
        EXPECT_EQ(x[0].Format, TImageFormat::X8R8G8B8);
        EXPECT_EQ(std::memcmp(x[0].Bits, blue == 0xFF ? "\x01\x02\x03" : "\x03\x02\x01", 3), 0) << blue;
    }
    Bytes odd = WithData(DdsHeader(1, 1, {0x40, 0, 12, 0xF00, 0xF0, 0xF, 0}), {1, 2, 3, 4});
    TImages o;
    EXPECT_THROW(fmt.LoadFromMemory(odd.data(), int64_t(odd.size()), o.Items), EImagingError);

    // Pitched 3 x 2 R8G8B8 with pitch 12 is repacked into 18 bytes.
    Bytes rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0};
    // 0x100F includes the bit 0x8, which makes the pitch field valid. A row has 3 * 3 = 9 bytes of
    // pixels and 3 of padding, and the padding must not reach the image.
    Bytes pitched = WithData(DdsHeader(3, 2, {0x40, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0}, 1, 0, 0x100F, 12), rows);
    TImages b;
    ASSERT_TRUE(fmt.LoadFromMemory(pitched.data(), int64_t(pitched.size()), b.Items));
    EXPECT_EQ(b[0].Size, 18);
    EXPECT_EQ(
        std::memcmp(b[0].Bits, "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0B\x0C\x0D\x0E\x0F\x10\x11\x12\x13", 18), 0);

    // 256 x 256 DXT1 with 9 levels: each level at least one 4 x 4 block.
    Bytes mips = DdsHeader(256, 256, DXT1PF, 9);
    int64_t total = 0;
    // Levels of 2 and 1 pixels still take a whole block of 8 bytes, hence the floor of 1. The nine
    // levels come to 43704 bytes.
    for (int s = 256; s >= 1; s /= 2) total += std::max(1, s / 4) * std::max(1, s / 4) * 8;
    mips.resize(mips.size() + size_t(total), 0);
    TImages c;
    ASSERT_TRUE(fmt.LoadFromMemory(mips.data(), int64_t(mips.size()), c.Items));
    ASSERT_EQ(c.size(), 9u);
    // The 1 x 1 level is held as a full block and reports the width of that block.
    EXPECT_EQ(c[8].Width, 4);
    EXPECT_EQ(c[8].Size, 8);
    // A level count past the 1 x 1 level is capped.
    Put32(mips, 28, 40);
    TImages c2;
    ASSERT_TRUE(fmt.LoadFromMemory(mips.data(), int64_t(mips.size()), c2.Items));
    EXPECT_EQ(c2.size(), 9u);

    // ATI1 and ATI2 by FourCC.
    Bytes ati1 = WithData(DdsHeader(4, 4, {4, CC("ATI1"), 0, 0, 0, 0, 0}), {90, 90, 0, 0, 0, 0, 0, 0});
    TImages d;
    ASSERT_TRUE(fmt.LoadFromMemory(ati1.data(), int64_t(ati1.size()), d.Items));
    EXPECT_EQ(d[0].Format, TImageFormat::ATI1N);
    // Both end values are 90 and all indices are 0, so each pixel is 90, seen here through the red
    // byte.
    EXPECT_EQ(ToRGBA(d[0])[0], 90);

    // A volume of depth 4 with 2 levels: 4 + 2 slices.
    Bytes vol = DdsHeader(2, 2, {0x20000, 0, 8, 0xFF, 0, 0, 0}, 2, 0x200000, 0x81007 | 0x800000, 0, 4);
    // Level 0 has four slices of 2 x 2 bytes and level 1 two slices of a single byte, 18 in all.
    // Unlike the faces of a cube map, the slices are halved from level to level.
    vol.resize(vol.size() + 4 * 4 + 2 * 1, 7);
    TImages e;
    ASSERT_TRUE(fmt.LoadFromMemory(vol.data(), int64_t(vol.size()), e.Items));
    EXPECT_EQ(e.size(), 6u);
    EXPECT_EQ(fmt.LoadedVolume(), -1);
    // The slices of level 0 come first, so index 5 is the last slice of the smaller level.
    EXPECT_EQ(e[5].Width, 1);

    // Without the texture caps bit the file is not recognised.
    Bytes noCaps = swapped;
    Put32(noCaps, 108, 0);
    TImages f;
    const std::string raised = test_support::MessageOf<EImagingError>(
        [&] { fmt.LoadFromMemory(noCaps.data(), int64_t(noCaps.size()), f.Items); });
    // The text is checked as well as the class, because other faults in a file raise the same
    // class.
    EXPECT_NE(raised.find("does not contain valid image"), std::string::npos) << raised;
}

TEST(DdsFormat, WritesFilesImageMagickReads)
{
    TDDSFileFormat fmt;
    TImages src;
    LoadDds(Fixture("im_src.dds"), fmt, src);
    struct Case {
        TImageFormat from;
        TImageFormat stored;
        uint32_t pfFlags;
        int tolerance;
    };
    // Each row gives the format handed to the writer, the format expected in the file, its pixel
    // format flags and the allowed difference per channel. A palette is not stored, so Index8
    // turns into full colour. Formats whose channels must be widened or unpacked from blocks may
    // differ by 1, the others not at all.
    const Case cases[] = {
        {TImageFormat::A8R8G8B8, TImageFormat::A8R8G8B8, 0x41, 0},
        {TImageFormat::R8G8B8, TImageFormat::R8G8B8, 0x40, 0}, {TImageFormat::Index8, TImageFormat::A8R8G8B8, 0x41, 0},
        {TImageFormat::DXT1, TImageFormat::DXT1, 0x4, 1}, {TImageFormat::DXT5, TImageFormat::DXT5, 0x4, 1},
        {TImageFormat::R5G6B5, TImageFormat::R5G6B5, 0x40, 1},
        {TImageFormat::A1R5G5B5, TImageFormat::A1R5G5B5, 0x41, 1},
        {TImageFormat::A4R4G4B4, TImageFormat::A4R4G4B4, 0x41, 1},
        {TImageFormat::X8R8G8B8, TImageFormat::X8R8G8B8, 0x40, 0},
        {TImageFormat::Gray8, TImageFormat::Gray8, 0x20000, 0}, // (ImageMagick reads no luminance with alpha)
    };
    std::vector<std::string> files;
    std::vector<Bytes> expected;
    for (const Case& c : cases) {
        TImage img;
        DuplicateImage(src[0], img.Data);
        ChangeImageFormat(img.Data, c.from);
        std::string file = Path("w_" + FormatNameOf(c.from) + ".dds");
        ASSERT_TRUE(fmt.SaveToFile(file, {img.Data})) << file;
        Bytes bytes = ReadFile(file);
        EXPECT_EQ(Get32(bytes, 80), c.pfFlags) << file;
        if (c.from == TImageFormat::Index8) {
            // The flags alone do not show the byte order; these masks prove that red and alpha are
            // where A8R8G8B8 has them.
            EXPECT_EQ(Get32(bytes, 92), 0xFF0000u);
            EXPECT_EQ(Get32(bytes, 104), 0xFF000000u);
        }
        // The expected pixels go through the same conversion as the file. Loss in the conversion
        // thus appears on both sides, and only the writing and ImageMagick's reading are tested.
        TImage stored;
        DuplicateImage(img.Data, stored.Data);
        ChangeImageFormat(stored.Data, c.stored);
        files.push_back(file);
        expected.push_back(ToRGBA(stored.Data));
    }

    // Four levels as a plain texture; a level of the wrong size is resized on the way out.
    TImage l0(64, 64, TImageFormat::A8R8G8B8), l1(32, 32, TImageFormat::A8R8G8B8), l2(16, 16, TImageFormat::A8R8G8B8),
        l3(5, 5, TImageFormat::Gray8);
    std::string file = Path("w_mips.dds");
    // The last image should be 8 x 8 with four bytes a pixel but is 5 x 5 gray, so both its size
    // and its format must be adapted.
    ASSERT_TRUE(fmt.SaveToFile(file, {l0.Data, l1.Data, l2.Data, l3.Data}));
    Bytes bytes = ReadFile(file);
    EXPECT_EQ(Get32(bytes, 28), 4u);
    EXPECT_EQ(Get32(bytes, 108), 0x401008u);
    // The default 0x81007 plus the mipmap flag 0x20000.
    EXPECT_EQ(Get32(bytes, 8), 0xA1007u);
    // 4096 + 1024 + 256 + 64 pixels of four bytes: 21760 bytes after the header.
    EXPECT_EQ(bytes.size(), 128u + (64 * 64 + 32 * 32 + 16 * 16 + 8 * 8) * 4);
    // ImageMagick reads them all (the mipmapped file as well) in one run.
    files.push_back(file);
    const auto theirs = MagickRGBA(files);
    // The results follow the order of files, so index i matches cases. The mipmapped file was
    // added last and is checked only for its size.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_LE(MaxDiffVisible(expected[i], theirs[i]), cases[i].tolerance) << files[i];
    EXPECT_EQ(theirs.back().size(), 64u * 64 * 4) << file;
    TImages back;
    LoadDds(file, fmt, back);
    EXPECT_EQ(back.size(), 4u);
}

TEST(DdsFormat, BrokenFilesRaiseImagingError)
{
    // Two DXT1 levels, 8 x 8 in 32 bytes and 4 x 4 in 8, so the whole file has 168 bytes. The
    // cases below damage copies of it.
    Bytes good = WithData(DdsHeader(8, 8, DXT1PF, 2), Bytes(32 + 8, 0x33));
    // The vector is passed by value, so edits can be nested while good stays as it was.
    auto patch = [](Bytes b, size_t at, uint32_t v) {
        Put32(b, at, v);
        return b;
    };
    auto cut = [](Bytes b, size_t n) {
        b.resize(n);
        return b;
    };
    struct Case {
        const char* what;
        Bytes data;
    };
    // Each case breaks one thing. Some cut the data: 128 + 34 bytes leave the first level whole
    // and 2 of the 8 bytes of the second. Others make the header claim more than the file holds:
    // 60000 x 60000 would need 1.8 billion bytes and six faces 240, where 40 are present. A pitch
    // of 3 is too short for 8 pixels of 24 bits, which take 24 bytes.
    const Case cases[] = {
        {"header cut", cut(good, 100)},
        {"pixel data cut", cut(good, 128 + 20)},
        {"second level cut", cut(good, 128 + 34)},
        {"width zero", patch(good, 16, 0)},
        {"height huge", patch(good, 12, 0x7FFFFFFF)},
        {"size huge but little data", patch(patch(good, 12, 60000), 16, 60000)},
        {"unknown FourCC", patch(good, 84, CC("BC7X"))},
        {"unknown RGB bit count", patch(patch(good, 80, 0x40), 88, 12)},
        {"pitch shorter than a row", patch(patch(patch(patch(good, 80, 0x40), 88, 24), 8, 0x100F), 20, 3)},
        {"cube map without faces", patch(good, 112, 0x200)},
        {"volume of huge depth", patch(patch(patch(good, 112, 0x200000), 8, 0x8A1007), 24, 0xFFFFFFFF)},
        {"cube map with more faces than data", patch(good, 112, 0xFE00)},
    };
    for (const Case& c : cases) {
        TDDSFileFormat fmt;
        TImages img;
        EXPECT_THROW(fmt.LoadFromMemory(c.data.data(), int64_t(c.data.size()), img.Items), EImagingError) << c.what;
        EXPECT_TRUE(img.Items.empty()) << c.what; // nothing half-loaded is left behind
    }
    // Changes one byte at a time through header and pixels. The last value differs from the
    // original at each position, while 0 or 0xFF may already be there.
    for (size_t i = 0; i < good.size(); ++i)
        for (uint8_t v : {uint8_t(0), uint8_t(0xFF), uint8_t(good[i] ^ 0x41)}) {
            Bytes b = good;
            b[i] = v;
            TDDSFileFormat fmt;
            TImages img;
            // A changed byte may still give a readable file, so both a load and an EImagingError
            // are accepted. An exception of another class leaves the loop and fails the test.
            try {
                fmt.LoadFromMemory(b.data(), int64_t(b.size()), img.Items);
            } catch (const EImagingError&) { }
        }
}

// Formats ImageMagick cannot read: written and read back by us, bytes unchanged.
TEST(DdsFormat, RoundTripsEveryStorableFormat)
{
    TImage src(8, 4, TImageFormat::A8R8G8B8);
    // 37 is odd, so the 128 bytes are all different even after wrapping at 256, and an exchanged
    // or shifted byte is noticed.
    for (int i = 0; i < 8 * 4 * 4; ++i) src.Bits()[i] = uint8_t(i * 37 + 11);
    using F = TImageFormat;
    struct Case {
        F format;
        uint32_t fourCC;
    };
    // 0 means that the format is described by its bit count and masks. The small numbers name a
    // format by number in the same field where others have four letters.
    const Case cases[] = {{F::A8Gray8, 0}, {F::Gray16, 0}, {F::R3G3B2, 0}, {F::X1R5G5B5, 0}, {F::X4R4G4B4, 0},
        {F::A16B16G16R16, 36}, {F::R32F, 114}, {F::A32B32G32R32F, 116}, {F::R16F, 111}, {F::A16B16G16R16F, 113},
        {F::ATI1N, CC("ATI1")}, {F::ATI2N, CC("ATI2")}, {F::DXT3, CC("DXT3")}};
    for (const Case& c : cases) {
        TImage img;
        DuplicateImage(src.Data, img.Data);
        // The loss of precision happens here, before the save, so the file itself can be held to
        // exact bytes.
        ASSERT_TRUE(ChangeImageFormat(img.Data, c.format));
        TDDSFileFormat fmt;
        fmx::TBytesStream out;
        ASSERT_TRUE(fmt.SaveToStream(out, {img.Data})) << FormatNameOf(c.format);
        Bytes bytes = out.GetBytes();
        EXPECT_EQ(Get32(bytes, 84), c.fourCC) << FormatNameOf(c.format);
        TImages back;
        ASSERT_TRUE(fmt.LoadFromMemory(bytes.data(), int64_t(bytes.size()), back.Items));
        ASSERT_EQ(back[0].Format, c.format);
        // Checked before the memory comparison, which reads this many bytes from both images.
        ASSERT_EQ(back[0].Size, img.Data.Size);
        EXPECT_EQ(std::memcmp(back[0].Bits, img.Data.Bits, size_t(img.Data.Size)), 0) << FormatNameOf(c.format);
    }

    // Float formats keep their own kind: A16R16G16B16F is stored as its swapped twin.
    TImage half;
    DuplicateImage(src.Data, half.Data);
    ChangeImageFormat(half.Data, F::A16R16G16B16F);
    TDDSFileFormat fmt;
    fmx::TBytesStream out;
    ASSERT_TRUE(fmt.SaveToStream(out, {half.Data}));
    // 113 is the code listed for A16B16G16R16F in the table above.
    EXPECT_EQ(Get32(out.GetBytes(), 84), 113u);

    // A volume of depth 2 with 2 levels: 2 + 1 slices.
    TImage s0(4, 4, F::Gray8), s1(4, 4, F::Gray8), s2(2, 2, F::Gray8);
    // Marks the second slice, so that a change in the slice order can be seen after loading.
    std::memset(s1.Bits(), 9, 16);
    // The three values must be set before the save: they tell the writer to read the flat list as
    // two slices of level 0 followed by one of level 1.
    fmt.SetSaveVolume(1);
    fmt.SetSaveDepth(2);
    fmt.SetSaveMipMapCount(2);
    fmx::TBytesStream vol;
    ASSERT_TRUE(fmt.SaveToStream(vol, {s0.Data, s1.Data, s2.Data}));
    Bytes v = vol.GetBytes();
    // 0x200000 marks a volume; the depth field beside it counts the slices of level 0 alone.
    EXPECT_EQ(Get32(v, 112), 0x200000u);
    EXPECT_EQ(Get32(v, 24), 2u);
    EXPECT_EQ(v.size(), 128u + 16 + 16 + 4);
    TImages back;
    ASSERT_TRUE(fmt.LoadFromMemory(v.data(), int64_t(v.size()), back.Items));
    ASSERT_EQ(back.size(), 3u);
    // As with cube maps, a set flag reads -1 although 1 was given for saving.
    EXPECT_EQ(fmt.LoadedVolume(), -1);
    EXPECT_EQ(fmt.LoadedDepth(), 2);
    // The 9 from s1 is still in the second image, so the slices came back in their order.
    EXPECT_EQ(static_cast<uint8_t*>(back[1].Bits)[5], 9);
}
