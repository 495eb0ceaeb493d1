#include "lib/image/imaging_import.h"

#include <cstring>

#include "framework/core/sysutils.h"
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

// The framework bitmap's largest side: the image library reads larger images, which then
// cannot become a bitmap.
constexpr int32_t MaxBitmapSide = 1 << 15;

void ConvertImageToBitmap(const TImageData& image, fmx::TBitmap& bitmap)
{
    if (!IsImageValid(image)) return;
    // Refused here, as the image reader's error, before any converted copy is made.
    if (image.Width > MaxBitmapSide || image.Height > MaxBitmapSide)
        throw EImagingError(fmx::Format("image of %d x %d is larger than a bitmap may be (%d pixels a side)",
            {image.Width, image.Height, MaxBitmapSide}));
    // The bitmap's rows are always 32-bit BGRA, so every other format is converted; copying
    // 1-, 2- or 3-byte rows raw would fill the rows with garbled pixels. The two layouts that
    // decoders give most (BGRA and BGR) go straight into the bitmap, others through a
    // converted copy.
    TImageOwner temp;
    const TImageData* src = &image;
    if (image.Format != TImageFormat::A8R8G8B8 && image.Format != TImageFormat::R8G8B8) {
        DuplicateImage(image, temp.Data());
        ChangeImageFormat(temp.Data(), TImageFormat::A8R8G8B8);
        src = &temp.Data();
    }
    bitmap.SetSizeForOverwrite(src->Width, src->Height);
    fmx::TBitmapData data;
    if (!bitmap.Map(fmx::TMapAccess::Write, data)) return;
    const size_t pixels = size_t(src->Width) * size_t(src->Height);
    const Byte* in = static_cast<const Byte*>(src->Bits);
    Byte* out = data.GetScanline(0);
    if (src->Format == TImageFormat::R8G8B8) {
        // Opaque, as the format conversion makes it.
        for (size_t i = 0; i < pixels; ++i, in += 3, out += 4) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = 255;
        }
    } else {
        std::memcpy(out, in, pixels * 4);
    }
    bitmap.Unmap(data);
}

} // namespace vantrel
