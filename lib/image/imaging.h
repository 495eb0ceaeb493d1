#pragma once
// The image library core: format table, image life cycle, pixel accessors, half floats,
// palettes and format conversion.

#include <initializer_list>
#include <string>

#include "lib/image/imaging_types.h"

namespace vantrel {

// Largest pixel memory one image may take; sizes from file headers are checked against it
// before anything is allocated.
constexpr int64_t MaxImageBytes = int64_t(1) << 30;
// Largest width or height the library accepts.
constexpr int32_t MaxImageDimension = 65536;

bool IsFormatValid(TImageFormat format);
bool QueryFormatInfo(TImageFormat format, TFormatDescriptor& info);
// Descriptor of a valid format (Default maps to A8R8G8B8); null for an invalid one.
const TFormatDescriptor* GetFormatDescriptor(TImageFormat format);
std::string FormatNameOf(TImageFormat format);

bool AllocateImage(int32_t width, int32_t height, TImageFormat format, TImageData& image);
// As AllocateImage, but the pixel memory (not the palette) is left as it comes, for a reader
// that writes every byte of it before the image is seen.
bool AllocateImageForOverwrite(int32_t width, int32_t height, TImageFormat format, TImageData& image);
bool IsImageValid(const TImageData& image);
bool AreImagesValid(const TDynImageDataArray& images);
void ReleaseImage(TImageData& image);
void ReleaseImageArray(TDynImageDataArray& images);
bool DuplicateImage(const TImageData& source, TImageData& target);
std::string DescribeImage(const TImageData& image);

// Owns one image's memory and releases it when it goes; move-only. A plain TImageData stays
// the view that the library's functions take.
class TImageOwner
{
public:
    TImageOwner() = default;
    TImageOwner(int32_t width, int32_t height, TImageFormat format) { AllocateImage(width, height, format, FData); }
    // Takes over the memory of an image that nothing else releases.
    explicit TImageOwner(const TImageData& adopted) : FData(adopted) { }
    TImageOwner(TImageOwner&& other) noexcept : FData(other.Release()) { }
    TImageOwner& operator=(TImageOwner&& other) noexcept
    {
        if (this != &other) {
            ReleaseImage(FData);
            FData = other.Release();
        }
        return *this;
    }
    TImageOwner(const TImageOwner&) = delete;
    TImageOwner& operator=(const TImageOwner&) = delete;
    ~TImageOwner() { ReleaseImage(FData); }

    TImageData& Data() { return FData; }
    const TImageData& Data() const { return FData; }
    // Hands the memory to the caller, leaving this owner empty.
    TImageData Release()
    {
        TImageData out = FData;
        FData = TImageData{};
        return out;
    }

private:
    TImageData FData;
};

// Owns every image of an array, as TImageOwner does one.
class TImageArrayOwner
{
public:
    TImageArrayOwner() = default;
    TImageArrayOwner(const TImageArrayOwner&) = delete;
    TImageArrayOwner& operator=(const TImageArrayOwner&) = delete;
    ~TImageArrayOwner() { ReleaseImageArray(FItems); }

    TDynImageDataArray& Items() { return FItems; }
    const TDynImageDataArray& Items() const { return FItems; }

private:
    TDynImageDataArray FItems;
};

// Raises EImagingError; inside a handler the handled exception's message is appended.
[[noreturn]] void RaiseImagingError(std::string_view messageTemplate, std::initializer_list<fmx::TVarRec> args = {});

float Binary16ToFloat(uint16_t value);
uint16_t FloatToBinary16(float value);

int32_t FindPaletteColor(const TColor32Rec* palette, int32_t entries, TColor32Rec color);
void FillGrayPalette(TColor32Rec* palette, int32_t entries);
void ExchangePaletteChannels(TColor32Rec* palette, int32_t entries, int32_t channel1, int32_t channel2);

// Generic accessors, also used directly by conversion and the quantiser.
TColor32Rec GenericReadPixel32(const void* pixel, const TFormatDescriptor& info, const TColor32Rec* palette);
TColorFPRec GenericReadPixelFP(const void* pixel, const TFormatDescriptor& info, const TColor32Rec* palette);
void GenericWritePixel32(void* pixel, const TFormatDescriptor& info, const TColor32Rec* palette, TColor32Rec color);
void GenericWritePixelFP(void* pixel, const TFormatDescriptor& info, const TColor32Rec* palette, TColorFPRec color);

// Converts the image in place; false for an invalid image.
bool ChangeImageFormat(TImageData& image, TImageFormat format);

enum TQuantizeSteps : int32_t { qsClear = 1, qsAddColors = 2, qsReduce = 4, qsMap = 8, qsAll = 15 };
void QuantizeMedianCut(int32_t pixelCount, const void* src, void* dst, const TFormatDescriptor& srcInfo,
    const TFormatDescriptor& dstInfo, int32_t maxColors, Byte channelMask, TColor32Rec* palette, int32_t steps = qsAll);

} // namespace vantrel
