#include <gtest/gtest.h>

#include <cstring>

#include "framework/core/streams.h"
#include "image_test_util.h"
#include "lib/image/imaging_tga.h"

using namespace vantrel;
using namespace imgtest;

namespace {

Bytes Le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }

Bytes TgaHeader(uint8_t type, uint8_t mapType, uint16_t mapLen, uint8_t mapBits, uint16_t w, uint16_t h, uint8_t bits,
    uint8_t desc, uint8_t idLen = 0)
{
    Bytes b = {idLen, mapType, type};
    for (auto part : {Le16(0), Le16(mapLen)}) b.insert(b.end(), part.begin(), part.end());
    b.push_back(mapBits);
    for (auto part : {Le16(0), Le16(0), Le16(w), Le16(h)}) b.insert(b.end(), part.begin(), part.end());
    b.push_back(bits);
    b.push_back(desc);
    return b;
}

void LoadTga(const std::string& path, TImages& out)
{
    TTargaFileFormat fmt;
    ASSERT_TRUE(fmt.LoadFromFile(path, out.Items));
    ASSERT_EQ(out.size(), 1u);
}

} // namespace

// Files written by ImageMagick decode to the pixels ImageMagick reports. The files and their
// decodes are fixtures (tools/image/make_fixtures.py): a picture of 37 x 23 with flat areas (long
// runs), gradients (literal runs) and varying alpha, in each type, compression and origin.
TEST(TgaFormat, ReadsImageMagickFiles)
{
    struct Case {
        const char* type;
        TImageFormat expect;
    };
    const Case types[] = {{"TrueColor", TImageFormat::R8G8B8}, {"TrueColorAlpha", TImageFormat::A8R8G8B8},
        {"Grayscale", TImageFormat::Gray8}, {"Palette", TImageFormat::Index8}};
    for (const Case& t : types)
        for (const char* compress : {"None", "RLE"})
            for (const char* orient : {"TopLeft", "BottomLeft", "TopRight", "BottomRight"}) {
                std::string name = std::string("im_") + t.type + "_" + compress + "_" + orient + ".tga";
                TImages img;
                LoadTga(Fixture(name), img);
                EXPECT_EQ(img[0].Format, t.expect) << name;
                EXPECT_EQ(img[0].Width, 37);
                EXPECT_EQ(img[0].Height, 23);
                EXPECT_EQ(MaxDiff(ToRGBA(img[0]), RecordedRGBA(name)), 0) << name;
            }
}

// 16-bit files and 32-bit colour maps come from a small writer here (and the same one in the fixture
// script); ImageMagick is the reference decoder.
TEST(TgaFormat, Reads16BitAndColourMappedFiles)
{
    const uint16_t w = 5, h = 3;
    Bytes pix16;
    for (int i = 0; i < w * h; ++i) {
        uint16_t v = uint16_t((i * 2 % 32) << 10 | (31 - i) << 5 | (i * 7 % 32) | ((i % 2) ? 0x8000 : 0));
        auto le = Le16(v);
        pix16.insert(pix16.end(), le.begin(), le.end());
    }
    Bytes raw16 = TgaHeader(2, 0, 0, 0, w, h, 16, 0x21);
    raw16.insert(raw16.end(), pix16.begin(), pix16.end());
    // The same pixels as RLE: one literal packet per row.
    Bytes rle16 = TgaHeader(10, 0, 0, 0, w, h, 16, 0x21);
    for (int y = 0; y < h; ++y) {
        rle16.push_back(uint8_t(w - 1));
        rle16.insert(rle16.end(), pix16.begin() + y * w * 2, pix16.begin() + (y + 1) * w * 2);
    }
    for (const auto& [name, bytes] : {std::pair{"py16.tga", &raw16}, std::pair{"py16rle.tga", &rle16}}) {
        ASSERT_EQ(ReadFile(Fixture(name)), *bytes) << name << " is not the file built here";
        TImages img;
        LoadTga(Fixture(name), img);
        EXPECT_EQ(img[0].Format, TImageFormat::A1R5G5B5);
        // 5-bit channels widen with truncation here and rounding there: 1 apart at most.
        EXPECT_LE(MaxDiff(ToRGBA(img[0]), RecordedRGBA(name)), 1) << name;
    }

    // Without any alpha bit the 16-bit image is X1R5G5B5 (the top bit of a low byte is blue).
    Bytes opaque = TgaHeader(2, 0, 0, 0, 3, 1, 16, 0x20);
    for (auto part : {Le16(0x7FFF), Le16(0x001F), Le16(0x00FF)}) opaque.insert(opaque.end(), part.begin(), part.end());
    TImages op;
    TTargaFileFormat fmt;
    ASSERT_TRUE(fmt.LoadFromMemory(opaque.data(), int64_t(opaque.size()), op.Items));
    EXPECT_EQ(op[0].Format, TImageFormat::X1R5G5B5);

    // 16-bit colour-map entries: bit 15 is alpha only when the descriptor declares an alpha bit.
    for (const uint8_t desc : {uint8_t(0x20), uint8_t(0x21)}) {
        Bytes m16 = TgaHeader(1, 1, 2, 16, 2, 1, 8, desc);
        for (auto part : {Le16(0x7C00), Le16(0x83E0)}) m16.insert(m16.end(), part.begin(), part.end());
        m16.insert(m16.end(), {0, 1});
        TImages mi16;
        ASSERT_TRUE(fmt.LoadFromMemory(m16.data(), int64_t(m16.size()), mi16.Items));
        EXPECT_EQ(mi16[0].Palette[0], (TColor32Rec{0, 0, 248, uint8_t(desc == 0x20 ? 255 : 0)})) << int(desc);
        EXPECT_EQ(mi16[0].Palette[1], (TColor32Rec{0, 248, 0, 255})) << int(desc);
        if (desc == 0x20) {
            ASSERT_EQ(ReadFile(Fixture("pymap16.tga")), m16) << "pymap16.tga is not the file built here";
            EXPECT_LE(MaxDiff(ToRGBA(mi16[0]), RecordedRGBA("pymap16.tga")), 7);
        }
    }

    // A 32-bit colour map with an image ID in front, bottom-up, RLE with a run packet.
    Bytes map = TgaHeader(9, 1, 4, 32, 4, 2, 8, 0x08, 3);
    map.insert(map.end(), {'a', 'b', 'c'});
    map.insert(map.end(), {10, 20, 30, 255, 40, 50, 60, 128, 70, 80, 90, 0, 1, 2, 3, 64});
    map.insert(map.end(), {0x83, 2, 0x03, 0, 1, 3, 3});
    ASSERT_EQ(ReadFile(Fixture("pymap.tga")), map) << "pymap.tga is not the file built here";
    TImages mi;
    LoadTga(Fixture("pymap.tga"), mi);
    EXPECT_EQ(mi[0].Format, TImageFormat::Index8);
    EXPECT_EQ(MaxDiff(ToRGBA(mi[0]), RecordedRGBA("pymap.tga")), 0);
}

TEST(TgaFormat, HeaderEdgeCases)
{
    // 2 x 2, 24 bits, bottom-up: the first row in the file is the bottom row.
    Bytes f = TgaHeader(2, 0, 0, 0, 2, 2, 24, 0);
    f.insert(f.end(), {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4});
    TTargaFileFormat fmt;
    TImages a;
    ASSERT_TRUE(fmt.LoadFromMemory(f.data(), int64_t(f.size()), a.Items));
    EXPECT_EQ(static_cast<uint8_t*>(a[0].Bits)[0], 3);
    f[17] = 0x20;
    TImages b;
    ASSERT_TRUE(fmt.LoadFromMemory(f.data(), int64_t(f.size()), b.Items));
    EXPECT_EQ(static_cast<uint8_t*>(b[0].Bits)[0], 1);
    // Only bit 5 decides the origin; other descriptor bits do not flip.
    f[17] = 0x28;
    TImages c;
    ASSERT_TRUE(fmt.LoadFromMemory(f.data(), int64_t(f.size()), c.Items));
    EXPECT_EQ(static_cast<uint8_t*>(c[0].Bits)[0], 1);

    // An extension area and the footer are consumed.
    Bytes ext = f;
    ext.insert(ext.end(), {0xEF, 0x01});
    ext.resize(ext.size() + 493, 0);
    Bytes footer(26, 0);
    std::memcpy(footer.data() + 8, "TRUEVISION-XFILE.", 18);
    ext.insert(ext.end(), footer.begin(), footer.end());
    fmx::TBytesStream s(ext);
    TImages d;
    ASSERT_TRUE(fmt.LoadFromStream(s, d.Items));
    EXPECT_EQ(s.Position(), int64_t(ext.size()));

    // A colour map of 300 entries fills 256 palette entries and is skipped past.
    Bytes big = TgaHeader(1, 1, 300, 24, 1, 1, 8, 0x20);
    for (int i = 0; i < 300; ++i) big.insert(big.end(), {uint8_t(i), uint8_t(i >> 1), 7});
    big.push_back(255);
    TImages e;
    ASSERT_TRUE(fmt.LoadFromMemory(big.data(), int64_t(big.size()), e.Items));
    EXPECT_EQ(e[0].Palette[255], (TColor32Rec{255, 127, 7, 255}));
    EXPECT_EQ(static_cast<uint8_t*>(e[0].Bits)[0], 255);
}

TEST(TgaFormat, RunLengthPacketsNeverCrossRows)
{
    TImage img(5, 2, TImageFormat::Gray8);
    std::memcpy(img.Bits(), "\x0A\x0A\x0A\x0B\x0C\x01\x02\x03\x04\x04", 10);
    TTargaFileFormat fmt;
    fmt.SetUseRLE(1);
    fmx::TBytesStream s;
    ASSERT_TRUE(fmt.SaveToStream(s, {img.Data}));
    Bytes out = s.GetBytes();
    ASSERT_GE(out.size(), 18u);
    EXPECT_EQ(out[2], 11); // gray, RLE
    Bytes body(out.begin() + 18, out.end());
    EXPECT_EQ(body, (Bytes{0x82, 0x0A, 0x00, 0x0B, 0x00, 0x0C, 0x02, 1, 2, 3, 0x81, 4}));
}

// Other writers let a packet run on into the next row; a bottom-up file's first row is the
// image's last. Read from memory (decoded in place) and from a file (through a buffer).
TEST(TgaFormat, ReadsPacketsThatCrossRowsIntoTheirPlaces)
{
    // 3 x 2 gray, bottom-up: a run of four 7s, then a literal 8, 9.
    Bytes f = TgaHeader(11, 0, 0, 0, 3, 2, 8, 0x00);
    for (uint8_t b : {uint8_t(0x83), uint8_t(7), uint8_t(0x01), uint8_t(8), uint8_t(9)}) f.push_back(b);
    // File rows are (7 7 7) and (7 8 9); the image's top row is the file's last.
    const Bytes want = {7, 8, 9, 7, 7, 7};
    WriteFile(Path("cross.tga"), f);
    TTargaFileFormat fmt;
    TImages mem, file;
    ASSERT_TRUE(fmt.LoadFromMemory(f.data(), int64_t(f.size()), mem.Items));
    LoadTga(Path("cross.tga"), file);
    for (TImages* img : {&mem, &file}) {
        ASSERT_EQ((*img)[0].Format, TImageFormat::Gray8);
        const auto* bits = static_cast<const uint8_t*>((*img)[0].Bits);
        EXPECT_EQ(Bytes(bits, bits + 6), want);
    }
    // A 32-bit run across rows of a top-down file fills whole pixels.
    Bytes g = TgaHeader(10, 0, 0, 0, 2, 2, 32, 0x28);
    for (uint8_t b : {uint8_t(0x82), uint8_t(1), uint8_t(2), uint8_t(3), uint8_t(4), uint8_t(0x00), uint8_t(5),
             uint8_t(6), uint8_t(7), uint8_t(8)})
        g.push_back(b);
    TImages top;
    ASSERT_TRUE(fmt.LoadFromMemory(g.data(), int64_t(g.size()), top.Items));
    const auto* bits = static_cast<const uint8_t*>(top[0].Bits);
    EXPECT_EQ(Bytes(bits, bits + 16), (Bytes{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8}));
    // A 24-bit run that ends a bottom-up file's row stops there: the row above it in memory
    // (the file's row before) keeps its own pixels.
    Bytes u = TgaHeader(10, 0, 0, 0, 2, 2, 24, 0x00);
    for (uint8_t b : {uint8_t(0x01), uint8_t(1), uint8_t(2), uint8_t(3), uint8_t(4), uint8_t(5), uint8_t(6),
             uint8_t(0x81), uint8_t(7), uint8_t(8), uint8_t(9)})
        u.push_back(b);
    TImages up;
    ASSERT_TRUE(fmt.LoadFromMemory(u.data(), int64_t(u.size()), up.Items));
    const auto* ubits = static_cast<const uint8_t*>(up[0].Bits);
    EXPECT_EQ(Bytes(ubits, ubits + 12), (Bytes{7, 8, 9, 7, 8, 9, 1, 2, 3, 4, 5, 6}));
}

// Images past a few megabytes take memory that is not zeroed first: every byte must come from
// the file. A raw bottom-up and an RLE top-down picture of 1100 x 1000 pixels (4.4 MB), with
// the pixel bytes given by a formula, decode to that formula everywhere.
TEST(TgaFormat, LargeImagesAreWrittenWhole)
{
    constexpr uint16_t W = 1100, H = 1000;
    auto pixel = [](int x, int y, int c) { return uint8_t((x * 3 + y * 7 + c * 61) ^ (y >> 3)); };
    Bytes raw = TgaHeader(2, 0, 0, 0, W, H, 32, 0x08);
    for (int fileRow = 0; fileRow < H; ++fileRow)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 4; ++c) raw.push_back(pixel(x, H - 1 - fileRow, c));
    // Top-down RLE: each row one run of 100 equal pixels (the pixel at x = 0), then literals.
    Bytes rle = TgaHeader(10, 0, 0, 0, W, H, 32, 0x28);
    for (int y = 0; y < H; ++y) {
        rle.push_back(0x80 | 99);
        for (int c = 0; c < 4; ++c) rle.push_back(pixel(0, y, c));
        for (int x = 100; x < W; x += 100) {
            rle.push_back(99);
            for (int k = x; k < x + 100; ++k)
                for (int c = 0; c < 4; ++c) rle.push_back(pixel(k, y, c));
        }
    }
    TTargaFileFormat fmt;
    for (const Bytes* file : {&raw, &rle}) {
        TImages img;
        ASSERT_TRUE(fmt.LoadFromMemory(file->data(), int64_t(file->size()), img.Items));
        ASSERT_EQ(img[0].Width, W);
        ASSERT_EQ(img[0].Height, H);
        const auto* bits = static_cast<const uint8_t*>(img[0].Bits);
        int64_t wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 4; ++c) {
                    const uint8_t want = file == &rle && x < 100 ? pixel(0, y, c) : pixel(x, y, c);
                    wrong += bits[(int64_t(y) * W + x) * 4 + c] != want;
                }
        EXPECT_EQ(wrong, 0) << (file == &raw ? "raw" : "RLE");
    }
}

// What we write, ImageMagick reads back with the same pixels.
TEST(TgaFormat, WritesFilesImageMagickReads)
{
    TImages src;
    LoadTga(Fixture("im_TrueColorAlpha_None_TopLeft.tga"), src);
    struct Case {
        TImageFormat from;
        TImageFormat stored;
        uint8_t type;
        uint8_t desc;
        int tolerance;
    };
    const Case cases[] = {
        {TImageFormat::A8R8G8B8, TImageFormat::A8R8G8B8, 2, 40, 0},
        {TImageFormat::R8G8B8, TImageFormat::R8G8B8, 2, 32, 0},
        {TImageFormat::X8R8G8B8, TImageFormat::R8G8B8, 2, 32, 0},
        {TImageFormat::Gray8, TImageFormat::Gray8, 3, 32, 0},
        {TImageFormat::Gray16, TImageFormat::Gray8, 3, 32, 0},
        {TImageFormat::Index8, TImageFormat::Index8, 1, 32, 0},
        {TImageFormat::A1R5G5B5, TImageFormat::A1R5G5B5, 2, 33, 1},
        {TImageFormat::R5G6B5, TImageFormat::A1R5G5B5, 2, 33, 1},
    };
    std::vector<std::string> files;
    std::vector<Bytes> expected;
    std::vector<int> tolerances;
    for (const Case& c : cases)
        for (int rle : {0, 1}) {
            TImage img;
            DuplicateImage(src[0], img.Data);
            if (c.from == TImageFormat::Index8) // the colour map is written with 24-bit entries: no alpha
                for (int32_t i = 0; i < img.Data.Width * img.Data.Height; ++i) img.Bits()[i * 4 + 3] = 255;
            ChangeImageFormat(img.Data, c.from);
            TTargaFileFormat fmt;
            fmt.SetUseRLE(rle);
            std::string file = Path("w_" + FormatNameOf(c.from) + (rle ? "_rle" : "") + ".tga");
            ASSERT_TRUE(fmt.SaveToFile(file, {img.Data})) << file;
            Bytes bytes = ReadFile(file);
            EXPECT_EQ(bytes[2], c.type + (rle ? 8 : 0)) << file;
            EXPECT_EQ(bytes[17], c.desc) << file;
            // Only a colour-mapped image has a map, of 24-bit entries; the others declare none.
            EXPECT_EQ(bytes[1], c.type == 1 ? 1 : 0) << file;
            EXPECT_EQ(bytes[7], c.type == 1 ? 24 : 0) << file;
            TImage stored;
            DuplicateImage(img.Data, stored.Data);
            ChangeImageFormat(stored.Data, c.stored);
            files.push_back(file);
            expected.push_back(ToRGBA(stored.Data));
            tolerances.push_back(c.tolerance);
            TImages back;
            LoadTga(file, back);
            EXPECT_EQ(MaxDiff(ToRGBA(back[0]), ToRGBA(stored.Data)), 0) << file;
        }
    const std::vector<Bytes> theirs = MagickRGBA(files);
    for (size_t i = 0; i < files.size(); ++i) EXPECT_LE(MaxDiff(expected[i], theirs[i]), tolerances[i]) << files[i];
}

// Truncated and garbled files end in EImagingError.
TEST(TgaFormat, BrokenFilesRaiseImagingError)
{
    Bytes good = TgaHeader(2, 0, 0, 0, 4, 4, 24, 0);
    good.resize(good.size() + 48, 0x55);
    Bytes rle = TgaHeader(10, 0, 0, 0, 4, 4, 24, 0);
    for (int i = 0; i < 4; ++i) rle.insert(rle.end(), {0x83, 1, 2, 3});
    Bytes pal = TgaHeader(1, 1, 2, 24, 2, 2, 8, 0);
    pal.insert(pal.end(), {1, 2, 3, 4, 5, 6, 0, 1, 1, 0});

    auto patch = [](Bytes b, size_t at, std::initializer_list<uint8_t> v) {
        std::copy(v.begin(), v.end(), b.begin() + long(at));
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
    const Case cases[] = {
        {"header only", cut(good, 18)},
        {"raw pixels cut", cut(good, 40)},
        {"RLE cut inside a packet", cut(rle, 18 + 6)},
        {"RLE literal past the data", patch(cut(rle, 18 + 4), 18, {0x7F})},
        {"colour map cut", cut(pal, 20)},
        {"indexed without colour map", patch(pal, 1, {0})},
        {"width zero", patch(good, 12, {0, 0})},
        {"gray image of 16 bits", patch(good, 2, {3, 0})},
        {"pixel size 1", patch(good, 16, {1})},
        {"huge size, little data", patch(good, 12, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"huge RLE size", patch(rle, 12, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"image ID past the end", patch(cut(good, 18), 0, {200})},
    };
    for (const Case& c : cases) {
        TTargaFileFormat fmt;
        TImages img;
        EXPECT_THROW(fmt.LoadFromMemory(c.data.data(), int64_t(c.data.size()), img.Items), EImagingError) << c.what;
    }
    // Every single-byte corruption of a valid file either loads or raises EImagingError.
    for (const Bytes& base : {good, rle, pal})
        for (size_t i = 0; i < base.size(); ++i)
            for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(base[i] ^ 0x81)}) {
                Bytes b = base;
                b[i] = v;
                TTargaFileFormat fmt;
                TImages img;
                try {
                    fmt.LoadFromMemory(b.data(), int64_t(b.size()), img.Items);
                } catch (const EImagingError&) { }
            }
}
