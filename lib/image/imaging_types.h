/*
 * Defines the plain data that image code passes around: pixel records, format numbers, the
 * descriptor that tells how a format is laid out, and the image record itself. An image names its
 * format, and code looks up the descriptor for that number to learn pixel size, palette size and
 * kind. The records own nothing, so freeing memory is left to the code that allocated it.
 */
#pragma once
// Image records, the pixel-format enumeration and its descriptors.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/core/sysutils.h"

namespace vantrel {

using Byte = uint8_t;

struct TColor24Rec {
    Byte B, G, R;
};

struct TColor32Rec {
    Byte B, G, R, A;
    // Blue goes to the lowest byte, so B=1, G=2, R=3, A=4 gives 0x04030201; FromColor is the exact
    // reverse.
    uint32_t Color() const { return uint32_t(B) | uint32_t(G) << 8 | uint32_t(R) << 16 | uint32_t(A) << 24; }
    static TColor32Rec FromColor(uint32_t c) { return {Byte(c), Byte(c >> 8), Byte(c >> 16), Byte(c >> 24)}; }
    // Steps from B through the members in order, so i must be 0 to 3 and the order B, G, R, A must
    // not change.
    Byte& Channel(int i) { return (&B)[i]; }
    Byte Channel(int i) const { return (&B)[i]; }
    bool operator==(const TColor32Rec&) const = default;
};

struct TColorFPRec {
    float B, G, R, A;
    float& Channel(int i) { return (&B)[i]; }
};

struct TChannel16Rec {
    uint16_t B, G, R, A;
    uint16_t& Channel(int i) { return (&B)[i]; }
};

// Channel and code that copies pixels as raw bytes rely on these records having no padding.
static_assert(
    sizeof(TColor24Rec) == 3 && sizeof(TColor32Rec) == 4 && sizeof(TColorFPRec) == 16 && sizeof(TChannel16Rec) == 8);

using PPalette32 = TColor32Rec*;

enum class TImageFormat : int32_t {
    Unknown = 0,
    Default = 1,
    Index8 = 10,
    Gray8 = 40,
    A8Gray8 = 41,
    Gray16 = 42,
    Gray32 = 43,
    Gray64 = 44,
    A16Gray16 = 45,
    X5R1G1B1 = 80,
    R3G3B2 = 81,
    R5G6B5 = 82,
    A1R5G5B5 = 83,
    A4R4G4B4 = 84,
    X1R5G5B5 = 85,
    X4R4G4B4 = 86,
    R8G8B8 = 87,
    A8R8G8B8 = 88,
    X8R8G8B8 = 89,
    R16G16B16 = 90,
    A16R16G16B16 = 91,
    B16G16R16 = 92,
    A16B16G16R16 = 93,
    R32F = 170,
    A32R32G32B32F = 171,
    A32B32G32R32F = 172,
    R16F = 173,
    A16R16G16B16F = 174,
    A16B16G16R16F = 175,
    DXT1 = 220,
    DXT3 = 221,
    DXT5 = 222,
    BTC = 223,
    ATI1N = 224,
    ATI2N = 225,
};
// Must follow the largest enumerator. Values have to stay below 256, or TImageFormats drops them
// silently.
constexpr int32_t HighestImageFormat = 225;

// A set of formats (values 0..255).
class TImageFormats
{
public:
    TImageFormats() = default;
    TImageFormats(std::initializer_list<TImageFormat> list)
    {
        for (auto f : list) Include(f);
    }
    void Include(TImageFormat f)
    {
        auto v = unsigned(f);
        // Four 64-bit words hold the set: DXT1, 220, is bit 28 of word 3. Values outside 0 to 255,
        // negative ones included, are ignored here and never contained.
        if (v < 256) FBits[v / 64] |= uint64_t(1) << (v % 64);
    }
    bool Contains(TImageFormat f) const
    {
        auto v = unsigned(f);
        return v < 256 && (FBits[v / 64] >> (v % 64) & 1);
    }
    bool operator==(const TImageFormats&) const = default;

private:
    uint64_t FBits[4] = {};
};

struct TBitFieldLayout {
    Byte ABits, RBits, GBits, BBits;
    uint32_t AMask, RMask, GMask, BMask;
    Byte AShift, RShift, GShift, BShift;
    Byte ADivisor, RDivisor, GDivisor, BDivisor;
};

struct TFormatDescriptor;
using TReadPixel32 = TColor32Rec (*)(const void* pixel, const TFormatDescriptor& info, const TColor32Rec* palette);
using TReadPixelFP = TColorFPRec (*)(const void* pixel, const TFormatDescriptor& info, const TColor32Rec* palette);
using TWritePixel32 = void (*)(
    void* pixel, const TFormatDescriptor& info, const TColor32Rec* palette, TColor32Rec color);
using TWritePixelFP = void (*)(
    void* pixel, const TFormatDescriptor& info, const TColor32Rec* palette, TColorFPRec color);
using TDataSizeFunc = int64_t (*)(TImageFormat format, int32_t width, int32_t height);
using TAdjustDimensionsFunc = void (*)(TImageFormat format, int32_t& width, int32_t& height);

struct TFormatDescriptor {
    TImageFormat Format = TImageFormat::Unknown;
    const char* Name = "";
    // Whole bytes, so a 15-bit pixel counts as 2; the TGA loader treats that case apart.
    int32_t BytesPerPixel = 0;
    int32_t ChannelCount = 0;
    // Number of palette entries; 0 means the format has no palette.
    int32_t PaletteSize = 0;
    bool IsGray = false;
    bool HasAlpha = false;
    bool IsFloat = false;
    bool IsPacked = false;
    bool SwapsRB = false;
    TImageFormat SwappedTwin = TImageFormat::Unknown;
    bool IsIndexed = false;
    bool IsBlockCompressed = false;
    const TBitFieldLayout* BitFields = nullptr;
    TDataSizeFunc DataSize = nullptr;
    TAdjustDimensionsFunc AdjustDimensions = nullptr;
    TReadPixel32 ReadPixel32 = nullptr;
    TReadPixelFP ReadPixelFP = nullptr;
    TWritePixel32 WritePixel32 = nullptr;
    TWritePixelFP WritePixelFP = nullptr;
    TImageFormat DecodedFormat = TImageFormat::Unknown;
};

// A decoded image. Copying the record shares its memory; AllocateImage, ReleaseImage and
// the operations that say so are the only ones that allocate or free it.
struct TImageData {
    int32_t Width = 0;
    int32_t Height = 0;
    TImageFormat Format = TImageFormat::Unknown;
    // In bytes; being 32-bit signed, it limits an image to 2147483647 bytes.
    int32_t Size = 0;
    // The TGA code treats this as rows from top to bottom without padding: row y starts at y *
    // Width * BytesPerPixel.
    void* Bits = nullptr;
    PPalette32 Palette = nullptr;
};

using TDynImageDataArray = std::vector<TImageData>;

class EImagingError : public fmx::Exception
{
public:
    using fmx::Exception::Exception;
};

// The three weights add up to 1, so white keeps its full brightness when turned to gray.
constexpr float GrayConstR = 0.299f;
constexpr float GrayConstG = 0.587f;
constexpr float GrayConstB = 0.114f;
constexpr float OneDiv8Bit = 1.0f / 255.0f;
constexpr float OneDiv16Bit = 1.0f / 65535.0f;

} // namespace vantrel
