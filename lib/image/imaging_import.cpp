#include "lib/image/imaging_import.h"

#include <cstring>

#include "framework/graphics/bitmap.h"
#include "lib/image/imaging.h"

namespace vantrel {

int32_t BitmapPixelFormatFor(TImageFormat format)
{
    switch (format) {
    case TImageFormat::Index8: return 8;
    case TImageFormat::R5G6B5: return 10;
    case TImageFormat::R8G8B8: return 1;
    default: return 2;
    }
}

void ConvertImageToBitmap(const TImageData& image, fmx::TBitmap& bitmap)
{
    if (!IsImageValid(image)) return;
    // The bitmap's rows are always 32-bit BGRA, so every other format is converted; copying
    // 1-, 2- or 3-byte rows raw would fill the rows with garbled pixels.
    TImageOwner temp;
    const TImageData* src = &image;
    if (image.Format != TImageFormat::A8R8G8B8) {
        DuplicateImage(image, temp.Data());
        ChangeImageFormat(temp.Data(), TImageFormat::A8R8G8B8);
        src = &temp.Data();
    }
    bitmap.SetSize(src->Width, src->Height);
    fmx::TBitmapData data;
    if (bitmap.Map(fmx::TMapAccess::ReadWrite, data)) {
        const size_t row = size_t(src->Width) * 4;
        for (int32_t y = 0; y < src->Height; ++y)
            std::memcpy(data.GetScanline(y), static_cast<const Byte*>(src->Bits) + y * row, row);
        bitmap.Unmap(data);
    }
}

} // namespace vantrel
