#pragma once
// The platform bitmap: 32-bit BGRA pixels (blue in the lowest byte, alpha in the highest),
// rows top to bottom, with PNG, JPEG and BMP codecs.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/core/large_block.h"
#include "framework/core/sysutils.h"
#include "framework/math/colors.h"

namespace fmx {

class TStream;

class EBitmapCodecError : public Exception
{
public:
    using Exception::Exception;
};

enum class TMapAccess { Read, Write, ReadWrite };

// A view of mapped bitmap memory; valid until Unmap.
struct TBitmapData {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Pitch = 0; // bytes from one row to the next
    uint8_t* Data = nullptr;
    TMapAccess Access = TMapAccess::Read;

    uint8_t* GetScanline(int32_t y) const { return Data + static_cast<int64_t>(y) * Pitch; }
    uint8_t* Scanline(int32_t y) const { return GetScanline(y); }
    TAlphaColor GetPixel(int32_t x, int32_t y) const;
    void SetPixel(int32_t x, int32_t y, TAlphaColor color);
};

// Texture bitmaps derive from it and are held and freed as bitmaps: the destructor is virtual.
class TBitmap
{
public:
    TBitmap() = default;
    TBitmap(int32_t width, int32_t height) { SetSize(width, height); }
    TBitmap(const TBitmap&) = default;
    TBitmap& operator=(const TBitmap&) = default;
    TBitmap(TBitmap&&) = default;
    TBitmap& operator=(TBitmap&&) = default;
    virtual ~TBitmap() = default;

    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    bool IsEmpty() const { return FWidth == 0 || FHeight == 0; }
    // New pixels are transparent black; the old content is dropped.
    void SetSize(int32_t width, int32_t height);
    // As SetSize, with the pixels left unset: for a decoder that writes every one of them (a
    // texture's zeros would only cost a pass and its page faults before the decode's own).
    void SetSizeForOverwrite(int32_t width, int32_t height);

    bool Map(TMapAccess access, TBitmapData& data);
    void Unmap(TBitmapData& data);

    TAlphaColor GetPixel(int32_t x, int32_t y) const;
    void SetPixel(int32_t x, int32_t y, TAlphaColor color);
    void FlipVertical();
    void FlipHorizontal();

    // Decodes PNG, JPEG, BMP, GIF and TIFF; EBitmapCodecError on bad data.
    void LoadFromFile(const std::string& fileName);
    void LoadFromStream(TStream& stream);
    // The file name's extension picks the encoder: .png, .jpg/.jpeg, .bmp.
    void SaveToFile(const std::string& fileName) const;
    // Writes PNG unless another extension ("jpg", "bmp") is given.
    void SaveToStream(TStream& stream, const std::string& extension = "png") const;

    const uint8_t* Bits() const { return FPixels.data(); }

private:
    // Grows without zeroing (SetSize fills explicitly); from a megabyte on in huge pages.
    using TPixels = std::vector<uint8_t, TUnsetBlockAllocator<uint8_t, PixelBlockThreshold>>;

    void CheckSize(int32_t width, int32_t height) const;
    void LoadFromBytes(const uint8_t* data, size_t size, const std::string& where);
    void LoadTiff(const uint8_t* data, size_t size, const std::string& where);
    // False, the bitmap unchanged, when libpng refuses the bytes.
    bool LoadPng(const uint8_t* data, size_t size);
    // The codec's error, the bitmap unchanged, for a file libjpeg refuses.
    void LoadJpeg(const uint8_t* data, size_t size, const std::string& where);

    int32_t FWidth = 0;
    int32_t FHeight = 0;
    TPixels FPixels;
    bool FMapped = false;
};

} // namespace fmx
